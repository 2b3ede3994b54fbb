// A stream whose Flate data inflate past the decoder's cap fails through the stream object without
// the memory ever growing towards the decoded size.

#include "APDFStream.h"
#include "AQVException.h"
#include "streams_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

using namespace pdftest;

namespace {

std::string DeflateZeros(size_t count) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::string out;
    const std::string zeros(1 << 20, '\0');
    char buffer[1 << 16];
    size_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        const size_t slice = std::min(left, zeros.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = uInt(slice);
        left -= slice;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs in its own process under CTest, so the peak resident size measures this test alone.
TEST(PDFStreamBomb, InflatingPastTheCapFailsWithoutGrowingMemory) {
    const std::string bomb = DeflateZeros((size_t(1) << 30) + 1);
    ASSERT_LT(bomb.size(), size_t(2) << 20);
    TestDocument doc(FileOf({{4, StreamObject(bomb, " /Filter /FlateDecode")}}));
    APDFAutoType<APDFStream> stream = StreamOf(*doc.document, 4);
    ASSERT_TRUE(stream->GetStreamData());
    const long before = PeakResidentKiB();
    EXPECT_THROW(stream->GetDecodedData(), AQVInternalException);
    // Nothing was kept: the next call fails the same way.
    EXPECT_THROW(stream->GetDecodedData(), AQVInternalException);
    const long grownKiB = PeakResidentKiB() - before;
    EXPECT_LT(grownKiB, 64 * 1024) << "peak grew by " << grownKiB << " KiB";
    // The document is untouched and still written as it was read.
    EXPECT_EQ(Write(doc.document), doc.bytes);
}

} // namespace
