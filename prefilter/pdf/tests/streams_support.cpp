/*
 * Builds small PDF files around stream objects and converts between the strings tests compare and
 * the types the library takes. A body from StreamObject goes into the object list for FileOf,
 * whose result a test opens as a document and reads through StreamOf. Data and Bytes convert in
 * opposite directions with explicit sizes, so zero bytes survive both ways.
 */
#include "streams_support.h"

#include "APDFContentComposer.h"
#include "APDFStreamWriter.h"

#include <zlib.h>

#include <algorithm>

namespace pdftest {

// /Length counts data alone, not the LF before endstream. extra follows the number directly, so it
// has to bring its own leading space.
std::string StreamObject(const std::string& data, const std::string& extra) {
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

std::string FileOf(std::vector<std::pair<int, std::string>> objects) {
    bool hasCatalog = false;
    for (const auto& object : objects)
        hasCatalog = hasCatalog || object.first == 1;
    if (!hasCatalog)
        objects.insert(objects.begin(), {1, "<< /Type /Catalog /Pages 2 0 R >>"});
    return BuildPdf(objects);
}

TPDFCFHolder<CFDataRef> Data(const std::string& bytes) {
    return TPDFCFHolder<CFDataRef>::Adopt(CFDataCreate(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
}

std::string Bytes(CFDataRef data) {
    // Told apart from empty data, which gives "".
    if (!data)
        return "<no data>";
    const UInt8* bytes = CFDataGetBytePtr(data);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size_t(CFDataGetLength(data))) : "";
}

std::string Bytes(const TPDFCFHolder<CFDataRef>& data) {
    return Bytes(data.Get());
}

std::string Deflate(const std::string& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              uLong(bytes.size()), 9);
    // compressBound gave the worst case; compress2 has put the real size into size.
    out.resize(size);
    return out;
}

APDFAutoType<APDFStream> StreamOf(APDFDocument& document, uint64_t number) {
    APDFAutoType<APDFStream> stream = APDFAutoType<APDFStream>::Create();
    stream->Init(ObjectValue(document, number));
    return stream;
}

std::string Written(const APDFAutoType<APDFData>& value) {
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, false);
    composer.WriteData(value);
    std::string text(sink.GetBytes().begin(), sink.GetBytes().end());
    // A composer on its own ends lines with CR; the tests read LF.
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

} // namespace pdftest
