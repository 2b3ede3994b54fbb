// The desktop opens web addresses only: http and https with a host go to the handler of their scheme
// (the test's, in place of a browser); every other address is refused before the desktop sees it.

#include <appkit/NSApplication.h>
#include <appkit/NSWorkspace.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Records the addresses that reach Qt's URL handlers, so the test can compare what NSWorkspace let
// through with what it refused. Open turns a text into a CFURL, passes it on and returns the
// answer, while the slot collects the opened addresses in order.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

namespace {

// The caller owns the result, which may be null for text that makes no URL.
CFURLRef URL(const char* text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    CFURLRef u = CFURLCreateWithString(nullptr, s, nullptr);
    CFRelease(s);
    return u;
}

bool Open(const char* text) {
    CFURLRef u = URL(text);
    bool taken = NSWorkspace::sharedWorkspace()->openURL(u);
    // CFRelease must not be given null.
    if (u != nullptr) {
        CFRelease(u);
    }
    return taken;
}

} // namespace

TEST(Workspace, OnlyWebAddressesOpen) {
    // The final 0 keeps a platform already chosen. Qt reads the variable when the application is
    // created, so this comes first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    NSApplication::sharedApplication();
    OpenedURLs handler;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &handler, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &handler, "open");
    // A file address that slipped through would be recorded here and fail the final comparison.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
    EXPECT_TRUE(Open("https://www.example.com/go/wirelessprinting"));
    EXPECT_TRUE(Open("HTTP://www.example.com/help"));
    for (const char* refused : {"file:///etc/passwd", "ftp://www.example.com/", "javascript:alert(1)",
                                "smb://server/share", "https:///nohost", "/usr/bin/xterm"}) {
        EXPECT_FALSE(Open(refused)) << refused;
    }
    EXPECT_FALSE(NSWorkspace::sharedWorkspace()->openURL(nullptr));
    // QUrl writes the scheme in lower case, so HTTP comes back as http.
    EXPECT_EQ(handler.opened, (std::vector<std::string>{"https://www.example.com/go/wirelessprinting",
                                                        "http://www.example.com/help"}));
    // The handler is a local object, so Qt must forget it before it goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

#include "workspace_test.moc"
