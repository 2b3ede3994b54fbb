// The document model on the corpus made by tests/data/pdf/make-corpus.sh: real producers and
// hand-made files, through the driver program, checked with cmp, qpdf and pdftoppm.

#include "APDFCatalog.h"
#include "APDFDictionaryData.h"
#include "APDFStringData.h"
#include "APDFXRefTable.h"
#include "AQVException.h"
#include "document_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

using namespace pdftest;

namespace {

// Runs the built driver on corpus files through the shell and judges what it writes with outside
// tools, while a few tests open files with the model in-process. The driver's exit status is part
// of what is tested: 0 for a written file, 3 for a document that failed, 1 for output that could
// not be written. Tests that write files use a temporary directory of their own and the corpus
// name for the output, so input and output pair up by name. Loops put the file name in
// SCOPED_TRACE, since one test covers many files.
const std::string kDriver = QV_PDF_DOCUMENT_DRIVER;

// The other tests loop over whatever the corpus listing returns, so a file that was never
// generated would just go unchecked there. Here it is reported by name.
TEST(PDFCorpus, HasFilesOfEveryProducer) {
    const std::vector<std::string> files = CorpusFiles();
    for (const char* name :
         {"gs-1.3.pdf", "gs-1.4.pdf", "gs-1.5.pdf", "gs-1.7.pdf", "gs-2.0.pdf", "cairo.pdf", "texttopdf.pdf",
          "imagetopdf.pdf", "hm-lf.pdf", "hm-cr.pdf", "hm-crlf.pdf", "hm-update1-lf.pdf",
          "hm-update3-crlf.pdf", "hm-update4-cr.pdf", "xrefstm-qpdf.pdf", "encrypt-qpdf.pdf"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
}

// The steps "pages" and "all" resolve the page tree and the listed objects first, so this also
// shows that loading alone alters nothing. Without --fallback a failed document gives status 3, so
// equal bytes cannot come from the driver copying its input.
TEST(PDFCorpus, UnchangedFilesAreWrittenByteForByte) {
    const std::string out = MakeTempDir("unchanged");
    for (const std::string& name : ReadableCorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string in = CorpusDir() + "/" + name, written = out + "/" + name;
        std::string log;
        ASSERT_EQ(Shell(kDriver + " " + Quote(in) + " " + Quote(written) + " pages all", &log), 0) << log;
        EXPECT_EQ(Shell("cmp " + Quote(in) + " " + Quote(written), &log), 0) << log;
    }
}

TEST(PDFCorpus, OneChangedValueAndOneAddedObjectMakeAValidFile) {
    const std::string out = MakeTempDir("changed");
    for (const std::string& name : ReadableCorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string in = CorpusDir() + "/" + name, written = out + "/" + name;
        const std::string input = ReadFile(in);
        std::string log;
        ASSERT_EQ(Shell(kDriver + " " + Quote(in) + " " + Quote(written) +
                            " catalog QVMark '(changed)' add QVAdded '<< /QVNote (added) >>'",
                        &log),
                  0)
            << log;
        const std::string output = ReadFile(written);
        // Rules out an output that is merely the input passed through, which would satisfy the
        // qpdf check as well.
        ASSERT_NE(output, input);

        EXPECT_EQ(Shell("qpdf --check " + Quote(written), &log), 0) << log;
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;

        std::string error;
        const std::vector<Section> before = ReadSections(input, error);
        ASSERT_FALSE(before.empty()) << error;
        const std::vector<Section> after = ReadSections(output, error);
        // Sections are listed newest first, and the change must add exactly one to those of the
        // input.
        ASSERT_EQ(after.size(), before.size() + 1) << error;
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(output.compare(after[i].offset, 4, "xref"), 0);
            if (i + 1 < after.size()) {
                // Each section's prev must name the offset of the next older one. With two
                // sections only index 0 is compared; the oldest has no successor in the list.
                EXPECT_EQ(after[i].prev, static_cast<int64_t>(after[i + 1].offset)) << "section " << i;
            }
        }
        for (const Section& section : after)
            for (const auto& [number, entry] : section.entries) {
                // Only entries in use point at an object; the offset field of a free entry is not
                // the place of one.
                if (!entry.inUse)
                    continue;
                // For object 4 of generation 0 this is "4 0 obj", which must stand exactly at the
                // listed offset, in old sections as well as in the new one.
                const std::string head =
                    std::to_string(number) + " " + std::to_string(entry.generation) + " obj";
                EXPECT_EQ(output.compare(entry.offset, head.size(), head), 0) << "object " << number;
            }

        // The old catalog and the old file end are gone.
        const auto newest = NewestEntries(before);
        // The newest trailer decides the root. Skipping the 5 characters of "/Root" leaves " 1 0
        // R", from which strtoull skips the space and stops after the 1.
        const size_t rootAt = before[0].trailer.find("/Root");
        ASSERT_NE(rootAt, std::string::npos);
        const uint64_t root = std::strtoull(before[0].trailer.c_str() + rootAt + 5, nullptr, 10);
        const uint64_t catalogAt = newest.at(root).offset;
        // The 6 takes in the word endobj itself: a catalog at 9 whose endobj starts at 50 gives 56
        // - 9 = 47 bytes.
        const std::string oldCatalog =
            input.substr(catalogAt, input.find("endobj", catalogAt) + 6 - catalogAt);
        EXPECT_EQ(output.find(oldCatalog), std::string::npos);
        const std::string oldEnd = input.substr(input.rfind("startxref"));
        EXPECT_NE(output.substr(output.size() - oldEnd.size()), oldEnd);
        // There is one more section but no additional startxref, so the old file end must have
        // been replaced and not followed by a second one.
        EXPECT_EQ(Count(output, "startxref"), Count(input, "startxref"));

        // The change only adds two keys to the catalog, so the pages must look the same before and
        // after.
        EXPECT_EQ(RenderPages(written, out, 18), RenderPages(in, out, 18));

        // Reads the result back with the model itself. QVAdded holds a reference, so its
        // dictionary is reached only if the added object resolves through the new section.
        TestDocument again(output);
        APDFAutoType<APDFCatalog> catalog = again.document->GetCatalog();
        ASSERT_TRUE(catalog);
        EXPECT_EQ(catalog->GetDictionary()->FindValue("QVMark")->AsStringData()->GetString(), "changed");
        EXPECT_EQ(APDFData::RequireDictionary(catalog->GetDictionary()->FindValue("QVAdded"))
                      ->FindValue("QVNote")
                      ->AsStringData()
                      ->GetString(),
                  "added");
    }
}

TEST(PDFCorpus, TheFullSaveMakesAValidFileToo) {
    const std::string out = MakeTempDir("full");
    for (const std::string& name : ReadableCorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string in = CorpusDir() + "/" + name, written = out + "/" + name;
        std::string log;
        ASSERT_EQ(
            Shell(kDriver + " --write-all " + Quote(in) + " " + Quote(written) + " catalog QVMark 1", &log),
            0)
            << log;
        EXPECT_EQ(Shell("qpdf --check " + Quote(written), &log), 0) << log;
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        // With --write-all the whole input must stay as the beginning of the output, unlike the
        // default mode tested above, where the old catalog has to disappear.
        EXPECT_EQ(ReadFile(written).compare(0, ReadFile(in).size(), ReadFile(in)), 0);
    }
}

TEST(PDFCorpus, BrokenFilesFailCleanly) {
    // Files whose load must fail; the length loops open but their content stream does not load.
    for (const std::string& name : CorpusFiles()) {
        // Encrypted and hybrid files have their own test below, where they must open and pass
        // through.
        if (IsReadableCorpusFile(name) || name.rfind("encrypt-", 0) == 0 || name.rfind("hybrid-", 0) == 0)
            continue;
        SCOPED_TRACE(name);
        TestDocument file(ReadFile(CorpusDir() + "/" + name));
        const bool opensAnyway = name.rfind("broken-lengthloop", 0) == 0;
        try {
            APDFAutoType<APDFCatalog> catalog = file.document->GetCatalog();
            // A load may fail by an empty catalog or by an exception; both count for the broken
            // files, and neither is accepted for the length loops.
            EXPECT_EQ(!catalog.IsEmpty(), opensAnyway);
            if (catalog) {
                // Tries several objects and ignores their failures, so that the write at the end
                // follows loads that were abandoned halfway.
                for (uint64_t number = 1; number < 8; ++number) {
                    try {
                        ObjectValue(*file.document, number);
                    } catch (const AQVException&) {
                    }
                }
                // Object 5 was already tried in the loop, so this also requires that a repeated
                // attempt fails in the same way.
                EXPECT_THROW(ObjectValue(*file.document, 5), AQVNotFoundException);
            }
        } catch (const AQVException&) {
            EXPECT_FALSE(opensAnyway);
        }
        EXPECT_EQ(Write(file.document), file.bytes) << "nothing was changed";
    }
}

TEST(PDFCorpus, TheDriverFallsBackToTheInputOnlyWhenAsked) {
    const std::string out = MakeTempDir("fallback");
    for (const char* name :
         {"broken-truncated.pdf", "broken-garbage.pdf", "xrefstm-qpdf.pdf", "broken-empty.pdf"}) {
        SCOPED_TRACE(name);
        const std::string in = CorpusDir() + "/" + name, written = out + "/" + name;
        std::string log;
        // With status 3 the driver returns before it opens the output path, so the file compared
        // below can only come from the run with --fallback.
        EXPECT_EQ(Shell(kDriver + " " + Quote(in) + " " + Quote(written) + " all", &log), 3) << log;
        EXPECT_EQ(Shell(kDriver + " --fallback " + Quote(in) + " " + Quote(written) + " all", &log), 0)
            << log;
        EXPECT_EQ(Shell("cmp " + Quote(in) + " " + Quote(written), &log), 0) << log;
    }
}

TEST(PDFCorpus, EncryptedAndHybridFilesPassThroughUnchanged) {
    const std::string out = MakeTempDir("encrypted");
    std::vector<std::string> names = CorpusFiles("encrypt-");
    for (const std::string& name : CorpusFiles("hybrid-"))
        names.push_back(name);
    // Keeps the loop from passing on a corpus in which these files are missing.
    ASSERT_GE(names.size(), 3u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string in = CorpusDir() + "/" + name, written = out + "/" + name;
        std::string log;
        // The steps ask for a change and a new object, yet the driver must succeed and still write
        // the input bytes. No --fallback is given, so the writer itself has to produce them.
        ASSERT_EQ(
            Shell(kDriver + " " + Quote(in) + " " + Quote(written) + " catalog QVMark 1 add QVAdded 2", &log),
            0)
            << log;
        EXPECT_EQ(Shell("cmp " + Quote(in) + " " + Quote(written), &log), 0) << log;
    }
}

// Opening /dev/full succeeds but writing to it fails with a full device. The document has been
// composed in memory by then, hence status 1 and not 3.
TEST(PDFCorpus, AWriteErrorEndsTheDriverWithStatusOne) {
    std::string log;
    EXPECT_EQ(Shell(kDriver + " " + Quote(CorpusDir() + "/gs-1.4.pdf") + " /dev/full catalog QVMark 1", &log),
              1)
        << log;
    EXPECT_NE(log.find("cannot write"), std::string::npos) << log;
}

} // namespace
