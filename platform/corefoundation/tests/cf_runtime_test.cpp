// Retain counts, equality across types, numbers, data and collections.

#include "cf_test_util.h"

#include <corefoundation/CFRuntime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Threads retain and release one object at once, and the final count must match the arithmetic
// exactly. The reference held by the test keeps the object alive throughout, since no thread
// releases more than it has retained so far.
TEST(CFRuntime, RetainCountsAreExactUnderThreads) {
    CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([d] {
            for (int i = 0; i < kRounds; ++i) {
                CFRetain(d);
                // An even round adds one reference. An odd round adds one, drops two and adds one,
                // for a net of zero. So 20000 rounds leave 10000 references per thread, and 8
                // threads leave 80000 on top of the initial one.
                if (i % 2 == 1) {
                    CFRelease(d);
                    CFRelease(d);
                    CFRetain(d);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(CFGetRetainCount(d), 1 + kThreads * kRounds / 2);
    for (int i = 0; i < kThreads * kRounds / 2; ++i) {
        CFRelease(d);
    }
    EXPECT_EQ(CFGetRetainCount(d), 1);
    CFRelease(d);
}

TEST(CFRuntime, LastReleaseFromManyThreadsDestroysOnce) {
    // Many threads drop the last references of shared arrays at the same time; the values' counts show
    // that every array released its value exactly once.
    CFMutableDataRef value = CFDataCreateMutable(nullptr, 0);
    for (int round = 0; round < 200; ++round) {
        const void* v = value;
        CFArrayRef a = CFArrayCreate(nullptr, &v, 1, &kCFTypeArrayCallBacks);
        // Creation gives one reference and the loop adds three, which makes four, one for each
        // thread below. The test keeps none for itself, so the array must not be touched once the
        // threads have started.
        for (int i = 0; i < 3; ++i) {
            CFRetain(a);
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([a] { CFRelease(a); });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    // An array that was not destroyed would leave the count above 1, and one destroyed twice would
    // have released the value too often.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    CFRelease(value);
}

TEST(CFRuntime, ConstantsAreImmortal) {
    for (CFTypeRef c : {static_cast<CFTypeRef>(kCFBooleanTrue), static_cast<CFTypeRef>(kCFBooleanFalse),
                        static_cast<CFTypeRef>(kCFNull), static_cast<CFTypeRef>(kCFNumberNaN)}) {
        // These releases have no matching retain. On a counted object they would use up
        // references; here the count must stay at the fixed immortal value.
        CFRelease(c);
        CFRelease(c);
        EXPECT_EQ(CFGetRetainCount(c), kCFImmortalRetainCount);
    }
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
    CFRelease(nullptr); // ignored
}

TEST(CFRuntime, EqualityAcrossTypes) {
    int one = 1;
    double oneAsDouble = 1.0, half = 1.5;
    CFHolder<CFNumberRef> i(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    CFHolder<CFNumberRef> d(CFNumberCreate(nullptr, kCFNumberDoubleType, &oneAsDouble));
    CFHolder<CFNumberRef> h(CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    CFHolder<CFStringRef> s(Str("1"));
    CFHolder<CFMutableStringRef> ms(CFStringCreateMutableCopy(nullptr, 0, s));
    EXPECT_TRUE(CFEqual(i, d));
    // Equal objects must have equal hashes, or a dictionary could miss a key stored as an integer
    // and looked up as a double.
    EXPECT_EQ(CFHash(i), CFHash(d));
    EXPECT_FALSE(CFEqual(i, h));
    EXPECT_FALSE(CFEqual(i, kCFBooleanTrue)); // a boolean is no number
    EXPECT_FALSE(CFEqual(i, s));
    EXPECT_TRUE(CFEqual(s, ms)); // mutable and immutable strings of one text
    EXPECT_EQ(CFHash(s), CFHash(ms));
    EXPECT_FALSE(CFEqual(s, nullptr));
    EXPECT_EQ(CFNumberCompare(i, h, nullptr), kCFCompareLessThan);
    // Integers beyond double precision still compare exactly.
    SInt64 big = (SInt64(1) << 53) + 1;
    double bigD = std::ldexp(1.0, 53);
    CFHolder<CFNumberRef> b(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    CFHolder<CFNumberRef> bd(CFNumberCreate(nullptr, kCFNumberDoubleType, &bigD));
    // 2^53 + 1 has no exact double form. Converting the integer to double would round it to 2^53
    // and make the two look equal, so the comparison must not go through double.
    EXPECT_FALSE(CFEqual(b, bd));
    EXPECT_EQ(CFNumberCompare(b, bd, nullptr), kCFCompareGreaterThan);
}

// A type another layer adds: counted, compared, described and kept in collections like the
// built-in ones, named by CFCopyTypeIDDescription, refused by property lists.
struct Pair : QVCFObject {
    static CFTypeID Type() {
        // The local static registers the type on the first call and keeps the id, so later calls
        // return the same one. Registering on each call would give the objects differing types.
        static const CFTypeID id = QVCFRegisterType("TestPair");
        return id;
    }
    // The destroyed counter is borrowed and written by the destructor, so it must outlive the
    // object.
    Pair(int a, int b, int* destroyed) : QVCFObject(Type()), first(a), second(b), gone(destroyed) {}
    ~Pair() override { ++*gone; }
    // The cast is unchecked, so other must already be known to be a Pair.
    bool Equal(const QVCFObject* other) const override {
        auto* p = static_cast<const Pair*>(other);
        return p->first == first && p->second == second;
    }
    // Built from the same two fields that Equal compares, so equal pairs hash alike: (1, 2) gives
    // 1 * 31 + 2 = 33 for both objects in the test below.
    CFHashCode Hash() const override { return static_cast<CFHashCode>(first * 31 + second); }
    std::u16string Describe() const override { return u"pair"; }
    int first, second;
    int* gone;
};

TEST(CFRuntime, TypesOfOtherLayers) {
    int destroyed = 0;
    auto* a = new Pair(1, 2, &destroyed);
    auto* b = new Pair(1, 2, &destroyed);
    EXPECT_NE(Pair::Type(), CFStringGetTypeID());
    EXPECT_NE(QVCFRegisterType("Other"), Pair::Type());
    EXPECT_EQ(CFGetTypeID(a), Pair::Type());
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    CFHolder<CFStringRef> name(CFCopyTypeIDDescription(Pair::Type()));
    EXPECT_EQ(UTF8(name), "TestPair");
    // An id that no type was registered under yields null, so there is no string to release here.
    EXPECT_EQ(CFCopyTypeIDDescription(Pair::Type() + 1000), nullptr);
    CFHolder<CFStringRef> text(CFCopyDescription(a));
    EXPECT_EQ(UTF8(text), "pair");

    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("k"), a);
    EXPECT_EQ(CFGetRetainCount(a), 2);
    EXPECT_FALSE(CFPropertyListIsValid(d, kCFPropertyListXMLFormat_v1_0));
    CFErrorRef error = nullptr;
    EXPECT_EQ(CFPropertyListCreateData(nullptr, d, kCFPropertyListXMLFormat_v1_0, 0, &error), nullptr);
    // The test does not insist on an error object, but one that was handed out belongs to the
    // caller and has to be released.
    if (error != nullptr) {
        CFRelease(error);
    }
    // This drops the test's own reference while the dictionary still holds one, so the destructor
    // must not run yet. Releasing the dictionary gives up the last reference, and a is invalid
    // from then on.
    CFRelease(a);
    EXPECT_EQ(destroyed, 0);
    CFRelease(d);
    EXPECT_EQ(destroyed, 1);
    CFRelease(b);
    EXPECT_EQ(destroyed, 2);
}

TEST(CFRuntime, NumberConversionsReportLoss) {
    SInt64 v = 300;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
    SInt8 small = 0;
    // 300 is above the SInt8 maximum of 127. The call reports the loss by returning false, yet
    // still writes the nearest value that fits.
    EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt8Type, &small));
    EXPECT_EQ(small, INT8_MAX); // clamped
    SInt32 mid = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt32Type, &mid));
    EXPECT_EQ(mid, 300);
    double d = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberDoubleType, &d));
    EXPECT_EQ(d, 300.0);
    EXPECT_FALSE(CFNumberIsFloatType(n));
    EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt64Type);

    double frac = -2.75;
    CFHolder<CFNumberRef> f(CFNumberCreate(nullptr, kCFNumberFloat64Type, &frac));
    SInt16 s16 = 0;
    // The fraction is cut toward zero, so -2.75 becomes -2 and not -3, and the lost part makes the
    // result false.
    EXPECT_FALSE(CFNumberGetValue(f, kCFNumberSInt16Type, &s16));
    EXPECT_EQ(s16, -2);
    float f32 = 0;
    // -2.75 is exactly representable in a 32-bit float, so this narrowing loses nothing and
    // succeeds.
    EXPECT_TRUE(CFNumberGetValue(f, kCFNumberFloat32Type, &f32));
    double huge = 1e300;
    CFHolder<CFNumberRef> hg(CFNumberCreate(nullptr, kCFNumberDoubleType, &huge));
    SInt64 s64 = 0;
    EXPECT_FALSE(CFNumberGetValue(hg, kCFNumberSInt64Type, &s64));
    EXPECT_EQ(s64, INT64_MAX);
    // Starting at 5 lets the check below show that a failed conversion from NaN writes 0 and does
    // not leave the variable alone.
    SInt32 nanOut = 5;
    EXPECT_FALSE(CFNumberGetValue(kCFNumberNaN, kCFNumberSInt32Type, &nanOut));
    EXPECT_EQ(nanOut, 0);
    EXPECT_EQ(CFNumberCreate(nullptr, static_cast<CFNumberType>(99), &v), nullptr);
    char c = -3;
    CFHolder<CFNumberRef> cn(CFNumberCreate(nullptr, kCFNumberCharType, &c));
    EXPECT_EQ(CFNumberGetType(cn), kCFNumberSInt8Type);
}

TEST(CFData, GrowthIsZeroFilled) {
    CFHolder<CFMutableDataRef> d(CFDataCreateMutable(nullptr, 0));
    const UInt8 bytes[] = {1, 2, 3};
    CFDataAppendBytes(d, bytes, 3);
    // CFDataSetLength takes the new total and CFDataIncreaseLength takes the amount to add: 3
    // bytes become 6, then 8.
    CFDataSetLength(d, 6);
    CFDataIncreaseLength(d, 2);
    std::vector<UInt8> expected = {1, 2, 3, 0, 0, 0, 0, 0};
    // An assertion that stops the test, because the next line reads 8 bytes through the pointer.
    ASSERT_EQ(CFDataGetLength(d), 8);
    EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + 8), expected);
    // Shrinking and growing again must not bring back old bytes.
    CFDataSetLength(d, 1);
    CFDataSetLength(d, 3);
    EXPECT_EQ(CFDataGetBytePtr(d)[1], 0);
    EXPECT_EQ(CFDataGetBytePtr(d)[2], 0);
    const UInt8 more[] = {9, 9};
    // The bytes are 1, 0, 0 here. Replacing the one byte at index 1 with two gives 1, 9, 9, 0, and
    // deleting the first leaves 9, 9, 0.
    CFDataReplaceBytes(d, CFRangeMake(1, 1), more, 2);
    CFDataDeleteBytes(d, CFRangeMake(0, 1));
    EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d)),
              (std::vector<UInt8>{9, 9, 0}));
    // Growing may move the buffer that the source pointer refers to, so the append has to cope
    // with a source inside its own storage.
    CFDataAppendBytes(d, CFDataGetBytePtr(d), CFDataGetLength(d)); // from its own storage
    EXPECT_EQ(CFDataGetLength(d), 6);
    // The range starts at 4 of 6 bytes, so two bytes go and four remain.
    CFDataDeleteBytes(d, CFRangeMake(4, 100)); // cut to the end
    EXPECT_EQ(CFDataGetLength(d), 4);
    CFDataSetLength(d, -1); // ignored
    EXPECT_EQ(CFDataGetLength(d), 4);
}

TEST(CFData, NoCopyAndCopies) {
    UInt8 outside[] = {7, 8};
    // kCFAllocatorNull as the deallocator means the data does not free the bytes. They stay owned
    // by the test and must outlive the view.
    CFHolder<CFDataRef> view(CFDataCreateWithBytesNoCopy(nullptr, outside, 2, kCFAllocatorNull));
    EXPECT_EQ(CFDataGetBytePtr(view), outside);
    CFHolder<CFMutableDataRef> copy(CFDataCreateMutableCopy(nullptr, 0, view));
    CFDataGetMutableBytePtr(copy)[0] = 1;
    EXPECT_EQ(outside[0], 7);
    EXPECT_EQ(CFDataGetMutableBytePtr(const_cast<CFMutableDataRef>(view.get())), nullptr); // immutable
    UInt8* block = static_cast<UInt8*>(CFAllocatorAllocate(kCFAllocatorDefault, 16, 0));
    // Passing the default allocator hands the block over to the data object, so this release also
    // frees the block and it must not be freed again.
    CFRelease(CFDataCreateWithBytesNoCopy(nullptr, block, 16, kCFAllocatorDefault)); // freed by the data
    EXPECT_EQ(CFDataGetBytePtr(CFHolder<CFDataRef>(CFDataCreate(nullptr, nullptr, 0))), nullptr);
}

TEST(CFArray, CallbacksRetainAndRelease) {
    CFHolder<CFStringRef> s(Str("value"));
    {
        CFHolder<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(a, s);
        CFArrayAppendValue(a, s);
        // One reference from creation and one for each of the two appended entries. Overwriting
        // the second entry below gives one back.
        EXPECT_EQ(CFGetRetainCount(s), 3);
        CFArraySetValueAtIndex(a, 1, CFSTR("other"));
        EXPECT_EQ(CFGetRetainCount(s), 2);
        CFArraySetValueAtIndex(a, 2, s); // at the count: appends
        EXPECT_EQ(CFArrayGetCount(a), 3);
        CFArraySetValueAtIndex(a, 9, s); // past the count: ignored
        EXPECT_EQ(CFArrayGetValueAtIndex(a, 9), nullptr);
        CFArrayRemoveValueAtIndex(a, 0);
        // Removing index 0 and inserting there again leaves "first", "other", "value", which puts
        // "other" back at index 1.
        CFArrayInsertValueAtIndex(a, 0, CFSTR("first"));
        EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), CFSTR("other")), 1);
        CFHolder<CFStringRef> equalText(Str("value"));
        // equalText is a separate object, so the search must compare by content and not by
        // pointer.
        EXPECT_TRUE(CFArrayContainsValue(a, CFRangeMake(0, 3), equalText));
        CFHolder<CFArrayRef> copy(CFArrayCreateCopy(nullptr, a));
        EXPECT_TRUE(CFEqual(copy, a));
        CFArrayRemoveAllValues(a);
        EXPECT_FALSE(CFEqual(copy, a));
    }
    // The array and its copy have both gone out of scope, so the references they held on s must
    // have been given back.
    EXPECT_EQ(CFGetRetainCount(s), 1);
    // Null callbacks keep plain pointers.
    static int marker;
    const void* raw = &marker;
    // The pointer refers to a plain int, not an object with a retain count, so retaining or
    // releasing it through the array would be invalid.
    CFHolder<CFArrayRef> plain(CFArrayCreate(nullptr, &raw, 1, nullptr));
    EXPECT_EQ(CFArrayGetValueAtIndex(plain, 0), &marker);
}

static CFComparisonResult CompareStrings(const void* a, const void* b, void*) {
    return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b), 0);
}

TEST(CFArray, SortSearchAndApply) {
    CFHolder<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const char* s : {"pear", "apple", "fig"}) {
        CFHolder<CFStringRef> v(Str(s));
        CFArrayAppendValue(a, v);
    }
    CFArraySortValues(a, CFRangeMake(0, 3), CompareStrings, nullptr);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, 0))), "apple");
    // "grape" is not in the sorted array apple, fig, pear. The search then returns the index where
    // it would be inserted, which is 2, between "fig" and "pear".
    EXPECT_EQ(CFArrayBSearchValues(a, CFRangeMake(0, 3), CFSTR("grape"), CompareStrings, nullptr), 2);
    int count = 0;
    CFArrayApplyFunction(
        a, CFRangeMake(0, 3), [](const void*, void* c) { ++*static_cast<int*>(c); }, &count);
    EXPECT_EQ(count, 3);
}

TEST(CFDictionary, KeysValuesAndOrder) {
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    for (int i = 0; i < 100; ++i) {
        CFHolder<CFStringRef> k(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("key%d"), i));
        CFHolder<CFNumberRef> v(CFNumberCreate(nullptr, kCFNumberIntType, &i));
        CFDictionarySetValue(d, k, v);
    }
    EXPECT_EQ(CFDictionaryGetCount(d), 100);
    CFHolder<CFStringRef> probe(Str("key42")); // another object with equal text
    int v = 0;
    ASSERT_TRUE(
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, probe)), kCFNumberIntType, &v));
    EXPECT_EQ(v, 42);
    CFDictionaryRemoveValue(d, CFSTR("key0"));
    CFDictionaryAddValue(d, CFSTR("key1"), kCFBooleanTrue);       // present: unchanged
    CFDictionaryReplaceValue(d, CFSTR("absent"), kCFBooleanTrue); // absent: not added
    EXPECT_FALSE(CFDictionaryContainsKey(d, CFSTR("absent")));
    EXPECT_NE(CFDictionaryGetValue(d, CFSTR("key1")), kCFBooleanTrue);
    // 99 is 100 keys less the removed "key0"; the add and the replace above change no count. The
    // buffers need room for the full count, because the call is given no size.
    std::vector<const void*> keys(99), values(99);
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(keys[0])), "key1"); // insertion order
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(keys[98])), "key99");
    // With "key0" gone, "key1" sits at index 0, so "key50" is at index 49. Keys and values are
    // returned in matching order.
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("key50")), values[49]);
    CFHolder<CFDictionaryRef> copy(CFDictionaryCreateCopy(nullptr, d));
    EXPECT_TRUE(CFEqual(copy, d));
    CFDictionaryRemoveAllValues(d);
    EXPECT_EQ(CFDictionaryGetCount(d), 0);
    // The copy was made before the removal and has its own entries, so emptying the source does
    // not affect it.
    EXPECT_EQ(CFDictionaryGetCount(copy), 99);
}

TEST(CFDictionary, CopyStringKeysKeepTheirText) {
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFHolder<CFMutableStringRef> key(CFStringCreateMutableCopy(nullptr, 0, CFSTR("name")));
    CFDictionarySetValue(d, key, kCFBooleanTrue);
    // The key callbacks copy the string on insertion, so this append changes the caller's object
    // alone. Had the dictionary merely retained the key, its stored text would change too and no
    // longer fit the hash it was filed under.
    CFStringAppend(key, CFSTR("-changed"));
    EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("name")));
    EXPECT_FALSE(CFDictionaryContainsKey(d, key));
}

} // namespace
