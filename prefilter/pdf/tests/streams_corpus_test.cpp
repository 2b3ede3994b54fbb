// Streams of the corpus files: decoded bytes against qpdf's, and files whose streams were encoded
// anew through other chains checked by qpdf and rendered by pdftoppm like the originals.

#include "APDFDictionaryData.h"
#include "APDFStream.h"
#include "APDFStreamData.h"
#include "APDFXRefTable.h"
#include "AQVException.h"
#include "streams_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>

using namespace pdftest;

namespace {

// Object numbers of the streams of the document, from the newest section's size.
std::vector<uint64_t> StreamNumbers(APDFDocument& document) {
    std::vector<uint64_t> numbers;
    const uint64_t size = document.GetXRefTable()->GetSize();
    for (uint64_t n = 1; n < size; ++n) {
        APDFAutoType<APDFData> value = ObjectValue(document, n);
        if (value && value->AsStream())
            numbers.push_back(n);
    }
    return numbers;
}

// qpdf's filtered bytes of the object; its exit status in status.
std::string QpdfFiltered(const std::string& pdf, uint64_t number, const std::string& dir, int* status) {
    const std::string out = dir + "/filtered";
    // In a subshell: Shell sends the command's own output to its log.
    *status = Shell("(qpdf --show-object=" + std::to_string(number) + " --filtered-stream-data " +
                    Quote(pdf) + " > " + Quote(out) + ")");
    std::string bytes = ReadFile(out);
    std::remove(out.c_str());
    return bytes;
}

// The stream decoded, or nothing when a filter is not ours (DCT) or its data are broken.
bool Decode(APDFStream& stream, std::string& decoded) {
    try {
        decoded = Bytes(stream.GetDecodedData());
        return true;
    } catch (const AQVException&) {
        return false;
    }
}

// qpdf undoes predictors, which the decoder leaves in place on purpose.
bool HasParameters(APDFStream& stream) {
    return stream.HasValue("DecodeParms");
}

TEST(PDFStreamCorpus, DecodedBytesEqualQpdfs) {
    const std::string dir = MakeTempDir("filtered");
    size_t compared = 0;
    for (const std::string& name : ReadableCorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string path = CorpusDir() + "/" + name;
        TestDocument doc(ReadFile(path));
        for (uint64_t number : StreamNumbers(*doc.document)) {
            SCOPED_TRACE(number);
            APDFAutoType<APDFStream> stream = StreamOf(*doc.document, number);
            std::string decoded;
            if (HasParameters(*stream) || !Decode(*stream, decoded))
                continue;
            int status = 0;
            const std::string expected = QpdfFiltered(path, number, dir, &status);
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(decoded == expected) << decoded.size() << " bytes against " << expected.size();
            ++compared;
        }
    }
    // Contents, fonts and images of every producer.
    EXPECT_GT(compared, 40u);
}

// Each stream in turn gets one of these chains ("" keeps the stream's own when it has parameters).
const std::vector<std::vector<std::string>> kChains = {
    {},      {"FlateDecode"}, {"ASCII85Decode", "FlateDecode"},
    {"AHx"}, {"RL"},          {"ASCIIHexDecode", "RunLengthDecode"},
};

APDFAutoType<APDFStreamFilter> Chain(APDFStream& stream, const std::vector<std::string>& names) {
    APDFAutoType<APDFStreamFilter> head, last;
    for (const std::string& name : names) {
        APDFAutoType<APDFStreamFilter> filter = stream.CreateFilter(name);
        if (last)
            last->SetNext(filter);
        else
            head = filter;
        last = filter;
    }
    return head;
}

TEST(PDFStreamCorpus, ReEncodedFilesPassQpdfAndRenderTheSame) {
    const std::string dir = MakeTempDir("reencoded");
    size_t rewritten = 0;
    for (const std::string& name : ReadableCorpusFiles()) {
        SCOPED_TRACE(name);
        const std::string path = CorpusDir() + "/" + name, out = dir + "/" + name;
        TestDocument doc(ReadFile(path));
        std::map<uint64_t, std::string> expected;
        size_t turn = 0;
        for (uint64_t number : StreamNumbers(*doc.document)) {
            APDFAutoType<APDFStream> stream = StreamOf(*doc.document, number);
            std::string decoded;
            if (!Decode(*stream, decoded))
                continue;
            // The bytes are handed back as a data of their own, as the page engine does.
            if (!HasParameters(*stream))
                stream->SetFilter(Chain(*stream, kChains[turn++ % kChains.size()]));
            stream->SetDecodedData(Data(decoded));
            if (!HasParameters(*stream))
                expected[number] = decoded;
            ++rewritten;
        }
        WriteFile(out, Write(doc.document));
        std::string log;
        int before = Shell("qpdf --check " + Quote(path), &log);
        int after = Shell("qpdf --check " + Quote(out), &log);
        EXPECT_EQ(after, before) << log;
        EXPECT_EQ(after, 0) << log;
        for (const auto& [number, bytes] : expected) {
            int status = 0;
            EXPECT_TRUE(QpdfFiltered(out, number, dir, &status) == bytes) << "object " << number;
            EXPECT_EQ(status, 0) << "object " << number;
        }
        const std::string pages = MakeTempDir("pages-" + name);
        EXPECT_EQ(RenderPages(out, pages, 24), RenderPages(path, pages, 24));
    }
    EXPECT_GT(rewritten, 40u);
}

} // namespace
