#pragma once
// The analysis dictionary as JSON text: dictionaries in their order, numbers, strings, and point and
// rectangle values as {"x", "y"} and {"x", "y", "width", "height"}.

#include <corefoundation/CoreFoundation.h>

#include <string>

std::string AnalysisJSON(CFTypeRef value, int indent = 0);
