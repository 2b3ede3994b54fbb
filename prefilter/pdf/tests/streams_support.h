#pragma once
// Helpers of the stream and typed-object tests: one-section files built in memory, typed objects
// over their objects, and bytes as CFData and back.

#include "APDFStream.h"
#include "TPDFCFHolder.h"
#include "document_support.h"

#include <string>
#include <utility>
#include <vector>

namespace pdftest {

// A stream object body "<< /Length n extra >>\nstream\n" data "\nendstream".
std::string StreamObject(const std::string& data, const std::string& extra = "");
// A file of the objects with a catalog as object 1 unless the objects give one.
std::string FileOf(std::vector<std::pair<int, std::string>> objects);

TPDFCFHolder<CFDataRef> Data(const std::string& bytes);
std::string Bytes(CFDataRef data);
std::string Bytes(const TPDFCFHolder<CFDataRef>& data);
std::string Deflate(const std::string& bytes);

// A stream over object number of the document; AQVNotReadyException from its use when that is no
// stream.
APDFAutoType<APDFStream> StreamOf(APDFDocument& document, uint64_t number);

// Written form of a value, through a composer, with LF line ends.
std::string Written(const APDFAutoType<APDFData>& value);

} // namespace pdftest
