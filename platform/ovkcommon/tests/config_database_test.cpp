// The configuration database: one model's configuration on one connection type, with its bases,
// infos, properties and numbers, and the errors it gives for what it cannot answer.

#include "ovk_test_util.h"

#include <ovkcommon/OVKInfo.h>

using namespace ovktest;

namespace {

// Runs lookups against small databases written to disk and checks both what comes back and which
// error code is reported. The shared database below holds a base with overrides, a loop of bases
// and a device whose configuration is not defined; the tests write further files where they need a
// broken, deep or generated one. Find turns a lookup into a pair of result and code, and Number
// turns an info into a plain double, so the tests compare simple values. Find autoreleases its
// error dictionary and so relies on the fixture's pool.
const char* kDatabase = R"(<?xml version="1.0" encoding="UTF-8"?>
<configurationDatabase version="1">
  <configuration id="common">
    <info name="ShowAlerts"/>
    <info name="PollingMonitor"><info name="PollingInterval" value="5"/></info>
    <info name="DeviceStates">
      <info name="PaperJam"><property key="localizedKey" value="Jam"/><property key="needsFinish"/></info>
      <info name="Idle"><property key="localizedKey" value="Ready"/></info>
    </info>
    <info name="Text">Several words of text</info>
  </configuration>
  <configuration id="network" base="common">
    <info name="PollingMonitor"><info name="PollingInterval" value="2.5"/></info>
    <info name="Extra" value="yes"/>
  </configuration>
  <configuration id="loop-a" base="loop-b"/>
  <configuration id="loop-b" base="loop-a"/>
  <device model="QV 4200" connectionType="1" configuration="common"/>
  <device model="QV 4200" connectionType="2" configuration="network"/>
  <device model="QV Loop" connectionType="2" configuration="loop-a"/>
  <device model="QV Lost" connectionType="2" configuration="nowhere"/>
</configurationDatabase>
)";

struct Lookup {
    OVKInfo* info;
    int code;
};

// An error code must come with a description. That is checked here, so the tests need only look at
// the code, which is 0 when the lookup put none into the dictionary.
Lookup Find(const std::string& path, const std::string& model, int type) {
    CFMutableDictionaryRef error = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    // Autoreleased at once but still usable below, since the fixture's pool drains only after the
    // test.
    CFAutorelease(error);
    OVKInfo* info = OVKXMLConfigInfoProvider::configForDataBasePath(Str(path), Str(model), type, error);
    int code = 0;
    if (auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(error, kOVKConfigErrorCodeKey))) {
        CFNumberGetValue(n, kCFNumberIntType, &code);
        EXPECT_NE(CFDictionaryGetValue(error, kOVKConfigErrorDescriptionKey), nullptr);
    }
    return {info, code};
}

double Number(OVKInfo* info) {
    CFNumberRef n = info ? info->numberValue() : nullptr;
    // Stands for "no number": it stays when info is null or numberValue() gives null, and it
    // differs from the real numbers the tests expect, -2 included.
    double d = -12345;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberDoubleType, &d);
    }
    return d;
}

class ConfigDatabase : public ::testing::Test {
protected:
    // Declared before path_, so the pool is in place while the file is written and drains after
    // path_ is gone.
    NSAutoreleasePool pool_;
    std::string path_ = WriteFile("config.cdb", kDatabase);
};

} // namespace

TEST_F(ConfigDatabase, AModelsConfigurationOnItsConnectionTypeWithItsBase) {
    Lookup usb = Find(path_, "QV 4200", 1);
    ASSERT_NE(usb.info, nullptr);
    Lookup network = Find(path_, "QV 4200", 2);
    ASSERT_NE(network.info, nullptr);
    // The network configuration takes the base's infos in order, its own in place of the same name.
    std::vector<std::string> names;
    for (CFIndex i = 0; i < CFArrayGetCount(network.info->allInfos()); ++i) {
        names.push_back(
            UTF8(static_cast<OVKInfo*>(const_cast<void*>(CFArrayGetValueAtIndex(network.info->allInfos(), i)))
                     ->name()));
    }
    // PollingMonitor keeps the second place it has in the base although the network configuration
    // redefines it; Extra, which the base lacks, goes to the end.
    EXPECT_EQ(names,
              std::vector<std::string>({"ShowAlerts", "PollingMonitor", "DeviceStates", "Text", "Extra"}));
    // The same two names lead to 2.5 through the network configuration and to 5 through the base,
    // so an override must not reach back into the base.
    EXPECT_EQ(Number(network.info->infoNamed(CFSTR("PollingMonitor"))->infoNamed(CFSTR("PollingInterval"))),
              2.5);
    EXPECT_EQ(Number(usb.info->infoNamed(CFSTR("PollingMonitor"))->infoNamed(CFSTR("PollingInterval"))), 5);
    EXPECT_EQ(usb.info->infoNamed(CFSTR("Extra")), nullptr);
    EXPECT_NE(usb.info->infoNamed(CFSTR("ShowAlerts")), nullptr);
    EXPECT_EQ(UTF8(usb.info->infoNamed(CFSTR("Text"))->stringValue()), "Several words of text");

    // Entries in order; a property without a value is present with the empty text.
    OVKInfo* states = usb.info->infoNamed(CFSTR("DeviceStates"));
    ASSERT_EQ(states->children().size(), 2u);
    OVKInfo* jam = states->children()[0];
    EXPECT_EQ(UTF8(jam->name()), "PaperJam");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(jam->properties(), CFSTR("localizedKey"))), "Jam");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(jam->properties(), CFSTR("needsFinish"))), "");
    // Idle lacks the key altogether, which is different from the empty text above, so presence is
    // asked for and not the value.
    EXPECT_FALSE(CFDictionaryContainsKey(states->children()[1]->properties(), CFSTR("needsFinish")));
}

TEST_F(ConfigDatabase, WhatItCannotAnswer) {
    // The model is listed with types 1 and 2 only: model and type must both match the same device
    // entry.
    EXPECT_EQ(Find(path_, "QV 4200", 3).code, kOVKConfigErrorNoDevice);
    EXPECT_EQ(Find(path_, "QV 9000", 2).code, kOVKConfigErrorNoDevice);
    EXPECT_EQ(Find(path_, "qv 4200", 2).code, kOVKConfigErrorNoDevice); // the model as it stands
    // The device is found here, but its bases run loop-a, loop-b, loop-a, and the lookup has to
    // notice that and end. QV Lost names a configuration that is not defined. Both count as a bad
    // entry, not as a missing device.
    EXPECT_EQ(Find(path_, "QV Loop", 2).code, kOVKConfigErrorBadEntry);
    EXPECT_EQ(Find(path_, "QV Lost", 2).code, kOVKConfigErrorBadEntry);
    EXPECT_EQ(Find(path_ + ".missing", "QV 4200", 2).code, kOVKConfigErrorUnreadable);
    // Cut off inside a tag, so this is not well-formed XML; the one after it is well-formed but
    // has another root element. Both get the same code as a file that does not exist.
    EXPECT_EQ(Find(WriteFile("broken.cdb", "<configurationDatabase><device"), "QV 4200", 2).code,
              kOVKConfigErrorUnreadable);
    EXPECT_EQ(Find(WriteFile("other.cdb", "<plist/>"), "QV 4200", 2).code, kOVKConfigErrorUnreadable);
    // Nested past 32 levels: no configuration rather than a deep walk.
    std::string deep = "<configurationDatabase><configuration id=\"d\">";
    // Opens 40 nested infos, which the next loop closes again, so the XML is well-formed and only
    // its depth can be the reason for the refusal.
    for (int i = 0; i < 40; ++i) {
        deep += "<info name=\"x\">";
    }
    for (int i = 0; i < 40; ++i) {
        deep += "</info>";
    }
    deep += "</configuration><device model=\"D\" connectionType=\"2\" "
            "configuration=\"d\"/></configurationDatabase>";
    Lookup d = Find(WriteFile("deep.cdb", deep), "D", 2);
    EXPECT_EQ(d.info, nullptr);
    EXPECT_EQ(d.code, kOVKConfigErrorUnreadable);
    Lookup none = Find(path_, "QV 9000", 2);
    EXPECT_EQ(none.info, nullptr);
}

TEST_F(ConfigDatabase, NumbersAreDecimalTextsOnly) {
    // Spaces around the number and an exponent are accepted: " 30 " gives 30 and "1e1" gives 10.
    // "0x10", "inf" and "nan" are texts strtod would take, and "5s" must not be read as its
    // leading 5.
    const std::vector<std::pair<std::string, double>> cases = {
        {"5", 5},         {"0.5", 0.5},   {" 30 ", 30},     {"-2", -2},      {"1e1", 10},     {"", -12345},
        {"soon", -12345}, {"5s", -12345}, {"0x10", -12345}, {"inf", -12345}, {"nan", -12345},
    };
    for (const auto& [text, number] : cases) {
        // The text goes into the attribute unescaped, so a new case must not contain a double
        // quote, an ampersand or a less-than sign.
        std::string db = "<configurationDatabase><configuration id=\"n\"><info name=\"N\" value=\"" + text +
                         "\"/></configuration><device model=\"N\" connectionType=\"2\" configuration=\"n\"/>"
                         "</configurationDatabase>";
        Lookup l = Find(WriteFile("number.cdb", db), "N", 2);
        // A value that is no number does not spoil the configuration: the lookup still succeeds.
        ASSERT_NE(l.info, nullptr) << text;
        EXPECT_EQ(Number(l.info->infoNamed(CFSTR("N"))), number) << "\"" << text << "\"";
    }
}
