#pragma once
// What the plug-in framework adds to the string class.

#include <corefoundation/CoreFoundation.h>

// The localized title of an OK button: the host's "Localizable" entry "OK" (not owned).
CFStringRef localizationForOKString();
