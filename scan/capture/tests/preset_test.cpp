// Presets from dictionaries, their copies and their property-list form.

#include "capturekit_test_util.h"

#include <capturekit/SCMPresetFactory.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/QVClock.h>

namespace {

using qvtest::Str;
using qvtest::UTF8;

// Feeds dictionaries to the preset factory and checks the resulting SCMPreset through its
// accessors and through the dictionary it writes back. Dict and Num return autoreleased objects,
// so each test opens an autorelease pool before it builds any input. propertyListRepresentation()
// works the other way round: its result belongs to the caller and is released by hand. The choice
// of crop size follows the process-wide locale variables, which the first test sets per case and
// clears again, while the last test replaces the clock so that creation dates can be compared
// exactly.
CFDictionaryRef Dict(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

CFNumberRef Num(long v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &v)));
}

TEST(Preset, CropSizeFromTheDictionary) {
    NSAutoreleasePool pool;
    NSRef<SCMPresetFactory*> factory = NSRef<SCMPresetFactory*>::adopt(SCMPresetFactory::alloc());
    // LC_ALL overrides the single locale categories, so it has to be gone before the
    // LC_MEASUREMENT of a case can count.
    unsetenv("LC_ALL");
    struct Case {
        const char* what;
        const char* measurement;
        CFDictionaryRef dictionary;
        const char* cropSize; // null: none
    } cases[] = {
        {"both sizes, metric", "de_DE.UTF-8",
         Dict({{CFSTR("metricCropSize"), CFSTR("{8.27, 11.69}")}, {CFSTR("USCropSize"), CFSTR("{8.5, 11}")}}),
         "{8.27, 11.69}"},
        {"both sizes, US", "en_US.UTF-8",
         Dict({{CFSTR("metricCropSize"), CFSTR("{8.27, 11.69}")}, {CFSTR("USCropSize"), CFSTR("{8.5, 11}")}}),
         "{8.5, 11}"},
        {"metric size only, US", "en_US.UTF-8", Dict({{CFSTR("metricCropSize"), CFSTR("{8.27, 11.69}")}}),
         nullptr},
        // Keys of other versions are passed over: the stored crop size stays in either system.
        {"unknown key, US", "en_US.UTF-8",
         Dict({{CFSTR("cropSize"), CFSTR("{2, 3}")}, {CFSTR("futureKey"), Num(1)}}), "{2, 3}"},
        {"unknown key, metric", "de_DE.UTF-8",
         Dict({{CFSTR("futureKey"), Num(1)}, {CFSTR("cropSize"), CFSTR("{2, 3}")}}), "{2, 3}"},
        {"no crop key", "de_DE.UTF-8", Dict({{CFSTR("name"), CFSTR("x")}}), "{0, 0}"},
    };
    for (const Case& c : cases) {
        // Set before the preset is built and read, so that both happen under the case's own
        // system. The final 1 replaces the value left by the previous case.
        setenv("LC_MEASUREMENT", c.measurement, 1);
        SCMPreset* p = factory->scanPresetFromPropertyList(c.dictionary);
        ASSERT_NE(p, nullptr) << c.what;
        // A metric size alone under US units gives no crop size at all. That differs from a
        // dictionary without any crop key, which gives "{0, 0}".
        if (c.cropSize == nullptr) {
            EXPECT_EQ(p->cropSize(), nullptr) << c.what;
            // The stored form is always complete: no crop.
            CFMutableDictionaryRef form = p->propertyListRepresentation();
            EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(form, CFSTR("cropSize")))),
                      "{0, 0}");
            CFRelease(form);
        } else {
            EXPECT_EQ(UTF8(p->cropSize()), c.cropSize) << c.what;
        }
    }
    unsetenv("LC_MEASUREMENT");
    // An empty dictionary yields no preset, while a single entry such as the name "x" above is
    // enough for one.
    EXPECT_EQ(factory->scanPresetFromPropertyList(Dict({})), nullptr);
    EXPECT_EQ(factory->scanPresetFromPropertyList(nullptr), nullptr);
}

TEST(Preset, ValuesFromTheDictionaryAndBack) {
    NSAutoreleasePool pool;
    NSRef<SCMPresetFactory*> factory = NSRef<SCMPresetFactory*>::adopt(SCMPresetFactory::alloc());
    CFDateRef date = NSDate::dateWithTimeIntervalSince1970(1700000000);
    SCMPreset* p = factory->scanPresetFromPropertyList(Dict({
        {CFSTR("name"), CFSTR("Mine")},
        {CFSTR("scanMode"), Num(4)},
        {CFSTR("scanResolution"), Num(1200)},
        {CFSTR("orientation"), Num(1)},
        {CFSTR("scanOptimization"), Num(0)},
        {CFSTR("adfPaperBinding"), Num(2)},
        {CFSTR("creationDate"), date},
        {CFSTR("scanSource"), Num(2)},
        {CFSTR("scanType"), Num(3)},
        {CFSTR("shouldStraightenSkewedPages"), kCFBooleanFalse},
        {CFSTR("shouldRemoveBackground"), Num(0)},
        {CFSTR("scanResolutionTypo"), Num(5)},
        {CFSTR("orientation "), Num(0)},
    }));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(UTF8(p->name()), "Mine");
    EXPECT_EQ(p->scanMode(), 4);
    // The key "scanResolutionTypo" carried 5, so 1200 here shows that keys are matched whole and
    // not by prefix. The "orientation " key with its trailing space tests the same for the next
    // value but one.
    EXPECT_EQ(p->scanResolution(), 1200u);
    EXPECT_EQ(p->orientation(), 1);
    EXPECT_EQ(p->scanOptimization(), 0);
    EXPECT_EQ(p->adfPaperBinding(), 2);
    EXPECT_TRUE(CFEqual(p->creationDate(), date));
    EXPECT_EQ(p->scanSource(), 2);
    EXPECT_EQ(p->scanType(), 3);
    EXPECT_FALSE(p->shouldStraightenSkewedPages());
    // This switch came in as the number 0 and the one before it as a CFBoolean; both forms are
    // accepted.
    EXPECT_FALSE(p->shouldRemoveBackground());

    // A value of the wrong type leaves the property alone.
    SCMPreset* q = factory->scanPresetFromPropertyList(Dict(
        {{CFSTR("scanResolution"), CFSTR("600")}, {CFSTR("name"), Num(3)}, {CFSTR("creationDate"), Num(1)}}));
    // The string "600" is not converted: the resolution stays at its initial 300, and the creation
    // date is the one the preset started with.
    EXPECT_EQ(q->scanResolution(), 300u);
    EXPECT_EQ(q->name(), nullptr);
    EXPECT_NE(q->creationDate(), nullptr);

    // The form's numbers are 32-bit integers and its switches booleans.
    CFMutableDictionaryRef form = p->propertyListRepresentation();
    // Eleven of the thirteen keys handed in are known. The twelfth entry is cropSize, which the
    // form carries even when none was given.
    EXPECT_EQ(CFDictionaryGetCount(form), 12);
    auto type = [&](const char* key) {
        return CFNumberGetType(static_cast<CFNumberRef>(CFDictionaryGetValue(form, Str(key))));
    };
    EXPECT_EQ(type("scanResolution"), kCFNumberSInt32Type);
    EXPECT_EQ(type("scanMode"), kCFNumberSInt32Type);
    // Comparing pointers is enough, because CoreFoundation has just one object each for true and
    // false.
    EXPECT_EQ(CFDictionaryGetValue(form, CFSTR("shouldStraightenSkewedPages")), kCFBooleanFalse);
    CFRelease(form);
}

TEST(Preset, InitialValuesAndCopies) {
    NSAutoreleasePool pool;
    // The virtual clock must be in place before init(), which takes the creation date from it.
    QVScopedVirtualClock clock(700000000);
    NSRef<SCMPreset*> p = NSRef<SCMPreset*>::adopt(SCMPreset::alloc()->init());
    EXPECT_EQ(p->name(), nullptr);
    EXPECT_EQ(p->scanMode(), 0);
    EXPECT_EQ(p->scanResolution(), 300u);
    EXPECT_EQ(p->scanOptimization(), 1);
    EXPECT_EQ(UTF8(p->cropSize()), "{0, 0}");
    EXPECT_TRUE(p->shouldStraightenSkewedPages());
    EXPECT_TRUE(p->shouldRemoveBackground());
    EXPECT_EQ(NSDate::timeIntervalSinceReferenceDate(p->creationDate()), 700000000);

    p->setName(Str("Mine"));
    p->setScanResolution(2400);
    p->setScanType(2);
    p->setCropSize(Str("{4, 6}"));
    clock.clock().advance(10);
    NSRef<SCMPreset*> c = NSRef<SCMPreset*>::adopt(p->copy());
    // A copy is dated when it is made: 700000000 plus the 10 seconds advanced above, not the date
    // of its source.
    EXPECT_EQ(NSDate::timeIntervalSinceReferenceDate(c->creationDate()), 700000010);
    CFMutableDictionaryRef a = p->propertyListRepresentation();
    CFMutableDictionaryRef b = c->propertyListRepresentation();
    // The two dates differ by those ten seconds, so they are taken out before the forms are
    // compared. That leaves 12 - 1 = 11 entries.
    CFDictionaryRemoveValue(a, CFSTR("creationDate"));
    CFDictionaryRemoveValue(b, CFSTR("creationDate"));
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFDictionaryGetCount(a), 11);
    CFRelease(a);
    CFRelease(b);
}

} // namespace
