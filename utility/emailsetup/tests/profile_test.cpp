// The device setup plug-in's scan-to-e-mail sender profiles against printersim: the profile class that
// the device interface names, its check, add then edit, the device's test against a small SMTP
// server of the test's own on loopback (one that greets, one that refuses, none at all), and the
// received requests with the password and PIN masked.

#include <qvdevicemodel/ADMCoreFactory.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>
#include <foundation/NSClassMethods.h>

#include <printersim/PrinterSimProcess.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts null and values that aren't strings, so the result of a dictionary lookup can be passed
// in without a check; both give "(none)".
std::string U8(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "(none)";
}
// Works from the byte count and not from a terminator. The result is autoreleased, so the caller
// needs a live pool, which the fixture holds as its first member.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

// The plug-in's code, loaded once.
bool LoadPlugin() {
    // The static runs the loading once and remembers the outcome, so a failure is also returned to
    // every later test without another try. The bundle reference is kept, and with it the classes
    // that the tests look up by name.
    static bool loaded = [] {
        std::string path = QV_TEST_DEVICE_SETUP_PLUGIN;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true);
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
        return bundle != nullptr && CFBundleLoadExecutable(bundle);
    }();
    return loaded;
}

// A one-connection SMTP server on a loopback port: greets with the given line (none: closes at once)
// and answers EHLO; the lines it received are kept.
class SmtpServer {
public:
    // The address is bound with port 0, so the system picks a free port and getsockname reads it
    // back. Listening starts before the thread does: a client may connect as soon as the
    // constructor returns, even if the thread hasn't reached accept yet.
    explicit SmtpServer(std::string greeting) : greeting_(std::move(greeting)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 1);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        // Started last, because the thread uses the descriptor that the lines above have set up.
        thread_ = std::thread([this] { serve(); });
    }
    ~SmtpServer() { finish(); }
    // What the server heard, once its one connection is over.
    std::string heard() {
        // Joining the thread first is what makes the text readable without a lock: the thread
        // writes it once, before it ends.
        finish();
        return heard_;
    }
    std::string port() const { return std::to_string(port_); }
    const std::string& address() const { return address_; }

private:
    // Runs once however often it is called, since a joined thread is no longer joinable; heard()
    // and then the destructor both come here. The shutdown wakes an accept that no client has
    // answered, so the join can't hang, and the descriptor is closed only when the thread has
    // stopped using it.
    void finish() {
        if (thread_.joinable()) {
            shutdown(fd_, SHUT_RDWR);
            thread_.join();
            close(fd_);
        }
    }
    void serve() {
        int c = accept(fd_, nullptr, nullptr);
        // Reached when finish() shuts the listening socket down before a client came; the received
        // text then stays empty.
        if (c < 0) {
            return;
        }
        // Each receive gives up after five seconds, so a client that goes silent ends the loop and
        // doesn't block the join in finish().
        timeval limit{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string g = greeting_ + "\r\n";
        // If the client has already gone, the send returns an error; without the flag it could
        // raise SIGPIPE and end the test program.
        send(c, g.data(), g.size(), MSG_NOSIGNAL);
        char buf[512];
        std::string got;
        // TCP may deliver a line in pieces, so the text is gathered and searched as a whole. The
        // loop ends at QUIT, when the client closes, or at the receive limit.
        while (got.find("QUIT\r\n") == std::string::npos) {
            ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r <= 0) {
                break;
            }
            got.append(buf, static_cast<size_t>(r));
            // Answers once and only after a complete line: "EH" followed by "LO qv-printer\r\n"
            // triggers the reply at the second piece. The "[250]" added below makes the last
            // condition false from then on, and so also shows up in the text that heard() returns.
            if (got.find("EHLO") != std::string::npos && got.find("\r\n") != std::string::npos &&
                got.find("250") == std::string::npos) {
                // In SMTP a hyphen after the code announces another line and a space marks the
                // last one. The size less one leaves out the string's terminating zero.
                const char reply[] = "250-smtp.test greets you\r\n250 8BITMIME\r\n";
                send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                got += "[250]";
            }
        }
        heard_ = got;
        close(c);
    }
    std::string address_ = "127.0.0.1", greeting_, heard_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Reaches the profile code the way a client without its headers would: the plug-in's principal
// class makes a device for the simulated printer, the device's class names its settings class, and
// everything after that goes through selectors.
class SenderProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the class lookups, since the classes are in the plug-in. A failed
        // assertion here also keeps the test body from running with null members.
        ASSERT_TRUE(LoadPlugin());
        ASSERT_TRUE(sim_.ready());
        const NSClass* principal = NSClassFromString(CFSTR("DeviceSetupDMF"));
        ASSERT_NE(principal, nullptr);
        // Adopted because a "new" method returns a reference that the caller owns; the device
        // below comes from an ordinary class method and is wrapped without adopting.
        info_ = NSRef<NSObject*>::adopt(
            ADMCoreFactory::newServiceInfoWithURI(Str("socket://" + sim_.address() + "/?bidi")));
        device_ = NSRef<NSObject*>(NSObjectCast<NSObject>(
            QVPerformClassSelector(principal, QV_SEL("ddfDIWithServiceInfo:"), NSId(info_.get()))));
        ASSERT_TRUE(device_);
        const NSClass* deviceClass = device_->objcClass();
        // The selector gives the class's name as a string, not the class itself, so a second
        // lookup by name follows.
        ASSERT_TRUE(QVClassRespondsToSelector(deviceClass, QV_SEL("senderProfileSettingsClass")));
        settingsClass_ = NSClassFromString(static_cast<CFStringRef>(
            QVPerformClassSelector(deviceClass, QV_SEL("senderProfileSettingsClass"))));
        ASSERT_NE(settingsClass_, nullptr);
    }

    // A profile that passes the check as it stands, so that a test changing one field knows which
    // field caused a refusal.
    NSObject* newProfile() {
        auto* p =
            NSObjectCast<NSObject>(QVPerformClassSelector(settingsClass_, QV_SEL("senderProfileSettings")));
        set(p, "setDisplayName:", "Scanner Hall 2");
        set(p, "setEmailAddress:", "scanner@example.test");
        set(p, "setServerAddress:", "127.0.0.1");
        set(p, "setServerPort:", "25");
        return p;
    }
    // Takes the setter by name, colon included, so that a table row can carry it as data.
    static void set(NSObject* p, const char* sel, const std::string& v) {
        p->performSelector(sel_registerName(sel), Str(v));
    }
    static void flag(NSObject* p, const char* sel, bool v) {
        p->performSelector(sel_registerName(sel), static_cast<id>(v ? kCFBooleanTrue : kCFBooleanFalse));
    }
    static std::string text(NSObject* p, const char* sel) {
        return U8(p->performSelector(sel_registerName(sel)));
    }
    // Gives an empty text when there is no error, which lets the tests treat "empty" as
    // "accepted".
    static std::string errorKeyText(id e) {
        if (e == nullptr || CFGetTypeID(e) != CFErrorGetTypeID()) {
            return "";
        }
        CFDictionaryRef info = static_cast<CFDictionaryRef>(
            CFAutorelease(CFErrorCopyUserInfo(static_cast<CFErrorRef>(const_cast<void*>(e)))));
        return U8(CFDictionaryGetValue(info, CFSTR("NSLocalizedRecoverySuggestion")));
    }
    // 0 stands for no error, so a result that should have failed but didn't shows up as a mismatch
    // with the expected code.
    static long code(id e) {
        return e && CFGetTypeID(e) == CFErrorGetTypeID()
                   ? CFErrorGetCode(static_cast<CFErrorRef>(const_cast<void*>(e)))
                   : 0;
    }
    std::string add(NSObject* p, id* error) {
        // The address of the string variable travels as the second argument, and the device writes
        // the new profile's resource id there. The caller owns that string, so it is released once
        // its text is copied; if nothing was written the result is "(none)".
        CFStringRef made = nullptr;
        *error = device_->performSelector(QV_SEL("addNewScanToEmailSenderProfileSetting:resourceID:"),
                                          NSId(p), static_cast<id>(&made));
        std::string out = U8(made);
        if (made) {
            CFRelease(made);
        }
        return out;
    }

    // Members are destroyed from the bottom up: the device and its service info go before the
    // simulator they talk to, and the pool goes last.
    NSAutoreleasePool pool_;
    printersimtest::PrinterSim sim_{
        "<dict><key>Features</key><array><string>ScanToEmailFeature</string></array></dict>"};
    NSRef<NSObject*> info_, device_;
    const NSClass* settingsClass_ = nullptr;
};

TEST_F(SenderProfiles, TheCheckRefusesWhatTheDeviceCannotTake) {
    NSObject* fresh =
        NSObjectCast<NSObject>(QVPerformClassSelector(settingsClass_, QV_SEL("senderProfileSettings")));
    EXPECT_EQ(text(fresh, "serverPort"), "25");
    // The default -1 passes the check, as the untouched profile in the first row shows, while an
    // explicit 0 is refused.
    EXPECT_EQ(text(fresh, "maxAttmtSize"), "-1");
    EXPECT_FALSE(CFEqual(fresh->performSelector(QV_SEL("useSSL")), kCFBooleanTrue));
    // The rows sit on the limits: ports 0 and 65536 fail, attachment size 9999 passes and 10000
    // fails. An empty user name is refused only when authentication is on, which is why that
    // switch is part of the row.
    struct Case {
        const char* setter;
        const char* value;
        bool authentication;
        const char* refusalStart; // "" when the profile is good
    } cases[] = {
        {"setDisplayName:", "Scanner Hall 2", false, ""},
        {"setDisplayName:", "", false, "Type a location name"},
        {"setDisplayName:", "A name that is far longer than thirty-two", false, "Type a location name"},
        {"setEmailAddress:", "scanner.example.test", false, "Type the sender's e-mail"},
        {"setEmailAddress:", "a@b@c", false, "Type the sender's e-mail"},
        {"setServerAddress:", "", false, "Type the name or the address of the SMTP"},
        {"setServerAddress:", "smtp server", false, "Type the name or the address of the SMTP"},
        {"setServerPort:", "0", false, "Type an SMTP port"},
        {"setServerPort:", "65536", false, "Type an SMTP port"},
        {"setServerPort:", "587", false, ""},
        {"setMaxAttmtSize:", "0", false, "Type a maximum attachment size"},
        {"setMaxAttmtSize:", "10000", false, "Type a maximum attachment size"},
        {"setMaxAttmtSize:", "9999", false, ""},
        {"setPersonalIdentificationNumber:", "12a4", false, "Type a PIN"},
        {"setPersonalIdentificationNumber:", "1234", false, ""},
        {"setUserName:", "", true, "Type the user name with which the device logs in to the SMTP"},
        {"setUserName:", "", false, ""},
        {"setUserName:", "mailer", true, ""},
    };
    for (const Case& c : cases) {
        // A new profile per row, so that a bad value from one row can't cause the refusal in the
        // next.
        NSObject* p = newProfile();
        flag(p, "setRequiresAuthentication:", c.authentication);
        set(p, c.setter, c.value);
        std::string got = errorKeyText(p->performSelector(QV_SEL("validate")));
        // Compares only the beginning of the message. For a good row that is an empty prefix,
        // which matches every text, so the next check is the one that proves there was no refusal.
        EXPECT_EQ(got.substr(0, std::string(c.refusalStart).size()), c.refusalStart)
            << c.setter << " \"" << c.value << "\": " << got;
        EXPECT_EQ(got.empty(), std::string(c.refusalStart).empty()) << c.setter << " \"" << c.value << "\"";
    }
}

TEST_F(SenderProfiles, AddEditAndTestReachTheDeviceWithTheSecretsMasked) {
    // Created before the profile is filled in, because its port is known only once it is bound. It
    // serves a single connection, so this test can let the device contact it just once.
    SmtpServer smtp("220 smtp.test ESMTP ready");
    NSObject* p = newProfile();
    set(p, "setServerPort:", smtp.port());
    flag(p, "setRequiresAuthentication:", true);
    flag(p, "setIncludeSelf:", true);
    set(p, "setUserName:", "mailer");
    set(p, "setPassword:", "s3cret-Pw");
    set(p, "setPersonalIdentificationNumber:", "4711");
    id error = nullptr;
    std::string rid = add(p, &error);
    ASSERT_EQ(error, nullptr) << errorKeyText(error);
    // A search from position 0 that must succeed at 0 is a "starts with" test.
    EXPECT_EQ(rid.rfind("/ScanDestinations/Email/", 0), 0u) << rid;
    // The device's edit and test calls take the last component alone: "/ScanDestinations/Email/7"
    // would give "7".
    std::string last = rid.substr(rid.find_last_of('/') + 1);

    // This is the latest request the simulator received, so it has to be read before the next call
    // to the device replaces it.
    CFDictionaryRef sent = sim_.lastReceived();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(U8(CFDictionaryGetValue(sent, CFSTR("Profile Kind"))), "Email");
    auto* profile = static_cast<CFDictionaryRef>(CFDictionaryGetValue(sent, CFSTR("Profile")));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(U8(CFDictionaryGetValue(profile, CFSTR("Email Address"))), "scanner@example.test");
    EXPECT_EQ(U8(CFDictionaryGetValue(profile, CFSTR("User Name"))), "mailer");
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(profile, CFSTR("Include Self")), kCFBooleanTrue));
    // Only the plain secret is ruled out here; what the mask looks like is left open.
    EXPECT_NE(U8(CFDictionaryGetValue(profile, CFSTR("Password"))), "s3cret-Pw");
    EXPECT_NE(U8(CFDictionaryGetValue(profile, CFSTR("PIN"))), "4711");

    set(p, "setDisplayName:", "Scanner Hall 3");
    error = device_->performSelector(QV_SEL("editScanToEmailSenderProfileSettingForResourceID:resourceID:"),
                                     NSId(p), Str(last));
    EXPECT_EQ(error, nullptr) << errorKeyText(error);
    // An id that no profile has gives 410, the same code as an id of the wrong kind at the end of
    // this test.
    error = device_->performSelector(QV_SEL("editScanToEmailSenderProfileSettingForResourceID:resourceID:"),
                                     NSId(p), Str("999"));
    EXPECT_EQ(code(error), 410);

    error = device_->performSelector(QV_SEL("testScanToEmailSettingWithResourceID:"), Str(last));
    EXPECT_EQ(error, nullptr) << errorKeyText(error);
    CFDictionaryRef test = sim_.lastReceived();
    // The greeting comes back exactly as the server sent it, which shows that the device really
    // connected and read the line.
    EXPECT_EQ(U8(CFDictionaryGetValue(test, CFSTR("Greeting"))), "220 smtp.test ESMTP ready");
    EXPECT_EQ(U8(CFDictionaryGetValue(test, CFSTR("Scan Test"))), "smtp://127.0.0.1:" + smtp.port());
    // Must follow the device's test: heard() shuts the listening socket down, and a connection
    // tried after that would fail.
    std::string heard = smtp.heard();
    EXPECT_NE(heard.find("EHLO qv-printer\r\n"), std::string::npos) << heard;
    EXPECT_NE(heard.find("QUIT\r\n"), std::string::npos) << heard;
    // The folder task's profiles are another kind: the e-mail id is not one of them.
    error = device_->performSelector(QV_SEL("testDDFSettingWithResourceID:"), Str(last));
    EXPECT_EQ(code(error), 410);
}

// A server that answers but refuses, and a port where nobody listens, have to stay
// distinguishable: the 554 greeting gives 421, the missing server 408.
TEST_F(SenderProfiles, ATestAgainstARefusingOrMissingServerFails) {
    struct Case {
        const char* greeting; // null: no server at all
        long code;
    } cases[] = {{"554 no service here", 421}, {nullptr, 408}};
    for (const Case& c : cases) {
        std::string port;
        // Declared inside the loop so that the server lives until the row's checks are done and
        // its thread is joined before the next row.
        std::unique_ptr<SmtpServer> smtp;
        if (c.greeting) {
            smtp = std::make_unique<SmtpServer>(c.greeting);
            port = smtp->port();
        } else {
            // A port that was just free.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Binding to port 0 makes the system choose a free port. The socket never listens and
            // is closed again, so the device finds nobody at that number.
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t n = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
            port = std::to_string(ntohs(a.sin_port));
            close(fd);
        }
        NSObject* p = newProfile();
        set(p, "setServerPort:", port);
        id error = nullptr;
        std::string rid = add(p, &error);
        // Adding succeeds in both rows, since the profile itself is good; the state of the server
        // shows only when the device runs its test.
        ASSERT_EQ(error, nullptr);
        error = device_->performSelector(QV_SEL("testScanToEmailSettingWithResourceID:"),
                                         Str(rid.substr(rid.find_last_of('/') + 1)));
        EXPECT_EQ(code(error), c.code) << (c.greeting ? c.greeting : "no server");
        // A code alone isn't enough: the failure must also carry a text that can be shown to the
        // user.
        EXPECT_FALSE(errorKeyText(error).empty());
    }
}

} // namespace
