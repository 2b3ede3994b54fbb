// Test driver: opens a PDF, applies a scripted change and writes it, so that the document model's
// writer can be checked on real files with outside tools.
//
//   pdf_document_driver [--write-all] [--keep] [--fallback] IN OUT [STEP...]
//
// Steps:
//   catalog KEY VALUE   set KEY of the catalog to VALUE (PDF syntax)
//   set N KEY VALUE     set KEY of the dictionary of object N (generation 0) to VALUE
//   add KEY VALUE       add VALUE as a new object and store a reference to it under KEY of the catalog
//   pages               resolve every node of the page tree
//   all                 resolve every object listed in the cross-reference sections
//   resources           load every page's resources: each category and what each entry refers to
// OUT "-" is standard output. The whole output is made in memory before any of it is written.
// Exit status: 0 written; 1 the output could not be written; 2 usage; 3 the document failed and
// --fallback was not given (with --fallback the input is written unchanged instead).

#include "APDFArrayData.h"
#include "APDFCatalog.h"
#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFDictionaryData.h"
#include "APDFDocument.h"
#include "APDFIndirectData.h"
#include "APDFPageNode.h"
#include "APDFReferenceData.h"
#include "APDFResource.h"
#include "APDFStreamWriter.h"
#include "APDFXRefTable.h"
#include "AQVException.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Input {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    void* map = nullptr;
};

// The input is mapped, not copied: the model keeps windows over these bytes.
bool MapInput(const char* path, Input& input) {
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return false;
    }
    input.length = static_cast<size_t>(info.st_size);
    if (input.length != 0) {
        input.map = mmap(nullptr, input.length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (input.map == MAP_FAILED) {
            close(fd);
            return false;
        }
        input.bytes = static_cast<const uint8_t*>(input.map);
    }
    close(fd);
    return true;
}

bool WriteAll(const char* path, const uint8_t* bytes, size_t length) {
    int fd = std::strcmp(path, "-") == 0 ? STDOUT_FILENO : open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    while (length != 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    if (fd != STDOUT_FILENO && close(fd) != 0)
        ok = false;
    return ok;
}

APDFAutoType<APDFData> ParseValue(const std::string& text) {
    APDFContentScanner scanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    APDFAutoType<APDFData> value = scanner.ScanValue();
    if (!value)
        throw AQVBadParameterException();
    return value;
}

APDFAutoType<APDFDictionaryData> CatalogDictionary(APDFDocument& document) {
    APDFAutoType<APDFCatalog> catalog = document.GetCatalog();
    if (!catalog)
        throw AQVNotReadyException();
    return catalog->GetDictionary();
}

void WalkPages(const APDFAutoType<APDFData>& node, std::set<const void*>& seen, int depth) {
    if (!node || depth > 256)
        return;
    APDFAutoType<APDFDictionaryData> dictionary = node->AsDictionary();
    if (!dictionary || !seen.insert(dictionary.Get()).second)
        return;
    APDFAutoType<APDFData> kids = dictionary->FindValue("Kids");
    APDFAutoType<APDFArrayData> array = kids ? kids->AsArray() : APDFAutoType<APDFArrayData>();
    if (!array)
        return;
    for (uint64_t i = 0; i < array->GetCount(); ++i)
        WalkPages(array->At(i), seen, depth + 1);
}

void ResolveAll(APDFDocument& document) {
    std::set<uint64_t> done;
    for (APDFXRefTable* section = document.GetXRefTable().Get(); section;
         section = section->GetPrev().Get()) {
        section->ForEachEntry([&](uint64_t number, const APDFReferenceValue& entry) {
            if (!entry.IsInUse() || !done.insert(number).second)
                return;
            APDFReferenceValue reference(number, entry.GetGeneration());
            APDFAutoType<APDFElement> element = document.Resolve(reference);
            try {
                if (element)
                    element->GetData();
            } catch (const AQVException&) {
                // An unreadable object stays unread; the rest of the file is still usable.
            }
        });
    }
}

void LoadResources(APDFDocument& document) {
    APDFAutoType<APDFCatalog> catalog = document.GetCatalog();
    if (!catalog)
        throw AQVNotReadyException();
    const uint64_t count = catalog->GetPageCount();
    // Each entry's value is asked for, so that what it refers to is read too.
    const APDFDictionaryData::Visitor visit = [](const std::string&, APDFAutoType<APDFData>& value) {
        if (value)
            value->AsDictionary();
    };
    for (uint64_t i = 0; i < count; ++i) {
        APDFAutoType<APDFPage> page = catalog->GetPage(i);
        APDFAutoType<APDFResource> resources = page ? page->GetResources() : APDFAutoType<APDFResource>();
        int depth = 0;
        for (APDFResource* r = resources.Get(); r && depth <= APDFResource::kMaxParentDepth;
             r = r->GetParent(), ++depth) {
            r->EnumerateXObjects(visit);
            r->EnumerateFonts(visit);
            r->EnumerateExtGStates(visit);
            r->EnumerateColorSpaces(visit);
        }
    }
}

int Usage() {
    std::fprintf(stderr, "usage: pdf_document_driver [--write-all] [--keep] [--fallback] IN OUT [STEP...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool writeAll = false, release = true, fallback = false;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--write-all") == 0)
            writeAll = true;
        else if (std::strcmp(argv[arg], "--keep") == 0)
            release = false;
        else if (std::strcmp(argv[arg], "--fallback") == 0)
            fallback = true;
        else
            return Usage();
    }
    if (argc - arg < 2)
        return Usage();
    const char* inPath = argv[arg++];
    const char* outPath = argv[arg++];
    std::vector<std::string> steps(argv + arg, argv + argc);

    Input input;
    if (!MapInput(inPath, input)) {
        std::fprintf(stderr, "pdf_document_driver: cannot read %s: %s\n", inPath, std::strerror(errno));
        return 2;
    }

    APDFMemoryWriter output;
    try {
        APDFAutoType<APDFDocument> document = APDFAutoType<APDFDocument>::Create();
        if (!document)
            throw AQVInternalException();
        document->SetData(APDFDataProxy(input.bytes, input.length));
        if (!document->GetCatalog())
            throw AQVNotReadyException();
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string& step = steps[i];
            auto need = [&](size_t count) {
                if (i + count >= steps.size())
                    throw AQVBadParameterException();
            };
            if (step == "catalog") {
                need(2);
                CatalogDictionary(*document)->SetValue(steps[i + 1], ParseValue(steps[i + 2]));
                i += 2;
            } else if (step == "set") {
                need(3);
                APDFReferenceValue reference(std::strtoull(steps[i + 1].c_str(), nullptr, 10), 0);
                APDFAutoType<APDFElement> element = document->Resolve(reference);
                APDFAutoType<APDFData> value = element ? element->GetData() : APDFAutoType<APDFData>();
                APDFData::RequireDictionary(value)->SetValue(steps[i + 2], ParseValue(steps[i + 3]));
                i += 3;
            } else if (step == "add") {
                need(2);
                APDFAutoType<APDFReferenceData> reference = document->AddObject(ParseValue(steps[i + 2]));
                if (!reference)
                    throw AQVInternalException();
                CatalogDictionary(*document)->SetValue(steps[i + 1], reference);
                i += 2;
            } else if (step == "pages") {
                std::set<const void*> seen;
                WalkPages(CatalogDictionary(*document)->FindValue("Pages"), seen, 0);
            } else if (step == "all") {
                ResolveAll(*document);
            } else if (step == "resources") {
                LoadResources(*document);
            } else {
                throw AQVBadParameterException();
            }
        }
        APDFContentComposer composer(&output, writeAll, release);
        composer.WriteData(document);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pdf_document_driver: %s: %s\n", inPath, error.what());
        if (!fallback)
            return 3;
        output.Clear();
        output.Write(input.bytes, input.length);
    }

    const bool written = WriteAll(outPath, output.GetBytes().data(), output.GetBytes().size());
    if (input.map)
        munmap(input.map, input.length);
    if (!written) {
        std::fprintf(stderr, "pdf_document_driver: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}
