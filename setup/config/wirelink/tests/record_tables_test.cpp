// The Wi-Fi interface's tables and the network record's values, each against its rule written out here:
// the security texts and encryption numbers of both systems, the communication modes, the errors of the
// Wi-Fi layer's results, dBm to percent and channel to MHz; and the record's information dictionary,
// selectors and description (never the password).

#include <wirelink/STKWifiNetworkInterface_WSOW.h>
#include <wirelink/STKWirelessNetwork_WSOW.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

// Anything that is not a string, null included, reads as "(none)", so a wrong or absent property
// fails a comparison instead of crashing. Texts have to fit in 511 bytes plus the terminator.
std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    char buf[512];
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// The value is converted to double whatever number type it was stored as, so one helper serves the
// integer and the floating-point properties. The number must exist: absent properties are compared
// with nullptr instead.
double Double(CFTypeRef n) {
    double d = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberDoubleType, &d);
    return d;
}

// The string belongs to the current autorelease pool, so a test opens its NSAutoreleasePool before
// the first call and does not release the result itself.
CFStringRef S(const char* s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)));
}

// The number is autoreleased as well and needs the same pool.
CFNumberRef N(long n) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &n)));
}

} // namespace

TEST(WiFiTables, SecurityModesAndEncryptionTypesOfBothSystems) {
    // The tables as given: value -> (10.6.x text, number), (10.7 and later text, number); above 7
    // "Unknown" and 7.
    struct Row {
        // "snow" holds what is expected with the flags (true, false), "lion" what is expected with
        // (false, true).
        const char *snow, *lion;
        int snowType, lionType;
    };
    // The systems agree up to 3 and part at 4, where the later one inserts DynamicWEP and moves
    // the two enterprise modes and WPS up by one. The number follows the text, not the value:
    // WPA_Enterprise is 4 on both systems, though it comes from value 4 on the earlier and value 5
    // on the later.
    const std::map<int, Row> table = {
        {0, {"None", "None", 1, 1}},
        {1, {"WEP", "WEP", 2, 2}},
        {2, {"WPA_PSK", "WPA_PSK", 6, 6}},
        {3, {"WPA_PSK", "WPA_PSK", 6, 6}},
        {4, {"WPA_Enterprise", "DynamicWEP", 4, 7}},
        {5, {"WPA2_Enterprise", "WPA_Enterprise", 5, 4}},
        {6, {"WPS", "WPA2_Enterprise", 7, 5}},
        {7, {"DynamicWEP", "WPS", 7, 7}},
    };
    // The range runs well past the last row, so that values 8 to 20 exercise the fallback of
    // "Unknown" and 7.
    for (int value = 0; value <= 20; ++value) {
        auto it = table.find(value);
        Row row = it != table.end() ? it->second : Row{"Unknown", "Unknown", 7, 7};
        EXPECT_EQ(UTF8(STKWifiNetworkInterface_WSOW::securityModeText(value, true, false)), row.snow)
            << value;
        EXPECT_EQ(UTF8(STKWifiNetworkInterface_WSOW::securityModeText(value, false, true)), row.lion)
            << value;
        EXPECT_EQ(STKWifiNetworkInterface_WSOW::encryptionTypeValue(value, true, false), row.snowType)
            << value;
        EXPECT_EQ(STKWifiNetworkInterface_WSOW::encryptionTypeValue(value, false, true), row.lionType)
            << value;
    }
    // The same through an interface of each system.
    NSAutoreleasePool pool;
    // 10.6.8 and 10.7.5 lie on either side of the boundary. 11.2 has a minor number below 7 and
    // still counts as later, which a comparison of the minor number alone would get wrong.
    for (const char* version : {"10.6.8", "10.7.5", "11.2"}) {
        STKSystemVersion v = STKSystemVersion::parse(version);
        NSRef<STKWifiNetworkInterface_WSOW*> wifi = NSRef<STKWifiNetworkInterface_WSOW*>::adopt(
            STKWifiNetworkInterface_WSOW::alloc()->initWithSystemVersion(v));
        bool lion = std::string(version) != "10.6.8";
        EXPECT_EQ(wifi->isOSVersionLionOrAbove(), lion);
        EXPECT_EQ(wifi->isOSVersionSnowLeopard(), !lion);
        // Value 4 is used because both its text and its number differ between the systems, so an
        // interface that picked the wrong column fails both checks.
        EXPECT_EQ(UTF8(wifi->getSecurityModeFromCoreWLAN(4)), lion ? "DynamicWEP" : "WPA_Enterprise");
        EXPECT_EQ(wifi->getEncryptionTypeFromCoreWLAN(4), lion ? 7 : 4);
    }
}

TEST(WiFiTables, CommunicationModes) {
    const char* names[] = {"Infrastructure", "Adhoc", "Access Point", "Monitor Mode"};
    for (int value = -2; value <= 10; ++value) {
        // The range is tested before the array is indexed, since the loop also passes negative
        // values and values above 3, which would read outside the four names.
        std::string expected = value >= 0 && value <= 3 ? names[value] : "Unknown";
        EXPECT_EQ(UTF8(STKWifiNetworkInterface_WSOW::getCommunicationModeFromCoreWLAN(value)), expected)
            << value;
    }
}

TEST(WiFiTables, ResultCodesMapToTheFiveErrors) {
    // 0 none; -3900 1; -3905 3; -3912 and -3924 5; -3930 4 with the power off, none with it on; else 2.
    for (int code : {0, -3900, -3901, -3902, -3905, -3912, -3924, -3930, -3931, 1, -1, -4000}) {
        // Both power states are tried with each code, although the rule lets power matter for
        // -3930 alone; a dependence on it elsewhere would show here. Neighbours such as -3901 and
        // -3931 check that codes are matched exactly and not by range.
        for (bool on : {false, true}) {
            int expected = code == 0                        ? 0
                           : code == -3900                  ? 1
                           : code == -3905                  ? 3
                           : code == -3912 || code == -3924 ? 5
                           : code == -3930                  ? (on ? 0 : 4)
                                                            : 2;
            EXPECT_EQ(STKWifiNetworkInterface_WSOW::errorCodeOf(code, on), expected) << code << " " << on;
        }
    }
}

TEST(WiFiTables, SignalInDBmAsAPercentage) {
    // (dBm / -106 x -100) + 100, computed in single precision.
    for (int dBm = -130; dBm <= 10; ++dBm) {
        // The comparison below is exact, so the same float steps must be repeated here; a
        // calculation in double could differ in the last digits. For -53 it goes 0.5, -50, 50.
        // Nothing is clamped: -130 gives about -22.6 and 10 gives about 109.4.
        float expected = (static_cast<float>(dBm) / -106.0f * -100.0f) + 100.0f;
        EXPECT_EQ(STKWirelessNetwork_WSOW::signalDBIAsPercentage(dBm), static_cast<double>(expected)) << dBm;
    }
    // Literal results at the middle and both ends of the scale, so that a mistake shared by the
    // formula above and the code under test would still be noticed.
    EXPECT_EQ(STKWirelessNetwork_WSOW::signalDBIAsPercentage(-53), 50.0);
    EXPECT_EQ(STKWirelessNetwork_WSOW::signalDBIAsPercentage(0), 100.0);
    EXPECT_EQ(STKWirelessNetwork_WSOW::signalDBIAsPercentage(-106), 0.0);
}

TEST(WiFiTables, ChannelsOfBothBandsGiveTheirFrequencies) {
    NSAutoreleasePool pool;
    // 1..13: 2407 + 5c; 14: 2484; 36..64, 100..140, 149..161 in steps of 4: 5000 + 5c; else -1.
    for (int c = -1; c <= 200; ++c) {
        // A channel that none of the rules below claims, such as 0, 15 or 38, keeps this -1.
        long expected = -1;
        if (c >= 1 && c <= 13) {
            expected = 2407 + 5 * c;
        } else if (c == 14) {
            expected = 2484;
        }
        for (int first : {36, 100, 149}) {
            // Each block has its own last channel, so the gaps between them stay at -1: 68 to 96
            // and 144 are multiples of 4 but belong to no block.
            int last = first == 36 ? 64 : first == 100 ? 140 : 161;
            for (int step = first; step <= last; step += 4) {
                // A channel counts only when a step lands on it: 36 and 40 do, 38 does not.
                if (c == step) {
                    expected = 5000 + 5 * c;
                }
            }
        }
        EXPECT_EQ(Double(STKWirelessNetwork_WSOW::frequencyOfChannel(c)), static_cast<double>(expected)) << c;
    }
    EXPECT_EQ(Double(STKWirelessNetwork_WSOW::frequencyOfChannel(14)), 2484.0);
    // 165 would be the next step after 161 but lies outside the last block, so it has no
    // frequency, whereas 161 gives 5000 + 805 = 5805.
    EXPECT_EQ(Double(STKWirelessNetwork_WSOW::frequencyOfChannel(165)), -1.0);
    EXPECT_EQ(Double(STKWirelessNetwork_WSOW::frequencyOfChannel(161)), 5805.0);
}

TEST(NetworkRecord, TheInformationDictionaryFillsTheProperties) {
    NSAutoreleasePool pool;
    // Keys and values are paired by position, so a change to one array needs the same change in
    // the other and in the count of 8 passed below.
    const void* keys[] = {
        CFSTR("SSID"), CFSTR("SecurityType"), CFSTR("Password"),      CFSTR("CommunicationMode"),
        CFSTR("RSSI"), CFSTR("isAdHoc"),      CFSTR("Channel Count"), CFSTR("EncryptionType")};
    const void* values[] = {
        S("Home"), S("WPA_PSK"), S("correct horse"), S("Infrastructure"), N(-53), kCFBooleanFalse,
        N(11),     N(6)};
    CFDictionaryRef info = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, keys, values, 8, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    // The record is built from the dictionary alone. The checks that follow compare values copied
    // straight from it with values derived from it, such as the signal strength and the frequency.
    NSRef<STKWirelessNetwork_WSOW*> r =
        NSRef<STKWirelessNetwork_WSOW*>::adopt(STKWirelessNetwork_WSOW::alloc()->initWithNetworkInfo(info));
    EXPECT_EQ(UTF8(r->ssid()), "Home");
    EXPECT_EQ(UTF8(r->securityMode()), "WPA_PSK");
    EXPECT_TRUE(r->isPasswordProtected());
    EXPECT_EQ(UTF8(r->password()), "correct horse");
    EXPECT_EQ(UTF8(r->communicationMode()), "Infrastructure");
    // The raw dBm value stays as given; the percentage goes into signalStrength.
    EXPECT_EQ(Double(r->rssi()), -53.0);
    EXPECT_EQ(UTF8(r->signalStrength()), "0.500000"); // "%f" of 50 / 100
    EXPECT_FALSE(r->isAdHoc());
    // "Channel Count" is read as the channel's number, not as a quantity: 11 gives 2407 + 55 =
    // 2462.
    EXPECT_EQ(Double(r->frequency()), 2462.0);
    EXPECT_EQ(Double(r->encryptionType()), 6.0);

    // Other plug-ins read it by selector, and a dictionary or such an object serves as a record.
    EXPECT_EQ(UTF8(r->performSelector(QV_SEL("ssid"))), "Home");
    EXPECT_EQ(UTF8(r->performSelector(QV_SEL("securityMode"))), "WPA_PSK");
    EXPECT_EQ(UTF8(STKNetworkSSIDOf(NSId(r.get()))), "Home");
    EXPECT_EQ(UTF8(STKNetworkPasswordOf(info)), "correct horse");
    // The setter is also reached by name, with its argument passed as an object, and the change is
    // visible to the helper that reads the same record.
    r->performSelector(QV_SEL("setPassword:"), S("new key"));
    EXPECT_EQ(UTF8(STKNetworkPasswordOf(NSId(r.get()))), "new key");

    // An open network is not protected; missing keys leave the properties empty.
    const void* openKeys[] = {CFSTR("SSID"), CFSTR("SecurityType")};
    // The security type "None" leaves the network unprotected.
    const void* openValues[] = {S("QV-Vela7-1A2B3C"), S("None")};
    CFDictionaryRef open = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, openKeys, openValues, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    NSRef<STKWirelessNetwork_WSOW*> o =
        NSRef<STKWirelessNetwork_WSOW*>::adopt(STKWirelessNetwork_WSOW::alloc()->initWithNetworkInfo(open));
    EXPECT_FALSE(o->isPasswordProtected());
    EXPECT_EQ(o->password(), nullptr);
    // An absent RSSI has to stay null. If it became 0 dBm, the conversion would make it a full
    // signal of 100 percent.
    EXPECT_EQ(o->rssi(), nullptr);
    EXPECT_EQ(o->signalStrength(), nullptr);
    EXPECT_EQ(o->frequency(), nullptr);
}

TEST(NetworkRecord, ItsDescriptionNeverHoldsThePassword) {
    NSAutoreleasePool pool;
    NSRef<STKWirelessNetwork_WSOW*> r =
        NSRef<STKWirelessNetwork_WSOW*>::adopt(STKWirelessNetwork_WSOW::alloc()->init());
    r->setSsid(S("Home"));
    // The key is unlike any field name or other value, so finding it in a text can only mean that
    // the password leaked into it.
    r->setPassword(S("Zq-unique-key-41"));
    r->setSecurityMode(S("WPA_PSK"));
    CFStringRef d = CFCopyDescription(NSId(r.get()));
    std::string text = UTF8(d);
    // UTF8 has already copied the characters, so the description, owned by this test through the
    // Copy call, can be released before the checks.
    CFRelease(d);
    EXPECT_EQ(text.find("Zq-unique-key-41"), std::string::npos) << text;
    // This check gives the one above its weight: an empty description would hold no password
    // either.
    EXPECT_NE(text.find("ssid Home"), std::string::npos) << text;
    // The description of a dictionary that holds the record does not either.
    const void* k[] = {CFSTR("Network Info")};
    const void* v[] = {NSId(r.get())};
    CFDictionaryRef model = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    // Describing the dictionary also describes the record inside it, which is how a password could
    // reach a log indirectly.
    CFStringRef md = CFCopyDescription(model);
    EXPECT_EQ(UTF8(md).find("Zq-unique-key-41"), std::string::npos);
    CFRelease(md);
    CFRelease(model);
    // desc logs the fields to standard error (no host here).
    testing::internal::CaptureStderr();
    // Capturing has to begin before this call and ends with the next one, which hands back what
    // was written meanwhile.
    r->desc();
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("\t\tssid :Home\n"), std::string::npos) << logged;
    // The setters do not work out the protected flag: it is NO here despite the WPA_PSK mode and a
    // password, while the record filled from a WPA_PSK dictionary in the test above reports true.
    EXPECT_NE(logged.find("\t\tisPasswordProtected :NO\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Zq-unique-key-41"), std::string::npos) << logged;
}
