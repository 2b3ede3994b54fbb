/*
 * Makes PDF values for tests, scanning direct ones straight from text and reading numbered objects
 * through a document built in memory.
 */
#include "engine_support.h"

#include "APDFContentScanner.h"

#include <gtest/gtest.h>

#include <deque>

namespace enginetest {

APDFAutoType<APDFData> Parse(const std::string& text) {
    // The scanner's windows may point into the text, so it is kept for the test program's life.
    static std::deque<std::string> texts;
    // Appending to a deque leaves earlier elements in place, so pointers into older texts stay
    // valid; a growing vector would move them.
    texts.push_back(text);
    const std::string& kept = texts.back();
    APDFContentScanner scanner(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
    APDFAutoType<APDFData> value = scanner.ScanValue();
    EXPECT_TRUE(value) << text;
    return value;
}

std::string Stream(const std::string& entries, const std::string& bytes) {
    // The length leaves out the newline before endstream: "x" gives /Length 1.
    return "<< " + entries + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes +
           "\nendstream";
}

Objects::Objects(const std::vector<std::pair<int, std::string>>& objects)
    : fDocument(std::make_unique<pdftest::TestDocument>(pdftest::BuildPdf(objects))) {}

APDFAutoType<APDFData> Objects::Value(int number) {
    APDFAutoType<APDFData> value = pdftest::ObjectValue(*fDocument->document, number);
    // Records a failure without stopping, so the caller still receives the null value.
    EXPECT_TRUE(value) << "object " << number;
    return value;
}

} // namespace enginetest
