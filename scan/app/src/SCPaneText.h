// Text helpers the side bar's panes share.
#pragma once

#include <corefoundation/CFString.h>

#include <string>

// The localized format of key with its first two "%@" filled by a and b; the fallback when the
// table's text has no "%@".
std::string SCFillFormat(CFStringRef key, const char* fallback, const std::string& a, const std::string& b);
