/*
 * Builds small PDF files as strings and reads cross-reference tables back with a parser that uses
 * nothing but the standard library, so tests can check what the writer under test produced.
 * Objects are appended first and their offsets noted as the string grows; the table, trailer and
 * "startxref" are then made from those offsets, so the order of appending matters. The other
 * helpers run shell commands, keep one temporary folder per process and fill it with a generated
 * corpus. They lean on each other: the corpus and the page rendering go through the shell helper,
 * which keeps its log in the temporary folder.
 */
#include "document_support.h"

#include "APDFContentComposer.h"
#include "APDFIndirectData.h"
#include "APDFStreamWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pdftest {

namespace {

// An entry must be exactly 20 bytes, because readers step through the table by that size. The
// formatted text has 18 (10 digits, space, 5 digits, space, kind), so a two-byte line end
// completes it and a one-byte line end gets a space in front.
std::string Entry20(uint64_t offset, uint64_t generation, char kind, const std::string& eol) {
    char text[32];
    std::snprintf(text, sizeof text, "%010llu %05llu %c", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(generation), kind);
    return std::string(text) + (eol.size() == 1 ? " " + eol : eol);
}

// Works on a copy of the offsets so that the free entry 0 can be put in without changing the
// caller's map. That entry replaces a row 0 the caller may have given.
std::string SectionText(const std::map<int, uint64_t>& offsets, const std::string& eol, bool withFree) {
    std::string out = "xref" + eol;
    std::map<int, uint64_t> rows = offsets;
    if (withFree)
        rows[0] = 0;
    // Splits the sorted rows into runs of consecutive numbers. Rows 0, 1, 2, 3 and 90000 give a
    // run headed "0 4" and another headed "90000 1".
    for (auto run = rows.begin(); run != rows.end();) {
        auto end = run;
        int count = 0;
        do {
            ++end;
            ++count;
        } while (end != rows.end() && end->first == run->first + count);
        out += std::to_string(run->first) + " " + std::to_string(count) + eol;
        for (; run != end; ++run)
            out +=
                run->first == 0 && withFree ? Entry20(0, 65535, 'f', eol) : Entry20(run->second, 0, 'n', eol);
    }
    return out;
}

// Skips the 9 letters of the keyword; strtoull passes over the line end before the digits. Without
// the keyword the answer is 0.
uint64_t LastStartXRef(const std::string& file) {
    size_t at = file.rfind("startxref");
    return at == std::string::npos ? 0 : std::strtoull(file.c_str() + at + 9, nullptr, 10);
}

// Appends each object at its offset; returns the highest object number.
int AppendObjects(std::string& out, const std::vector<std::pair<int, std::string>>& objects,
                  const std::string& eol, std::map<int, uint64_t>& offsets) {
    int highest = 0;
    for (const auto& [number, body] : objects) {
        // The offset is taken before the object is appended and counts from the start of out, so
        // out must already hold all that precedes the object in the file. A number listed twice
        // keeps the later offset.
        offsets[number] = out.size();
        highest = std::max(highest, number);
        out += std::to_string(number) + " 0 obj" + eol + body + eol + "endobj" + eol;
    }
    return highest;
}

} // namespace

std::string BuildPdf(const std::vector<std::pair<int, std::string>>& objects, const std::string& eol,
                     const std::string& trailerExtra) {
    std::string out = "%PDF-1.4" + eol + "%\xe2\xe3\xcf\xd3" + eol;
    std::map<int, uint64_t> offsets;
    const int highest = AppendObjects(out, objects, eol, offsets);
    // The section starts where the objects end; this must be read before the table is appended,
    // since "startxref" has to name the position of the "xref" keyword.
    const size_t start = out.size();
    out += SectionText(offsets, eol, true);
    out += "trailer" + eol + "<< /Size " + std::to_string(highest + 1) + " /Root 1 0 R" + trailerExtra +
           " >>" + eol;
    out += "startxref" + eol + std::to_string(start) + eol + "%%EOF" + eol;
    return out;
}

std::string WithTable(const std::string& body, const std::map<int, uint64_t>& offsets) {
    std::string out = body;
    const size_t start = out.size();
    out += SectionText(offsets, "\n", true);
    // Size is one more than the highest number. With no offsets the table still holds the free
    // entry 0, hence 1.
    const int size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\n";
    out += "startxref\n" + std::to_string(start) + "\n%%EOF\n";
    return out;
}

std::string AppendUpdate(const std::string& file, const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& eol) {
    std::string out = file;
    std::map<int, uint64_t> offsets;
    const int highest = AppendObjects(out, objects, eol, offsets);
    const size_t start = out.size();
    // No free entry here, so an update of object 3 alone is a section with the single run "3 1".
    out += SectionText(offsets, eol, false);
    out += "trailer" + eol + "<< /Size " + std::to_string(highest + 1) + " /Root 1 0 R /Prev " +
           std::to_string(LastStartXRef(file)) + " >>" + eol;
    out += "startxref" + eol + std::to_string(start) + eol + "%%EOF" + eol;
    return out;
}

// The document gets a window into bytes, so bytes must be set first and must not change
// afterwards. As bytes is declared before document, it is also destroyed after the document
// handle.
TestDocument::TestDocument(std::string data) : bytes(std::move(data)) {
    document = APDFAutoType<APDFDocument>::Create();
    document->SetData(APDFDataProxy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string Write(const APDFAutoType<APDFDocument>& document, bool writeAll, bool release) {
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, writeAll, release);
    composer.WriteData(document);
    return std::string(sink.GetBytes().begin(), sink.GetBytes().end());
}

// An object that does not resolve gives an empty handle here, so callers can test the result
// instead of handling a null element.
APDFAutoType<APDFData> ObjectValue(APDFDocument& document, uint64_t number, uint64_t generation) {
    APDFAutoType<APDFElement> element = document.Resolve(APDFReferenceValue(number, generation));
    return element ? element->GetData() : APDFAutoType<APDFData>();
}

std::vector<Section> ReadSections(const std::string& file, std::string& error) {
    std::vector<Section> sections;
    size_t at = file.rfind("startxref");
    if (at == std::string::npos) {
        error = "no startxref";
        return {};
    }
    int64_t offset = static_cast<int64_t>(std::strtoull(file.c_str() + at + 9, nullptr, 10));
    auto space = [&](size_t& p) {
        while (p < file.size() && std::isspace(static_cast<unsigned char>(file[p])))
            ++p;
    };
    // Follows the chain of "Prev" offsets. A section without that key keeps prev at -1, which ends
    // the loop.
    while (offset >= 0) {
        // Stops a chain of "Prev" links that runs in a circle, which would otherwise go on
        // forever.
        if (sections.size() > 64) {
            error = "too many sections";
            return {};
        }
        Section section;
        section.offset = static_cast<uint64_t>(offset);
        size_t p = section.offset;
        if (file.compare(p, 4, "xref") != 0) {
            error = "no xref at " + std::to_string(p);
            return {};
        }
        p += 4;
        // One round per run: either the "trailer" keyword ends the section, or a first number and
        // a count are read, followed by that many entries.
        for (;;) {
            space(p);
            if (file.compare(p, 7, "trailer") == 0) {
                p += 7;
                break;
            }
            char* end = nullptr;
            uint64_t first = std::strtoull(file.c_str() + p, &end, 10);
            uint64_t count = std::strtoull(end, &end, 10);
            p = static_cast<size_t>(end - file.c_str());
            space(p);
            for (uint64_t i = 0; i < count; ++i, p += 20) {
                if (p + 20 > file.size()) {
                    error = "short entry";
                    return {};
                }
                Entry entry;
                // Fixed columns within the 20 bytes: offset at 0 to 9, generation at 11 to 15,
                // kind at 17. The substr calls keep strtoull from reading past a field.
                entry.offset = std::strtoull(file.substr(p, 10).c_str(), nullptr, 10);
                entry.generation = std::strtoull(file.substr(p + 11, 5).c_str(), nullptr, 10);
                entry.inUse = file[p + 17] == 'n';
                section.entries[first + i] = entry;
            }
        }
        space(p);
        // The trailer dictionary, nested dictionaries included.
        size_t q = p;
        int depth = 0;
        // The check comes after the body because depth starts at 0: the first round takes the
        // opening "<<" and raises it to 1, and the loop ends when the matching ">>" brings it back
        // to 0.
        do {
            if (q + 1 >= file.size()) {
                error = "open trailer";
                return {};
            }
            if (file.compare(q, 2, "<<") == 0) {
                ++depth;
                q += 2;
            } else if (file.compare(q, 2, ">>") == 0) {
                --depth;
                q += 2;
            } else {
                ++q;
            }
        } while (depth > 0);
        section.trailer = file.substr(p, q - p);
        size_t prev = section.trailer.find("/Prev");
        if (prev != std::string::npos)
            section.prev = std::strtoll(section.trailer.c_str() + prev + 5, nullptr, 10);
        offset = section.prev;
        sections.push_back(section);
    }
    return sections;
}

// emplace leaves an existing key alone, so the first entry met for a number wins. This is right
// only because the sections come newest first.
std::map<uint64_t, Entry> NewestEntries(const std::vector<Section>& sections) {
    std::map<uint64_t, Entry> newest;
    for (const Section& section : sections)
        for (const auto& [number, entry] : section.entries)
            newest.emplace(number, entry);
    return newest;
}

// A file that cannot be opened reads as an empty string, with no error reported.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The serial number gives each call its own log file, which is removed once it has been read. A
// command that did not end by a normal exit answers -1.
int Shell(const std::string& command, std::string* output) {
    static int serial = 0;
    const std::string log = MakeTempDir("run") + "/out" + std::to_string(serial++);
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    if (output)
        *output = ReadFile(log);
    std::remove(log.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeTempDir(const std::string& name) {
    // The root folder is made once per process and carries the process id, so test programs
    // running side by side do not share it.
    static const std::string root = [] {
        const char* base = std::getenv("TMPDIR");
        std::string dir =
            std::string(base && *base ? base : "/tmp") + "/pdf_document_tests." + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        // The command string is static because the exit handler is a plain function pointer and
        // cannot capture. It is constructed before the handler is registered, so it is still alive
        // when the handler runs.
        static std::string removeAtExit = "rm -rf '" + dir + "'";
        std::atexit([] { [[maybe_unused]] int ignored = std::system(removeAtExit.c_str()); });
        return dir;
    }();
    std::string dir = root;
    dir += "/" + name;
    // The result of mkdir is not looked at: a second call with the same name answers the same
    // folder, which Shell relies on for its "run" folder.
    mkdir(dir.c_str(), 0700);
    return dir;
}

const std::string& CorpusDir() {
    // The script runs on the first call. If it fails, the failure is charged to the test that made
    // that call, and later tests get the same folder without a new attempt.
    static const std::string dir = [] {
        const char* data = std::getenv("QV_TEST_DATA");
        const std::string script = std::string(data ? data : "tests/data") + "/pdf/make-corpus.sh";
        const std::string out = MakeTempDir("corpus");
        std::string log;
        const int status = Shell("bash '" + script + "' '" + out + "'", &log);
        EXPECT_EQ(status, 0) << log;
        return out;
    }();
    return dir;
}

std::vector<std::string> CorpusFiles(const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(CorpusDir().c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0 &&
                name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives names in no set order; sorting makes the test runs repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

// Decides by the name's prefix alone and does not open the file, so the corpus script's naming is
// part of the contract.
bool IsReadableCorpusFile(const std::string& name) {
    return name.rfind("broken-", 0) != 0 && name.rfind("xrefstm-", 0) != 0 &&
           name.rfind("encrypt-", 0) != 0 && name.rfind("hybrid-", 0) != 0;
}

std::vector<std::string> ReadableCorpusFiles() {
    std::vector<std::string> names;
    for (const std::string& name : CorpusFiles())
        if (IsReadableCorpusFile(name))
            names.push_back(name);
    return names;
}

// Every file in dir whose name starts with "page" is taken as output and deleted, so dir must hold
// no others. A failed rendering is reported but does not stop the function, which then returns
// whatever pages are there.
std::vector<std::string> RenderPages(const std::string& pdf, const std::string& dir, int resolution) {
    const std::string prefix = dir + "/page";
    std::string log;
    EXPECT_EQ(
        Shell("pdftoppm -r " + std::to_string(resolution) + " " + Quote(pdf) + " " + Quote(prefix), &log), 0)
        << log;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("page", 0) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // pdftoppm pads page numbers to equal width, so sorting by name gives page order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> pages;
    for (const std::string& name : names) {
        pages.push_back(ReadFile(dir + "/" + name));
        std::remove((dir + "/" + name).c_str());
    }
    return pages;
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Count(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace pdftest
