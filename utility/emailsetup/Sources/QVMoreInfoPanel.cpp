/*
 * Builds an NSAlert from optional strings and either hands it back or runs it modally. The running
 * variant only adds runModal to the building one, so both show the same buttons in the same order,
 * and the result is NSAlert's own response code.
 */
#include "QVMoreInfoPanel.h"

#include <appkit/NSButton.h>

namespace {

bool NonEmpty(CFStringRef s) {
    return s != nullptr && CFStringGetLength(s) > 0;
}

} // namespace

NSAlert* QVGetAlertPanel(CFStringRef message, CFStringRef informativeText, CFStringRef defaultTitle,
                         CFStringRef alternateTitle, CFStringRef otherTitle, CFStringRef returnTitle) {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(NonEmpty(message) ? message : CFSTR(""));
    alert->setInformativeText(NonEmpty(informativeText) ? informativeText : CFSTR(""));
    alert->addButtonWithTitle(NonEmpty(defaultTitle) ? defaultTitle : CFSTR("OK"));
    if (NonEmpty(alternateTitle)) {
        alert->addButtonWithTitle(alternateTitle);
    }
    if (NonEmpty(otherTitle)) {
        alert->addButtonWithTitle(otherTitle);
    }
    for (const NSRef<NSButton*>& b : alert->buttons()) {
        // NSAlert gives its first button the Return key by default, so the key is also cleared
        // where the title differs. With a null or unmatched Return title, no button answers
        // Return.
        bool answersReturn = returnTitle != nullptr && CFEqual(b->title(), returnTitle);
        b->setKeyEquivalent(answersReturn ? CFSTR("\r") : CFSTR(""));
    }
    return alert;
}

NSInteger QVRunAlertPanel(CFStringRef message, CFStringRef informativeText, CFStringRef defaultTitle,
                          CFStringRef alternateTitle, CFStringRef otherTitle, CFStringRef returnTitle) {
    return QVGetAlertPanel(message, informativeText, defaultTitle, alternateTitle, otherTitle, returnTitle)
        ->runModal();
}
