// Reads every value it can from the input, writes each one back and reads the written form again:
// the second reading must give the same written form.

#include "APDFCommandData.h"
#include "APDFCommandScanner.h"
#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFStreamWriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Written(const APDFAutoType<APDFData>& value) {
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, false);
    composer.SetEOL("\n");
    composer.WriteData(value);
    const std::vector<uint8_t>& bytes = sink.GetBytes();
    return std::string(bytes.begin(), bytes.end());
}

void CheckRoundTrip(const APDFAutoType<APDFData>& value) {
    if (value->AsCommand())
        return; // a command writes only its name
    const std::string first = Written(value);
    APDFContentScanner again(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    APDFAutoType<APDFData> reread = again.ScanValue();
    // Reals too large for a double have no decimal form ("inf"), and an empty hexadecimal string is
    // written "<>", which is no value to the reader; every other value reads back the same.
    if (!reread) {
        if (first.find("inf") == std::string::npos && first.find("<>") == std::string::npos)
            std::abort();
        return;
    }
    if (Written(reread) != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    APDFContentScanner scanner(data, size);
    while (scanner.GetLength() > 0) {
        APDFAutoType<APDFData> value = scanner.ScanValue();
        if (!value)
            value = APDFCommandData::Parse(scanner);
        if (!value) {
            scanner.Skip(1);
            continue;
        }
        CheckRoundTrip(value);
        value->ReleaseResolved(true);
    }

    APDFDataProxy tail(data, size);
    for (int i = 0; i < 4; ++i) {
        APDFContentScanner token = APDFContentScanner::TakeLastToken(tail);
        if (token.GetLength() == 0)
            break;
        APDFCommentData::Parse(token);
    }
    return 0;
}
