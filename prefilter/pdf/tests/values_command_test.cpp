// Content-stream commands and the operator token.

#include "APDFArrayData.h"
#include "APDFCommandData.h"
#include "APDFCommandScanner.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "AQVException.h"
#include "values_support.h"

#include <gtest/gtest.h>

using namespace values_test;

namespace {

// Operands up to the next operator, as the content-stream scanner collects them.
APDFAutoType<APDFCommandData> NextCommand(APDFContentScanner& scanner) {
    // The operands are gathered here first, because the command they belong to does not exist
    // until its operator has been read.
    APDFCommandData::OperandList operands;
    for (;;) {
        // The qualified call runs the base scanner's own ScanValue. An empty result ends the
        // collecting, and an operator is tried next.
        if (auto value = scanner.APDFDataScanner::ScanValue()) {
            operands.push_back(value);
            continue;
        }
        auto command = APDFCommandData::Parse(scanner);
        // At the end of the text there is no operator: the result is then empty, and operands
        // collected so far go with the local list.
        if (command)
            command->AddOperand(operands);
        return command;
    }
}

} // namespace

TEST(PDFCommandScannerTest, SkipOperator) {
    // length is the number of bytes the operator takes, 0 for none. One star may follow letters,
    // so "W**" gives 2, but it cannot begin an operator. A digit ends the token, so "d0" gives 1,
    // and a quote is complete by itself, so "''" gives 1.
    struct Case {
        const char* text;
        uint64_t length;
    } cases[] = {
        {"T*", 2}, {"'", 1},  {"\"", 1},  {"''", 1}, {"rg", 2},    {"d0", 1}, {"12x", 0},
        {"", 0},   {" q", 0}, {"W**", 2}, {"*", 0},  {"BDC/x", 3}, {"'a", 1},
    };
    for (const auto& c : cases) {
        APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text));
        EXPECT_EQ(scanner.SkipOperator(), c.length) << c.text;
        // Relies on the call above having moved the scanner: for "BDC/x", 5 - 3 leaves 2 bytes.
        EXPECT_EQ(scanner.GetLength(), std::strlen(c.text) - c.length) << c.text;
    }
}

TEST(PDFCommandTest, ParseTakesOnlyTheOperatorToken) {
    auto scanner = ScannerOver("  d0");
    // Unlike SkipOperator, Parse passes over leading white space.
    auto command = APDFCommandData::Parse(scanner);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->GetString(), "d");
    EXPECT_EQ(Rest(scanner), "0");
    EXPECT_EQ(command->GetOperandCount(), 0u);
    EXPECT_EQ(command->AsCommand().Get(), command.Get());
    EXPECT_TRUE(command->AsName().IsEmpty());

    auto digits = ScannerOver("12x");
    EXPECT_TRUE(APDFCommandData::Parse(digits).IsEmpty());
    EXPECT_EQ(Rest(digits), "12x");
}

TEST(PDFCommandTest, NumberOperands) {
    // "0 0 RG" begins like a reference, and APDFReferenceData::Parse does take "12 0 Rx" and leave
    // the x. Three operands and the operator "RG" show that the operand scan does not fall for it.
    auto scanner = ScannerOver("1 0 0 RG");
    auto command = NextCommand(scanner);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->GetString(), "RG");
    ASSERT_EQ(command->GetOperandCount(), 3u);
    EXPECT_EQ(command->GetNumberOperand(0).GetInt(), 1);
    EXPECT_EQ(command->GetNumberOperand(2).GetInt(), 0);
    EXPECT_FALSE(command->GetNumberOperand(2).IsReal());
    // Past the end the typed getter throws, while GetOperand returns an empty holder.
    EXPECT_THROW(command->GetNumberOperand(3), AQVNotFoundException);
    EXPECT_TRUE(command->GetOperand(3).IsEmpty());
}

TEST(PDFCommandTest, NameStringAndArrayOperands) {
    auto font = ScannerOver("/F1 12 Tf");
    auto tf = NextCommand(font);
    ASSERT_TRUE(tf);
    EXPECT_EQ(tf->GetNameOperand(0), "F1");
    // Operand 1 is the number 12 and operand 0 a name: a wrong type throws the same exception as a
    // missing index.
    EXPECT_THROW(tf->GetNameOperand(1), AQVNotFoundException);
    EXPECT_THROW(tf->GetStringOperand(0), AQVNotFoundException);

    // String operands are their bytes: a hexadecimal string with zero bytes keeps them (two-byte
    // character codes), although its literal-string form would be empty.
    auto hello = ScannerOver("<48656C6C6F> Tj (lit) Tj <00> Tj <0041 0042> Tj () Tj");
    // These calls share one scanner and each reads the next command, so their order must follow
    // the text.
    EXPECT_EQ(NextCommand(hello)->GetStringOperand(0), "Hello");
    EXPECT_EQ(NextCommand(hello)->GetStringOperand(0), "lit");
    EXPECT_EQ(NextCommand(hello)->GetStringOperand(0), std::string(1, '\0'));
    // The explicit length is needed because a plain char pointer would end the expected text at
    // its first zero byte.
    EXPECT_EQ(NextCommand(hello)->GetStringOperand(0), std::string("\0A\0B", 4));
    EXPECT_EQ(NextCommand(hello)->GetStringOperand(0), "");

    auto shown = ScannerOver("[(Hello) -250 (World)] TJ");
    auto tj = NextCommand(shown);
    ASSERT_TRUE(tj);
    EXPECT_EQ(APDFData::RequireArray(tj->GetOperand(0))->GetCount(), 3u);
    // The operands are held, not owned: their owner links stay as they were.
    EXPECT_EQ(tj->GetOperand(0)->GetOwner(), nullptr);
}

TEST(PDFCommandTest, EmptyOperandThrows) {
    auto command = APDFAutoType<APDFCommandData>::Create();
    // An empty holder in the list still counts as an operand, but the typed getters treat it as
    // missing.
    command->AddOperand(APDFCommandData::OperandList{APDFAutoType<APDFData>()});
    EXPECT_EQ(command->GetOperandCount(), 1u);
    EXPECT_THROW(command->GetNumberOperand(0), AQVNotFoundException);
    EXPECT_THROW(command->GetStringOperand(0), AQVNotFoundException);
}

TEST(PDFCommandTest, AddOperandReplacesTheList) {
    auto scanner = ScannerOver("0 0 1 rg");
    auto command = NextCommand(scanner);
    ASSERT_TRUE(command);
    EXPECT_EQ(Written(command), "rg");
    EXPECT_EQ(command->ReleaseResolved(true), 0u);

    auto number = APDFAutoType<APDFNumberData>::Create();
    // Passing a list replaces what was there: the three colour operands give way to this one.
    command->AddOperand(APDFCommandData::OperandList{number});
    ASSERT_EQ(command->GetOperandCount(), 1u);
    EXPECT_EQ(command->GetOperand(0).Get(), number.Get());
    command->SetOperands({});
    EXPECT_EQ(command->GetOperandCount(), 0u);
    // Passing a single value appends instead, and the same object may be added twice.
    command->AddOperand(APDFAutoType<APDFData>(number));
    command->AddOperand(APDFAutoType<APDFData>(number));
    EXPECT_EQ(command->GetOperandCount(), 2u);
}

TEST(PDFCommandTest, QuoteOperators) {
    auto scanner = ScannerOver("(a) ' (b) \" ''");
    auto quote = NextCommand(scanner);
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->GetString(), "'");
    EXPECT_EQ(quote->GetStringOperand(0), "a");
    auto doubleQuote = NextCommand(scanner);
    EXPECT_EQ(doubleQuote->GetString(), "\"");
    // "''" without white space between still gives two commands, one for this call and one for the
    // next.
    EXPECT_EQ(NextCommand(scanner)->GetString(), "'");
    EXPECT_EQ(NextCommand(scanner)->GetString(), "'");
    EXPECT_TRUE(NextCommand(scanner).IsEmpty());
}
