// Device settings: the kind validators on a model with per-key metadata, and the proxy in front of it.

#include "dm_test_util.h"

#include <devicemodel/ADMDeviceSettingsModel.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSValue.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>

using dmtest::S;
using dmtest::Strings;
using dmtest::Text;

namespace {

// CFNumberCreate returns an owned number and CFAutorelease gives that ownership to the current
// pool, so callers need a live pool, here the fixture's, and must not release the result.
CFNumberRef Number(SInt64 v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)));
}

// Searches the full range of the array, so an empty array gives false. The array itself must not
// be null, because its count is read first.
bool Holds(CFArrayRef a, CFStringRef key) {
    return CFArrayContainsValue(a, CFRangeMake(0, CFArrayGetCount(a)), key);
}

SInt64 NumberValue(id n) {
    // -7 is none of the numbers the tests expect, so a read that leaves v untouched shows up as a
    // mismatch.
    SInt64 v = -7;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt64Type, &v);
    return v;
}

// The function static is built on first use and keeps one address. The model's modelProtocol and
// the conformsToProtocol check therefore hand out the same object.
const NSProtocol& TestSettingsProtocol() {
    static const NSProtocol p("TestPrinterSettings", {}, {"hostName", "setHostName:"});
    return p;
}
QV_REGISTER_PROTOCOL(TestPrinterSettings, TestSettingsProtocol());

// Settings of an invented printer: a host name of 8 to 63 characters, a note without upper limit, a
// label of letters and digits, an e-mail address, a clock, a copy count from 1 to 10, a power mode of
// Off and On, a free mode and a read-only serial number.
class TestPrinterSettings : public ADMDeviceSettingsModel {
    QV_OBJECT_CLASS(TestPrinterSettings)
public:
    // The spelling of a key matters: metadata and validators are looked up by names built from it,
    // so "hostName" leads to hostNameRange and validateHostName:error:.
    CFArrayRef supportedKeys() const override {
        return Strings({"hostName", "note", "label", "email", "clock", "copies", "power", "mode", "serial"});
    }
    const NSProtocol* modelProtocol() const override { return &TestSettingsProtocol(); }
    // The serial number still has a setter below. That lets the proxy test show that a write is
    // stopped by this list and not by a missing method.
    CFArrayRef readOnlyKeys() const override { return Strings({"serial"}); }

    // The range is used as a pair of limits, not as start and count: location is the smallest
    // length and length the largest. {8, 63} accepts 8 to 63 characters, not 8 to 70.
    NSValueRef hostNameRange() const { return NSValueWithRange(NSMakeRange(8, 63)); }
    // An upper limit of 1 counts as no limit, so a note of 500 characters comes through uncut.
    NSValueRef noteRange() const { return NSValueWithRange(NSMakeRange(0, 1)); }
    NSValueRef emailRange() const { return NSValueWithRange(NSMakeRange(3, 40)); }
    NSCharacterSet* labelCharacterSet() const {
        // The test for c < 128 has to come first: std::isalnum is defined only for unsigned char
        // values and EOF, and a UniChar can be far larger.
        auto* set =
            NSCharacterSet::alloc()->initWithTest([](UniChar c) { return c < 128 && std::isalnum(c); });
        // Balances the alloc above, so the caller gets a set it does not own.
        return static_cast<NSCharacterSet*>(set->autorelease());
    }
    NSCharacterSet* emailCharacterSet() const {
        // Only the space is outside the set. The "@" must stay inside it, because the filter runs
        // before the address is checked for its "@".
        auto* set = NSCharacterSet::alloc()->initWithTest([](UniChar c) { return c != ' '; });
        return static_cast<NSCharacterSet*>(set->autorelease());
    }
    // For a number the same pair limits the value itself, both ends included: 1 and 10 stay as
    // they are, 0 becomes 1 and 11 becomes 10.
    NSValueRef copiesRange() const { return NSValueWithRange(NSMakeRange(1, 10)); }
    // The comparison with this list is case-sensitive, so "On" passes and "on" fails.
    CFArrayRef powerValues() const { return Strings({"Off", "On"}); }

    // Each validator only picks the kind check and passes its own key, which the base uses to find
    // the limits. The value is passed by pointer because a check may replace it with a corrected
    // one.
    bool validateHostName(id* v, CFErrorRef* e) { return validateStringValue(v, CFSTR("hostName"), e); }
    bool validateNote(id* v, CFErrorRef* e) { return validateStringValue(v, CFSTR("note"), e); }
    bool validateLabel(id* v, CFErrorRef* e) { return validateStringValue(v, CFSTR("label"), e); }
    bool validateEmail(id* v, CFErrorRef* e) { return validateEmailValue(v, CFSTR("email"), e); }
    bool validateClock(id* v, CFErrorRef* e) { return validateDateValue(v, CFSTR("clock"), e); }
    bool validateCopies(id* v, CFErrorRef* e) { return validateNumberValue(v, CFSTR("copies"), e); }
    bool validatePower(id* v, CFErrorRef* e) { return validateEnumeratedValue(v, CFSTR("power"), e); }
    // There is no modeValues method to go with this key, so the enumerated check has no list to
    // compare with and accepts any string.
    bool validateMode(id* v, CFErrorRef* e) { return validateEnumeratedValue(v, CFSTR("mode"), e); }

    CFStringRef hostName() const { return hostName_; }
    // Stores what it is given without a length check. The limits apply only where validateValue is
    // called.
    void setHostName(CFStringRef s) { hostName_ = s; }
    CFStringRef serial() const { return CFSTR("SN-0042"); }
    // Drops the value and only counts the call, so a single write that gets past the proxy is
    // visible in the counter.
    void setSerial(CFStringRef) { ++serialWrites; }
    CFNumberRef copies() const { return copies_; }
    void setCopies(CFNumberRef n) { copies_ = n; }
    // Allowed by name: it holds the key "copies".
    void resetCopies() { copies_ = nullptr; }
    // Not allowed: its name holds no key.
    void reboot() { ++reboots; }

    int serialWrites = 0;
    int reboots = 0;

private:
    // Both start out null, so a fresh model differs from one with a host name and adds only its
    // serial number to the proxy's hash.
    NSRef<CFStringRef> hostName_;
    NSRef<CFNumberRef> copies_;
};

// The selector strings carry the lookup, not the C++ names. A range, character set or value list
// is found as the key plus Range, CharacterSet or Values, and a validator as validate, the key
// with its first letter uppercased, and :error:. When a key is renamed, its strings here must
// follow.
const NSClass& TestPrinterSettings::classObject() {
    static const NSClass c = NSClass::make<TestPrinterSettings, ADMDeviceSettingsModel>("TestPrinterSettings")
                                 .method<&TestPrinterSettings::hostNameRange>("hostNameRange")
                                 .method<&TestPrinterSettings::noteRange>("noteRange")
                                 .method<&TestPrinterSettings::emailRange>("emailRange")
                                 .method<&TestPrinterSettings::labelCharacterSet>("labelCharacterSet")
                                 .method<&TestPrinterSettings::emailCharacterSet>("emailCharacterSet")
                                 .method<&TestPrinterSettings::copiesRange>("copiesRange")
                                 .method<&TestPrinterSettings::powerValues>("powerValues")
                                 .method<&TestPrinterSettings::validateHostName>("validateHostName:error:")
                                 .method<&TestPrinterSettings::validateNote>("validateNote:error:")
                                 .method<&TestPrinterSettings::validateLabel>("validateLabel:error:")
                                 .method<&TestPrinterSettings::validateEmail>("validateEmail:error:")
                                 .method<&TestPrinterSettings::validateClock>("validateClock:error:")
                                 .method<&TestPrinterSettings::validateCopies>("validateCopies:error:")
                                 .method<&TestPrinterSettings::validatePower>("validatePower:error:")
                                 .method<&TestPrinterSettings::validateMode>("validateMode:error:")
                                 .method<&TestPrinterSettings::hostName>("hostName")
                                 .method<&TestPrinterSettings::setHostName>("setHostName:")
                                 .method<&TestPrinterSettings::serial>("serial")
                                 .method<&TestPrinterSettings::setSerial>("setSerial:")
                                 .method<&TestPrinterSettings::copies>("copies")
                                 .method<&TestPrinterSettings::setCopies>("setCopies:")
                                 .method<&TestPrinterSettings::resetCopies>("resetCopies")
                                 .method<&TestPrinterSettings::reboot>("reboot");
    return c;
}
QV_REGISTER_CLASS(TestPrinterSettings);

// The pool is declared first and so destroyed last: the model is released while autoreleased
// objects it may still refer to are alive. Each test gets a new fixture, so written values and
// counters do not carry over.
struct Fixture : ::testing::Test {
    NSAutoreleasePool pool;
    // adopt takes over the reference that alloc returned, without adding another.
    NSRef<TestPrinterSettings*> model = NSRef<TestPrinterSettings*>::adopt(TestPrinterSettings::alloc());
};

using DeviceSettingsModel = Fixture;
using DeviceSettingsProxy = Fixture;

// Text kinds: what passes, what is corrected to what, and what fails, written out from the rules.
TEST_F(DeviceSettingsModel, TextEmailAndEnumeratedValidationTable) {
    struct Case {
        const char* key;
        std::string in;
        bool ok;
        std::string out; // the value after validation
    };
    // Seven characters over the host name's upper limit, to show that text that is too long is cut
    // and accepted, while text that is too short is refused.
    const std::string seventy(70, 'h');
    const Case cases[] = {
        {"hostName", "abc", false, "abc"},                 // shorter than 8
        {"hostName", "printer1", true, "printer1"},        // exactly 8
        {"hostName", seventy, true, std::string(63, 'h')}, // cut to 63
        {"hostName", std::string(63, 'x'), true, std::string(63, 'x')},
        {"note", std::string(500, 'n'), true, std::string(500, 'n')}, // a length of 1: no upper limit
        {"label", "a-b c", true, "abc"},                              // characters outside the set removed
        {"label", "- -", false, "- -"},                               // nothing left
        {"email", "user@example.test", true, "user@example.test"},
        {"email", "us er@host", true, "user@host"}, // filtered before the "@" test
        {"email", "user@", false, "user@"},         // empty host part
        {"email", "a@b@c", false, "a@b@c"},         // two "@"
        {"email", "@host", false, "@host"},         // empty user part
        {"email", "   ", false, "   "},             // filtering leaves nothing
        {"email", "ab", false, "ab"},               // shorter than 3, before the "@" test
        {"power", "On", true, "On"},
        {"power", "on", false, "on"},
        {"mode", "anything", true, "anything"}, // no list: any string
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.in + "'");
        // The validator gets the address of this variable, so after the call it holds either the
        // corrected text or the original one.
        id value = S(c.in);
        CFErrorRef error = nullptr;
        EXPECT_EQ(model->validateValue(&value, S(c.key), &error), c.ok);
        // Checked for failures too: a refused value must come back untouched. "- -" loses every
        // character to the filter, yet the caller still sees "- -".
        EXPECT_EQ(Text(static_cast<CFStringRef>(value)), c.out);
        if (c.ok) {
            EXPECT_EQ(error, nullptr);
        } else {
            // Stops the test here when there is no error, since the calls below would read through
            // a null pointer.
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(Text(CFErrorGetDomain(error)), "com.qv.dmf.Core.DeviceSettings");
            EXPECT_EQ(CFErrorGetCode(error), -1001);
            // The copy belongs to the test and is released below. It is expected to be an empty
            // dictionary, not a null one.
            CFDictionaryRef info = CFErrorCopyUserInfo(error);
            EXPECT_EQ(CFDictionaryGetCount(info), 0);
            CFRelease(info);
        }
    }
    // A value of the wrong kind fails every kind validator; no error pointer is fine.
    id number = Number(3);
    // The key has a validator and the value is a number where a string is needed, so the kind
    // check alone must fail it. The null error pointer must not be written through.
    EXPECT_FALSE(model->validateValue(&number, CFSTR("hostName"), nullptr));
    EXPECT_FALSE(model->validateValue(&number, CFSTR("power"), nullptr));
    id text = S("x");
    EXPECT_FALSE(model->validateValue(&text, CFSTR("copies"), nullptr));
    EXPECT_FALSE(model->validateValue(&text, CFSTR("clock"), nullptr));
    // A key without a validator is not checked.
    EXPECT_TRUE(model->validateValue(&number, CFSTR("serial"), nullptr));
}

TEST_F(DeviceSettingsModel, NumbersAreClampedToTheRangeAsUnsigned32BitValues) {
    struct Case {
        SInt64 in;
        SInt64 out;
    };
    // The last case shows the unsigned reading: -1 becomes 4294967295, which lies above the range
    // and is clamped to 10, not to 1.
    const Case cases[] = {{0, 1}, {1, 1}, {5, 5}, {10, 10}, {11, 10}, {-1, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        id value = Number(c.in);
        EXPECT_TRUE(model->validateValue(&value, CFSTR("copies"), nullptr));
        EXPECT_EQ(NumberValue(value), c.out);
    }
    // Without a range any number passes unchanged.
    id value = Number(-5);
    // Calls the kind check directly, with a key that has no modeRange method. Under the range of
    // "copies" the same -5 would turn into 10.
    EXPECT_TRUE(model->validateNumberValue(&value, CFSTR("mode"), nullptr));
    EXPECT_EQ(NumberValue(value), -5);
}

TEST_F(DeviceSettingsModel, DatesInThePastBecomeTheStartOfTheNextMinute) {
    // The rule written out again: local time now, minute plus one, seconds zero.
    time_t before = time(nullptr);
    // One hour back is clearly in the past, whatever the seconds show when the test runs.
    id past = NSDate::dateWithTimeIntervalSinceNow(-3600);
    EXPECT_TRUE(model->validateValue(&past, CFSTR("clock"), nullptr));
    time_t after = time(nullptr);
    // Converts to seconds since 1970, the scale of time(), and drops any fraction.
    auto got = static_cast<time_t>(NSDate::timeIntervalSince1970(static_cast<CFDateRef>(past)));
    bool matched = false;
    // The validator read the clock at some moment between before and after, so each second in
    // between is tried and one match is enough.
    for (time_t t = before; t <= after; ++t) {
        struct tm local {};
        localtime_r(&t, &local);
        local.tm_sec = 0;
        // The minute may become 60 here, and mktime carries it over: 10:59:30 turns into 10:60:00
        // and then 11:00:00. The same carry works at midnight.
        local.tm_min += 1;
        // A negative value lets mktime work out whether daylight saving time applies to the new
        // minute.
        local.tm_isdst = -1;
        matched = matched || mktime(&local) == got;
    }
    EXPECT_TRUE(matched);
    EXPECT_EQ(got % 60, 0);
    EXPECT_GT(got, after);
    // The gap is widest when the clock stands exactly on a minute: from 12:34:00 to 12:35:00 is 60
    // seconds, while from 12:34:20 it is only 40.
    EXPECT_LE(got, after + 60);

    CFDateRef nextWeek = NSDate::dateWithTimeIntervalSinceNow(7 * 86400);
    id value = nextWeek;
    EXPECT_TRUE(model->validateValue(&value, CFSTR("clock"), nullptr));
    // Compares pointers, so a future date must come back as the very same object and not as an
    // equal copy.
    EXPECT_EQ(value, static_cast<id>(nextWeek));
}

TEST_F(DeviceSettingsModel, MetadataAndSelectorsByKeyName) {
    EXPECT_EQ(model->supportedValuesForKey(CFSTR("power")) != nullptr, true);
    EXPECT_EQ(model->supportedValuesForKey(CFSTR("mode")), nullptr);
    EXPECT_EQ(model->supportedCharacterSetForKey(CFSTR("hostName")), nullptr);
    // A key without a range gives {0, 0} and no error, so a zero length has to be read as "no
    // range".
    NSRange none = model->supportedRangeOfValuesForKey(CFSTR("mode"));
    EXPECT_EQ(none.location, 0u);
    EXPECT_EQ(none.length, 0u);
    // The length is the upper limit as the model gave it, 63, and not the distance from 8.
    EXPECT_EQ(model->supportedRangeOfValuesForKey(CFSTR("hostName")).length, 63u);
    // The metadata name keeps the key's own case.
    EXPECT_EQ(model->supportedRangeOfValuesForKey(CFSTR("HostName")).length, 0u);

    EXPECT_TRUE(model->isKeyReadOnly(CFSTR("serial")));
    EXPECT_FALSE(model->isKeyReadOnly(CFSTR("hostName")));
    // Selectors are matched against the keys without regard to case, unlike the metadata names
    // above.
    EXPECT_TRUE(model->allowsSelector(QV_SEL("setHOSTNAME:")));
    EXPECT_TRUE(model->allowsSelector(QV_SEL("resetCopies")));
    EXPECT_FALSE(model->allowsSelector(QV_SEL("reboot")));
    // The first character is not ASCII, so the uppercasing must work on a whole character and not
    // on a single byte of its UTF-8 form.
    EXPECT_EQ(Text(ADMDeviceSettingsModel::stringWithUppercasedFirstCharacterFromString(CFSTR("éclair"))),
              "Éclair");
    // An empty string has no first character to take, and must come back empty.
    EXPECT_EQ(Text(ADMDeviceSettingsModel::stringWithUppercasedFirstCharacterFromString(CFSTR(""))), "");

    // The base's abstract methods raise.
    NSRef<ADMDeviceSettingsModel*> base =
        NSRef<ADMDeviceSettingsModel*>::adopt(ADMDeviceSettingsModel::alloc());
    EXPECT_THROW(base->supportedKeys(), NSException);
    // In contrast to supportedKeys this has a default, so a model without read-only keys need not
    // override it.
    EXPECT_EQ(base->readOnlyKeys(), nullptr);
}

TEST_F(DeviceSettingsProxy, ReadsWritesAndRecordsWrittenKeys) {
    // Init refuses a null model by returning null, so the proxies built below have a model to
    // forward to.
    EXPECT_EQ(ADMDeviceSettingsProxy::alloc()->initWithModel(nullptr), nullptr);
    NSRef<ADMDeviceSettingsProxy*> proxy =
        NSRef<ADMDeviceSettingsProxy*>::adopt(ADMDeviceSettingsProxy::alloc()->initWithModel(model));

    proxy->setValueForKey(S("printer-one"), CFSTR("hostName"));
    proxy->setValueForKey(S("printer-two"), CFSTR("hostName"));
    EXPECT_EQ(Text(static_cast<CFStringRef>(proxy->valueForKey(CFSTR("hostName")))), "printer-two");
    EXPECT_EQ(CFArrayGetCount(proxy->modifiedValueKeys()), 1); // twice, recorded once

    proxy->setValueForKey(S("SN-9"), CFSTR("serial")); // read-only: dropped, not recorded
    EXPECT_EQ(model->serialWrites, 0);
    EXPECT_FALSE(Holds(proxy->modifiedValueKeys(), CFSTR("serial")));
    proxy->setValueForKey(S("x"), CFSTR("noSuchKey")); // unknown: dropped
    EXPECT_EQ(CFArrayGetCount(proxy->modifiedValueKeys()), 1);

    // Reading an unknown key gives null and raises nothing, just as writing one is silently
    // dropped.
    EXPECT_EQ(proxy->valueForKey(CFSTR("noSuchKey")), nullptr);
    EXPECT_EQ(proxy->valueForKey(CFSTR("model")), NSId(model.get())); // the proxy's own key

    id bad = S("abc");
    CFErrorRef error = nullptr;
    EXPECT_FALSE(proxy->validateValue(&bad, CFSTR("hostName"), &error));
    EXPECT_EQ(CFErrorGetCode(error), -1001);
    // Ten characters would pass as a host name, so the failure below comes from the key and not
    // from the value.
    id anything = S("abcdefghij");
    // Cleared so that the code read next can only come from the second validation.
    error = nullptr;
    // The proxy is stricter than the model, which lets a key without a validator pass: here the
    // key must be among the supported ones first.
    EXPECT_FALSE(proxy->validateValue(&anything, CFSTR("noSuchKey"), &error)); // unsupported key fails
    EXPECT_EQ(CFErrorGetCode(error), -1001);
    EXPECT_TRUE(proxy->isKeySupported(CFSTR("copies")));
    // Key names are compared with case, although selectors are not.
    EXPECT_FALSE(proxy->isKeySupported(CFSTR("Copies")));
}

TEST_F(DeviceSettingsProxy, ForwardedMessagesFollowTheModelsRules) {
    NSRef<ADMDeviceSettingsProxy*> proxy =
        NSRef<ADMDeviceSettingsProxy*>::adopt(ADMDeviceSettingsProxy::alloc()->initWithModel(model));

    // The part between "set" and the colon is matched with the supported keys and returned in the
    // key's own spelling. Without a match it is returned as it stands, so "FooBar" keeps its
    // capital F.
    EXPECT_EQ(Text(proxy->keyFromSetSelector(QV_SEL("setHostName:"))), "hostName");
    EXPECT_EQ(Text(proxy->keyFromSetSelector(QV_SEL("setFooBar:"))), "FooBar");
    // Both the "set" prefix and the final colon are required; this name lacks both and the next
    // one lacks the colon.
    EXPECT_EQ(proxy->keyFromSetSelector(QV_SEL("hostName")), nullptr);
    EXPECT_EQ(proxy->keyFromSetSelector(QV_SEL("setHostName")), nullptr);

    // A setter goes to the model and is recorded; a getter comes back from it.
    proxy->performSelector(QV_SEL("setCopies:"), Number(4));
    EXPECT_EQ(NumberValue(proxy->performSelector(QV_SEL("copies"))), 4);
    EXPECT_TRUE(Holds(proxy->modifiedValueKeys(), CFSTR("copies")));
    // A setter of a read-only key is swallowed.
    EXPECT_EQ(proxy->performSelector(QV_SEL("setSerial:"), S("SN-1")), nullptr);
    // Null alone would not prove that the setter was swallowed, since a setter returns nothing
    // anyway. The counter does.
    EXPECT_EQ(model->serialWrites, 0);
    EXPECT_FALSE(Holds(proxy->modifiedValueKeys(), CFSTR("serial")));
    // A message whose name holds no key is swallowed; an allowed one that is no setter goes through.
    EXPECT_EQ(proxy->performSelector(QV_SEL("reboot")), nullptr);
    EXPECT_EQ(model->reboots, 0);
    // copies was set to 4 above, so a null afterwards shows that this call really reached the
    // model.
    proxy->performSelector(QV_SEL("resetCopies"));
    EXPECT_EQ(model->copies(), nullptr);
    // A message the model does not know either raises.
    EXPECT_THROW(proxy->performSelector(QV_SEL("copiesOfNothing")), NSException);
    // The proxy's own methods are its own.
    EXPECT_EQ(proxy->performSelector(QV_SEL("model")), NSId(model.get()));

    // The answer covers what the model implements, not what the proxy lets through: reboot is
    // reported as known although performing it has no effect.
    EXPECT_TRUE(proxy->respondsToSelector(QV_SEL("reboot")));
    EXPECT_TRUE(proxy->respondsToSelector(QV_SEL("isKeySupported:")));
    // The name holds the key "copies" and so passes the name rule, but neither object implements
    // it. That is why performing it raises instead of being swallowed.
    EXPECT_FALSE(proxy->respondsToSelector(QV_SEL("copiesOfNothing")));
    EXPECT_NE(proxy->methodSignatureForSelector(QV_SEL("setCopies:")), nullptr);
    EXPECT_EQ(proxy->methodSignatureForSelector(QV_SEL("copiesOfNothing")), nullptr);
    // The first protocol comes from the model's modelProtocol, the second is the settings
    // interface of the proxy.
    EXPECT_TRUE(proxy->conformsToProtocol(&TestSettingsProtocol()));
    EXPECT_TRUE(proxy->conformsToProtocol(&IDMDeviceSettings::protocol()));
}

TEST_F(DeviceSettingsProxy, EqualityHashAndDescriptionFollowTheValues) {
    // A second model keeps the values apart, so equality cannot come from both proxies sharing
    // one.
    NSRef<TestPrinterSettings*> other = NSRef<TestPrinterSettings*>::adopt(TestPrinterSettings::alloc());
    NSRef<ADMDeviceSettingsProxy*> a =
        NSRef<ADMDeviceSettingsProxy*>::adopt(ADMDeviceSettingsProxy::alloc()->initWithModel(model));
    NSRef<ADMDeviceSettingsProxy*> b =
        NSRef<ADMDeviceSettingsProxy*>::adopt(ADMDeviceSettingsProxy::alloc()->initWithModel(other));
    a->setValueForKey(S("printer-one"), CFSTR("hostName"));
    // At this point b has no host name yet, so one null against one string is enough to make them
    // unequal.
    EXPECT_FALSE(CFEqual(a.get(), b.get()));
    b->setValueForKey(S("printer-one"), CFSTR("hostName"));
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    // The sum of the values' hashes, written out again.
    EXPECT_EQ(CFHash(a.get()), CFHash(S("printer-one")) + CFHash(CFSTR("SN-0042")));
    // Holding the same values is not enough; a proxy does not equal its own model.
    EXPECT_FALSE(a->isEqual(NSId(model.get())));

    std::string text = Text(static_cast<CFStringRef>(CFAutorelease(CFCopyDescription(a.get()))));
    // The address after the prefix differs from run to run, so only the beginning is compared.
    // rfind with position 0 can match nowhere but at the start.
    EXPECT_EQ(text.rfind("<ADMDeviceSettingsProxy: 0x", 0), 0u) << text;
    EXPECT_NE(text.find("printer-one"), std::string::npos) << text;
    EXPECT_NE(text.find("SN-0042"), std::string::npos) << text;
}

} // namespace
