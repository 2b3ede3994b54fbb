// Point and rectangle values, and the temporary folder.

#include "foundation_test_util.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSValue.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks that NSValue objects keep both their kind and their numbers, and that
// NSTemporaryDirectory follows TMPDIR. Text gives an object's description as a string and releases
// the copy it was handed. Values from the Create functions are released by the test, while those
// from the With functions belong to the autorelease pool, which must therefore exist first.
std::string Text(CFTypeRef obj) {
    CFStringRef d = CFCopyDescription(obj);
    std::string text = qv::cf::UTF8(d);
    CFRelease(d);
    return text;
}

TEST(NSValue, PointsAndRectsKeepTheirKindAndNumbers) {
    NSValueRef p = NSValueCreateWithPoint(NSMakePoint(1.5, -2));
    NSValueRef q = NSValueCreateWithPoint(NSMakePoint(1.5, -2));
    // Same origin as p and a zero size, so a comparison by numbers alone could take it for the
    // point.
    NSValueRef r = NSValueCreateWithRect(NSMakeRect(1.5, -2, 0, 0));
    NSValueRef s = NSValueCreateWithRect(NSMakeRect(10, 20, 30.25, 40));

    EXPECT_EQ(CFGetTypeID(p), NSValueGetTypeID());
    EXPECT_TRUE(CFEqual(p, q));
    // Equal objects must hash alike, or sets and dictionaries would miss them.
    EXPECT_EQ(CFHash(p), CFHash(q));
    EXPECT_FALSE(CFEqual(p, r)); // same numbers, other kind
    EXPECT_FALSE(CFEqual(r, s));

    NSPoint point{};
    NSRect rect{};
    EXPECT_TRUE(NSValueGetPoint(p, &point));
    // Exact comparison works because 1.5, -2 and 30.25 have exact binary forms.
    EXPECT_EQ(point.x, 1.5);
    EXPECT_EQ(point.y, -2);
    EXPECT_FALSE(NSValueGetRect(p, &rect));
    EXPECT_TRUE(NSValueGetRect(s, &rect));
    EXPECT_EQ(rect.origin.x, 10);
    EXPECT_EQ(rect.origin.y, 20);
    EXPECT_EQ(rect.size.width, 30.25);
    EXPECT_EQ(rect.size.height, 40);
    EXPECT_FALSE(NSValueGetPoint(s, &point));
    // An object of another type and null both answer false, so callers need no type check of their
    // own.
    EXPECT_FALSE(NSValueGetPoint(CFSTR("x"), &point));
    EXPECT_FALSE(NSValueGetPoint(nullptr, &point));

    EXPECT_EQ(Text(p), "NSPoint: {1.5, -2}");
    EXPECT_EQ(Text(s), "NSRect: {{10, 20}, {30.25, 40}}");

    CFRelease(p);
    CFRelease(q);
    CFRelease(r);
    CFRelease(s);
}

TEST(NSValue, RangesKeepTheirNumbers) {
    NSAutoreleasePool pool;
    NSValueRef a = NSValueWithRange(NSMakeRange(8, 63));
    NSValueRef b = NSValueWithRange(NSMakeRange(8, 63));
    NSRange r{};
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, NSValueWithRange(NSMakeRange(8, 62))));
    // The rectangle's origin repeats the range's 8 and 63, so only the kind tells them apart.
    EXPECT_FALSE(CFEqual(a, NSValueWithRect(NSMakeRect(8, 63, 0, 0))));
    EXPECT_TRUE(NSValueGetRange(a, &r));
    EXPECT_EQ(r.location, 8u);
    EXPECT_EQ(r.length, 63u);
    NSRect rect{};
    EXPECT_FALSE(NSValueGetRect(a, &rect));
    EXPECT_FALSE(NSValueGetRange(NSValueWithPoint(NSMakePoint(1, 2)), &r));
    EXPECT_EQ(Text(a), "NSRange: {8, 63}");
}

TEST(NSValue, DictionaryOfValuesIsNoPropertyList) {
    NSAutoreleasePool pool;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    NSValueRef v = NSValueWithPoint(NSMakePoint(3, 4));
    CFDictionarySetValue(d, CFSTR("Pts0"), v);
    EXPECT_EQ(CFGetRetainCount(v), 2); // the pool's reference and the dictionary's
    // Property lists hold only strings, numbers, dates, data, booleans, arrays and dictionaries;
    // one point value makes the whole dictionary invalid, and writing it gives null.
    EXPECT_FALSE(CFPropertyListIsValid(d, kCFPropertyListBinaryFormat_v1_0));
    EXPECT_EQ(CFPropertyListCreateData(nullptr, d, kCFPropertyListXMLFormat_v1_0, 0, nullptr), nullptr);
    CFRelease(d);
}

TEST(NSTemporaryDirectory, FollowsTMPDIRAndEndsWithASlash) {
    NSAutoreleasePool pool;
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the setenv calls below may overwrite or move the text getenv points
    // to.
    std::string saved = old ? old : "";
    // Asks again at each use, so each check sees the TMPDIR set just before it.
    auto text = [] { return qv::cf::UTF8(NSTemporaryDirectory()); };
    setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(text(), "/var/tmp/x/");
    setenv("TMPDIR", "/var/tmp/y/", 1);
    // A slash that is already there is not doubled.
    EXPECT_EQ(text(), "/var/tmp/y/");
    setenv("TMPDIR", "relative", 1); // not a folder anyone can rely on
    EXPECT_EQ(text(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(text(), "/tmp/");
    // When TMPDIR was not set at the start, the unsetenv above has already put that state back.
    if (old != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    }
}

} // namespace
