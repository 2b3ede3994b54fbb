// Numbers, booleans, names, literal and hexadecimal strings, comments: reading and exact writing.

#include "APDFBinaryStringData.h"
#include "APDFBooleanData.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "APDFStringData.h"
#include "values_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace values_test;

namespace {

// Built from a pair of iterators, so zero bytes are kept and the result can be compared with a
// std::string.
std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(PDFNumberTest, ReadAndWrite) {
    // integer is the value cut toward zero and limited to the 32-bit range, so -2.7 gives -2 and
    // 4294967296 gives INT32_MAX. Normally the point makes a number real. Exponents are not part
    // of the syntax, so "1e5" is the number 1 with "e5" left over.
    struct Case {
        const char* text;
        const char* written;
        bool isReal;
        int32_t integer;
        const char* rest;
    } cases[] = {
        {"3", "3", false, 3, ""},
        {"3.0", "3.000000", true, 3, ""},
        {"-.5", "-0.500000", true, 0, ""},
        {"+7", "7", false, 7, ""},
        {"5.", "5.000000", true, 5, ""},
        {"-0.0", "-0.000000", true, 0, ""},
        {" \r\n -2.7 x", "-2.700000", true, -2, " x"},
        {"0.5", "0.500000", true, 0, ""},
        {"1e5", "1", false, 1, "e5"},
        {"-2147483648", "-2147483648", false, INT32_MIN, ""},
        // Outside the 32-bit range the value is kept as a real rather than cut.
        {"4294967296", "4294967296.000000", true, INT32_MAX, ""},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        auto number = APDFNumberData::Parse(scanner);
        ASSERT_TRUE(number) << c.text;
        // Reals are written with six decimals, so "3" and "3.0" keep distinct written forms, and a
        // negative zero keeps its sign.
        EXPECT_EQ(Written(number), c.written) << c.text;
        EXPECT_EQ(number->GetNumberValue().IsReal(), c.isReal) << c.text;
        EXPECT_EQ(number->GetNumberValue().GetInt(), c.integer) << c.text;
        EXPECT_EQ(Rest(scanner), c.rest) << c.text;
    }
    // At least one digit and at most one sign are needed. On failure even skipped white space is
    // given back, as the text of two spaces shows.
    for (const char* text : {"-", ".", "+-1", "x1", "", "  "}) {
        auto scanner = ScannerOver(text);
        EXPECT_TRUE(APDFNumberData::Parse(scanner).IsEmpty()) << text;
        EXPECT_EQ(Rest(scanner), text);
    }
}

TEST(PDFNumberTest, RealsAreTheCLibrarysConversionBitForBit) {
    // Short tokens, long ones (more digits than a double holds), signs, zeros and bare points.
    std::vector<std::string> tokens = {"0.1",
                                       "-0.0",
                                       ".3",
                                       "7.",
                                       "-.000000000000001",
                                       "123456789012.345",
                                       "999999999999999.",
                                       "9999999999999999.9",
                                       "0.30000000000000004",
                                       "4294967296",
                                       "-99999999999999999999",
                                       "1.7976931348623157",
                                       "0000.50"};
    // The fixed seed gives the same tokens on every run, so a failure can be repeated.
    std::mt19937 random(37);
    for (int i = 0; i < 20000; ++i) {
        std::string token = random() % 3 == 0 ? "-" : "";
        // Up to 8 digits before the point and up to 11 after it; either side may be empty.
        const int before = int(random() % 9), after = int(random() % 12);
        for (int d = 0; d < before; ++d)
            token += char('0' + random() % 10);
        token += '.';
        for (int d = 0; d < after; ++d)
            token += char('0' + random() % 10);
        // With no digits at all the token would be "." or "-.", which the parser refuses, and the
        // ASSERT_TRUE below would fail.
        if (before + after > 0)
            tokens.push_back(token);
    }
    for (const std::string& token : tokens) {
        auto scanner = ScannerOver(token);
        auto number = APDFNumberData::Parse(scanner);
        ASSERT_TRUE(number) << token;
        // strtod takes its decimal point from the current C locale, so the comparison needs a
        // locale that uses a point.
        const double expected = std::strtod(token.c_str(), nullptr);
        const double read = number->GetNumberValue().GetReal();
        // Comparing the bytes also tells -0.0 from 0.0, which == would call equal.
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << token << " " << read << " " << expected;
    }
}

TEST(PDFNumberTest, HugeRealIsWrittenInFullWithoutExponent) {
    const std::string written = APDFNumberData::Format(APDFNumberValue(1e100));
    // 1e100 has 101 digits before the point, followed by the seven characters ".000000", so the
    // writer needs room for far more than an ordinary number.
    EXPECT_GT(written.size(), 100u);
    EXPECT_EQ(written.find('e'), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 7), ".000000");
}

TEST(PDFNumberTest, ValueFieldsAndEquality) {
    // A negative value gives 0 instead of wrapping round to a large unsigned number.
    EXPECT_EQ(APDFNumberValue(-5).GetUnsigned(), 0u);
    // Cut toward zero; rounding down would give -3.
    EXPECT_EQ(APDFNumberValue(-2.7).GetInt(), -2);
    EXPECT_FLOAT_EQ(APDFNumberValue(0.1).GetFloat(), 0.1f);
    EXPECT_EQ(APDFNumberValue(12).GetReal(), 12.0);
    EXPECT_EQ(APDFNumberValue(), APDFNumberValue(0));

    // An integer and a real are equal when their values are, whatever their written forms.
    EXPECT_EQ(APDFNumberValue(3), APDFNumberValue(3.0));
    EXPECT_NE(APDFNumberValue(1.0), APDFNumberValue(1.0000001));
    // In doubles 0.1 + 0.2 misses 0.3 by about 5.6e-17, which the comparison forgives; the 1e-7 of
    // the line above it does not.
    EXPECT_EQ(APDFNumberValue(0.1 + 0.2), APDFNumberValue(0.3));
    EXPECT_NE(APDFNumberValue(3), APDFNumberValue(4));
    // The tolerance is absolute: large reals one step apart differ.
    EXPECT_NE(APDFNumberValue(1e10), APDFNumberValue(std::nextafter(1e10, 2e10)));
    // Out-of-range doubles get a defined integer field.
    EXPECT_EQ(APDFNumberValue(1e300).GetInt(), INT32_MAX);
    // C++ leaves the cast of such a double to a 32-bit integer undefined, so the field has to be
    // limited to the nearest bound instead.
    EXPECT_EQ(APDFNumberValue(-1e300).GetInt(), INT32_MIN);
}

TEST(PDFBooleanTest, ReadAndWrite) {
    // The word is matched byte for byte with its case and without looking at what follows:
    // "falsey" gives false and leaves the y, while "True" is refused.
    struct Case {
        const char* text;
        bool ok;
        const char* written;
        const char* rest;
    } cases[] = {
        {"true", true, "true", ""},  {" false", true, "false", ""}, {"trueX", true, "true", "X"},
        {"fals", false, "", "fals"}, {"tru", false, "", "tru"},     {"falsey", true, "false", "y"},
        {"True", false, "", "True"},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        auto boolean = APDFBooleanData::Parse(scanner);
        EXPECT_EQ(static_cast<bool>(boolean), c.ok) << c.text;
        if (boolean) {
            EXPECT_EQ(Written(boolean), c.written) << c.text;
        }
        EXPECT_EQ(Rest(scanner), c.rest) << c.text;
    }
}

TEST(PDFNameTest, ReadAndWrite) {
    // "#xx" escapes (PDF 1.2) decode; a "#" without two hexadecimal digits stands for itself; the
    // name is written with every byte that is no regular character escaped again.
    struct Case {
        const char* text;
        // In "/A#2F#28#29B" the escapes stand for a slash and parentheses. Written plainly these
        // would end the name, so they must come out as escapes again.
        const char* name; // null: no value
        const char* rest;
        const char* written;
    } cases[] = {
        {"/Name#20x", "Name x", "", "/Name#20x"},
        {"/", nullptr, "/", nullptr},
        {"/A/B", "A", "/B", "/A"},
        {"  /Type /Page", "Type", " /Page", "/Type"},
        {"/a.b-c_d*", "a.b-c_d*", "", "/a.b-c_d*"},
        {"Name", nullptr, "Name", nullptr},
        {"/(x)", nullptr, "/(x)", nullptr},
        {"/Gr#61y", "Gray", "", "/Gray"},
        {"/A#2F#28#29B", "A/()B", "", "/A#2F#28#29B"},
        {"/Sharp#", "Sharp#", "", "/Sharp#23"},
        {"/No#zzHex", "No#zzHex", "", "/No#23zzHex"},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        auto name = APDFNameData::Parse(scanner);
        EXPECT_EQ(static_cast<bool>(name), c.name != nullptr) << c.text;
        // name and written are null pointers in the refused rows, so they may be compared only
        // when there is a value.
        if (name) {
            EXPECT_EQ(name->GetString(), c.name);
            EXPECT_EQ(Written(name), c.written);
        }
        EXPECT_EQ(Rest(scanner), c.rest) << c.text;
    }
    // A zero byte and bytes above 126 are escaped too.
    auto name = APDFAutoType<APDFNameData>::Create();
    // The length is given because of the zero byte in the middle: A, space, B, 0, C and 0xE9 make
    // 6 bytes.
    const std::string text("A B\0C\xE9", 6);
    // The qualified call runs APDFString's own SetValue, which stores the bytes as they are, so
    // the escapes seen below come from the writer alone.
    name->APDFString::SetValue(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(Written(name), "/A#20B#00C#E9");
}

TEST(PDFStringTest, ReadTable) {
    // An octal escape takes up to three digits: "\0101" is \010, a backspace, and then a 1, while
    // "\60x" stops at the x and gives "0". A backslash before a line end removes both, and two
    // line-end bytes in a row go together, whatever their order. Before any other byte, as in
    // "\q", just the backslash is dropped.
    struct Case {
        std::string text;
        std::string decoded;
        std::string rest;
    } cases[] = {
        {"(a(b)c)", "a(b)c", ""},
        {"(\\101\\60x)", "A0x", ""},
        {"(\\0101)", std::string("\b1"), ""},
        {std::string("(a\\000b)"), std::string("a\0b", 3), ""},
        {"(\\777)x", "", "x"}, // undecodable: the empty text, token consumed
        {"(a\\)b)", "a)b", ""},
        {"()", "", ""},
        {"(\\n\\r\\t\\b\\f\\\\\\(\\))", "\n\r\t\b\f\\()", ""},
        {"(a\\\r\nb)", "ab", ""},
        {"(a\\\n\rb)", "ab", ""},
        {"(a\\\n\nb)", "ab", ""},
        {"(a\\\r\rb)", "ab", ""},
        {"(a\\\n b)", "a b", ""},
        {"(\\q\\8)", "q8", ""},
        {"(raw\r\nline)", "raw\r\nline", ""},
        {"(a\\\\)b)", "a\\", "b)"},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        auto text = APDFStringData::Parse(scanner);
        ASSERT_TRUE(text) << c.text;
        EXPECT_EQ(text->GetString(), c.decoded) << c.text;
        // Balanced parentheses do not end the string, but in "(a\\)b)" the two backslashes are one
        // escaped backslash, so the next parenthesis closes it and "b)" is left.
        EXPECT_EQ(Rest(scanner), c.rest) << c.text;
    }
    // In "(a\)" the closing parenthesis is escaped and belongs to the text, so the string has no
    // end.
    for (const char* text : {"(abc", "(", "(a\\)", "x()"}) {
        auto scanner = ScannerOver(text);
        EXPECT_TRUE(APDFStringData::Parse(scanner).IsEmpty()) << text;
        EXPECT_EQ(Rest(scanner), text);
    }
}

TEST(PDFStringTest, WriteTable) {
    // Both parentheses are escaped even when balanced. Control bytes without a short form and
    // bytes from 0x7f up are written with three octal digits, so that a digit following in the
    // text cannot join the escape. Space to "~" stay plain.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"a(b)c", "(a\\(b\\)c)"},
        {"\\", "(\\\\)"},
        {std::string("\x07\xc8", 2), "(\\007\\310)"},
        {std::string("a\0b", 3), "(a\\000b)"},
        {"\b\t\n\f\r", "(\\b\\t\\n\\f\\r)"},
        {"\x0b\x7f\xff", "(\\013\\177\\377)"},
        {"", "()"},
        {" ~", "( ~)"},
    };
    for (const auto& c : cases) {
        auto text = APDFAutoType<APDFStringData>::Create();
        // SetContent takes the decoded text, not the escaped form that SetValue expects.
        text->SetContent(c.text);
        EXPECT_EQ(Written(text), c.written);
    }
}

TEST(PDFStringTest, EveryByteSurvivesWriteAndRead) {
    std::string all;
    // The counter is an int because an 8-bit one would wrap to 0 before reaching 256, and the loop
    // would not end.
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    // Encode supplies the enclosing parentheses as well, so its result can go straight back to
    // Parse.
    const std::string written = APDFStringData::Encode(all);
    auto scanner = ScannerOver(written);
    auto text = APDFStringData::Parse(scanner);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetString(), all);
}

TEST(PDFStringTest, SetValueReportsOnlyRealChanges) {
    auto document = APDFAutoType<FakeDocument>::Create();
    auto text = APDFAutoType<APDFStringData>::Create();
    // Change reports travel up the owner links, so the string has to be in the document before the
    // first SetValue.
    document->AddObject(1, text);
    const std::string same = "";
    const std::string body = "a\\101";
    const std::string bad = "\\400";
    // Empty over empty succeeds, since the input is valid, but changes nothing and so reports
    // nothing.
    EXPECT_TRUE(text->SetValue(reinterpret_cast<const uint8_t*>(same.data()), same.size()));
    EXPECT_EQ(document->changedChildren.size(), 0u);
    // The escape \101 is 65, the letter A.
    EXPECT_TRUE(text->SetValue(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    EXPECT_EQ(text->GetString(), "aA");
    EXPECT_EQ(document->changedChildren.size(), 1u);
    // \400 is 256 and does not fit a byte. SetValue refuses it and keeps the old text, whereas
    // Parse accepts such a token and yields the empty text.
    EXPECT_FALSE(text->SetValue(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()));
    EXPECT_EQ(text->GetString(), "aA");
    EXPECT_EQ(document->changedChildren.size(), 1u);
}

TEST(PDFHexStringTest, ReadAndWrite) {
    // A missing last digit counts as 0, so "<4>" is the byte 0x40. The writer uses the same rule
    // and leaves out a final 0: 12 30 becomes "<123>" and a single zero byte "<0>", which read
    // back as the same bytes. Letters are written as capitals.
    struct Case {
        const char* text;
        std::string bytes;
        const char* written;
    } cases[] = {
        {"<41 42>", "AB", "<4142>"},
        {"<4>", std::string("\x40", 1), "<4>"},
        {"<1230>", std::string("\x12\x30", 2), "<123>"},
        {"<00>", std::string("\0", 1), "<0>"},
        {"<aBcD>", "\xab\xcd", "<ABCD>"},
        {"<\n>", "", "<>"},
        {"<0a>", "\n", "<0A>"},
    };
    for (const auto& c : cases) {
        auto scanner = ScannerOver(c.text);
        auto hex = APDFBinaryStringData::Parse(scanner);
        ASSERT_TRUE(hex) << c.text;
        EXPECT_EQ(Bytes(hex->GetBytes()), c.bytes) << c.text;
        EXPECT_EQ(Written(hex), c.written) << c.text;
        EXPECT_EQ(scanner.GetLength(), 0u) << c.text;
    }
    // "<>" is refused although "<\n>" above gives an empty string, and a second "<" does not begin
    // a hexadecimal string.
    for (const char* text : {"<4G>", "<>", "<41", "<<41>>", "<"}) {
        auto scanner = ScannerOver(text);
        EXPECT_TRUE(APDFBinaryStringData::Parse(scanner).IsEmpty()) << text;
        EXPECT_EQ(Rest(scanner), text);
    }
}

TEST(PDFHexStringTest, Conversions) {
    auto hex = APDFAutoType<APDFBinaryStringData>::Create();
    hex->SetContent({'H', 'i'});
    auto text = hex->AsStringData();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetString(), "Hi");
    EXPECT_EQ(text->GetOwner(), nullptr);
    EXPECT_NE(hex->AsStringData().Get(), text.Get()); // a fresh copy every time
    text->SetContent("changed");
    // The literal string is independent of its source, so changing it leaves the hexadecimal bytes
    // alone.
    EXPECT_EQ(Bytes(hex->GetBytes()), "Hi");

    // One zero byte makes the literal form empty as a whole; it is not cut to "A". Code that needs
    // such bytes has to use GetBytes.
    hex->SetContent({0x41, 0x00});
    ASSERT_TRUE(hex->AsStringData());
    EXPECT_EQ(hex->AsStringData()->GetString(), "");

    auto empty = APDFAutoType<APDFStringData>::Create();
    // An empty text converts to no object at all, while the conversion above gave an object with
    // empty text.
    EXPECT_TRUE(empty->AsBinaryStringData().IsEmpty());
    empty->SetContent("ok");
    ASSERT_TRUE(empty->AsBinaryStringData());
    EXPECT_EQ(Bytes(empty->AsBinaryStringData()->GetBytes()), "ok");
}

TEST(PDFCommentTest, ReadAndWrite) {
    auto scanner = ScannerOver("%comment\nnext");
    auto comment = APDFCommentData::Parse(scanner);
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->GetString(), "comment");
    // The line end is not part of the comment and stays for the next read.
    EXPECT_EQ(Rest(scanner), "\nnext");
    EXPECT_EQ(Written(comment), "%%comment");

    // Parse needs at least one character of text before the line end. Inside a container, by
    // contrast, a bare "%" before a line end is skipped, as the container tests show.
    for (const char* text : {"%\n", "%", "x%y", "%\r"}) {
        auto other = ScannerOver(text);
        EXPECT_TRUE(APDFCommentData::Parse(other).IsEmpty()) << text;
        EXPECT_EQ(Rest(other), text);
    }
    auto end = ScannerOver("  %%EOF");
    auto eof = APDFCommentData::Parse(end);
    ASSERT_TRUE(eof);
    // One percent sign opens the comment; the second already belongs to its text.
    EXPECT_EQ(eof->GetString(), "%EOF");
}
