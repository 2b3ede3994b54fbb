#pragma once
// The framework's installation settings: a property list at QV_DMF_SETTINGS_PATH, read again whenever
// the file changes. Missing settings are absent values (the mock plug-in test mode is then off).

#include <corefoundation/CoreFoundation.h>

namespace qv::dm {

extern const CFStringRef kDMContentKeySetting;  // "kDMKey": data, 16 bytes
extern const CFStringRef kDMNameKeySetting;     // "kDM3DESKey": data, 24 bytes
extern const CFStringRef kDMMockPlugInsSetting; // "DMMockPlugInsEnabled": boolean

// The data under key (autoreleased), or null when the file or the value is missing or not data.
CFDataRef SettingData(CFStringRef key);
// YES only when the value is the boolean true.
bool SettingIsOn(CFStringRef key);
// The array under key (autoreleased), or null when the file or the value is missing or not an array.
CFArrayRef SettingArray(CFStringRef key);

} // namespace qv::dm
