// Masked copies of values for logs: which keys name secrets, and the copy of a nested request.

#include "cf_test_util.h"

#include <gtest/gtest.h>

namespace {

// Wraps body in an XML declaration and a plist element, so callers write just the content. The
// caller owns the result. A body that does not parse gives null, and since no error object is
// asked for, a test learns no more than that.
CFPropertyListRef FromXML(const std::string& body) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
    CFHolder<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), static_cast<CFIndex>(xml.size())));
    return CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
}

// The table fixes how a key is split and judged. Words end at a space, an underscore or a change
// of case, and the last word decides: "Wifi Security Key" is secret, "Wifi Security Key Index" is
// not. The word must match whole, so "Monkey" and "Spin" stay plain. "Number" counts after
// "Personal Identification" but not after "Serial".
TEST(Redaction, KeysNameASecretByTheirLastWord) {
    const struct {
        const char* key;
        bool secret;
    } table[] = {
        {"Key", true},
        {"Wifi Security Key", true},
        {"STKWiFiNetworkSecurityKey", true},
        {"password", true},
        {"Password", true},
        {"proxyPassword", true},
        {"Proxy Password", true},
        {"kDSProxyPassword", true},
        {"Passphrase", true},
        {"WPA_Passphrase", true},
        {"PIN", true},
        {"WPS PIN", true},
        {"devicePin", true},
        {"psk", true},
        {"personalIdentificationNumber", true},
        {"Personal Identification Number", true},
        {"Serial Number", false},
        {"Client Secret", true},
        {"kDM3DESKey", true},
        {"Password Protection Status", false},
        {"KeyIndex", false},
        {"Wifi Security Key Index", false},
        {"SSID", false},
        {"Model Name", false},
        {"Pinned", false},
        {"Spin", false},
        {"Keyboard", false},
        {"Monkey", false},
        {"EncryptionType", false},
        {"", false},
    };
    for (const auto& row : table) {
        CFHolder<CFStringRef> key(Str(row.key));
        EXPECT_EQ(CFRedactionIsSecretKey(key) != 0, row.secret) << row.key;
    }
    EXPECT_FALSE(CFRedactionIsSecretKey(nullptr));
    CFHolder<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &table[0].secret));
    // A number passed where a string is expected must answer false, so the type has to be checked
    // before any text is read.
    EXPECT_FALSE(CFRedactionIsSecretKey(reinterpret_cast<CFStringRef>(number.get())));
}

// The request places secrets at the top level, in a dictionary, and in a dictionary inside an
// array. Two of them are not strings: PIN is an integer and Proxy Password a dictionary. Both are
// replaced whole by the mask string, so the key "nested" disappears together with its value.
TEST(Redaction, EverySecretEntryIsMaskedAtAnyDepthAndTheRestKept) {
    CFHolder<CFPropertyListRef> request(FromXML(R"(<dict>
      <key>Settings Type</key><integer>33</integer>
      <key>Password Protection Status</key><true/>
      <key>WSOW Network Info</key><dict>
        <key>SSID</key><string>Cafe</string>
        <key>Passphrase</key><string>s3cret-one</string>
        <key>Profiles</key><array>
          <dict><key>Key</key><string>s3cret-two</string><key>KeyIndex</key><integer>1</integer></dict>
          <string>plain</string>
        </array>
      </dict>
      <key>Proxy</key><dict><key>Proxy Password</key><dict><key>nested</key><string>s3cret-three</string></dict>
        <key>Proxy User</key><string>anna</string></dict>
      <key>PIN</key><integer>1234</integer>
    </dict>)"));
    ASSERT_NE(request.get(), nullptr);
    // The same request written out with the rule applied by hand.
    CFHolder<CFPropertyListRef> expected(FromXML(R"(<dict>
      <key>Settings Type</key><integer>33</integer>
      <key>Password Protection Status</key><true/>
      <key>WSOW Network Info</key><dict>
        <key>SSID</key><string>Cafe</string>
        <key>Passphrase</key><string>********</string>
        <key>Profiles</key><array>
          <dict><key>Key</key><string>********</string><key>KeyIndex</key><integer>1</integer></dict>
          <string>plain</string>
        </array>
      </dict>
      <key>Proxy</key><dict><key>Proxy Password</key><string>********</string>
        <key>Proxy User</key><string>anna</string></dict>
      <key>PIN</key><string>********</string>
    </dict>)"));
    CFHolder<CFTypeRef> masked(CFRedactionCopyValue(request));
    EXPECT_TRUE(CFEqual(masked, expected));
    // The original is untouched, and the description names none of the secrets.
    auto inner = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(request.get()), CFSTR("WSOW Network Info")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(inner, CFSTR("Passphrase")), CFSTR("s3cret-one")));
    CFHolder<CFStringRef> description(CFRedactionCopyDescription(request));
    std::string text = UTF8(description);
    // The three secret strings share the prefix s3cret, so one search covers them; the integer PIN
    // needs its own search for 1234.
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("1234"), std::string::npos) << text;
    // Finding a plain value and the mask rules out a description that passes the two checks above
    // by being empty.
    EXPECT_NE(text.find("anna"), std::string::npos) << text;
    EXPECT_NE(text.find(kCFRedactionMask), std::string::npos) << text;
}

TEST(Redaction, LeavesPassThroughTheCallerAndDepthIsBounded) {
    // A leaf copier sees every value that is not a container; a null answer drops the value.
    CFHolder<CFPropertyListRef> value(
        FromXML("<array><string>drop</string><dict><key>a</key><string>keep</string>"
                "<key>Key</key><string>x</string></dict></array>"));
    // The leaf hands back an owned reference, hence the CFRetain, and counts its calls through
    // context because a lambda used as a plain function pointer cannot capture.
    auto leaf = [](CFTypeRef v, void* context) -> CFTypeRef {
        ++*static_cast<int*>(context);
        return CFEqual(v, CFSTR("drop")) ? nullptr : CFRetain(v);
    };
    int seen = 0;
    // With false as the second argument, the value under "Key" reaches the leaf and is copied as
    // "x" instead of being masked.
    CFHolder<CFTypeRef> copy(CFRedactionCopyValueWithLeaves(value, false, leaf, &seen));
    CFHolder<CFPropertyListRef> expected(FromXML(
        "<array><dict><key>a</key><string>keep</string><key>Key</key><string>x</string></dict></array>"));
    EXPECT_TRUE(CFEqual(copy, expected));
    // The three calls are for "drop", "keep" and "x"; the array, the dictionary and the
    // dictionary's keys are not passed to the leaf.
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(CFRedactionCopyValue(nullptr), nullptr);

    // A chain of 100 arrays is cut below 64 levels.
    CFTypeRef deep = CFRetain(CFSTR("bottom"));
    for (int i = 0; i < 100; ++i) {
        CFArrayRef a = CFArrayCreate(nullptr, &deep, 1, &kCFTypeArrayCallBacks);
        // The new array has retained deep, so dropping this reference leaves the array as its
        // owner. After the loop, one release of the outermost array frees the whole chain.
        CFRelease(deep);
        deep = a;
    }
    CFHolder<CFStringRef> d(CFRedactionCopyDescription(deep));
    EXPECT_NE(UTF8(d).find("<too deep>"), std::string::npos);
    EXPECT_EQ(UTF8(d).find("bottom"), std::string::npos);
    CFRelease(deep);
}

} // namespace
