// STKNetworkUtils over this machine: the system's proxies as libproxy reads them from the environment
// (http_proxy and the others set and unset), whether a web resource is there by HEAD against the tests'
// HTTP server (200, 302 followed, 404, 500), through the proxy the system names, and through one that
// refuses; proxy passwords by server, port and protocol from the keychain; the network state.

#include <netutils/STKNetworkUtils.h>

#include <httpserver/HttpServerProcess.h>

#include <security/Security.h>
#include <systemconfiguration/SCDynamicStore.h>

#include <corefoundation/CFString.h>
#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using httpservertest::HttpServer;
using httpservertest::Route;
using qv::cf::UTF8;

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                                       "FTP_PROXY",  "all_proxy",  "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

// The environment's proxies for the test, the desktop's settings out of the way (libproxy reads the
// desktop's first when it knows the session).
class Proxies : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kProxyVariables) {
            unsetenv(v);
        }
        for (const char* v :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            unsetenv(v);
        }
    }
    void TearDown() override {
        for (const char* v : kProxyVariables) {
            unsetenv(v);
        }
    }
    static long Number(CFDictionaryRef d, CFStringRef key) {
        auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(d, key));
        long v = -1;
        if (n) {
            CFNumberGetValue(n, kCFNumberLongType, &v);
        }
        return v;
    }
    static std::string Text(CFDictionaryRef d, CFStringRef key) {
        auto s = static_cast<CFStringRef>(CFDictionaryGetValue(d, key));
        return s ? UTF8(s) : "<none>";
    }
    static CFURLRef URL(const std::string& s) {
        return static_cast<CFURLRef>(CFAutorelease(
            CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, nullptr)));
    }
    NSAutoreleasePool pool_;
};

TEST_F(Proxies, TheSystemsProxiesFromTheEnvironmentSetAndUnset) {
    CFDictionaryRef none = STKNetworkUtils::getProxyDictionary();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(Number(none, kSCPropNetProxiesHTTPEnable), 0);
    EXPECT_EQ(Number(none, kSCPropNetProxiesHTTPSEnable), 0);
    EXPECT_EQ(Number(none, kSCPropNetProxiesFTPEnable), 0);
    EXPECT_EQ(CFDictionaryGetValue(none, kSCPropNetProxiesHTTPSProxy), nullptr);
    EXPECT_FALSE(STKNetworkUtils::isMacHasProxySettings());
    EXPECT_FALSE(STKNetworkUtils::requiresProxyForProtocol(CFSTR("https")));

    // The HTTPS proxy alone.
    setenv("https_proxy", "http://secure.proxy.lan:8080", 1);
    CFDictionaryRef secure = STKNetworkUtils::getProxyDictionary();
    ASSERT_NE(secure, nullptr);
    EXPECT_EQ(Number(secure, kSCPropNetProxiesHTTPSEnable), 1);
    EXPECT_EQ(Text(secure, kSCPropNetProxiesHTTPSProxy), "secure.proxy.lan");
    EXPECT_EQ(Number(secure, kSCPropNetProxiesHTTPSPort), 8080);
    EXPECT_EQ(Number(secure, kSCPropNetProxiesHTTPEnable), 0);
    EXPECT_EQ(Number(secure, kSCPropNetProxiesFTPEnable), 0);
    EXPECT_TRUE(STKNetworkUtils::isMacHasProxySettings());
    // The scheme in any letter case; a scheme of none of the three has no proxy.
    struct Case {
        CFStringRef scheme;
        bool proxied;
    };
    for (const Case& c : {Case{CFSTR("https"), true}, Case{CFSTR("HTTPS"), true}, Case{CFSTR("Http"), false},
                          Case{CFSTR("ftp"), false}, Case{CFSTR("gopher"), false}}) {
        EXPECT_EQ(STKNetworkUtils::requiresProxyForProtocol(c.scheme), c.proxied) << UTF8(c.scheme);
    }
    // And the HTTP proxy, which libproxy also takes for FTP when ftp_proxy is not set.
    setenv("http_proxy", "http://user:pw@plain.proxy.lan:3128/", 1);
    CFDictionaryRef both = STKNetworkUtils::getProxyDictionary();
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(Number(both, kSCPropNetProxiesHTTPEnable), 1);
    // The credentials in the variable are not part of the proxy's address.
    EXPECT_EQ(Text(both, kSCPropNetProxiesHTTPProxy), "plain.proxy.lan");
    EXPECT_EQ(Number(both, kSCPropNetProxiesHTTPPort), 3128);
    EXPECT_EQ(Number(both, kSCPropNetProxiesFTPEnable), 1);
    EXPECT_EQ(Text(both, kSCPropNetProxiesFTPProxy), "plain.proxy.lan");
    EXPECT_EQ(Text(both, kSCPropNetProxiesHTTPSProxy), "secure.proxy.lan");
    EXPECT_TRUE(STKNetworkUtils::requiresProxyForProtocol(CFSTR("HTTP")));
    EXPECT_TRUE(STKNetworkUtils::requiresProxyForProtocol(CFSTR("ftp")));
    setenv("ftp_proxy", "http://files.proxy.lan:2121", 1);
    EXPECT_EQ(Text(STKNetworkUtils::getProxyDictionary(), kSCPropNetProxiesFTPProxy), "files.proxy.lan");
    EXPECT_EQ(Number(STKNetworkUtils::getProxyDictionary(), kSCPropNetProxiesFTPPort), 2121);
    unsetenv("ftp_proxy");
    // A host named in no_proxy is not the probe's: the proxies stay on.
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    EXPECT_TRUE(STKNetworkUtils::isMacHasProxySettings());

    unsetenv("https_proxy");
    unsetenv("http_proxy");
    EXPECT_FALSE(STKNetworkUtils::isMacHasProxySettings());
    EXPECT_FALSE(STKNetworkUtils::requiresProxyForProtocol(CFSTR("http")));
}

TEST_F(Proxies, AWebResourceIsThereWhenItsHeadAnswers200Or302) {
    HttpServer server({Route{.path = "/ok", .body = "here"},
                       Route{.path = "/moved", .status = 302, .location = "/ok"},
                       Route{.path = "/moved-away", .status = 302, .location = "/gone"},
                       Route{.path = "/gone", .status = 404}, Route{.path = "/broken", .status = 500}});
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* path;
        bool there;
        size_t requests; // the requests it made, redirections followed
    };
    const Case cases[] = {{"/ok", true, 1},
                          {"/moved", true, 2},
                          {"/moved-away", false, 2},
                          {"/gone", false, 1},
                          {"/broken", false, 1}};
    size_t seen = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(STKNetworkUtils::isHTTPResourceAvailable(URL(server.url(c.path))), c.there) << c.path;
        std::vector<httpservertest::Request> requests = server.requests();
        ASSERT_EQ(requests.size(), seen + c.requests) << c.path;
        for (size_t i = seen; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].method, "HEAD") << c.path;
        }
        EXPECT_EQ(requests[seen].target, c.path);
        seen = requests.size();
    }
    // Not a web address, or none.
    EXPECT_FALSE(STKNetworkUtils::isHTTPResourceAvailable(URL("file:///etc/hostname")));
    EXPECT_FALSE(STKNetworkUtils::isHTTPResourceAvailable(nullptr));
    EXPECT_EQ(server.requests().size(), seen);
}

TEST_F(Proxies, TheRequestGoesThroughTheSystemsProxyAndFailsWhenItRefuses) {
    HttpServer device({Route{.path = "/ok"}});
    ASSERT_TRUE(device.ready());
    // A proxy that passes the device's answer (a route for the absolute address a proxy is sent) ...
    HttpServer proxy({Route{.path = device.url("/ok")}});
    ASSERT_TRUE(proxy.ready());
    setenv("http_proxy", proxy.base().c_str(), 1);
    EXPECT_TRUE(STKNetworkUtils::isHTTPResourceAvailable(URL(device.url("/ok"))));
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "HEAD");
    EXPECT_EQ(proxy.requests()[0].target, device.url("/ok"));
    EXPECT_EQ(device.requests().size(), 0u);
    // ... one that turns everything away (403) ...
    HttpServer refusing({Route{.path = device.url("/ok"), .status = 403}});
    ASSERT_TRUE(refusing.ready());
    setenv("http_proxy", refusing.base().c_str(), 1);
    EXPECT_FALSE(STKNetworkUtils::isHTTPResourceAvailable(URL(device.url("/ok"))));
    EXPECT_EQ(refusing.requests().size(), 1u);
    // ... and one that takes no connection.
    setenv("http_proxy", ("http://" + httpservertest::RandomLoopbackAddress() + ":9").c_str(), 1);
    EXPECT_FALSE(STKNetworkUtils::isHTTPResourceAvailable(URL(device.url("/ok"))));
    EXPECT_EQ(device.requests().size(), 0u);
    // Without a proxy the device answers itself.
    unsetenv("http_proxy");
    EXPECT_TRUE(STKNetworkUtils::isHTTPResourceAvailable(URL(device.url("/ok"))));
    EXPECT_EQ(device.requests().size(), 1u);
}

// The keychain of the test: the memory store, or the desktop's Secret Service inside the test's own
// session (run_secret_service_test.sh).
class ProxyCredentials : public ::testing::Test {
public:
    void SetUp() override {
        bool service = std::getenv("QV_TEST_SECRET_SERVICE") != nullptr;
        if (!service && std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) ==
                            "SecretServiceProxyCredentials") {
            GTEST_SKIP() << "runs inside run_secret_service_test.sh";
        }
        previous_ = QVSecKeychainUseStore(service ? kQVSecKeychainSecretService : kQVSecKeychainMemory);
        QVSecKeychainResetMemoryStore();
    }
    void TearDown() override {
        if (IsSkipped()) {
            return;
        }
        for (SecKeychainItemRef item : added_) {
            SecKeychainItemDelete(item);
            CFRelease(item);
        }
        QVSecKeychainResetMemoryStore();
        QVSecKeychainUseStore(previous_);
    }
    void Add(const std::string& server, const std::string& account, UInt16 port, SecProtocolType protocol,
             const std::string& secret) {
        SecKeychainItemRef item = nullptr;
        ASSERT_EQ(SecKeychainAddInternetPassword(nullptr, static_cast<UInt32>(server.size()), server.c_str(),
                                                 0, nullptr, static_cast<UInt32>(account.size()),
                                                 account.empty() ? nullptr : account.c_str(), 0, nullptr,
                                                 port, protocol, kSecAuthenticationTypeDefault,
                                                 static_cast<UInt32>(secret.size()), secret.data(), &item),
                  errSecSuccess);
        added_.push_back(item);
    }
    QVSecKeychainStore previous_ = kQVSecKeychainMemory;
    std::vector<SecKeychainItemRef> added_;
    NSAutoreleasePool pool_;
};
class SecretServiceProxyCredentials : public ProxyCredentials {};

void ByServerPortAndProtocol(ProxyCredentials& t);
TEST_F(ProxyCredentials, ByServerPortAndProtocol) {
    ByServerPortAndProtocol(*this);
}
TEST_F(SecretServiceProxyCredentials, ByServerPortAndProtocol) {
    ByServerPortAndProtocol(*this);
}

void ByServerPortAndProtocol(ProxyCredentials& t) {
    t.Add("proxy.lan", "alice", 8080, kSecProtocolTypeHTTPSProxy, "s3cret pass");
    t.Add("proxy.lan", "", 3128, kSecProtocolTypeHTTPProxy, "only a password");
    CFDictionaryRef found =
        STKNetworkUtils::proxyCredentialsForProxy(CFSTR("proxy.lan"), 8080, kSTKProtocolTypeHTTPSProxy);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(found, CFSTR("proxyUsername")))), "alice");
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(found, CFSTR("proxyPassword")))),
              "s3cret pass");
    // An item without an account gives the password alone.
    CFDictionaryRef bare =
        STKNetworkUtils::proxyCredentialsForProxy(CFSTR("proxy.lan"), 3128, kSTKProtocolTypeHTTPProxy);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(bare), 1);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(bare, CFSTR("proxyPassword")))),
              "only a password");
    // Another port, protocol or server, or no server: none.
    EXPECT_EQ(STKNetworkUtils::proxyCredentialsForProxy(CFSTR("proxy.lan"), 8081, kSTKProtocolTypeHTTPSProxy),
              nullptr);
    EXPECT_EQ(STKNetworkUtils::proxyCredentialsForProxy(CFSTR("proxy.lan"), 8080, kSTKProtocolTypeFTPProxy),
              nullptr);
    EXPECT_EQ(STKNetworkUtils::proxyCredentialsForProxy(CFSTR("other.lan"), 8080, kSTKProtocolTypeHTTPSProxy),
              nullptr);
    EXPECT_EQ(STKNetworkUtils::proxyCredentialsForProxy(CFSTR(""), 8080, kSTKProtocolTypeHTTPSProxy),
              nullptr);
    // The lookup leaves the keychain's prompt setting as it was.
    SecKeychainSetUserInteractionAllowed(0);
    STKNetworkUtils::proxyCredentialsForProxy(CFSTR("proxy.lan"), 8080, kSTKProtocolTypeHTTPSProxy);
    Boolean allowed = 1;
    SecKeychainGetUserInteractionAllowed(&allowed);
    EXPECT_EQ(allowed, 0);
    SecKeychainSetUserInteractionAllowed(1);
}

// Reachability of loopback and of a name that does not resolve; in the network namespace of its own
// (qv_netns.sh) this computer has no network service.
TEST(NetworkState, ReachabilityAndTheConnection) {
    NSAutoreleasePool pool;
    CFErrorRef error = nullptr;
    EXPECT_TRUE(STKNetworkUtils::isHostReachable(CFSTR("127.0.0.1"), &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_FALSE(STKNetworkUtils::isHostReachable(CFSTR("no-such-host.invalid"), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(UTF8(CFErrorGetDomain(error)), "Network Error");
    CFRelease(error);
    error = nullptr;
    bool connected = STKNetworkUtils::isConnectedToInternet(&error);
    EXPECT_EQ(error, nullptr);
    if (std::getenv("QV_PRIVATE_NETWORK_NAMESPACE")) {
        EXPECT_FALSE(connected);
        EXPECT_FALSE(STKNetworkUtils::isHostReachable(CFSTR("192.0.2.1"), nullptr));
    }
}

} // namespace
