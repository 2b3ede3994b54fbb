// Strings: UTF-16 lengths, encodings, comparing and finding at range edges, formatting, escapes.

#include "cf_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

TEST(CFString, LengthsAndIndexesCountUTF16Units) {
    // "a", U+1F600 (two units), "é" (one unit), "z".
    CFHolder<CFStringRef> s(Str("a\xF0\x9F\x98\x80\xC3\xA9z"));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(CFStringGetLength(s), 5);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 1), 0xD83D);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 2), 0xDE00);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 4), 'z');
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 5), 0); // out of range reads 0, never crashes

    CFIndex used = 0;
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 5), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used), 5);
    EXPECT_EQ(used, 8);
    // A buffer with room for "a" and half of the emoji never splits the pair.
    UInt8 buf[8];
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 5), kCFStringEncodingUTF8, 0, false, buf, 3, &used), 1);
    EXPECT_EQ(used, 1);
    CFHolder<CFStringRef> sub(CFStringCreateWithSubstring(nullptr, s, CFRangeMake(1, 2)));
    EXPECT_EQ(UTF8(sub), "\xF0\x9F\x98\x80");
}

struct EncodingCase {
    const char* name;
    CFStringEncoding encoding;
    std::vector<UInt8> bytes;
    const char* utf8; // null: the bytes do not decode
};

class CFStringEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(CFStringEncodingTest, DecodesAndEncodesBack) {
    const EncodingCase& c = GetParam();
    CFHolder<CFStringRef> s(CFStringCreateWithBytes(nullptr, c.bytes.data(),
                                                    static_cast<CFIndex>(c.bytes.size()), c.encoding, false));
    if (c.utf8 == nullptr) {
        EXPECT_EQ(s.get(), nullptr);
        return;
    }
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(UTF8(s), c.utf8);
    CFIndex used = 0;
    std::vector<UInt8> back(c.bytes.size() + 8);
    CFIndex n = CFStringGetLength(s);
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, n), c.encoding, 0, false, back.data(),
                               static_cast<CFIndex>(back.size()), &used),
              n);
    back.resize(static_cast<size_t>(used));
    EXPECT_EQ(back, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, CFStringEncodingTest,
    ::testing::Values(
        EncodingCase{"ascii", kCFStringEncodingASCII, {'o', 'k'}, "ok"},
        EncodingCase{"asciiHighByte", kCFStringEncodingASCII, {'o', 0xE9}, nullptr},
        EncodingCase{"latin1", kCFStringEncodingISOLatin1, {'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
        EncodingCase{"windows1252Euro",
                     kCFStringEncodingWindowsLatin1,
                     {0x80, '5'},
                     "\xE2\x82\xAC"
                     "5"},
        EncodingCase{"utf8", kCFStringEncodingUTF8, {0xE2, 0x82, 0xAC}, "\xE2\x82\xAC"},
        EncodingCase{"utf8Overlong", kCFStringEncodingUTF8, {0xC0, 0xAF}, nullptr},
        EncodingCase{"utf8Truncated", kCFStringEncodingUTF8, {'a', 0xE2, 0x82}, nullptr},
        EncodingCase{"utf8EncodedSurrogate", kCFStringEncodingUTF8, {0xED, 0xA0, 0x80}, nullptr},
        EncodingCase{"utf16be", kCFStringEncodingUTF16BE, {0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        EncodingCase{"utf16le", kCFStringEncodingUTF16LE, {'h', 0, 'i', 0}, "hi"},
        EncodingCase{"utf16OddLength", kCFStringEncodingUTF16LE, {'h', 0, 'i'}, nullptr},
        EncodingCase{"utf32be", kCFStringEncodingUTF32BE, {0, 1, 0xF6, 0}, "\xF0\x9F\x98\x80"}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

TEST(CFString, SystemEncodingDecodesEveryByte) {
    // Bytes that are not UTF-8 still make a string in the system encoding (the argument fallback).
    const char bad[] = {'f', static_cast<char>(0xFF), 'x', 0};
    EXPECT_EQ(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8), nullptr);
    CFHolder<CFStringRef> s(CFStringCreateWithCString(nullptr, bad, CFStringGetSystemEncoding()));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(CFStringGetLength(s), 3);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 1), 0xFF);
}

TEST(CFString, LossByteAndUnconvertibleText) {
    CFHolder<CFStringRef> s(Str("a\xE2\x82\xAC"
                                "b"));
    CFIndex used = 0;
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 3), kCFStringEncodingASCII, 0, false, nullptr, 0, &used), 1);
    EXPECT_EQ(used, 1);
    UInt8 buf[4] = {};
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(0, 3), kCFStringEncodingASCII, '?', false, buf, 4, &used), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(used)), "a?b");
    char c[8];
    EXPECT_FALSE(CFStringGetCString(s, c, sizeof c, kCFStringEncodingASCII));
    EXPECT_FALSE(CFStringGetCString(s, c, 3, kCFStringEncodingUTF8)); // does not fit with its NUL
    EXPECT_TRUE(CFStringGetCString(s, c, 6, kCFStringEncodingUTF8));
    // A lone surrogate has no UTF-8 form.
    const UniChar lone[] = {'x', 0xD800};
    CFHolder<CFStringRef> l(CFStringCreateWithCharacters(nullptr, lone, 2));
    EXPECT_EQ(CFStringGetBytes(l, CFRangeMake(0, 2), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used), 1);
    CFHolder<CFDataRef> ext(CFStringCreateExternalRepresentation(nullptr, l, kCFStringEncodingUTF8, 0));
    EXPECT_EQ(ext.get(), nullptr);
}

// The one conversion to UTF-8 the code base uses, against bytes worked out by hand.
struct UTF8Case {
    const char* name;
    std::vector<UniChar> units;
    std::string utf8;
    bool cString; // whether UTF8CString answers it
};

TEST(CFStringUTF8, EveryUnitConvertsAndOnlyTheCStringFormRefusesNUL) {
    const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
    const UTF8Case cases[] = {
        {"ascii", {'a', 'b', 'c'}, "abc", true},
        {"two and three bytes", {0xE9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC", true},
        {"outside the BMP", {'<', 0xD83D, 0xDE00, '>'}, "<\xF0\x9F\x98\x80>", true},
        {"lone high surrogate at the end", {'x', 0xD800}, "x" + replacement, true},
        {"lone low surrogate inside", {'a', 0xDC00, 'b'}, "a" + replacement + "b", true},
        {"pair in the wrong order", {0xDE00, 0xD83D}, replacement + replacement, true},
        {"embedded NUL", {'a', 0, 'b'}, std::string("a\0b", 3), false},
        {"only NUL", {0}, std::string(1, '\0'), false},
        {"empty", {}, "", true},
    };
    for (const UTF8Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFHolder<CFStringRef> s(
            CFStringCreateWithCharacters(nullptr, c.units.data(), static_cast<CFIndex>(c.units.size())));
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(qv::cf::UTF8(s), c.utf8);
        std::optional<std::string> cString = qv::cf::UTF8CString(s);
        EXPECT_EQ(cString.has_value(), c.cString);
        if (cString) {
            EXPECT_EQ(*cString, c.utf8);
        }
        // Text that was UTF-16 all through reads back the same (replaced units read back as U+FFFD).
        CFHolder<CFStringRef> back(
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(c.utf8.data()),
                                    static_cast<CFIndex>(c.utf8.size()), kCFStringEncodingUTF8, false));
        ASSERT_NE(back.get(), nullptr);
        if (c.utf8.find(replacement) == std::string::npos) {
            EXPECT_TRUE(CFEqual(back, s));
        }
    }
    // Null and values of other types have no text.
    int one = 1;
    CFHolder<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    for (CFTypeRef v : {static_cast<CFTypeRef>(nullptr), static_cast<CFTypeRef>(number.get())}) {
        EXPECT_EQ(qv::cf::UTF8(v), "");
        EXPECT_EQ(qv::cf::UTF8CString(v), std::nullopt);
    }
}

TEST(CFStringUTF8, HexDigitsBothWays) {
    const std::string upper = "0123456789ABCDEF", lower = "0123456789abcdef";
    for (UInt32 v = 0; v < 16; ++v) {
        EXPECT_EQ(QVHexDigit(v, true), upper[v]);
        EXPECT_EQ(QVHexDigit(v, false), lower[v]);
        EXPECT_EQ(QVHexDigit(v + 16 * 5, true), upper[v]); // only the low four bits count
        EXPECT_EQ(QVHexDigitValue(static_cast<unsigned char>(upper[v])), static_cast<int>(v));
        EXPECT_EQ(QVHexDigitValue(static_cast<unsigned char>(lower[v])), static_cast<int>(v));
    }
    for (UInt32 c : {UInt32('/'), UInt32(':'), UInt32('@'), UInt32('G'), UInt32('`'), UInt32('g'),
                     UInt32(' '), UInt32(0), UInt32(0xFF10) /* fullwidth digit zero */, UInt32(0xFFFFFFFF)}) {
        EXPECT_EQ(QVHexDigitValue(c), -1) << c;
    }
}

TEST(CFString, ExternalRepresentationCarriesByteOrderMark) {
    CFHolder<CFStringRef> s(Str("hi"));
    CFHolder<CFDataRef> d(CFStringCreateExternalRepresentation(nullptr, s, kCFStringEncodingUTF16, 0));
    ASSERT_EQ(CFDataGetLength(d), 6);
    CFHolder<CFStringRef> back(CFStringCreateFromExternalRepresentation(nullptr, d, kCFStringEncodingUTF16));
    EXPECT_TRUE(CFEqual(back, s));
    // Big-endian bytes with their mark read right on any host.
    const UInt8 be[] = {0xFE, 0xFF, 0, 'o', 0, 'k'};
    CFHolder<CFStringRef> b(CFStringCreateWithBytes(nullptr, be, 6, kCFStringEncodingUTF16, true));
    EXPECT_EQ(UTF8(b), "ok");
}

TEST(CFString, IANANames) {
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("ISO-8859-1")), kCFStringEncodingISOLatin1);
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("utf-8")), kCFStringEncodingUTF8);
    EXPECT_EQ(CFStringConvertIANACharSetNameToEncoding(CFSTR("klingon")), kCFStringEncodingInvalidId);
}

TEST(CFString, CompareOptions) {
    struct Case {
        const char *a, *b;
        CFStringCompareFlags flags;
        CFComparisonResult expected;
    } cases[] = {
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abc", "ab", 0, kCFCompareGreaterThan},
        {"ABC", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"file9", "file10", 0, kCFCompareGreaterThan},
        {"file9", "file10", kCFCompareNumerically, kCFCompareLessThan},
        {"v007", "v7", kCFCompareNumerically, kCFCompareEqualTo},
        {"", "", 0, kCFCompareEqualTo},
    };
    for (const Case& c : cases) {
        CFHolder<CFStringRef> a(Str(c.a)), b(Str(c.b));
        EXPECT_EQ(CFStringCompare(a, b, c.flags), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(CFString, FindStaysInsideTheRange) {
    CFHolder<CFStringRef> s(Str("abcabcab"));
    CFRange r;
    // A match that would run past the range end is not found.
    EXPECT_FALSE(CFStringFindWithOptions(s, CFSTR("cab"), CFRangeMake(0, 4), 0, &r));
    EXPECT_TRUE(CFStringFindWithOptions(s, CFSTR("cab"), CFRangeMake(0, 5), 0, &r));
    EXPECT_EQ(r.location, 2);
    // Backwards: the last match in the range.
    EXPECT_TRUE(CFStringFindWithOptions(s, CFSTR("ab"), CFRangeMake(0, 8), kCFCompareBackwards, &r));
    EXPECT_EQ(r.location, 6);
    EXPECT_TRUE(CFStringFindWithOptions(s, CFSTR("ab"), CFRangeMake(0, 7), kCFCompareBackwards, &r));
    EXPECT_EQ(r.location, 3);
    // Anchored: only at the start, or (backwards) the end of the range.
    EXPECT_FALSE(CFStringFindWithOptions(s, CFSTR("bc"), CFRangeMake(0, 8), kCFCompareAnchored, &r));
    EXPECT_TRUE(CFStringFindWithOptions(s, CFSTR("bc"), CFRangeMake(1, 7), kCFCompareAnchored, &r));
    EXPECT_TRUE(CFStringFindWithOptions(s, CFSTR("ca"), CFRangeMake(0, 7),
                                        kCFCompareAnchored | kCFCompareBackwards, &r));
    EXPECT_EQ(r.location, 5);
    EXPECT_TRUE(CFStringFindWithOptions(s, CFSTR("BCA"), CFRangeMake(0, 8), kCFCompareCaseInsensitive, &r));
    EXPECT_EQ(r.location, 1);
    // Empty target, empty string, a range past the end.
    EXPECT_EQ(CFStringFind(s, CFSTR(""), 0).location, kCFNotFound);
    EXPECT_EQ(CFStringFind(CFSTR(""), CFSTR("a"), 0).location, kCFNotFound);
    EXPECT_FALSE(CFStringFindWithOptions(s, CFSTR("a"), CFRangeMake(9, 1), 0, &r));
    EXPECT_TRUE(CFStringHasPrefix(s, CFSTR("abc")));
    EXPECT_TRUE(CFStringHasSuffix(s, CFSTR("cab")));
}

TEST(CFString, SeparateAndCombine) {
    struct Case {
        const char* text;
        const char* sep;
        std::vector<std::string> parts;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {",a,", ",", {"", "a", ""}},
        {"abc", ";", {"abc"}},
        {"", ",", {""}},
        {"a::b", "::", {"a", "b"}},
    };
    for (const Case& c : cases) {
        CFHolder<CFStringRef> text(Str(c.text)), sep(Str(c.sep));
        CFHolder<CFArrayRef> parts(CFStringCreateArrayBySeparatingStrings(nullptr, text, sep));
        ASSERT_EQ(CFArrayGetCount(parts), static_cast<CFIndex>(c.parts.size())) << c.text;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, static_cast<CFIndex>(i)))),
                      c.parts[i]);
        }
        CFHolder<CFStringRef> joined(CFStringCreateByCombiningStrings(nullptr, parts, sep));
        EXPECT_EQ(UTF8(joined), c.text);
    }
}

TEST(CFString, MutableEditing) {
    CFHolder<CFMutableStringRef> m(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(m, "  Hello", kCFStringEncodingUTF8);
    CFStringAppend(m, CFSTR(" World \t\n"));
    CFStringTrimWhitespace(m);
    EXPECT_EQ(UTF8(m), "Hello World");
    CFStringInsert(m, 5, CFSTR(","));
    CFStringDelete(m, CFRangeMake(0, 0));                    // nothing
    CFStringReplace(m, CFRangeMake(7, 100), CFSTR("there")); // length cut to the end
    EXPECT_EQ(UTF8(m), "Hello, there");
    EXPECT_EQ(CFStringFindAndReplace(m, CFSTR("e"), CFSTR("EE"), CFRangeMake(0, CFStringGetLength(m)), 0), 3);
    EXPECT_EQ(UTF8(m), "HEEllo, thEErEE");
    CFStringLowercase(m, nullptr);
    EXPECT_EQ(UTF8(m), "heello, theeree");
    CFStringUppercase(m, nullptr);
    EXPECT_EQ(UTF8(m), "HEELLO, THEEREE");
    CFHolder<CFMutableStringRef> u(CFStringCreateMutableCopy(nullptr, 0,
                                                             CFSTR("stra\xC3\x9F"
                                                                   "e \xC3\xA9t\xC3\xA9")));
    CFStringUppercase(u, nullptr);
    EXPECT_EQ(UTF8(u), "STRA\xC3\x9F"
                       "E \xC3\x89T\xC3\x89"); // one-to-one mapping keeps the sharp s
    CFHolder<CFMutableStringRef> t(CFStringCreateMutableCopy(nullptr, 0, CFSTR("xxabxx")));
    CFStringTrim(t, CFSTR("x"));
    EXPECT_EQ(UTF8(t), "ab");
    // Immutable strings are never changed.
    CFHolder<CFStringRef> fixed(Str("fixed"));
    CFStringAppend(const_cast<CFMutableStringRef>(fixed.get()), CFSTR("!"));
    EXPECT_EQ(UTF8(fixed), "fixed");
}

TEST(CFString, AppendFromOwnStorageIsSafe) {
    CFHolder<CFMutableStringRef> m(CFStringCreateMutableCopy(nullptr, 0, CFSTR("abc")));
    CFStringAppendCharacters(m, CFStringGetCharactersPtr(m), CFStringGetLength(m));
    EXPECT_EQ(UTF8(m), "abcabc");
    CFStringAppend(m, m);
    EXPECT_EQ(UTF8(m), "abcabcabcabc");
}

static CFStringRef Format(CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef s = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args);
    va_end(args);
    return s;
}

TEST(CFString, FormatWithObjects) {
    const int answer = 42;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberIntType, &answer));
    CFHolder<CFStringRef> a(Format(CFSTR("%@%@\n"), CFSTR("ERROR: "), CFSTR("no paper")));
    EXPECT_EQ(UTF8(a), "ERROR: no paper\n");
    CFHolder<CFStringRef> b(Format(CFSTR("Object%d=%@ [%5.2f] %s %x %lld %%"), 7, n.get(), 3.14159,
                                   "t\xC3\xA9xt", 255, 1LL << 40));
    EXPECT_EQ(UTF8(b), "Object7=42 [ 3.14] t\xC3\xA9xt ff 1099511627776 %");
    CFHolder<CFStringRef> c(Format(CFSTR("[%-6@] [%6@] [%.2@]"), CFSTR("ab"), CFSTR("ab"), CFSTR("abcdef")));
    EXPECT_EQ(UTF8(c), "[ab    ] [    ab] [ab]");
    CFHolder<CFStringRef> d(Format(CFSTR("%2$@ before %1$@"), CFSTR("one"), CFSTR("two")));
    EXPECT_EQ(UTF8(d), "two before one");
    CFHolder<CFStringRef> e(Format(CFSTR("%@ %@ %@"), nullptr, kCFBooleanTrue, CFSTR("\xF0\x9F\x98\x80")));
    EXPECT_EQ(UTF8(e), "(null) true \xF0\x9F\x98\x80");
    CFHolder<CFStringRef> f(Format(CFSTR("%*d|%C|%s"), 4, 7, (int)0x20AC, (const char*)nullptr));
    EXPECT_EQ(UTF8(f), "   7|\xE2\x82\xAC|(null)");
    // A format that ends in a lone "%" keeps it as text.
    CFHolder<CFStringRef> g(Format(CFSTR("100%")));
    EXPECT_EQ(UTF8(g), "100%");
}

TEST(CFString, PercentEscapes) {
    CFHolder<CFStringRef> a(CFURLCreateStringByAddingPercentEscapes(
        nullptr, CFSTR("a b;c%d/\xC3\xA9"), nullptr, CFSTR(";"), kCFStringEncodingUTF8));
    EXPECT_EQ(UTF8(a), "a%20b%3Bc%d/%C3%A9"); // "%" is legal and stays unless listed
    CFHolder<CFStringRef> b(CFURLCreateStringByAddingPercentEscapes(nullptr, CFSTR("50%"), nullptr,
                                                                    CFSTR("%"), kCFStringEncodingUTF8));
    EXPECT_EQ(UTF8(b), "50%25");
    CFHolder<CFStringRef> c(CFURLCreateStringByAddingPercentEscapes(nullptr, CFSTR("a b"), CFSTR(" "),
                                                                    nullptr, kCFStringEncodingUTF8));
    EXPECT_EQ(UTF8(c), "a b");

    CFHolder<CFStringRef> all(
        CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("a%20b%3B%C3%A9"), CFSTR("")));
    EXPECT_EQ(UTF8(all), "a b;\xC3\xA9");
    CFHolder<CFStringRef> some(
        CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("a%20b%3B"), CFSTR(";")));
    EXPECT_EQ(UTF8(some), "a b%3B");
    CFHolder<CFStringRef> none(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("a%20b"), nullptr));
    EXPECT_EQ(UTF8(none), "a%20b");
    EXPECT_EQ(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("bad%2"), CFSTR("")), nullptr);
    EXPECT_EQ(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("%FF"), CFSTR("")), nullptr);
}

TEST(CFString, NoCopyFormsHandTheBytesToTheDeallocator) {
    // A malloc'd block given with the default deallocator is freed by the string (checked by the
    // sanitizers); with kCFAllocatorNull the caller's bytes are used as they are.
    char* block = static_cast<char*>(std::malloc(4));
    std::memcpy(block, "abc", 4);
    CFStringRef s =
        CFStringCreateWithCStringNoCopy(nullptr, block, kCFStringEncodingASCII, kCFAllocatorDefault);
    EXPECT_EQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), block);
    CFRelease(s);

    UniChar units[] = {'h', 'i'};
    CFHolder<CFStringRef> u(CFStringCreateWithCharactersNoCopy(nullptr, units, 2, kCFAllocatorNull));
    EXPECT_EQ(CFStringGetCharactersPtr(u), units);
    EXPECT_EQ(UTF8(u), "hi");
    // A copy must not outlive the borrowed bytes: it has storage of its own.
    CFHolder<CFStringRef> copy(CFStringCreateCopy(nullptr, u));
    EXPECT_NE(copy.get(), u.get());
    EXPECT_NE(CFStringGetCharactersPtr(copy), units);

    const unsigned char pascal[] = {3, 'x', 'y', 'z'};
    CFHolder<CFStringRef> p(
        CFStringCreateWithPascalStringNoCopy(nullptr, pascal, kCFStringEncodingASCII, kCFAllocatorNull));
    EXPECT_EQ(UTF8(p), "xyz");
    unsigned char out[8];
    EXPECT_TRUE(CFStringGetPascalString(p, out, sizeof out, kCFStringEncodingASCII));
    EXPECT_EQ(out[0], 3);
}

TEST(CFString, LiteralsAreImmortalAndShared) {
    CFStringRef a = CFSTR("shared literal");
    EXPECT_EQ(a, CFSTR("shared literal"));
    EXPECT_EQ(CFGetRetainCount(a), kCFImmortalRetainCount);
    CFRetain(a);
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(UTF8(a), "shared literal");
    EXPECT_STREQ(CFStringGetCStringPtr(a, kCFStringEncodingUTF8), "shared literal");
}

} // namespace
