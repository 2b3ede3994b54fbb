#pragma once
// Conversions between the driver core's plain values and the platform values of inkrender.
#include "host/ADictionary.h"
#include "host/AQVString.h"

#include <drivercore/ADCValue.h>

#include <corefoundation/CoreFoundation.h>

#include <string>
#include <string_view>

std::string UTF8String(const AQVString& text);
AQVString MakeQVString(std::string_view utf8);

// A new platform value owned by the caller; null for an empty value.
CFTypeRef CreateCFValue(const ADCValue& value);
CFMutableDictionaryRef CreateCFDictionary(const ADCValue::Dictionary& dictionary);
ADictionary MakeADictionary(const ADCValue::Dictionary& dictionary);
