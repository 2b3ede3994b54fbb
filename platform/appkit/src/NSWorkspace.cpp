/*
 * Keeps one process-wide workspace object and hands http and https URLs to the desktop's default
 * handler through Qt, reporting false for whatever it turns down.
 */
#include <appkit/NSWorkspace.h>

#include <QDesktopServices>
#include <QUrl>

const NSClass& NSWorkspace::classObject() {
    static const NSClass c = NSClass::make<NSWorkspace, NSObject>("NSWorkspace");
    return c;
}

NSWorkspace* NSWorkspace::sharedWorkspace() {
    static NSWorkspace* shared = NSWorkspace::alloc(); // lives for the process
    return shared;
}

bool NSWorkspace::openURL(CFURLRef url) {
    if (url == nullptr) {
        return false;
    }
    CFStringRef text = CFURLGetString(url);
    if (text == nullptr) {
        return false;
    }
    char buf[4096];
    // Fails when the UTF-8 form and its terminator exceed the buffer, so an overlong URL is
    // refused, not cut short.
    if (!CFStringGetCString(text, buf, sizeof buf, kCFStringEncodingUTF8)) {
        return false;
    }
    QUrl address(QString::fromUtf8(buf), QUrl::StrictMode);
    QString scheme = address.scheme().toLower();
    // A mailto: or file: URL stops here.
    if (!address.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
        address.host().isEmpty()) {
        return false;
    }
    return QDesktopServices::openUrl(address);
}
