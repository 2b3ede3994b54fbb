#include "drivercore/ADCCSIOStream.h"
#include "drivercore/DCConstants.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        close(read);
        close(write);
    }
    std::string Drain() const {
        std::string out;
        int flags = fcntl(read, F_GETFL);
        fcntl(read, F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(read, buffer, sizeof buffer)) > 0;) {
            out.append(buffer, size_t(n));
        }
        fcntl(read, F_SETFL, flags);
        return out;
    }
};

ADCValue::Dictionary Parameters(int device, int dump = -1) {
    ADCValue::Dictionary p = {{std::string(kDCCSWriteToDeviceFileDescriptorKey), ADCValue(device)},
                              {std::string(kDCCSIsBidirectionalIONeededKey), ADCValue(true)}};
    if (dump >= 0) {
        p[std::string(kDCCSDumpToFileFileDescriptorKey)] = ADCValue(dump);
    }
    return p;
}

TEST(DCIOStream, WritesToTheDeviceAndMirrorsToTheDump) {
    Pipe device, dump;
    auto stream = ADCCSIOStream::IOStreamWithParameters(Parameters(device.write, dump.write));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Write("x", 1), -1); // not open yet
    ASSERT_TRUE(stream->Open());
    EXPECT_TRUE(stream->IsOpened());
    EXPECT_EQ(stream->Write("\x1B"
                            "E",
                            2),
              2);
    EXPECT_EQ(stream->Write("", 0), 0);
    EXPECT_EQ(device.Drain(), "\x1B"
                              "E");
    EXPECT_EQ(dump.Drain(), "\x1B"
                            "E");
    // Never bidirectional, whatever was asked.
    char buffer[4];
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), -1);
    EXPECT_FALSE(stream->IsBiDiCommunicationEstablished());
    stream->Close();
    EXPECT_FALSE(stream->IsOpened());
    EXPECT_EQ(stream->Write("x", 1), -1);
    // Closing leaves the caller's descriptor open.
    EXPECT_NE(fcntl(device.write, F_GETFD), -1);
}

TEST(DCIOStream, ShortWritesReportWhatTheDeviceTookAndMirrorOnlyThat) {
    Pipe device, dump;
    ASSERT_GT(fcntl(device.write, F_SETPIPE_SZ, 4096), 0);
    int capacity = fcntl(device.write, F_GETPIPE_SZ);
    fcntl(device.write, F_SETFL, fcntl(device.write, F_GETFL) | O_NONBLOCK);
    auto stream = ADCCSIOStream::IOStreamWithParameters(Parameters(device.write, dump.write));
    ASSERT_TRUE(stream->Open());

    std::vector<char> bytes(size_t(capacity) * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = char('a' + i % 26);
    }
    ssize_t first = stream->Write(bytes.data(), bytes.size());
    ASSERT_GT(first, 0);
    EXPECT_LT(size_t(first), bytes.size());
    // A full device takes nothing and that is not a failure.
    EXPECT_EQ(stream->Write(bytes.data() + first, bytes.size() - size_t(first)), 0);

    std::string atDevice = device.Drain();
    std::string inDump = dump.Drain();
    EXPECT_EQ(atDevice, std::string(bytes.data(), size_t(first)));
    EXPECT_EQ(inDump, atDevice);
}

TEST(DCIOStream, APipeTakesAllItsRoomInOneWriteWithoutBlockingAndGetsItsFlagsBack) {
    Pipe device;
    ASSERT_GT(fcntl(device.write, F_SETPIPE_SZ, 65536), 0);
    int capacity = fcntl(device.write, F_GETPIPE_SZ);
    int given = fcntl(device.write, F_GETFL);
    ASSERT_EQ(given & O_NONBLOCK, 0);
    auto stream = ADCCSIOStream::IOStreamWithParameters(Parameters(device.write));
    ASSERT_TRUE(stream->Open());

    // More than the pipe holds, given to a blocking descriptor: one call fills the pipe (far more
    // than one PIPE_BUF piece) and the next takes nothing instead of waiting for a reader.
    std::vector<char> bytes(size_t(capacity) * 2, 'q');
    ssize_t first = stream->Write(bytes.data(), bytes.size());
    EXPECT_EQ(first, capacity);
    EXPECT_EQ(stream->Write(bytes.data() + first, bytes.size() - size_t(first)), 0);
    EXPECT_EQ(device.Drain().size(), size_t(capacity));

    stream->Close();
    EXPECT_EQ(fcntl(device.write, F_GETFL), given);
    // Reopened, and dropped while open: the flags still come back.
    ASSERT_TRUE(stream->Open());
    EXPECT_NE(fcntl(device.write, F_GETFL) & O_NONBLOCK, 0);
    stream.reset();
    EXPECT_EQ(fcntl(device.write, F_GETFL), given);
}

TEST(DCIOStream, FailuresAreNegative) {
    auto defaults = ADCCSIOStream::IOStreamWithParameters({});
    EXPECT_EQ(defaults->DeviceFileDescriptor(), 1);
    EXPECT_EQ(defaults->DumpFileDescriptor(), -1);

    Pipe device;
    int readOnly = dup(device.read);
    EXPECT_FALSE(ADCCSIOStream::IOStreamWithParameters(Parameters(readOnly))->Open());
    close(readOnly);
    EXPECT_FALSE(ADCCSIOStream::IOStreamWithParameters(Parameters(-1))->Open());

    // The reader went away: the write fails instead of killing the job.
    signal(SIGPIPE, SIG_IGN);
    Pipe gone;
    auto stream = ADCCSIOStream::IOStreamWithParameters(Parameters(gone.write));
    ASSERT_TRUE(stream->Open());
    close(gone.read);
    gone.read = -1;
    EXPECT_EQ(stream->Write("abc", 3), -1);
}

} // namespace
