#pragma once
// What the plug-in framework adds to the string class: the standard button titles, the host's
// "Localizable" entries "OK", "Continue", "Go Back", "More Info", "Yes" and "No" (the English word when
// the host has none). Not owned.

#include <corefoundation/CoreFoundation.h>

CFStringRef localizationForOKString();
CFStringRef localizationForContinueString();
CFStringRef localizationForGoBackString();
CFStringRef localizationForMoreInfoString();
CFStringRef localizationForYesString();
CFStringRef localizationForNoString();
