// Windows, byte scanners, token tests and the value readers' dispatch.

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFContentProxy.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFReferenceData.h"
#include "APDFString.h"
#include "APDFStringData.h"
#include "AQVException.h"
#include "values_support.h"

#include <corefoundation/CFBase.h>
#include <gtest/gtest.h>

using namespace values_test;

// Skip and Take both cut from the front of a window, but treat a shortage differently: Skip moves
// as far as it can, while Take gives all the bytes asked for or none.
TEST(PDFDataProxyTest, SkipTakeAndContain) {
    const std::string text = "abcdef";
    APDFDataProxy window(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(window.Skip(2), 2u);
    EXPECT_EQ(Rest(window), "cdef");
    APDFDataProxy copy = window;
    // Only four bytes are left of the 100 asked for. The result is the distance really moved, so a
    // caller that needs an exact count must compare it.
    EXPECT_EQ(copy.Skip(100), 4u);
    EXPECT_EQ(copy.GetLength(), 0u);
    EXPECT_EQ(copy.Skip(1), 0u);
    EXPECT_EQ(window.GetLength(), 4u); // copies share nothing but the bytes

    APDFDataProxy taken = APDFDataProxy::Take(window, 3);
    EXPECT_EQ(Rest(taken), "cde");
    EXPECT_EQ(Rest(window), "f");
    // With just "f" left, a request for two bytes yields an empty window and leaves the source
    // alone. TakeExactly turns the same shortage into an exception, yet a length of zero is no
    // shortage.
    EXPECT_EQ(APDFDataProxy::Take(window, 2).GetLength(), 0u);
    EXPECT_EQ(Rest(window), "f");
    EXPECT_THROW(APDFDataProxy::TakeExactly(window, 2), AQVNotFoundException);
    EXPECT_NO_THROW(APDFDataProxy::TakeExactly(window, 0));

    APDFDataProxy whole(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Both windows lie over the same buffer, whole covering offsets 0 to 6 and taken 2 to 5, so
    // containment holds in one direction only.
    EXPECT_TRUE(whole.Contains(taken));
    EXPECT_FALSE(taken.Contains(whole));
    EXPECT_TRUE(whole < taken);
    // A null pointer means an empty window, whatever the stored length.
    APDFDataProxy null(nullptr, 10);
    EXPECT_EQ(null.GetLength(), 0u);
}

TEST(PDFDataProxyTest, WindowOverCFData) {
    const UInt8 bytes[] = {'x', 'y', 'z'};
    CFDataRef data = CFDataCreate(nullptr, bytes, 3);
    APDFDataProxy window(data);
    EXPECT_EQ(window.GetLength(), 3u);
    // Equal pointers show that the window looks at the CFData's own bytes instead of a copy.
    EXPECT_EQ(window.GetBytes(), CFDataGetBytePtr(data));
    CFRelease(data);
    EXPECT_EQ(APDFDataProxy(static_cast<CFDataRef>(nullptr)).GetLength(), 0u);
}

TEST(PDFScannerTest, Primitives) {
    auto scanner = ScannerOver("objx");
    // A keyword matches as a plain prefix, with no delimiter needed after it; a caller that cares
    // about the "x" must check for it.
    EXPECT_EQ(scanner.SkipKeyword("obj"), 3u);
    EXPECT_EQ(Rest(scanner), "x");
    EXPECT_EQ(scanner.SkipKeyword("xy"), 0u); // longer than the window

    scanner = ScannerOver("\r\n  z");
    // The argument caps the bytes skipped, so a limit of 1 splits the CR LF pair. The unlimited
    // call then takes the line feed and two spaces, which makes 3.
    EXPECT_EQ(scanner.SkipWhitespace(1), 1u);
    EXPECT_EQ(Rest(scanner), "\n  z");
    EXPECT_EQ(scanner.SkipWhitespace(), 3u);

    // The explicit length keeps the bytes after the NUL; the overload for C strings would measure
    // with strlen and see one space only.
    const std::string withNul(" \0 1", 4);
    scanner = ScannerOver(withNul);
    EXPECT_EQ(scanner.SkipWhitespace(), 1u); // NUL is no white space

    scanner = ScannerOver("abc\r\ndef");
    // The scan stops in front of the line end and does not consume it. The second call therefore
    // returns 0, and a loop over lines must step over the CR LF itself.
    EXPECT_EQ(scanner.SkipToLineEnd(), 3u);
    EXPECT_EQ(scanner.SkipToLineEnd(), 0u);
    EXPECT_EQ(Rest(scanner), "\r\ndef");

    scanner = ScannerOver("Tj12+.");
    EXPECT_EQ(scanner.SkipLetters(), 2u);
    EXPECT_EQ(scanner.SkipDigits(), 2u);
    EXPECT_EQ(scanner.SkipSign(), 1u);
    EXPECT_EQ(scanner.SkipPoint(), 1u);
    EXPECT_EQ(scanner.SkipChar('x'), 0u);
}

TEST(PDFScannerTest, HighBytesBelongToNoClass) {
    // The counter is an int because a uint8_t wraps from 255 to 0 and would never reach 256, so
    // the loop would not end.
    for (int byte = 128; byte < 256; ++byte) {
        const auto b = static_cast<uint8_t>(byte);
        EXPECT_FALSE(APDFScanner::IsWhitespace(b) || APDFScanner::IsDigit(b) || APDFScanner::IsLetter(b) ||
                     APDFScanner::IsNameChar(b))
            << byte;
    }
}

// An opening token counts only if enough bytes remain for a closing one: "<<>" gives 0, "<<>>"
// gives 2. Body lengths leave out the closing parenthesis, and escaped or nested ones do not end
// the body, so "a(b)c)" gives 5. A body that is never closed gives 0.
TEST(PDFDataScannerTest, TokenTestsNeedTheirMinimumBytes) {
    struct Case {
        const char* text;
        uint64_t (APDFDataScanner::*test)();
        uint64_t expected;
    } cases[] = {
        {"<<>", &APDFDataScanner::SkipDictionaryBegin, 0}, {"<<>>", &APDFDataScanner::SkipDictionaryBegin, 2},
        {"[", &APDFDataScanner::SkipArrayBegin, 0},        {"[]", &APDFDataScanner::SkipArrayBegin, 1},
        {"(", &APDFDataScanner::SkipStringBegin, 0},       {"()", &APDFDataScanner::SkipStringBegin, 1},
        {"<", &APDFDataScanner::SkipHexStringBegin, 0},    {"<<", &APDFDataScanner::SkipHexStringBegin, 0},
        {"<4", &APDFDataScanner::SkipHexStringBegin, 1},   {"A#20B", &APDFDataScanner::SkipNameChars, 5},
        {"a\\)b)", &APDFDataScanner::SkipStringBody, 4},   {"a(b)c)", &APDFDataScanner::SkipStringBody, 5},
        {"a\\\\)", &APDFDataScanner::SkipStringBody, 3},   {"abc", &APDFDataScanner::SkipStringBody, 0},
        {"41 42", &APDFDataScanner::SkipHexStringBody, 5},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        EXPECT_EQ((scanner.*c.test)(), c.expected) << c.text;
    }
}

// A point makes the number real even without digits on one side, but a sign or point alone is no
// number. Exponents are not read: "1e5" ends after the 1.
TEST(PDFDataScannerTest, NumberTokens) {
    struct Case {
        const char* text;
        uint64_t length;
        bool isReal;
    } cases[] = {
        {"+.5", 3, true},  {"5.", 2, true},   {"-", 0, false},      {".", 0, false},
        {"1e5", 1, false}, {"--1", 0, false}, {"-12.25x", 6, true}, {"007", 3, false},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        bool isReal = false;
        EXPECT_EQ(scanner.SkipNumber(isReal), c.length) << c.text;
        // The flag is compared only after a successful read; for a length of 0 the test leaves its
        // value open.
        if (c.length) {
            EXPECT_EQ(isReal, c.isReal) << c.text;
        }
        // Consumed and remaining bytes must add up to the text, so a refused token such as "--1"
        // has to leave all three bytes in place.
        EXPECT_EQ(scanner.GetLength(), std::string(c.text).size() - c.length) << c.text;
    }
}

namespace {

// What ScanValue reads from the text: its kind and what is left.
struct ScanResult {
    std::string kind;
    std::string rest;
};

std::string KindOf(const APDFAutoType<APDFData>& value) {
    if (!value)
        return "none";
    if (value->AsReference())
        return "reference";
    if (value->AsDictionary())
        return "dictionary";
    if (value->AsArray())
        return "array";
    if (value->AsName())
        return "name";
    if (value->AsNumber())
        return "number";
    if (value->AsBoolean())
        return "boolean";
    // Hex strings are told apart before the plain string test, by identity: the accessor has to
    // answer with this very object, not merely with something non-empty.
    if (value->AsBinaryStringData().Get() == value.Get())
        return "hex";
    if (value->AsStringData())
        return "string";
    return "other";
}

ScanResult ScanWith(bool contentScanner, const std::string& text) {
    auto scanner = ScannerOver(text);
    // The qualified call switches off virtual dispatch and runs the base reader on the same
    // object, so both readers can be compared on equal input.
    APDFAutoType<APDFData> value =
        contentScanner ? scanner.ScanValue() : scanner.APDFDataScanner::ScanValue();
    return {KindOf(value), Rest(scanner)};
}

} // namespace

// A reference needs lookahead that is undone on failure: "12 0 R" is consumed whole, while "12 0
// obj" falls back to the number 12 and leaves " 0 obj". A comment runs to the line end, so in "[1
// %c]" it swallows the bracket and the array never closes. The base reader refuses a dictionary at
// the top level but accepts one inside an array. A top-level null gives no value and stays unread,
// just like a failure.
TEST(PDFContentScannerTest, ValueDispatch) {
    struct Case {
        bool content;
        const char* text;
        const char* kind;
        const char* rest;
    } cases[] = {
        {true, "12 0 R", "reference", ""},
        {true, "12 0 obj", "number", " 0 obj"},
        {true, "12 0R", "number", " 0R"},
        {true, "12 0 Rx", "reference", "x"},
        {true, "<< /A 1 >>", "dictionary", ""},
        {true, "<41>", "hex", ""},
        {true, "<<", "none", "<<"},
        {true, "/A#20B", "name", ""},
        {true, "#20B", "none", "#20B"},
        {true, "/", "none", "/"},
        {true, "(abc", "none", "(abc"},
        {true, "[1 null]", "array", ""},
        {true, "[1 %c\n2]", "array", ""},
        {true, "[1 %c]", "none", "[1 %c]"},
        {true, "[]", "array", ""},
        {true, "true", "boolean", ""},
        {true, "null", "none", "null"},
        {false, "12 0 R", "number", " 0 R"},
        {false, "<< /A 1 >>", "none", "<< /A 1 >>"},
        {false, "[<< /A 1 >> 3 0 R]", "array", ""},
    };
    for (const auto& c : cases) {
        ScanResult result = ScanWith(c.content, c.text);
        EXPECT_EQ(result.kind, c.kind) << c.text;
        EXPECT_EQ(result.rest, c.rest) << c.text;
    }
}

TEST(PDFContentScannerTest, NulBetweenTokensStopsTheValue) {
    const std::string withNul(" \0 1", 4);
    auto scanner = ScannerOver(withNul);
    // The space is skippable but the NUL behind it starts no value. The failed scan gives the
    // space back too, hence the full length of 4 below.
    EXPECT_TRUE(scanner.ScanValue().IsEmpty());
    EXPECT_EQ(scanner.GetLength(), 4u);
    EXPECT_THROW(scanner.RequireValue(), AQVNotFoundException);
}

TEST(PDFContentScannerTest, RequireValueUsesTheDerivedReader) {
    auto scanner = ScannerOver("<< /A 1 >>");
    // Calling through the base type shows that RequireValue reaches the overriding ScanValue; the
    // base reader alone finds no value in this text.
    APDFDataScanner& base = scanner;
    EXPECT_TRUE(base.RequireValue()->AsDictionary());
}

// The token is cut from the end of the source together with the white space behind it, while white
// space in front stays: "ab cd \n" leaves "ab ". A blank source is left untouched.
TEST(PDFContentScannerTest, TakeLastToken) {
    struct Case {
        const char* text;
        const char* token;
        const char* rest;
    } cases[] = {
        {"ab cd \n", "cd", "ab "},
        {"abc", "abc", ""},
        {" \n\t", "", " \n\t"},
        {"", "", ""},
        {"startxref\r\n1234\r\n%%EOF\r\n", "%%EOF", "startxref\r\n1234\r\n"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        APDFDataProxy source(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        APDFContentScanner token = APDFContentScanner::TakeLastToken(source);
        EXPECT_EQ(Rest(token), c.token) << c.text;
        EXPECT_EQ(Rest(source), c.rest) << c.text;
    }
    std::string blank = "  ";
    APDFDataProxy source(reinterpret_cast<const uint8_t*>(blank.data()), blank.size());
    EXPECT_THROW(APDFContentScanner::RequireLastToken(source), AQVNotFoundException);
}

// Each text fails after some parts were already read: a missing bracket, a key without a value, a
// bad hex digit, a key that is no name. The scanner must return to the start, not to the last good
// element.
TEST(PDFContentScannerTest, FailedContainersLeaveTheScannerWhereItWas) {
    for (const char* text :
         {"[1 2", "<< /A >>", "<< /A 1 /B nul >>", "[ (a) <4G> ]", "<< 1 2 >>", "[1 0 R"}) {
        auto scanner = ScannerOver(text);
        EXPECT_TRUE(scanner.ScanValue().IsEmpty()) << text;
        EXPECT_EQ(Rest(scanner), text);
    }
}

// Following 100000 open brackets recursively could exhaust the stack, so the reader has to give up
// at some depth. The 100 levels below must still pass, which sets a floor for that limit.
TEST(PDFContentScannerTest, DeepNestingIsRefusedNotFollowed) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    auto scanner = ScannerOver(deep);
    EXPECT_TRUE(scanner.ScanValue().IsEmpty());
    // A named string is required here, since the scanner keeps pointing into it and the overload
    // for temporaries is deleted.
    std::string fine(100, '[');
    fine += std::string(100, ']');
    scanner = ScannerOver(fine);
    EXPECT_TRUE(scanner.ScanValue());
}

TEST(PDFContentProxyTest, RangeAndIdentity) {
    struct Proxy : APDFContentProxy {
        void Write(APDFContentComposer&) override {}
    };
    auto proxy = APDFAutoType<Proxy>::Create();
    EXPECT_FALSE(proxy->HasData());
    const std::string text = "1 0 obj";
    proxy->SetDataProxy(APDFDataProxy(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(proxy->HasData());
    EXPECT_EQ(proxy->GetDataProxy().GetLength(), text.size());
    EXPECT_EQ(proxy->GetContentProxy().Get(), proxy.Get());
    // A value under the proxy finds it through its owner.
    auto dictionary = APDFAutoType<APDFDictionaryData>::Create();
    // The proxy is declared before the dictionary and so is destroyed after it, which keeps the
    // owner alive as long as the link.
    dictionary->SetOwner(proxy.Get());
    EXPECT_EQ(dictionary->GetContentProxy().Get(), proxy.Get());
}
