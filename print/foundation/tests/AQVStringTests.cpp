#include "host/AQVString.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Text(AQVString value) {
    const char* bytes = value.GetUTF8String();
    return bytes ? bytes : "<null>";
}

std::vector<std::string> Texts(const std::vector<AQVString>& list) {
    std::vector<std::string> texts;
    for (const AQVString& piece : list)
        texts.push_back(Text(piece));
    return texts;
}

TEST(AQVString, CopyOnWriteAtRetainCountTwo) {
    AQVString original("abc", kCFStringEncodingUTF8, AQVString::kMutableCopy);
    CFStringRef shared = original.GetCFString();
    EXPECT_EQ(CFGetRetainCount(shared), 1);

    AQVString copy(original);
    EXPECT_EQ(copy.GetCFString(), shared);
    EXPECT_EQ(CFGetRetainCount(shared), 2);

    copy.Append("d");
    EXPECT_NE(copy.GetCFString(), shared) << "a shared string is copied before it changes";
    EXPECT_EQ(Text(copy), "abcd");
    EXPECT_EQ(Text(original), "abc");
    EXPECT_EQ(CFGetRetainCount(shared), 1);

    // Now unshared and mutable: changed in place.
    original.Append("x");
    EXPECT_EQ(original.GetCFString(), shared);
    EXPECT_EQ(Text(original), "abcx");
}

TEST(AQVString, ChangesNeverReachAnotherValue) {
    struct Case {
        const char* name;
        void (*change)(AQVString&);
        const char* expected;
    };
    const Case cases[] = {
        {"Append", [](AQVString& s) { s.Append("!"); }, "Hello!"},
        {"Insert", [](AQVString& s) { s.Insert(AQVString(">"), 0); }, ">Hello"},
        {"Delete", [](AQVString& s) { s.Delete(0, 1); }, "ello"},
        {"Replace", [](AQVString& s) { s.Replace(1, 4, CFSTR("i")); }, "Hi"},
        {"SetCharacterAt", [](AQVString& s) { s.SetCharacterAt(0, 'J'); }, "Jello"},
        {"Uppercase", [](AQVString& s) { s.Uppercase(); }, "HELLO"},
        {"Lowercase", [](AQVString& s) { s.Lowercase(); }, "hello"},
        {"Clear", [](AQVString& s) { s.Clear(); }, ""},
        {"Set", [](AQVString& s) { s.Set("Bye"); }, "Bye"},
        {"FindAndReplace", [](AQVString& s) { s.FindAndReplace(AQVString("l"), AQVString("L")); }, "HeLLo"},
    };
    for (const Case& c : cases) {
        for (AQVString::ECreation creation : {AQVString::kImmutableCopy, AQVString::kMutableCopy}) {
            AQVString value("Hello", kCFStringEncodingUTF8, creation);
            AQVString other(value);
            c.change(value);
            EXPECT_EQ(Text(value), c.expected) << c.name;
            EXPECT_EQ(Text(other), "Hello") << c.name << " changed a copy";
        }
    }
}

TEST(AQVString, ConstructionForms) {
    const UniChar units[] = {'h', 'i'};
    const unsigned char pascal[] = {3, 'a', 'b', 'c'};
    CFDataRef utf8 = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\xc3\xa9t\xc3\xa9"), 6);
    struct Case {
        const char* name;
        AQVString value;
        const char* expected;
        bool isMutable;
    };
    const Case cases[] = {
        {"empty", AQVString(), "", false},
        {"null C string", AQVString(static_cast<const char*>(nullptr)), "", false},
        {"invalid UTF-8", AQVString("\xff\xfe"), "", false},
        {"Latin-1", AQVString("\xe9", kCFStringEncodingISOLatin1), "\xc3\xa9", false},
        {"mutable C string, invalid id means UTF-8",
         AQVString("\xc3\xa9", kCFStringEncodingInvalidId, AQVString::kMutableCopy), "\xc3\xa9", true},
        {"borrowed", AQVString("lent", kCFStringEncodingUTF8, AQVString::kBorrowed), "lent", false},
        {"units", AQVString(units, 2), "hi", false},
        {"units mutable", AQVString(units, 2, AQVString::kMutableCopy), "hi", true},
        {"pascal", AQVString(pascal, kCFStringEncodingASCII), "abc", false},
        {"one unit", AQVString(UniChar('x')), "x", true},
        {"data", AQVString(utf8), "\xc3\xa9t\xc3\xa9", true},
        {"substring cut", AQVString(AQVString("abcdef"), 2, 100), "cdef", false},
        {"substring start at end", AQVString(AQVString("abc"), 3, 2), "", false},
        {"mutable copy of platform string", AQVString(CFSTR("cf"), AQVString::kMutableCopy), "cf", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.value), c.expected) << c.name;
        EXPECT_EQ(c.value.IsMutable(), c.isMutable) << c.name;
    }
    CFRelease(utf8);
}

TEST(AQVString, CachesFollowTheEncoding) {
    AQVString value("h\xc3\xa9llo", kCFStringEncodingUTF8, AQVString::kMutableCopy);
    const char* utf8 = value.GetCString(kCFStringEncodingUTF8);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "h\xc3\xa9llo");
    const char* latin1 = value.GetCString(kCFStringEncodingISOLatin1);
    ASSERT_NE(latin1, nullptr);
    EXPECT_STREQ(latin1, "h\xe9llo");
    EXPECT_EQ(value.GetCString(kCFStringEncodingISOLatin1), latin1) << "asked again: the same cache";
    EXPECT_EQ(value.GetCString(kCFStringEncodingASCII), nullptr) << "not convertible";
    EXPECT_EQ(value.GetByteCount(kCFStringEncodingUTF8), 6);

    const UniChar* units = value.GetCharacters();
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units[1], 0xE9);

    // Setting from our own cache keeps the text.
    value.Set(value.GetUTF8String());
    EXPECT_EQ(Text(value), "h\xc3\xa9llo");
    value.Set(value.GetCharacters(), value.GetLength());
    EXPECT_EQ(Text(value), "h\xc3\xa9llo");
    value.Append(value);
    EXPECT_EQ(Text(value), "h\xc3\xa9lloh\xc3\xa9llo");
}

TEST(AQVString, PercentIsEscapedFirstAndOnce) {
    struct Case {
        const char* text;
        std::vector<const char*> characters;
        const char* expected;
    };
    const Case cases[] = {
        {"a;b%c", {";", "%"}, "a%3Bb%25c"},
        {"a;b%c", {"%", ";"}, "a%3Bb%25c"},
        {"%;", {"%", ";", "%"}, "%25%3B"},
        {"100% ;", {";"}, "100% %3B"},
        {"x y", {" "}, "x%20y"},
        {"", {"%", ";"}, ""},
        {"plain", {";"}, "plain"},
    };
    for (const Case& c : cases) {
        std::vector<AQVString> list;
        for (const char* character : c.characters)
            list.emplace_back(character);
        AQVString value(c.text);
        value.AddPercentEscapes(list);
        EXPECT_EQ(Text(value), c.expected) << c.text;
    }
}

TEST(AQVString, FindAtBoundaries) {
    const AQVString text("abcabc");
    const AQVString empty;
    const AQVString abc("abc");
    struct Case {
        const char* name;
        CFIndex found;
        CFIndex expected;
    };
    const Case cases[] = {
        {"empty text", empty.Find(abc), -1},
        {"empty target", text.Find(AQVString()), -1},
        {"null target", text.Find(static_cast<CFStringRef>(nullptr)), -1},
        {"first", text.Find(abc), 0},
        {"from 1", text.Find(abc, 1), 3},
        {"from 3", text.Find(abc, 3), 3},
        {"from 4", text.Find(abc, 4), -1},
        {"from the end", text.Find(abc, 6), -1},
        {"from past the end", text.Find(abc, 60), -1},
        {"backwards: the last", text.Find(abc, 0, true, true), 3},
        {"range that cuts the second", text.FindInRange(abc, 0, 5, true, true), 0},
        {"range of exactly the second", text.FindInRange(abc, 3, 3), 3},
        {"case-insensitive", AQVString("xABC").Find(AQVString("b"), 0, false), 2},
        {"case-sensitive", AQVString("xABC").Find(AQVString("b")), -1},
        {"one unit", text.Find(UniChar('c'), 3), 5},
        {"C string in Latin-1", AQVString("caf\xc3\xa9").Find("\xe9", kCFStringEncodingISOLatin1), 3},
        {"UTF-16 units", AQVString("\xf0\x9f\x98\x80x").Find(UniChar('x')), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, c.expected) << c.name;
}

TEST(AQVString, SplitAtBoundaries) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a,b,,c", ",", {"before", "a", "b", "", "c"}},
        {",a,", ",", {"before", "", "a", ""}},
        {"abc", ",", {"before", "abc"}},
        {"", ",", {"before"}},
        {"a::b", "::", {"before", "a", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<AQVString> list{AQVString("before")};
        AQVString(c.text).Split(AQVString(c.separator).GetCFString(), list);
        EXPECT_EQ(Texts(list), c.expected) << c.text;
    }
    std::vector<AQVString> list{AQVString("before")};
    AQVString("a.b").Split(UniChar('.'), list);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"before", "a", "b"}));
    AQVString("a.b").Split(static_cast<CFStringRef>(nullptr), list);
    EXPECT_TRUE(list.empty()) << "a null separator empties the list";
}

TEST(AQVString, EditsClampToTheText) {
    struct Case {
        const char* name;
        AQVString (*edit)();
        const char* expected;
    };
    const Case cases[] = {
        {"delete at the end", [] { return AQVString("abc").Delete(3, 1); }, "abc"},
        {"delete cut", [] { return AQVString("abcdef").Delete(4, 10); }, "abcd"},
        {"replace cut", [] { return AQVString("abc").Replace(1, 100, CFSTR("X")); }, "aX"},
        {"insert middle", [] { return AQVString("ac").Insert(AQVString("b"), 1); }, "abc"},
        {"insert empty", [] { return AQVString("ac").Insert(AQVString(), 1); }, "ac"},
        {"trim", [] { return AQVString(" \t x y \n").TrimWhitespace(); }, "x y"},
        {"find and replace from 2",
         [] { return AQVString("aXaXa").FindAndReplace(AQVString("a"), AQVString("b"), 2); }, "aXbXb"},
        {"find and replace case-insensitive",
         [] { return AQVString("aAa").FindAndReplace(AQVString("a"), AQVString("-"), 0, false); }, "---"},
        {"append null", [] { return AQVString("a").Append(static_cast<const char*>(nullptr)); }, "a"},
        {"set null", [] { return AQVString("a").Set(static_cast<const char*>(nullptr)); }, ""},
        {"format", [] { return AQVString::Format(CFSTR("%@-%d"), CFSTR("x"), 5); }, "x-5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.edit()), c.expected) << c.name;

    AQVString unchanged("abc");
    CFStringRef before = unchanged.GetCFString();
    unchanged.Delete(3, 1);
    EXPECT_EQ(unchanged.GetCFString(), before) << "an empty delete makes no copy";
}

TEST(AQVString, CompareAndOrder) {
    EXPECT_EQ(AQVString("a").Compare(AQVString("b")), kCFCompareLessThan);
    EXPECT_EQ(AQVString("B").Compare(AQVString("b"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    EXPECT_EQ(AQVString("b").Compare("a"), kCFCompareGreaterThan);
    EXPECT_EQ(AQVString("z").Compare("\xff"), kCFCompareLessThan) << "an unreadable C string";
    const unsigned char pascal[] = {1, 'z'};
    EXPECT_EQ(AQVString("z").Compare(pascal), kCFCompareEqualTo);
    EXPECT_TRUE(AQVString("B") < AQVString("a")) << "literal order: upper case first";
    EXPECT_TRUE(AQVString("x") == AQVString("x", kCFStringEncodingUTF8, AQVString::kMutableCopy));
}

std::vector<std::string> Pieces(const char* text, CFIndex limit,
                                CFStringEncoding encoding = kCFStringEncodingUTF8) {
    return Texts(AQVString(text).SplitByByteLength(limit, encoding));
}

TEST(AQVString, SplitByByteLengthKeepsEscapesWhole) {
    struct Case {
        const char* text;
        CFIndex limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"abcdef", 3, {"abc", "def"}},
        {"ab%20cd", 4, {"ab", "%20c", "d"}},
        {"%20%20", 3, {"%20", "%20"}},
        {"a\xc3\xa9z", 2, {"a", "\xc3\xa9", "z"}},
        {"", 5, {}},
        // Incomplete escapes near the end are plain text.
        {"abc%2", 4, {"abc%", "2"}},
        {"ab%", 3, {"ab%"}},
        {"ab%", 2, {"ab", "%"}},
        // Limits below 3: no escape can be kept whole.
        {"a%20b", 2, {"a%", "20", "b"}},
        {"%%%", 1, {"%", "%", "%"}},
        // A character larger than the limit cannot be placed.
        {"a\xc3\xa9"
         "b",
         1,
         {"a", "b"}},
        {"abc", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pieces(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(AQVString, SplitByByteLengthOnRandomText) {
    std::mt19937 random(20261221);
    const char alphabet[] = "abcdefgh%";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        int length = static_cast<int>(random() % 40);
        int sinceEscape = 3;
        for (int i = 0; i < length; ++i) {
            char c = alphabet[random() % (sizeof(alphabet) - 1)];
            // Escapes at least three apart, so each "%" begins one.
            if (c == '%' && sinceEscape < 3)
                c = 'x';
            sinceEscape = c == '%' ? 0 : sinceEscape + 1;
            text += c;
        }
        CFIndex limit = 3 + static_cast<CFIndex>(random() % 6);
        std::vector<std::string> pieces = Pieces(text.c_str(), limit);
        std::string joined;
        std::vector<size_t> pieceOf;
        for (size_t p = 0; p < pieces.size(); ++p) {
            EXPECT_LE(static_cast<CFIndex>(pieces[p].size()), limit);
            EXPECT_FALSE(pieces[p].empty());
            joined += pieces[p];
            pieceOf.insert(pieceOf.end(), pieces[p].size(), p);
        }
        ASSERT_EQ(joined, text) << "limit " << limit;
        for (size_t i = 0; i + 2 < text.size(); ++i) {
            if (text[i] == '%') {
                EXPECT_EQ(pieceOf[i], pieceOf[i + 2]) << text << " / " << limit << " at " << i;
            }
        }
    }
}

} // namespace
