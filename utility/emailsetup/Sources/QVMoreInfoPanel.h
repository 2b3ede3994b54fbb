#pragma once
// Simple alerts of the scan-to-e-mail task: a message, an informative text and up to three buttons,
// the one whose title is the Return title answering the Return key.

#include <appkit/NSAlert.h>

// The alert, not run (autoreleased): the first button titled with the default title ("OK" when it is
// missing or empty), the second and third only for non-empty titles.
NSAlert* QVGetAlertPanel(CFStringRef message, CFStringRef informativeText, CFStringRef defaultTitle,
                         CFStringRef alternateTitle, CFStringRef otherTitle, CFStringRef returnTitle);
// The response of running that alert modally.
NSInteger QVRunAlertPanel(CFStringRef message, CFStringRef informativeText, CFStringRef defaultTitle,
                          CFStringRef alternateTitle, CFStringRef otherTitle, CFStringRef returnTitle);
