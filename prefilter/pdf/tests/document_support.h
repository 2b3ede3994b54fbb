#pragma once
// Helpers of the document tests: files built in memory, a document over them, the writer into
// memory, an independent reader of cross-reference tables, and the corpus made at test time.

#include "APDFDocument.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pdftest {

// A file of one section: a header line, the objects (number, body) in order, a table with a free
// entry 0 and one run per consecutive number, trailer "<< /Size n /Root 1 0 R extra >>" and the end.
std::string BuildPdf(const std::vector<std::pair<int, std::string>>& objects, const std::string& eol = "\n",
                     const std::string& trailerExtra = "");
// Appends to body a section listing the given objects at the given offsets (and a free entry 0),
// a trailer "<< /Size n /Root 1 0 R >>" and the file end.
std::string WithTable(const std::string& body, const std::map<int, uint64_t>& offsets);
// Appends an incremental update: the objects, a section listing them, "Prev" to the file's newest.
std::string AppendUpdate(const std::string& file, const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& eol = "\n");

// A document over bytes that the holder keeps alive.
struct TestDocument {
    explicit TestDocument(std::string data);
    // The document's windows point into bytes: never copied or moved.
    TestDocument(const TestDocument&) = delete;
    TestDocument& operator=(const TestDocument&) = delete;
    std::string bytes;
    APDFAutoType<APDFDocument> document;
};

// The document written through a composer over a memory sink.
std::string Write(const APDFAutoType<APDFDocument>& document, bool writeAll = false, bool release = true);
// The value of object number (generation 0) of the document; empty when it cannot be had.
APDFAutoType<APDFData> ObjectValue(APDFDocument& document, uint64_t number, uint64_t generation = 0);

// One section as an outside reader sees it.
struct Entry {
    uint64_t offset = 0;
    uint64_t generation = 0;
    bool inUse = false;
};
struct Section {
    uint64_t offset = 0;
    std::map<uint64_t, Entry> entries;
    std::string trailer;
    int64_t prev = -1;
};
// The sections from the last "startxref", newest first; empty with a note in error when the table
// is not there or not readable.
std::vector<Section> ReadSections(const std::string& file, std::string& error);
// The newest entry of each object number.
std::map<uint64_t, Entry> NewestEntries(const std::vector<Section>& sections);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a shell command; answers its exit status, with stdout and stderr in output.
int Shell(const std::string& command, std::string* output = nullptr);
// A fresh folder under the test temporary folder.
std::string MakeTempDir(const std::string& name);
// The corpus made once per test program by tests/data/pdf/make-corpus.sh.
const std::string& CorpusDir();
std::vector<std::string> CorpusFiles(const std::string& prefix = "");
size_t Count(const std::string& haystack, const std::string& needle);
// A path quoted for the shell; test paths hold no quote.
std::string Quote(const std::string& path);
// Corpus files the reader opens: not the broken, cross-reference stream, encrypted or hybrid ones.
bool IsReadableCorpusFile(const std::string& name);
std::vector<std::string> ReadableCorpusFiles();
// The pages of pdf rendered by pdftoppm at a resolution, page by page, as bytes; the page files are
// removed from dir again.
std::vector<std::string> RenderPages(const std::string& pdf, const std::string& dir, int resolution);

} // namespace pdftest
