/*
 * Pins down the behaviour of the byte and Core Foundation containers that callers may rely on. The
 * byte tests cover ranges, which only point at memory, and buffers, which share storage until one
 * of them is written. The array and dictionary tests cover null values, copies, type conversion,
 * merging and property lists. SampleDictionary feeds the getter, equality and property list tests,
 * and its contents are repeated as literals in the Python test, so the two must change together.
 * That test needs python3 and a writable temporary folder.
 */
#include "host/AArray.h"
#include "host/ABuffer.h"
#include "host/ADictionary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const uint8_t kBytes[] = {1, 2, 3, 4};

TEST(AByteRange, ContainsAndEquality) {
    // The range sits inside a larger block, so that pointers just outside it are valid to form.
    const uint8_t block[6] = {0, 1, 2, 3, 4, 0};
    const uint8_t* bytes = block + 1;
    AByteRange range(bytes, 4);
    struct Case {
        const char* name;
        const uint8_t* pointer;
        size_t count;
        bool expected;
    };
    // A range contains a pointer that lies before its end with enough bytes left for the count.
    // From bytes + 3 one byte fits and two do not. The end itself is refused even with a count of
    // 0, while a count of 0 at the start is accepted.
    const Case cases[] = {
        {"whole", bytes, 4, true},
        {"tail", bytes + 3, 1, true},
        {"past the end", bytes + 3, 2, false},
        {"at the end", bytes + 4, 0, false},
        {"before", bytes - 1, 1, false},
        {"empty count", bytes, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(range.Contains(c.pointer, c.count), c.expected) << c.name;

    EXPECT_EQ(AByteRange(kBytes, 0).GetBytes(), nullptr) << "an empty range holds no pointer";
    // Because the pointer is dropped, a default range and a zero-length range over real memory
    // compare equal.
    EXPECT_TRUE(AByteRange() == AByteRange(kBytes, 0));
    // A second array at another address: equality goes by length and content, not by pointer.
    const uint8_t same[] = {1, 2, 3, 4};
    EXPECT_TRUE(range == AByteRange(same, 4));
    EXPECT_FALSE(range == AByteRange(same, 3));
}

TEST(ABuffer, SharedUntilWritten) {
    ABuffer first(kBytes, 4);
    // The copy takes no bytes of its own; both objects point at one block, whose count rises to 2.
    ABuffer second(first);
    EXPECT_EQ(first.GetBytes(), second.GetBytes());
    EXPECT_EQ(first.GetRetainCount(), 2);

    // Asking for unique bytes splits the shared block first, so the write reaches second alone and
    // the count of first falls back to 1.
    second.GetUniqueBytes()[0] = 9;
    EXPECT_NE(first.GetBytes(), second.GetBytes());
    EXPECT_EQ(first.GetBytes()[0], 1);
    EXPECT_EQ(second.GetBytes()[0], 9);
    EXPECT_EQ(first.GetRetainCount(), 1);

    ABuffer third(first);
    // Six bytes are offered to a buffer of length 4: four are copied and the length does not grow.
    // The shared block is split here too, which leaves first as it was.
    third.SetBytes(reinterpret_cast<const uint8_t*>("\x07\x07\x07\x07\x07\x07"), 6);
    EXPECT_EQ(first.GetBytes()[0], 1);
    EXPECT_EQ(third.GetLength(), 4u) << "SetBytes copies at most the length";
    EXPECT_EQ(third.GetBytes()[3], 7);
}

TEST(ABuffer, SetLength) {
    ABuffer kept(kBytes, 4);
    // With true the old bytes survive the growth and the added ones are zero.
    kept.SetLength(6, true);
    const uint8_t expectedKept[] = {1, 2, 3, 4, 0, 0};
    EXPECT_TRUE(kept.GetRange() == AByteRange(expectedKept, 6));

    ABuffer cleared(kBytes, 4);
    // With false a growing buffer loses its old content and is zero throughout.
    cleared.SetLength(6, false);
    const uint8_t zeros[6] = {};
    EXPECT_TRUE(cleared.GetRange() == AByteRange(zeros, 6));

    ABuffer shortened(kBytes, 4);
    ABuffer sharer(shortened);
    // Cutting is different from growing: even with false the leading bytes 1, 2 remain.
    shortened.SetLength(2, false);
    EXPECT_TRUE(shortened.GetRange() == AByteRange(kBytes, 2));
    EXPECT_TRUE(sharer.GetRange() == AByteRange(kBytes, 4)) << "cutting a shared buffer leaves the other";
    ABuffer alone(kBytes, 4);
    const uint8_t* before = alone.GetBytes();
    alone.SetLength(3, true);
    EXPECT_EQ(alone.GetBytes(), before) << "an unshared buffer is cut in place";

    // Length 0 gives up the storage altogether, hence the null pointer and a count of 0 rather
    // than 1.
    shortened.SetLength(0, true);
    EXPECT_EQ(shortened.GetBytes(), nullptr);
    EXPECT_EQ(shortened.GetLength(), 0u);
    EXPECT_EQ(shortened.GetRetainCount(), 0);

    ABuffer zeroed(3);
    EXPECT_TRUE(zeroed.GetRange() == AByteRange(zeros, 3));
    // The cast makes the argument a length; a bare 0 could also be taken for a null pointer.
    EXPECT_EQ(ABuffer(size_t(0)).GetBytes(), nullptr);
}

TEST(ABuffer, AppendAlsoFromItself) {
    ABuffer buffer(kBytes, 2);
    buffer.Append(AByteRange(kBytes + 2, 2));
    EXPECT_TRUE(buffer.GetRange() == AByteRange(kBytes, 4));
    // The source lies in the buffer's own storage, so growing must not discard the old block
    // before it has been copied. The length goes from 4 to 8 here, and to 16 with the next call.
    buffer.Append(buffer.GetRange());
    const uint8_t twice[] = {1, 2, 3, 4, 1, 2, 3, 4};
    EXPECT_TRUE(buffer.GetRange() == AByteRange(twice, 8));
    buffer.Append(buffer);
    EXPECT_EQ(buffer.GetLength(), 16u);

    ABuffer empty;
    empty.Append(AByteRange(kBytes, 1));
    EXPECT_EQ(empty.GetLength(), 1u);
}

TEST(ABuffer, Order) {
    const uint8_t low[] = {1, 0xFF};
    const uint8_t high[] = {2, 0x00};
    struct Case {
        ABuffer a, b;
        bool less, equal;
    };
    // Length decides first, and bytes are compared only between equal lengths. The last case shows
    // it: {2} sorts before {1, 0xFF} although its first byte is larger. This is not dictionary
    // order.
    const Case cases[] = {
        {ABuffer(low, 1), ABuffer(low, 2), true, false},
        {ABuffer(low, 2), ABuffer(high, 2), true, false},
        {ABuffer(high, 2), ABuffer(low, 2), false, false},
        {ABuffer(low, 2), ABuffer(low, 2), false, true},
        {ABuffer(), ABuffer(), false, true},
        {ABuffer(high, 1), ABuffer(low, 2), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a == c.b, c.equal);
    }
    // An empty buffer still yields a data object, of length 0 and not null, which the caller has
    // to release.
    CFDataRef data = ABuffer().CreateCFData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(CFDataGetLength(data), 0);
    CFRelease(data);
}

TEST(AArray, ValuesAndCopies) {
    AArray array;
    EXPECT_EQ(array.GetCount(), 0);
    // With false no array is created on demand, so a fresh AArray reports null while its count is
    // 0.
    EXPECT_EQ(array.GetMutableArray(false), nullptr);
    // A null value is skipped without an error. The cast selects the overload for a single value.
    array.Append(static_cast<CFTypeRef>(nullptr));
    array.Append(CFSTR("a"));
    CFTypeRef more[] = {CFSTR("b"), nullptr, CFSTR("c")};
    // The null in the middle is dropped as well: one value already there plus two of these three
    // make 3.
    array.Append(more, 3);
    EXPECT_EQ(array.GetCount(), 3);

    // Index 3 equals the count. CFArraySetValueAtIndex would append there, so the wrapper has to
    // check the index itself.
    array.SetValueAt(CFSTR("x"), 3);
    EXPECT_EQ(array.GetCount(), 3) << "setting at the count never appends";
    array.SetValueAt(CFSTR("B"), 1);
    EXPECT_TRUE(CFEqual(array.GetValueAt(1), CFSTR("B")));
    EXPECT_EQ(array.GetValueAt(3), nullptr);

    AArray copy(array);
    copy.Append(CFSTR("d"));
    EXPECT_EQ(array.GetCount(), 3) << "copies own separate arrays";
    EXPECT_TRUE(copy != array);
    // Source and target are the same array, so the three old values must be taken once without
    // following the array's own growth: 3 becomes 6.
    array.AppendArray(array);
    EXPECT_EQ(array.GetCount(), 6);

    EXPECT_TRUE(AArray() == AArray(CFIndex(4))) << "missing and empty arrays are equal";
}

// One dictionary with every kind of value the filter stores.
ADictionary SampleDictionary() {
    ADictionary dictionary;
    // The two escaped bytes are the UTF-8 form of one accented letter. The second escape ends at
    // the n because that is no hex digit; a letter from a to f would be read as part of it.
    dictionary.SetValue(AQVString("name"), AQVString("inkr\xc3\xa9nder"));
    // 1 << 40 is 1099511627776, too large for 32 bits; the lossy conversion test depends on that.
    dictionary.SetInteger(AQVString("big"), int64_t(1) << 40);
    dictionary.SetInteger(AQVString("small"), int32_t(-7));
    dictionary.SetDouble(AQVString("ratio"), 0.5);
    dictionary.SetBoolean(AQVString("on"), true);
    AArray list;
    list.Append(CFSTR("one"));
    list.Append(CFSTR("two"));
    dictionary.SetValue(AQVString("list"), list);
    ADictionary inner;
    inner.SetValue(AQVString("key"), "value");
    dictionary.SetValue(AQVString("inner"), inner);
    return dictionary;
}

TEST(ADictionary, BooleanSpellings) {
    ADictionary dictionary;
    struct Case {
        const char* key;
        CFTypeRef value;
        bool present;
        bool truth;
    };
    int32_t one = 1, zero = 0;
    CFNumberRef numberOne = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    CFNumberRef numberZero = CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero);
    CFDataRef data = CFDataCreate(nullptr, kBytes, 1);
    // Text counts as true when it spells true or yes in any case; other text, even the digit 1, is
    // present but false. Numbers are true unless zero. A data value is of the wrong kind and is
    // reported as not present.
    const Case cases[] = {
        {"TRUE", CFSTR("TRUE"), true, true},     {"Yes", CFSTR("Yes"), true, true},
        {"yEs", CFSTR("yEs"), true, true},       {"digit", CFSTR("1"), true, false},
        {"no", CFSTR("no"), true, false},        {"one", numberOne, true, true},
        {"zero", numberZero, true, false},       {"bool", kCFBooleanTrue, true, true},
        {"false", kCFBooleanFalse, true, false}, {"data", data, false, false},
    };
    for (const Case& c : cases)
        dictionary.SetValue(AQVString(c.key), c.value);
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a getter that answers true without
        // storing anything is caught.
        bool truth = !c.truth;
        EXPECT_EQ(dictionary.GetBoolean(AQVString(c.key), truth), c.present) << c.key;
        if (c.present) {
            EXPECT_EQ(truth, c.truth) << c.key;
        }
    }
    bool untouched = true;
    EXPECT_FALSE(dictionary.GetBoolean(AQVString("absent"), untouched));
    // Released only at the end, because the cases table holds bare pointers and no references of
    // its own.
    CFRelease(numberOne);
    CFRelease(numberZero);
    CFRelease(data);
}

TEST(ADictionary, TypedGetters) {
    ADictionary dictionary = SampleDictionary();
    AQVString text;
    EXPECT_FALSE(dictionary.GetString(AQVString("small"), text)) << "a number is no string";
    EXPECT_TRUE(dictionary.GetString(AQVString("name"), text));
    EXPECT_STREQ(text.GetUTF8String(), "inkr\xc3\xa9nder");
    // The stale value shows that a failed GetCFString sets the output to null instead of leaving
    // it alone.
    CFStringRef string = CFSTR("stale");
    EXPECT_FALSE(dictionary.GetCFString(AQVString("big"), &string));
    EXPECT_EQ(string, nullptr);

    int64_t big = 0;
    EXPECT_TRUE(dictionary.GetInteger64(AQVString("big"), big));
    EXPECT_EQ(big, int64_t(1) << 40);
    int8_t narrow = 0;
    // Stored as 32 bits and read as 8: the width may differ as long as the kind is a number, and
    // -7 fits.
    EXPECT_TRUE(dictionary.GetInteger8(AQVString("small"), narrow));
    EXPECT_EQ(narrow, -7);
    double ratio = 0;
    EXPECT_TRUE(dictionary.GetDouble(AQVString("ratio"), ratio));
    EXPECT_EQ(ratio, 0.5);
    int32_t lossy = 0;
    // Success means that a number was found, not that it fitted, so callers cannot use the answer
    // as a range check.
    EXPECT_TRUE(dictionary.GetInteger32(AQVString("big"), lossy)) << "a lossy conversion still answers true";
    EXPECT_FALSE(dictionary.GetInteger32(AQVString("name"), lossy));
    EXPECT_FALSE(dictionary.GetInteger32(AQVString("absent"), lossy));

    AArray list;
    EXPECT_TRUE(dictionary.GetArray(AQVString("list"), list));
    EXPECT_EQ(list.GetCount(), 2);
    ADictionary inner;
    EXPECT_TRUE(dictionary.GetDictionary(AQVString("inner"), inner));
    // The wrapper now refers to the dictionary stored inside the outer one. A change made through
    // it therefore shows up in the next lookup.
    inner.SetValue(AQVString("added"), "x");
    ADictionary again;
    dictionary.GetDictionary(AQVString("inner"), again);
    EXPECT_TRUE(again.ContainsKey(AQVString("added"))) << "GetDictionary shares the value";
}

TEST(ADictionary, DeepEqualityAndMerge) {
    EXPECT_TRUE(SampleDictionary().IsEqual(SampleDictionary()));
    ADictionary changed = SampleDictionary();
    changed.SetInteger(AQVString("small"), int32_t(8));
    EXPECT_TRUE(changed != SampleDictionary());

    // Equal data values in two dictionaries do not compare equal.
    ADictionary first, second;
    // Two separate objects with the same bytes. CFEqual would call them equal; IsEqual does not,
    // and accepts data values only when they are the same object.
    CFDataRef a = CFDataCreate(nullptr, kBytes, 2);
    CFDataRef b = CFDataCreate(nullptr, kBytes, 2);
    first.SetValue(AQVString("d"), a);
    second.SetValue(AQVString("d"), b);
    EXPECT_FALSE(first.IsEqual(second));
    second.SetValue(AQVString("d"), a);
    EXPECT_TRUE(first.IsEqual(second)) << "the same object is equal";
    CFRelease(a);
    CFRelease(b);

    ADictionary base, other;
    base.SetValue(AQVString("both"), "mine");
    other.SetValue(AQVString("both"), "theirs");
    other.SetValue(AQVString("new"), "added");
    ADictionary kept(static_cast<CFDictionaryRef>(base.GetCFDictionary()));
    // With false an existing key keeps its value and only missing keys are added; with true,
    // further down, the other dictionary wins.
    kept.Merge(other, false);
    AQVString value;
    kept.GetString(AQVString("both"), value);
    EXPECT_STREQ(value.GetUTF8String(), "mine");
    EXPECT_TRUE(kept.ContainsKey(AQVString("new")));
    base.Merge(other, true);
    base.GetString(AQVString("both"), value);
    EXPECT_STREQ(value.GetUTF8String(), "theirs");

    AArray keys, values;
    // The stale entry must vanish: the call replaces the content of both arrays, so the count is 2
    // and not 3.
    keys.Append(CFSTR("stale"));
    base.GetKeysAndValues(keys, values);
    ASSERT_EQ(keys.GetCount(), 2);
    // The order of the keys is not promised, so each one is looked up again; what must hold is
    // that keys and values match index by index.
    for (CFIndex i = 0; i < keys.GetCount(); ++i) {
        CFTypeRef expected = nullptr;
        base.GetValue(AQVString(static_cast<CFStringRef>(keys.GetValueAt(i))), &expected);
        EXPECT_EQ(values.GetValueAt(i), expected);
    }
}

class ACollectingApplier : public ADictionary::IDictionaryApplier {
public:
    // Notes each visited key and ignores the value, so a test can see which entries were passed
    // on.
    void Apply(const AQVString& key, CFTypeRef) override { fKeys.push_back(key); }
    std::vector<AQVString> fKeys;
};

TEST(ADictionary, ApplyVisitsStringKeys) {
    ADictionary dictionary;
    dictionary.SetValue(AQVString("a"), "1");
    int32_t number = 5;
    CFNumberRef numberKey = CFNumberCreate(nullptr, kCFNumberSInt32Type, &number);
    // A number as key is legal in the underlying dictionary, but Apply takes a string key, so this
    // entry must be passed over rather than converted.
    dictionary.SetValue(numberKey, CFSTR("skipped"));
    CFRelease(numberKey);
    ACollectingApplier applier;
    applier.ApplyTo(dictionary);
    // The applier still knows its dictionary after the run, as a pointer to the caller's object
    // and not to a copy.
    EXPECT_EQ(applier.GetDictionary(), &dictionary);
    ASSERT_EQ(applier.fKeys.size(), 1u);
    EXPECT_STREQ(applier.fKeys[0].GetUTF8String(), "a");
}

std::string RunPython(const std::string& script) {
    // The script stands between single quotes. A caller passes an argument by ending its text with
    // a quote, a space, an opening quote and the path; the quote added here closes the path.
    // Elsewhere the script must not contain single quotes.
    std::string command = "python3 -c '" + script + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "<no python>";
    std::string output;
    char chunk[512];
    size_t n;
    // Reads to the end before pclose, so that a long output cannot leave the child stuck on a full
    // pipe.
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    int status = pclose(pipe);
    // Output of a failed run is replaced by a marker that cannot match an expected text. A missing
    // python3 ends here too, since popen itself succeeds and the shell reports the failure.
    return status == 0 ? output : "<python failed>";
}

std::string TempPath(const char* name) {
    // An empty TMPDIR is treated like an unset one. The process id keeps parallel runs apart: for
    // id 123 the result is /tmp/host_123_sample.plist.
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/host_" + std::to_string(getpid()) + "_" +
           name;
}

TEST(ADictionary, BinaryPropertyListRoundTripsAndReadsInPython) {
    ADictionary dictionary = SampleDictionary();
    CFDataRef data = dictionary.CreatePropertyListData(kCFPropertyListBinaryFormat_v1_0);
    ASSERT_NE(data, nullptr);
    // The length is checked first because the next line reads eight bytes.
    ASSERT_GT(CFDataGetLength(data), 8);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), "bplist00", 8), 0);
    EXPECT_TRUE(ADictionary(data, ADictionary::kAnyFormat).IsEqual(dictionary));

    std::string path = TempPath("sample.plist");
    {
        // The stream lives in its own block so that it is flushed and closed before Python opens
        // the path.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
    }
    CFRelease(data);
    std::string seen = RunPython("import plistlib,json,sys; d=plistlib.load(open(sys.argv[1],\"rb\"), "
                                 "fmt=plistlib.FMT_BINARY); print(json.dumps(d, sort_keys=True))' '" +
                                 path);
    // sort_keys makes the order fixed, and json writes the accented letter as an escape. The
    // literal also shows that kinds survive: on is true and not 1, ratio stays a fraction.
    EXPECT_EQ(seen, "{\"big\": 1099511627776, \"inner\": {\"key\": \"value\"}, \"list\": [\"one\", \"two\"], "
                    "\"name\": \"inkr\\u00e9nder\", \"on\": true, \"ratio\": 0.5, \"small\": -7}\n");

    // And the other way: python writes, we read.
    std::string fromPython = TempPath("python.plist");
    std::string written = RunPython("import plistlib,sys; plistlib.dump({\"big\": 1099511627776, \"inner\": "
                                    "{\"key\": \"value\"}, \"list\": [\"one\", \"two\"], \"name\": "
                                    "\"inkr\\u00e9nder\", \"on\": True, \"ratio\": 0.5, \"small\": -7}, "
                                    "open(sys.argv[1],\"wb\"), fmt=plistlib.FMT_BINARY)' '" +
                                    fromPython);
    // The script prints nothing, so an empty result means it ended with status 0; a failure would
    // give a marker text.
    EXPECT_EQ(written, "");
    std::ifstream file(fromPython, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::string content = bytes.str();
    CFDataRef pythonData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(content.data()),
                                        static_cast<CFIndex>(content.size()));
    EXPECT_TRUE(ADictionary(pythonData, ADictionary::kAnyFormat).IsEqual(dictionary));
    CFRelease(pythonData);
    std::remove(path.c_str());
    std::remove(fromPython.c_str());
}

TEST(ADictionary, XMLAndUnreadableData) {
    ADictionary dictionary = SampleDictionary();
    CFDataRef xml = dictionary.CreateXMLData();
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(ADictionary(xml, ADictionary::kXMLFormat).IsEqual(dictionary));
    CFRelease(xml);

    // The first text cannot be parsed at all. The second is a valid property list whose top level
    // is an array, so it parses but is no dictionary.
    const char* notAList = "this is no property list <";
    const char* topArray =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>";
    for (const char* text : {notAList, topArray}) {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text), std::strlen(text));
        ADictionary any(data, ADictionary::kAnyFormat);
        ADictionary fromXML(data, ADictionary::kXMLFormat);
        // Unusable data gives an empty dictionary and not a null one, so the object can be used
        // without a check; GetCount alone does not tell failure from an empty list.
        EXPECT_NE(any.GetCFDictionary(), nullptr);
        EXPECT_EQ(any.GetCount(), 0) << text;
        EXPECT_EQ(fromXML.GetCount(), 0) << text;
        CFRelease(data);
    }
    EXPECT_EQ(ADictionary(nullptr, ADictionary::kAnyFormat).GetCount(), 0);

    ADictionary detached;
    // Detach hands the dictionary and the duty to release it to the caller. The object is left
    // without one, and its calls then answer null or 0.
    CFMutableDictionaryRef owned = detached.Detach();
    EXPECT_EQ(detached.GetCFDictionary(), nullptr);
    EXPECT_EQ(detached.CreatePropertyListData(kCFPropertyListXMLFormat_v1_0), nullptr);
    EXPECT_EQ(detached.GetCount(), 0);
    CFRelease(owned);
}

} // namespace
