// Network names between the device's XML text and their bytes: the decoding table, the round trip of
// byte strings of every length a name can have, and what people are shown (checked against Python's
// own UTF-8 decoder).

#include <airjoin/STKUnicodeUtility.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

std::string UTF8(CFStringRef s) {
    return s == nullptr ? "<null>" : qv::cf::UTF8(s);
}

// The device's rule, written out again: "&" as "&amp;", every byte outside plain ASCII as "&#xHH;".
std::string DeviceForm(const std::string& bytes) {
    std::string out;
    char ref[8];
    for (unsigned char c : bytes) {
        if (c == '&') {
            out += "&amp;";
        } else if (c >= 0x80 || c < 0x20) {
            std::snprintf(ref, sizeof ref, "&#x%02X;", c);
            out += ref;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TEST(AirjoinSSIDText, TheQuotedExampleIsCafeAndBar) {
    NSAutoreleasePool pool;
    CFStringRef shown = STKUnicodeUtility::unicodeStringFromXMLString(Str("Caf&#xC3;&#xA9; &amp; Bar"));
    EXPECT_EQ(UTF8(shown), "Caf\xC3\xA9 & Bar");
    EXPECT_EQ(STKSSID::fromXMLText(std::string("Caf&#xC3;&#xA9; &amp; Bar")).bytes(), "Caf\xC3\xA9 & Bar");
    EXPECT_EQ(STKUnicodeUtility::unicodeStringFromXMLString(nullptr), nullptr);
}

TEST(AirjoinSSIDText, EdgeCases) {
    struct Case {
        const char* device;  // as the device sends it
        std::string bytes;   // the name's bytes
        const char* display; // what people see
    };
    const Case cases[] = {
        {"Plain name", "Plain name", "Plain name"},
        {"", "", ""},
        // Decoded once: the device's text for the name "&#x41;" is "&amp;#x41;".
        {"&amp;#x41;", "&#x41;", "&#x41;"},
        {"&AMP;", "&", "&"},
        {"&lt;lab&gt; &quot;x&quot; &apos;y&apos;", "<lab> \"x\" 'y'", "<lab> \"x\" 'y'"},
        {"&#x0041;", "A", "A"},
        {"&#65;&#x42;", "AB", "AB"},
        {"&#x263A;", "\xE2\x98\xBA", "\xE2\x98\xBA"},
        // A name that holds a NUL byte keeps it, shown visibly.
        {"a&#x00;b", std::string("a\0b", 3), "a\\x00b"},
        // A byte that is not UTF-8 on its own is kept and shown as its value.
        {"Caf&#xC3;", "Caf\xC3", "Caf\\xc3"},
        {"&#xFF;&#xFE;", "\xFF\xFE", "\\xff\\xfe"},
        {"&#xC3;&#xA9;&#xA9;", "\xC3\xA9\xA9", "\xC3\xA9\\xa9"},
        // Not references: they stay as they are.
        {"#x41;", "#x41;", "#x41;"},
        {"A & B", "A & B", "A & B"},
        {"&#x;", "&#x;", "&#x;"},
        {"&#xZZ;", "&#xZZ;", "&#xZZ;"},
        {"&#x41", "&#x41", "&#x41"},
        {"&#x110000;", "&#x110000;", "&#x110000;"},
        {"&nbsp;", "&nbsp;", "&nbsp;"},
        // Characters the device sent as they are.
        {"Caf\xC3\xA9", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        // Characters that would break the row or reorder it are shown as what they are.
        {"Guest&#x09;Net", "Guest\tNet", "Guest\\x09Net"},
        {"RTL &#xE2;&#x80;&#xAE;gnp.exe", "RTL \xE2\x80\xAEgnp.exe", "RTL \\u202egnp.exe"},
        {"&#x2066;x&#x2069;", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
        {"a&#xC2;&#x85;b&#x7F;",
         "a\xC2\x85"
         "b\x7F",
         "a\\x85b\\x7f"},
        {"line&#xE2;&#x80;&#xA8;two", "line\xE2\x80\xA8two", "line\\u2028two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        NSAutoreleasePool pool;
        STKSSID ssid = STKSSID::fromXMLText(Str(c.device));
        EXPECT_EQ(ssid.bytes(), c.bytes);
        EXPECT_EQ(ssid.displayText(), c.display);
        EXPECT_EQ(UTF8(ConvertToUnicodeString(Str(c.device))), c.display);
        // What goes back to the device names the same bytes.
        EXPECT_EQ(STKSSID::fromXMLText(ssid.xmlText()).bytes(), c.bytes);
    }
}

// One name per length 0 to 32, and names that are not UTF-8 in every way a name can fail to be.
std::vector<std::string> NameTable() {
    std::vector<std::string> names;
    uint32_t seed = 12345;
    for (size_t length = 0; length <= 32; ++length) {
        std::string s;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            s += static_cast<char>((seed >> 16) & 0xFF); // any byte, so mostly not UTF-8
        }
        names.push_back(s);
    }
    for (size_t length = 0; length <= 32; ++length) {
        // Valid UTF-8 of that length: ASCII with "&", "<" and two-byte characters.
        std::string s;
        while (s.size() < length) {
            s += (s.size() + 2 <= length && s.size() % 3 == 0) ? "\xC3\xA9" : (s.size() % 5 == 1 ? "&" : "<");
        }
        names.push_back(s);
    }
    const char* invalid[] = {
        "\xC0\xAF",         // overlong "/"
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xE2\x98",         // cut short
        "\x80",             // a lone continuation byte
        "\xF0\x9F\x98\x80", // an emoji (valid)
    };
    for (const char* s : invalid) {
        names.push_back(s);
    }
    const char* reordering[] = {
        "Guest\tNet",               // a tab
        "RTL \xE2\x80\xAEgnp.exe",  // a right-to-left override
        "\xE2\x80\xAA\xE2\x80\xAC", // an embedding and its end
        "\xE2\x81\xA7iso\xE2\x81\xA9",
        "\xE2\x80\x8F\xD8\x9C\xE2\x80\x8E", // the marks
        "\xC2\x80\xC2\x9F\x7F\r\n",
        "\xE2\x80\xA8\xE2\x80\xA9",
        "\xE2\x80\x8B zero width space stays", // not a control
    };
    for (const char* s : reordering) {
        names.push_back(s);
    }
    names.push_back(std::string(32, '\xFF'));
    names.push_back(std::string(32, '&'));
    names.push_back(std::string("\0\0\0", 3));
    return names;
}

TEST(AirjoinSSIDText, EveryNameOf0To32BytesRoundTrips) {
    for (const std::string& name : NameTable()) {
        NSAutoreleasePool pool;
        SCOPED_TRACE(DeviceForm(name));
        ASSERT_LE(name.size(), 32u);
        // From the device's text to the bytes the device meant.
        STKSSID ssid = STKSSID::fromXMLText(Str(DeviceForm(name)));
        EXPECT_EQ(ssid.bytes(), name);
        // Back to the device: the same bytes, also through a string object.
        CFStringRef back = ssid.copyXMLString();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(STKSSID::fromXMLText(back).bytes(), name);
        CFRelease(back);
        // The text to show always exists, even for names that are not UTF-8.
        CFStringRef shown = ssid.copyDisplayString();
        ASSERT_NE(shown, nullptr);
        CFRelease(shown);
    }
}

// What people are shown equals Python's UTF-8 decoding with invalid bytes as "\xhh", its control,
// separator and bidirectional formatting characters escaped (see the oracle).
TEST(AirjoinSSIDText, DisplayMatchesPythonsDecoder) {
    std::vector<std::string> names = NameTable();
    std::string dir = ::testing::TempDir();
    std::string in = dir + "/ssid_names.hex", out = dir + "/ssid_names.shown";
    {
        std::ofstream f(in);
        for (const std::string& n : names) {
            for (unsigned char c : n) {
                char h[3];
                std::snprintf(h, sizeof h, "%02x", c);
                f << h;
            }
            f << "\n";
        }
    }
    std::string cmd = std::string("python3 ") + QV_TEST_DISPLAY_ORACLE + " " + in + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    std::string line;
    for (const std::string& name : names) {
        ASSERT_TRUE(std::getline(f, line));
        size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        std::string expected;
        for (size_t i = 0; i + 1 < space; i += 2) {
            expected += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        EXPECT_EQ(STKSSID(name).displayText(), expected) << DeviceForm(name);
        EXPECT_EQ(STKSSID(name).isValidUTF8(), line.substr(space + 1) == "1") << DeviceForm(name);
    }
}

TEST(AirjoinSSIDText, HexDigits) {
    EXPECT_EQ(HexadecimalValueFromChar('0'), 0);
    EXPECT_EQ(HexadecimalValueFromChar('9'), 9);
    EXPECT_EQ(HexadecimalValueFromChar('a'), 10);
    EXPECT_EQ(HexadecimalValueFromChar('F'), 15);
    EXPECT_EQ(HexadecimalValueFromChar('g'), 0);
    unsigned char out[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(CharToHexMap("C3a9F", out), 5u);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0xA9);
    EXPECT_EQ(out[2], 0xEE); // the unpaired digit writes nothing
    EXPECT_EQ(CharToHexMap(nullptr, out), 0u);
}

} // namespace
