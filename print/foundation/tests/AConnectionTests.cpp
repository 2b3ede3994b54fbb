/*
 * Checks how a connection opens, writes, fails and decides to abort, with a pipe or file standing
 * in for the printer. The fixture writes two product descriptions, Make builds a connection for
 * one of them, and WriteTo names the descriptor that Open is to use. Tests then write through the
 * stream and look at the bytes, the returned count and the connection's state. The device status
 * comes from static flags shared by all interpreters, so SetUp resets them before each test. Some
 * tests also swap process-wide things such as descriptors 1 and 2, which must be put back before
 * other code relies on them.
 */
#include "host/AConnection.h"

#include "PrinterTestData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// An interpreter whose current status is set by the test (also from another thread).
class AScriptedInterpreter : public IStatusInterpreter {
public:
    // The two flags are loaded one after the other, so a call that runs during SetEffect can see
    // one new and one old value.
    AStatusEventEffect GetStatusEventEffect() override { return {sBlocks.load(), sAborts.load()}; }
    static void SetEffect(bool blocks, bool aborts) {
        sBlocks = blocks;
        sAborts = aborts;
    }
    // Static, because the connection makes its interpreter itself and the test sets the effect
    // without holding that object; atomic, because a second thread may change it during a write.
    static std::atomic<bool> sBlocks, sAborts;
};
std::atomic<bool> AScriptedInterpreter::sBlocks{false};
std::atomic<bool> AScriptedInterpreter::sAborts{false};

// Descriptor 2 goes to a file while the object lives.
class ACapturedError {
public:
    ACapturedError() {
        char name[] = "/tmp/qv-connection-err-XXXXXX";
        // mkstemp fills in the X characters in place, so the name has to be a writable array and
        // is copied to fPath only afterwards.
        fFile = mkstemp(name);
        fPath = name;
        fSaved = dup(2);
        dup2(fFile, 2);
    }
    ~ACapturedError() {
        // Descriptor 2 gets its old target back before the saved copy is closed, as that copy is
        // the one remaining way to reach it.
        dup2(fSaved, 2);
        close(fSaved);
        close(fFile);
        unlink(fPath.c_str());
    }
    std::string Text() const {
        // Opening by path gives a read position of its own, so the text is read from the start
        // while descriptor 2 still writes to the file.
        std::ifstream in(fPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    int fFile = -1;
    int fSaved = -1;
    std::string fPath;
};

IStatusInterpreter* MakeInterpreter(IConnection*) {
    return ASharedObject<AScriptedInterpreter>::Create();
}

class ConnectionTest : public ::testing::Test {
protected:
    // The two products differ only in supports-io-during-errors, the feature that changes the
    // answer of ShouldAbortJob. The folder is made once for the whole suite.
    static void SetUpTestSuite() {
        sFolder = new AScratchFolder("connection");
        sFolder->Write("products.xml", "<product-descriptions>"
                                       "<printer name=\"Plain\"><product><features>"
                                       "<feature name=\"supports-io-during-errors\">false</feature>"
                                       "</features></product></printer>"
                                       "<printer name=\"Tolerant\"><product><features>"
                                       "<feature name=\"supports-io-during-errors\">true</feature>"
                                       "</features></product></printer>"
                                       "</product-descriptions>");
    }
    static void TearDownTestSuite() {
        delete sFolder;
        sFolder = nullptr;
    }
    void SetUp() override {
        // Installed anew each time, since the creation test sets the creator to null for a while.
        AConnection::SetStatusInterpreterCreator(&MakeInterpreter);
        AScriptedInterpreter::SetEffect(false, false);
        ASSERT_EQ(pipe(fPipe), 0);
    }
    void TearDown() override {
        for (int descriptor : fPipe)
            if (descriptor >= 0)
                close(descriptor);
    }

    ASharedPtr<IConnection> Make(const char* product = "Plain", const char* uri = "usb://QV/Sample") {
        ASharedPtr<IPrinterInformation> information = CreatePrinterInformation(sFolder->Path(), product);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // with a result cannot do. A refused creation comes back as an empty pointer.
        EXPECT_TRUE(information);
        return ASharedPtr<IConnection>(
            AConnection::Create(AQVString(uri), information.Get(), nullptr, nullptr));
    }
    ADictionary WriteTo(int descriptor) {
        ADictionary parameters;
        parameters.SetInteger(CFSTR("write-to-device-fd"), int32_t(descriptor));
        return parameters;
    }
    std::string ReadAvailable() {
        // Without this the last read would wait for more data, because the write end is still
        // open. With it, an empty pipe ends the loop with -1. The read end stays non-blocking
        // afterwards.
        fcntl(fPipe[0], F_SETFL, O_NONBLOCK);
        std::string bytes;
        char chunk[65536];
        ssize_t count;
        while ((count = read(fPipe[0], chunk, sizeof chunk)) > 0)
            bytes.append(chunk, size_t(count));
        return bytes;
    }

    static AScratchFolder* sFolder;
    // Index 0 is the read end, where the test looks; index 1 is the write end, which plays the
    // device.
    int fPipe[2] = {-1, -1};
};
AScratchFolder* ConnectionTest::sFolder = nullptr;

TEST_F(ConnectionTest, CreationNeedsPrinterInformationAURIAndAnInterpreter) {
    EXPECT_FALSE(AConnection::Create(CFSTR("usb://QV/Sample"), nullptr, nullptr, nullptr));
    EXPECT_FALSE(Make("Plain", ""));
    AConnection::SetStatusInterpreterCreator(nullptr);
    EXPECT_FALSE(Make());
    AConnection::SetStatusInterpreterCreator(&MakeInterpreter);
    ASharedPtr<IConnection> connection = Make();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->GetIOStream());
    EXPECT_TRUE(connection->GetStatusInterpreter());
    EXPECT_TRUE(connection->GetDeviceURI() == AQVString("usb://QV/Sample"));
    EXPECT_EQ(connection->GetState(), kNoQVInternalError);
}

TEST_F(ConnectionTest, OpenSetsTheStateAndWritesToTheDescriptor) {
    ASharedPtr<IConnection> connection = Make();
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    EXPECT_EQ(connection->GetState(), kNoQVInternalError);
    EXPECT_EQ(connection->GetIOStream()->Write("PCL", 3), 3);
    EXPECT_EQ(connection->GetIOStream()->Write("", 0), 0);
    EXPECT_EQ(ReadAvailable(), "PCL");
    EXPECT_FALSE(connection->IsBidiEstablished());

    ASharedPtr<IConnection> readOnly = Make();
    // The read end of a pipe cannot be written, so Open must refuse it and record why in the
    // state.
    EXPECT_FALSE(readOnly->Open(WriteTo(fPipe[0])));
    EXPECT_EQ(readOnly->GetState(), kOpenFailedError);
}

TEST_F(ConnectionTest, OpenWithoutADescriptorWritesToStandardOutput) {
    int savedOutput = dup(1);
    ASSERT_EQ(dup2(fPipe[1], 1), 1);
    ASharedPtr<IConnection> connection = Make();
    bool opened = connection->Open(ADictionary());
    ssize_t written = connection->GetIOStream()->Write("to fd 1", 7);
    // Standard output is restored before any EXPECT runs; otherwise a failure report from the test
    // framework would go into the pipe.
    dup2(savedOutput, 1);
    close(savedOutput);
    EXPECT_TRUE(opened);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(ReadAvailable(), "to fd 1");
}

TEST_F(ConnectionTest, ADeviceThatTakesNothingFailsTheWriteAndTheStateStays) {
    ASharedPtr<IConnection> connection = Make();
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    auto* stream = dynamic_cast<AIOStream*>(connection->GetIOStream());
    ASSERT_NE(stream, nullptr);
    stream->SetStallTimeout(30);
    // Nobody reads: the pipe fills, then every write takes nothing. The descriptor blocks, the
    // stream must not.
    std::string block(1 << 20, 'b');
    auto start = std::chrono::steady_clock::now();
    // 1 << 20 is 1,048,576 bytes, far more than a pipe normally buffers, so part of the block goes
    // out before the stall. The result is still -1, not the partial count.
    EXPECT_EQ(stream->Write(block.data(), block.size()), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(connection->GetState(), kCommunicationFailedError);
    EXPECT_TRUE(dynamic_cast<IConnectionImpl*>(connection.Get())->IsDeviceLost());

    // Emptying the pipe makes room again. The stream accepts new data after a failure, yet the
    // recorded error remains.
    ReadAvailable();
    EXPECT_EQ(stream->Write("ok", 2), 2);
    EXPECT_EQ(connection->GetState(), kCommunicationFailedError) << "a later success does not clear it";
}

// A device that refuses with a hard error (a full disk, a file grown past its limit) is given up at
// once, with an ERROR line that says why, however long the stall time-out.
TEST_F(ConnectionTest, ADeviceThatRefusesWithAHardErrorIsGivenUpAtOnce) {
    struct Case {
        const char* name;
        const char* why;
    } cases[] = {{"/dev/full", "No space left on device"}, {"a file at its size limit", "File too large"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ACapturedError errors;
        const std::string limited = sFolder->Path() + "/limited.pcl";
        // The file is at the limit already: the error line has room in its own, empty file.
        sFolder->Write("limited.pcl", std::string(4096, 'x'));
        // A name that starts with a slash is opened as it is; the other one is just a label for
        // limited.pcl. O_APPEND places the write at byte 4096, so the first new byte already
        // passes the limit.
        int device =
            c.name[0] == '/' ? open("/dev/full", O_WRONLY) : open(limited.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(device, 0);
        ASharedPtr<IConnection> connection = Make();
        ASSERT_TRUE(connection->Open(WriteTo(device)));
        auto* stream = dynamic_cast<AIOStream*>(connection->GetIOStream());
        // Far above the two seconds allowed below, so a quick return can come only from the hard
        // error and not from the time-out.
        stream->SetStallTimeout(60000);
        struct rlimit saved = {};
        getrlimit(RLIMIT_FSIZE, &saved);
        // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with an
        // error code instead.
        void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        // Only the soft limit is lowered, because the hard limit could not be raised again without
        // privileges.
        limit.rlim_cur = 4096;
        if (c.name[0] != '/') {
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        auto start = std::chrono::steady_clock::now();
        ssize_t written = stream->Write("full", 4);
        auto waited = std::chrono::steady_clock::now() - start;
        // Limit and handler are restored before the checks, so later file output is not cut off at
        // 4096 bytes. For /dev/full this sets the unchanged limit again.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedHandler);
        close(device);
        EXPECT_EQ(written, -1);
        EXPECT_LT(waited, std::chrono::seconds(2)) << "a hard error is not waited on";
        EXPECT_EQ(connection->GetState(), kCommunicationFailedError);
        EXPECT_TRUE(dynamic_cast<IConnectionImpl*>(connection.Get())->IsDeviceLost());
        EXPECT_EQ(errors.Text(),
                  std::string("ERROR: The device refused the job's data (") + c.why + "): the job stops\n");
    }
}

// While the device status says the device itself holds the job (out of paper), the stall clock
// does not run: the bytes go once the device takes them again.
TEST_F(ConnectionTest, ADeviceThatHoldsTheJobIsWaitedFor) {
    ASharedPtr<IConnection> connection = Make();
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    auto* stream = dynamic_cast<AIOStream*>(connection->GetIOStream());
    stream->SetStallTimeout(30);
    // The blocking status must be in place before the write starts, or the short time-out could
    // run out before the reader wakes.
    AScriptedInterpreter::SetEffect(true, false);
    std::string block(1 << 20, 'h');
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        AScriptedInterpreter::SetEffect(false, false);
        char chunk[65536];
        ssize_t count;
        // The size check ends the loop. Both pipe ends are blocking or still open here, so one
        // more read after the last byte would never return.
        while (got.size() < block.size() && (count = read(fPipe[0], chunk, sizeof chunk)) > 0)
            got.append(chunk, size_t(count));
    });
    EXPECT_EQ(stream->Write(block.data(), block.size()), ssize_t(block.size()));
    // Joined before got is examined, since the reader thread fills it without a lock.
    reader.join();
    EXPECT_EQ(got, block);
    EXPECT_EQ(connection->GetState(), kNoQVInternalError);
    EXPECT_FALSE(dynamic_cast<IConnectionImpl*>(connection.Get())->IsDeviceLost());
}

TEST_F(ConnectionTest, AWriteToAClosedDeviceFails) {
    ASharedPtr<IConnection> connection = Make();
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    // Writing to a pipe without a reader raises SIGPIPE, which would end the test process;
    // ignored, the write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    close(fPipe[0]);
    fPipe[0] = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection->GetIOStream()->Write("lost", 4), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "gone for good: at once";
    EXPECT_EQ(connection->GetState(), kCommunicationFailedError);
    char buffer[4];
    EXPECT_EQ(connection->GetIOStream()->Read(buffer, sizeof buffer), -1) << "no channel back";
}

TEST_F(ConnectionTest, ShouldAbortJobFollowsTheStatusAndTheProduct) {
    struct Case {
        const char* product;
        bool blocks, aborts;
        bool expected;
    };
    // A Plain product aborts when either flag is set. A Tolerant one aborts only when the status
    // aborts without blocking: {true, true} gives false, {false, true} gives true.
    const Case cases[] = {
        {"Plain", false, false, false},   {"Plain", false, true, true},      {"Plain", true, false, true},
        {"Plain", true, true, true},      {"Tolerant", false, false, false}, {"Tolerant", false, true, true},
        {"Tolerant", true, false, false}, {"Tolerant", true, true, false},
    };
    for (const Case& c : cases) {
        ASharedPtr<IConnection> connection = Make(c.product);
        ASSERT_TRUE(connection);
        AScriptedInterpreter::SetEffect(c.blocks, c.aborts);
        EXPECT_EQ(connection->ShouldAbortJob(), c.expected)
            << c.product << " blocks " << c.blocks << " aborts " << c.aborts;
    }
}

TEST_F(ConnectionTest, StateIsKeptUntilChanged) {
    ASharedPtr<IConnection> connection = Make();
    // Set before any Open, to show that the state is held by the connection itself and that a
    // successful Open then replaces the error.
    connection->SetState(kBadCustomMediaSizeError);
    EXPECT_EQ(connection->GetState(), kBadCustomMediaSizeError);
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    EXPECT_EQ(connection->GetState(), kNoQVInternalError) << "an open sets its own outcome";
}

} // namespace
