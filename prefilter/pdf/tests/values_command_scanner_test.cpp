// The content-stream scanner: commands with their operands, and where it stops.

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFBooleanData.h"
#include "APDFCommandScanner.h"
#include "APDFDictionaryData.h"
#include "APDFReferenceData.h"
#include "APDFStringData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Describe(const APDFAutoType<APDFData>& value) {
    if (!value)
        return "null";
    char text[64];
    if (auto number = value->AsNumber()) {
        const APDFNumberValue& n = number->GetNumberValue();
        std::snprintf(text, sizeof text, n.IsReal() ? "%gr" : "%.0f", n.GetReal());
        return text;
    }
    if (auto boolean = value->AsBoolean())
        return boolean->GetBoolean() ? "true" : "false";
    if (auto name = value->AsName())
        return "/" + name->GetString();
    if (auto reference = value->AsReference()) {
        std::snprintf(text, sizeof text, "%llu %llu R",
                      (unsigned long long)reference->GetReferenceValue().GetNumber(),
                      (unsigned long long)reference->GetReferenceValue().GetGeneration());
        return text;
    }
    if (auto command = value->AsCommand())
        return "op " + command->GetString();
    if (auto array = value->AsArray()) {
        std::string out = "[";
        for (uint64_t i = 0; i < array->GetCount(); ++i)
            out += (i ? " " : "") + Describe(array->At(i));
        return out + "]";
    }
    if (auto dictionary = value->AsDictionary()) {
        std::string out = "<<";
        dictionary->ForEach([&](const std::string& key, APDFAutoType<APDFData>& entry) {
            out += "/" + key + " " + Describe(entry);
        });
        return out + ">>";
    }
    // Literal strings answer the hexadecimal cast too, so they are told apart first.
    if (dynamic_cast<APDFStringData*>(value.Get()))
        return "(" + value->AsStringData()->GetString() + ")";
    if (auto hex = value->AsBinaryStringData()) {
        std::string out = "<";
        for (uint8_t byte : hex->GetBytes()) {
            std::snprintf(text, sizeof text, "%02x", byte);
            out += text;
        }
        return out + ">";
    }
    return "?";
}

std::string Describe(const APDFCommandData& command) {
    std::string out = command.GetString() + "(";
    for (uint64_t i = 0; i < command.GetOperandCount(); ++i)
        out += (i ? " " : "") + Describe(command.GetOperand(i));
    return out + ")";
}

struct Scanned {
    std::string commands;
    std::string rest;
};

// With a spare, each command is handed back as the content builder does, to be read into again.
Scanned ScanAll(const std::string& bytes, bool withSpare = false) {
    APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Scanned result;
    APDFAutoType<APDFCommandData> spare;
    for (int guard = 0; guard < 1000; ++guard) {
        APDFAutoType<APDFCommandData> command =
            withSpare ? scanner.NextCommand(spare) : scanner.NextCommand();
        if (!command)
            break;
        result.commands += (result.commands.empty() ? "" : " | ") + Describe(*command);
        spare = std::move(command);
    }
    result.rest.assign(reinterpret_cast<const char*>(scanner.GetBytes()), scanner.GetLength());
    return result;
}

TEST(CommandScanner, CommandsAndWhereTheScannerStops) {
    struct Case {
        std::string input;
        const char* commands;
        std::string rest;
    };
    const Case cases[] = {
        {"q 1 0 0 1 72 720 cm", "q() | cm(1 0 0 1 72 720)", ""},
        {"/F1 12 Tf 0.5 0 0 0 k", "Tf(/F1 12) | k(0.5r 0 0 0)", ""},
        {"[(Hello) -250 (World)] TJ", "TJ([(Hello) -250 (World)])", ""},
        // The quote operators are one byte each, the double quote takes its three operands.
        {"(a) ' 1 2 (b) \" ''", "'((a)) | \"(1 2 (b)) | '() | '()", ""},
        // Digits never belong to an operator: d0 is d, and its 0 opens the next command.
        {"1 0 0 1 0 0 d0", "d(1 0 0 1 0 0)", "0"},
        {"1 0 0 1 0 0 d0 10 20 m", "d(1 0 0 1 0 0) | m(0 10 20)", ""},
        {"true false null", "null(true false)", ""},
        {"trueS", "S(true)", ""},
        // A comment runs to the end of its line, between any two tokens; a property list is a
        // dictionary operand.
        {"q % comment ] (\nQ", "q() | Q()", ""},
        {"0 % one\r% two\n1 m % last", "m(0 1)", " % last"},
        {"/Span <</MCID 0>> BDC q", "BDC(/Span <</MCID 0>>) | q()", ""},
        {"q /P <</MCID 0>> BDC", "q() | BDC(/P <</MCID 0>>)", ""},
        {"1 0 0 rg", "rg(1 0 0)", ""},
        {"1 0 0", "", "1 0 0"},
        {"+.5 -3 5. n", "n(0.5r -3 5r)", ""},
        {". 1 m", "", ". 1 m"},
        {"- 1 m", "", "- 1 m"},
        {"--1 m", "", "--1 m"},
        {"q ) Q", "q()", " ) Q"},
        {"q ] Q", "q()", " ] Q"},
        {"q > Q", "q()", " > Q"},
        {"q { Q", "q()", " { Q"},
        {"q } Q", "q()", " } Q"},
        {"q <> Q", "q()", " <> Q"},
        {"q / Q", "q()", " / Q"},
        {"q 1 2 [3 4", "q()", " 1 2 [3 4"},
        // The samples of an inline image are skipped to its "EI": by their size when they are not
        // filtered (then an "EI" among them is no end), else to the first "EI" token.
        {std::string("BI /W 1 /H 1 /CS /G /BPC 8 ID \xff\x01\x80 EI Q"),
         "BI() | ID(/W 1 /H 1 /CS /G /BPC 8) | EI() | Q()", ""},
        {"BI /W 3 /H 1 /CS /G /BPC 8 ID  EI EI Q", "BI() | ID(/W 3 /H 1 /CS /G /BPC 8) | EI() | Q()", ""},
        {"BI /W 9 /H 9 /F /AHx ID 00ff> EI Q", "BI() | ID(/W 9 /H 9 /F /AHx) | EI() | Q()", ""},
        {"BI /W 1 /H 1 ID \x01\x02", "BI() | ID(/W 1 /H 1)", ""},
        // Where the syntax delimits, no white space is needed.
        {"q[1 2]TJ/a/b Do(x)Tj", "q() | TJ([1 2]) | Do(/a /b) | Tj((x))", ""},
        // Inside arrays the file body's values are read: dictionaries and references too.
        {"[<</A 1>> 3 0 R /N] x", "x([<</A 1>> 3 0 R /N])", ""},
        {"T* f* B* W* b* Tf*", "T*() | f*() | B*() | W*() | b*() | Tf*()", ""},
        {std::string("BT\0ET", 5), "BT()", std::string("\0ET", 3)},
        {"<48656c6c6f> Tj <4 8> Tj", "Tj(<48656c6c6f>) | Tj(<48>)", ""},
        {"(a(b)c\\)) Tj", "Tj((a(b)c)))", ""},
        {"", "", ""},
        {" \n\t\r\f ", "", " \n\t\r\f "},
    };
    for (const Case& c : cases)
        for (bool withSpare : {false, true}) {
            const Scanned scanned = ScanAll(c.input, withSpare);
            EXPECT_EQ(scanned.commands, c.commands) << c.input << (withSpare ? " (spare)" : "");
            EXPECT_EQ(scanned.rest, c.rest) << c.input << (withSpare ? " (spare)" : "");
        }
}

TEST(CommandScanner, ASpareCommandIsReadIntoOnlyWhenNothingElseHoldsIt) {
    const std::string bytes = "1 2 m /N 3 Tf (s) Tj q";
    APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    APDFAutoType<APDFCommandData> spare;
    APDFAutoType<APDFCommandData> first = scanner.NextCommand(spare);
    ASSERT_TRUE(first);
    APDFCommandData* const firstAddress = first.Get();
    // Kept by the caller as well as given as the spare: the next command is a new object.
    spare = first;
    APDFAutoType<APDFCommandData> second = scanner.NextCommand(spare);
    ASSERT_TRUE(second);
    EXPECT_NE(second.Get(), firstAddress);
    EXPECT_EQ(Describe(*first), "m(1 2)");
    EXPECT_EQ(Describe(*second), "Tf(/N 3)");
    // Held by nothing else: read into, with its old operands gone.
    APDFAutoType<APDFData> name = second->GetOperand(0);
    APDFCommandData* const secondAddress = second.Get();
    spare = std::move(second);
    APDFAutoType<APDFCommandData> third = scanner.NextCommand(spare);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.Get(), secondAddress);
    EXPECT_EQ(Describe(*third), "Tj((s))");
    // An operand taken from the command before stays what it was.
    EXPECT_EQ(Describe(name), "/N");
    spare = std::move(third);
    APDFAutoType<APDFCommandData> fourth = scanner.NextCommand(spare);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(Describe(*fourth), "q()");
    EXPECT_EQ(fourth->GetOperandCount(), 0u);
}

TEST(CommandScanner, ScanValueReadsOperandsOrOperatorsAndLeavesTheRangeOnFailure) {
    const std::string bytes = "  /Name op %x";
    APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(Describe(scanner.ScanValue()), "/Name");
    EXPECT_EQ(Describe(scanner.ScanValue()), "op op");
    const uint8_t* before = scanner.GetBytes();
    EXPECT_FALSE(scanner.ScanValue());
    EXPECT_EQ(scanner.GetBytes(), before);
    EXPECT_EQ(scanner.GetLength(), 3u);
}

TEST(CommandScanner, OperandListHasNoUpperBoundAndOperandsPointIntoNothingCopied) {
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += std::to_string(i) + " ";
    bytes += "sc";
    APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    APDFAutoType<APDFCommandData> command = scanner.NextCommand();
    ASSERT_TRUE(command);
    ASSERT_EQ(command->GetOperandCount(), 100u);
    EXPECT_EQ(command->GetNumberOperand(99).GetInt(), 99);
    // The scanner stands right after the operator in the same bytes.
    EXPECT_EQ(scanner.GetBytes(), reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size());
}

TEST(CommandScanner, NumberOperandsReadAsValuesAnswerAsTheirObjects) {
    // Numbers only (up to six are kept as values, seven are not), numbers among other operands,
    // and none. Every number is the C library's reading of its token; other operands are no number.
    for (const std::string text :
         {"q", "7 w", "1 0 0 rg", "4.0 4.0 2.0 1 re", "1 0 0 1 -72.5 .25 cm", "1 2 3 4 5 6 7 sc",
          "0.5 /P0 scn", "/P0 0.5 scn", "12 (x) 3 \"", "[1 2] 0 d"}) {
        SCOPED_TRACE(text);
        std::vector<std::string> tokens;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find(' ', at), text.size());
            tokens.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        if (tokens.front() == "[1")
            tokens = {"[1 2]", "0", "d"};
        APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        APDFAutoType<APDFCommandData> command = scanner.NextCommand();
        ASSERT_TRUE(command);
        EXPECT_EQ(command->GetString(), tokens.back());
        const size_t count = tokens.size() - 1;
        ASSERT_EQ(command->GetOperandCount(), count);
        EXPECT_FALSE(command->FindNumberOperand(count));
        auto isNumber = [](const std::string& token) {
            return token[0] == '-' || token[0] == '.' || (token[0] >= '0' && token[0] <= '9');
        };
        for (size_t i = 0; i < count; ++i) {
            const APDFNumberValue* found = command->FindNumberOperand(i);
            ASSERT_EQ(found != nullptr, isNumber(tokens[i])) << tokens[i];
            if (found) {
                EXPECT_EQ(found->GetReal(), std::strtod(tokens[i].c_str(), nullptr)) << tokens[i];
                EXPECT_EQ(found->IsReal(), tokens[i].find('.') != std::string::npos) << tokens[i];
                EXPECT_EQ(command->GetNumberOperand(i).GetReal(), found->GetReal());
            }
        }
        // Asked for objects, the same values, in an order the list keeps.
        const APDFCommandData::OperandList& objects = command->GetOperands();
        ASSERT_EQ(objects.size(), count);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(objects[i]);
            EXPECT_EQ(bool(objects[i]->AsNumber()), isNumber(tokens[i]));
            if (isNumber(tokens[i])) {
                EXPECT_EQ(objects[i]->AsNumber()->GetNumberValue().GetReal(),
                          std::strtod(tokens[i].c_str(), nullptr));
            }
            EXPECT_EQ(command->GetOperand(i).Get(), objects[i].Get());
        }
        EXPECT_FALSE(command->GetOperand(count));
        // One more operand keeps the others.
        command->AddOperand(objects.empty() ? APDFAutoType<APDFData>() : objects.front());
        ASSERT_EQ(command->GetOperandCount(), count + 1);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(command->FindNumberOperand(i) != nullptr, isNumber(tokens[i]));
    }
}

TEST(CommandScanner, RandomNumberOperandsReadAsTheCLibraryReadsTheirTokens) {
    // Commands of one to seven numbers of every length around the short forms (9-digit integers,
    // 15-digit reals), with signs, leading zeros and comments between them. An integer token in
    // the 32-bit range is an integer; any other number is a real, as strtod reads the token.
    std::mt19937 random(371);
    auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += char('0' + random() % 10);
        return text;
    };
    for (int round = 0; round < 4000; ++round) {
        const int count = 1 + int(random() % 7);
        std::vector<std::string> tokens;
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            std::string token = random() % 4 == 0 ? "-" : random() % 8 == 0 ? "+" : "";
            const int before = int(random() % 12);
            if (random() % 2) {
                const int after = int(random() % 12);
                // Fractions of zeros and of one 5 are read without a division.
                const std::string fraction = random() % 3   ? digits(after)
                                             : random() % 2 ? std::string(size_t(after), '0')
                                                            : std::string("5");
                token += digits(before) + "." + fraction;
                if (token.find_first_of("0123456789") == std::string::npos)
                    token += "0";
            } else {
                token += digits(before == 0 ? 1 : before);
            }
            tokens.push_back(token);
            bytes += token + (random() % 5 == 0 ? " % note\n" : random() % 2 ? " " : "\n");
        }
        bytes += random() % 2 ? "re" : "sc";
        SCOPED_TRACE(bytes);
        for (bool withSpare : {false, true}) {
            APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            APDFAutoType<APDFCommandData> spare;
            if (withSpare)
                spare = APDFAutoType<APDFCommandData>::Create();
            APDFAutoType<APDFCommandData> command =
                withSpare ? scanner.NextCommand(spare) : scanner.NextCommand();
            ASSERT_TRUE(command);
            EXPECT_EQ(command->GetString(), bytes.substr(bytes.size() - 2));
            EXPECT_EQ(scanner.GetLength(), 0u);
            ASSERT_EQ(command->GetOperandCount(), tokens.size());
            for (size_t i = 0; i < tokens.size(); ++i) {
                const APDFNumberValue number = command->GetNumberOperand(i);
                const std::string& token = tokens[i];
                const bool integer = token.find('.') == std::string::npos;
                const long long whole = integer ? std::strtoll(token.c_str(), nullptr, 10) : 0;
                const bool small = integer && whole >= INT_MIN && whole <= INT_MAX && token.size() < 19;
                // An integer has no negative zero.
                const double expected = small ? double(whole) : std::strtod(token.c_str(), nullptr);
                const double read = number.GetReal();
                EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << token;
                EXPECT_EQ(number.IsReal(), !small) << token;
                if (small) {
                    EXPECT_EQ(number.GetInt(), int32_t(whole)) << token;
                } else {
                    // Truncated toward zero, saturated outside the 32-bit range.
                    const int32_t truncated = expected >= 2147483647.0    ? INT_MAX
                                              : expected <= -2147483648.0 ? INT_MIN
                                                                          : int32_t(expected);
                    EXPECT_EQ(number.GetInt(), truncated) << token;
                }
                EXPECT_EQ(number.GetFloat(), static_cast<float>(expected)) << token;
            }
        }
    }
}

TEST(CommandScanner, ScannerOverAProxyStartsAtItsFirstByte) {
    const std::string bytes = "xx 1 w";
    APDFDataProxy proxy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    proxy.Skip(2);
    APDFCommandScanner scanner(proxy);
    APDFAutoType<APDFCommandData> command = scanner.NextCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(Describe(*command), "w(1)");
    APDFCommandScanner other;
    EXPECT_FALSE(other.NextCommand());
    other = proxy;
    EXPECT_EQ(other.GetLength(), 4u);
}

} // namespace
