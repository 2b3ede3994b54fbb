#pragma once
// Files built in memory for the benchmarks and fuzz targets over the document model (the tests'
// own builder lives with their GoogleTest support).

#include <cstdio>
#include <map>
#include <string>

namespace pdftest {

// A stream object: the dictionary entries, the length of bytes and the bytes.
inline std::string PdfStream(const std::string& entries, const std::string& bytes) {
    return "<< " + entries + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes +
           "\nendstream";
}

// A file holding the objects (number, body) in number order, with a cross-reference table of one
// section from 0: numbers without an object are free entries. Object 1 is the catalog.
inline std::string PdfFile(const std::map<int, std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::map<int, size_t> offsets;
    for (const auto& [number, body] : objects) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const int size = objects.empty() ? 1 : objects.rbegin()->first + 1;
    const size_t start = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (int n = 1; n < size; ++n) {
        const auto at = offsets.find(n);
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 %c \n", at != offsets.end() ? at->second : size_t(0),
                      at != offsets.end() ? 'n' : 'f');
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(start) + "\n%%EOF\n";
    return out;
}

} // namespace pdftest
