// The composer's byte writes and the sinks.

#include "APDFContentComposer.h"
#include "APDFDocument.h"
#include "APDFStreamWriter.h"
#include "APDFStringData.h"
#include "AQVException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A scratch file and what a descriptor of it holds.
std::string TempPath(const char* name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

std::string ReadAll(int fd) {
    std::string bytes;
    char chunk[4096];
    ssize_t count;
    lseek(fd, 0, SEEK_SET);
    while ((count = read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(count));
    return bytes;
}

// A scratch file of the given bytes, open and mapped as the job holds its input; gone with it.
class MappedSource {
public:
    MappedSource(const char* name, const std::string& bytes) : fPath(TempPath(name)), fSize(bytes.size()) {
        const int fd = open(fPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "cannot write " << fPath;
        if (fd >= 0)
            close(fd);
        fDescriptor = open(fPath.c_str(), O_RDONLY);
        void* map =
            fDescriptor >= 0 ? mmap(nullptr, fSize, PROT_READ, MAP_PRIVATE, fDescriptor, 0) : MAP_FAILED;
        if (map == MAP_FAILED)
            ADD_FAILURE() << "cannot map " << fPath;
        else
            fBytes = static_cast<const uint8_t*>(map);
    }
    ~MappedSource() {
        if (fBytes)
            munmap(const_cast<uint8_t*>(fBytes), fSize);
        if (fDescriptor >= 0)
            close(fDescriptor);
        unlink(fPath.c_str());
    }
    MappedSource(const MappedSource&) = delete;
    MappedSource& operator=(const MappedSource&) = delete;

    const uint8_t* Bytes() const { return fBytes; }
    int Descriptor() const { return fDescriptor; }

private:
    std::string fPath;
    size_t fSize;
    int fDescriptor = -1;
    const uint8_t* fBytes = nullptr;
};

TEST(PDFMemoryWriter, BytesOfTheSourceGoOutFromTheSourceInOrder) {
    // The source is a mapped file, as the job holds its input; the output mixes its stretches with
    // bytes of its own.
    const std::string source = "0123456789abcdefghijklmnopqrstuvwxyz";
    const MappedSource file("writer-source", source);
    ASSERT_NE(file.Bytes(), nullptr);
    const uint8_t* bytes = file.Bytes();
    const int sourceFd = file.Descriptor();
    const std::string expected =
        "<<" + source.substr(10, 20) + "mid" + source.substr(0, 5) + source.substr(30) + ">>";

    // With and without the file's descriptor: the system copies the file's bytes, or they come
    // from the mapping.
    for (int descriptor : {sourceFd, -1}) {
        SCOPED_TRACE(descriptor);
        APDFMemoryWriter writer;
        writer.SetSource(bytes + 5, source.size() - 5, descriptor, 5);
        EXPECT_EQ(writer.Write("<<", 2), 2u);
        EXPECT_EQ(writer.Write(bytes + 10, 10), 10u);
        EXPECT_EQ(writer.Write(bytes + 20, 10), 10u);
        EXPECT_EQ(writer.Write("mid", 3), 3u);
        EXPECT_EQ(writer.Write(bytes, 5), 5u) << "before the source: copied";
        EXPECT_EQ(writer.Write(bytes + 30, 6), 6u);
        EXPECT_EQ(writer.Write(">>", 2), 2u);
        EXPECT_EQ(writer.GetLength(), expected.size());
        EXPECT_EQ(std::string(writer.GetBytes().begin(), writer.GetBytes().end()), expected);

        // To a file, a file in append mode (where the system refuses to copy) and a pipe.
        for (int flags : {O_RDWR | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC | O_APPEND}) {
            const std::string outPath = TempPath("writer-out");
            const int out = open(outPath.c_str(), flags, 0600);
            ASSERT_GE(out, 0);
            EXPECT_TRUE(writer.WriteTo(out));
            EXPECT_EQ(ReadAll(out), expected);
            close(out);
            unlink(outPath.c_str());
        }
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        EXPECT_TRUE(writer.WriteTo(ends[1]));
        close(ends[1]);
        EXPECT_EQ(ReadAll(ends[0]), expected);
        close(ends[0]);
        const int full = open("/dev/full", O_WRONLY);
        if (full >= 0) {
            EXPECT_FALSE(writer.WriteTo(full));
            close(full);
        }
        writer.Clear();
        EXPECT_EQ(writer.GetLength(), 0u);
        EXPECT_TRUE(writer.GetBytes().empty());
    }
}

// What the writer holds, as flat bytes and as written to a file, is the expected text.
void ExpectWrittenBytes(const APDFMemoryWriter& writer, const std::string& expected, const char* name) {
    EXPECT_EQ(writer.GetLength(), expected.size());
    EXPECT_TRUE(std::string(writer.GetBytes().begin(), writer.GetBytes().end()) == expected);
    const std::string outPath = TempPath(name);
    const int out = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    EXPECT_TRUE(writer.WriteTo(out));
    EXPECT_TRUE(ReadAll(out) == expected);
    close(out);
    unlink(outPath.c_str());
}

TEST(PDFMemoryWriter, WritesOfEverySizeComeOutInOrder) {
    // Sizes around the writer's blocks (the first ones small, later up to 64 KiB, a larger write in
    // one of its own), between references to the source.
    std::string source(1000, ' ');
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = char('a' + i % 26);
    const auto* sourceBytes = reinterpret_cast<const uint8_t*>(source.data());
    APDFMemoryWriter writer;
    writer.SetSource(sourceBytes, source.size());
    std::string expected;
    int fill = 0;
    for (size_t size : {1, 255, 256, 300, 70000, 3, 65536, 65535, 200000, 1, 0, 4096}) {
        std::string own(size, ' ');
        for (char& c : own)
            c = char('0' + fill++ % 10);
        EXPECT_EQ(writer.Write(own.data(), own.size()), own.size());
        expected += own;
        const size_t at = size % 900;
        EXPECT_EQ(writer.Write(sourceBytes + at, 50), 50u);
        expected += source.substr(at, 50);
    }
    ExpectWrittenBytes(writer, expected, "writer-sizes");
}

TEST(PDFMemoryWriter, ManyShortStretchesBetweenLargeOnesGoOutInOrder) {
    // A long document changed on every page: thousands of short stretches of the source between
    // bytes of the writer's own (more than one call takes), and large stretches of the source
    // (which the system copies from the file) among them.
    std::string source(600 * 1024, ' ');
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = char('A' + (i * 7 + i / 251) % 53);
    const MappedSource file("writer-many", source);
    ASSERT_NE(file.Bytes(), nullptr);
    const uint8_t* bytes = file.Bytes();
    const int sourceFd = file.Descriptor();
    for (int descriptor : {sourceFd, -1}) {
        SCOPED_TRACE(descriptor);
        APDFMemoryWriter writer;
        writer.SetSource(bytes, source.size(), descriptor, 0);
        std::string expected;
        size_t at = 0;
        for (int i = 0; i < 3000; ++i) {
            // Every 700th stretch is 64 KiB or more, one is just under it.
            const size_t length = i % 700 == 1 ? 65536 + i : i == 1500 ? 65535 : 1 + (i * 37) % 400;
            if (at + length > source.size())
                at = 0;
            const std::string own = "<" + std::to_string(i) + ">";
            ASSERT_EQ(writer.Write(own.data(), own.size()), own.size());
            ASSERT_EQ(writer.Write(bytes + at, length), length);
            expected += own;
            expected += source.substr(at, length);
            at += length + i % 3;
        }
        ExpectWrittenBytes(writer, expected, "writer-many-out");
        const std::string outPath = TempPath("writer-many-append");
        const int out = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ASSERT_GE(out, 0);
        EXPECT_TRUE(writer.WriteTo(out));
        EXPECT_TRUE(ReadAll(out) == expected) << "where the system refuses to copy";
        close(out);
        unlink(outPath.c_str());
        const int full = open("/dev/full", O_WRONLY);
        if (full >= 0) {
            EXPECT_FALSE(writer.WriteTo(full));
            close(full);
        }
    }
}

TEST(PDFMemoryWriter, HeldDataComesOutInOrderAndOutlivesItsHolder) {
    // A large stretch of held data is kept (the writer holds the data), small ones and bytes that
    // are not the data's are copied; all come out in the order written, also after the caller has
    // let the data go.
    std::string bytes(100000, ' ');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char('A' + (i * 7) % 26);
    std::string source(500, 's');
    const auto* sourceBytes = reinterpret_cast<const uint8_t*>(source.data());
    APDFMemoryWriter writer;
    writer.SetSource(sourceBytes, source.size());
    std::string expected;
    CFDataRef raw = nullptr;
    {
        TPDFCFHolder<CFDataRef> data = TPDFCFHolder<CFDataRef>::Adopt(
            CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), CFIndex(bytes.size())));
        ASSERT_TRUE(data);
        raw = data.Get();
        const uint8_t* base = CFDataGetBytePtr(data.Get());
        struct Step {
            size_t from, count; // in the data
            bool held;
        };
        const std::string own = "<< /Length 5 >>";
        for (const Step& step : std::vector<Step>{{0, 60000, true},
                                                  {60000, 10, true},
                                                  {60010, 4095, true},
                                                  {64105, 4096, true},
                                                  {68201, 31799, true},
                                                  {5, 70000, false},
                                                  {0, 100000, true}}) {
            const uint64_t taken = step.held ? writer.WriteHeld(data, base + step.from, step.count)
                                             : writer.Write(base + step.from, step.count);
            EXPECT_EQ(taken, step.count);
            expected += bytes.substr(step.from, step.count);
            EXPECT_EQ(writer.Write(own.data(), own.size()), own.size());
            expected += own;
        }
        // Bytes outside the data, and the source's own, are taken as plain writes.
        EXPECT_EQ(writer.WriteHeld(data, own.data(), own.size()), own.size());
        expected += own;
        EXPECT_EQ(writer.WriteHeld(data, sourceBytes + 10, 400), 400u);
        expected += source.substr(10, 400);
        EXPECT_GT(CFGetRetainCount(raw), 1) << "the large stretches are kept, not copied";
    }
    EXPECT_GE(CFGetRetainCount(raw), 1);
    ExpectWrittenBytes(writer, expected, "writer-held");
    writer.Clear();
    EXPECT_EQ(writer.GetLength(), 0u);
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
