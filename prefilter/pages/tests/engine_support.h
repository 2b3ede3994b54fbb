#pragma once
// Helpers of the page-engine tests: PDF values from their text, and objects (streams included)
// read from a small file built in memory.

#include "APDFData.h"
#include "document_support.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace enginetest {

// A direct value parsed from its PDF text (dictionaries and arrays included); fails the test when
// it does not parse.
APDFAutoType<APDFData> Parse(const std::string& text);

// "<< entries /Length n >>" followed by the stream bytes.
std::string Stream(const std::string& entries, const std::string& bytes);

// Objects numbered by the caller in a file of their own (object 1 should be the catalog when the
// file is rendered); values are read through the document, so references resolve.
class Objects {
public:
    explicit Objects(const std::vector<std::pair<int, std::string>>& objects);
    APDFAutoType<APDFData> Value(int number);
    const std::string& Bytes() const { return fDocument->bytes; }
    APDFDocument& Document() { return *fDocument->document; }

private:
    std::unique_ptr<pdftest::TestDocument> fDocument;
};

} // namespace enginetest
