// The composer's byte writes and the sinks.

#include "APDFContentComposer.h"
#include "APDFDocument.h"
#include "APDFStreamWriter.h"
#include "APDFStringData.h"
#include "AQVException.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Takes one byte less than asked for.
class ShortSink : public IPDFWriter {
public:
    uint64_t Write(const void*, uint64_t count) override { return count == 0 ? 0 : count - 1; }
};

TEST(PDFContentComposer, WritesNullForAnEmptyHolderAndStopsStringsAtNUL) {
    APDFMemoryWriter sink;
    APDFContentComposer composer(&sink, false, true);
    EXPECT_EQ(composer.GetEOL(), "\r");
    composer.WriteData(APDFAutoType<APDFElement>());
    EXPECT_EQ(composer.GetPosition(), 4u);
    composer.WriteString(std::string("ab\0cd", 5));
    composer.WriteString("xy");
    composer.WriteEOL();
    composer.WriteRange(APDFDataProxy());
    EXPECT_EQ(std::string(sink.GetBytes().begin(), sink.GetBytes().end()), "nullabxy\r");
    EXPECT_EQ(composer.GetPosition(), 9u);
}

TEST(PDFContentComposer, AShortWriteThrowsAndKeepsThePosition) {
    ShortSink sink;
    APDFContentComposer composer(&sink, false, true);
    EXPECT_THROW(composer.WriteString("abc"), AQVInternalException);
    EXPECT_EQ(composer.GetPosition(), 0u);
    EXPECT_NO_THROW(composer.WriteString(""));
}

TEST(PDFContentComposer, FullSaveObjectsNeedTheFlagAndAnUpdate) {
    APDFMemoryWriter sink;
    APDFContentComposer changedOnly(&sink, false, true);
    EXPECT_THROW(changedOnly.WriteDocument(APDFAutoType<APDFData>(), APDFReferenceValue(1, 0)),
                 AQVInternalException);
    APDFContentComposer all(&sink, true, true);
    EXPECT_NO_THROW(all.WriteDocument(APDFAutoType<APDFData>(), APDFReferenceValue(1, 0)));
    EXPECT_FALSE(all.FinishUpdate()) << "no update table";
    EXPECT_FALSE(all.WriteUpdate(APDFAutoType<APDFDocument>()));
    EXPECT_EQ(all.GetPosition(), 0u);
}

TEST(PDFStreamWriter, ReportsWhatTheStreamTook) {
    std::ostringstream good;
    APDFStreamWriter writer(&good);
    EXPECT_EQ(writer.Write("abc", 3), 3u);
    EXPECT_EQ(good.str(), "abc");

    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    APDFStreamWriter broken(&failed);
    EXPECT_EQ(broken.Write("abc", 3), 0u);
    APDFContentComposer composer(&broken, false, true);
    EXPECT_THROW(composer.WriteString("abc"), AQVInternalException);

    APDFStreamWriter none(nullptr);
    EXPECT_EQ(none.Write("abc", 3), 0u);
}

} // namespace
