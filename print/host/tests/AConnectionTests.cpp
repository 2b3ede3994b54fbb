/*
 * Runs a connection against a pipe in place of a printer and checks what it reports through its
 * state, its stream and its abort decision. The fixture writes two product descriptions once for
 * the suite, and before each test it installs the interpreter creator, clears the scripted effect
 * and opens a new pipe. A test gets a connection from Make, passes it a pipe end through the
 * dictionary from WriteTo, and looks at what arrived with ReadAvailable. The scripted effect and
 * the creator outlive a test, so SetUp has to put both back before the next one.
 */
#include "host/AConnection.h"

#include "PrinterTestData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// An interpreter whose current status is set by the test.
class AScriptedInterpreter : public IStatusInterpreter {
public:
    AStatusEventEffect GetStatusEventEffect() override { return sEffect; }
    // Static because the connection obtains its interpreter through the creator function, so a
    // test holds no pointer to the object whose answer it wants to change.
    static AStatusEventEffect sEffect;
};
AStatusEventEffect AScriptedInterpreter::sEffect;

IStatusInterpreter* MakeInterpreter(IConnection*) {
    return ASharedObject<AScriptedInterpreter>::Create();
}

class ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sFolder = new AScratchFolder("connection");
        // The two products differ in nothing but their name and this feature, so a different abort
        // decision between them can come from the feature alone.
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
        AConnection::SetStatusInterpreterCreator(&MakeInterpreter);
        AScriptedInterpreter::sEffect = {};
        ASSERT_EQ(pipe(fPipe), 0);
    }
    void TearDown() override {
        // An entry of -1 is an end that was not opened or that a test has closed itself. Closing
        // the same number twice could hit an unrelated descriptor that has since been given that
        // number.
        for (int descriptor : fPipe)
            if (descriptor >= 0)
                close(descriptor);
    }

    // Gives an empty pointer when Create refuses, which the creation test relies on for the empty
    // URI and the missing creator. Tests that use the connection without checking it depend on the
    // default arguments being accepted.
    ASharedPtr<IConnection> Make(const char* product = "Plain", const char* uri = "usb://QV/Sample") {
        ASharedPtr<IPrinterInformation> information = CreatePrinterInformation(sFolder->Path(), product);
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
        // The write end is usually still open in this process, so a blocking read would hang once
        // the pipe is empty. With O_NONBLOCK that read returns -1 and ends the loop.
        fcntl(fPipe[0], F_SETFL, O_NONBLOCK);
        std::string bytes;
        char chunk[65536];
        ssize_t count;
        while ((count = read(fPipe[0], chunk, sizeof chunk)) > 0)
            bytes.append(chunk, size_t(count));
        return bytes;
    }

    static AScratchFolder* sFolder;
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

    // The read end of a pipe cannot be written to, and Open itself has to notice this rather than
    // leave it to the first write.
    ASharedPtr<IConnection> readOnly = Make();
    EXPECT_FALSE(readOnly->Open(WriteTo(fPipe[0])));
    EXPECT_EQ(readOnly->GetState(), kOpenFailedError);
}

TEST_F(ConnectionTest, OpenWithoutADescriptorWritesToStandardOutput) {
    int savedOutput = dup(1);
    ASSERT_EQ(dup2(fPipe[1], 1), 1);
    ASharedPtr<IConnection> connection = Make();
    bool opened = connection->Open(ADictionary());
    // Until the second dup2, descriptor 1 is the pipe, and test output would land among the bytes
    // under test. The results are therefore kept in variables and checked after standard output is
    // back.
    ssize_t written = connection->GetIOStream()->Write("to fd 1", 7);
    dup2(savedOutput, 1);
    close(savedOutput);
    EXPECT_TRUE(opened);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(ReadAvailable(), "to fd 1");
}

TEST_F(ConnectionTest, ADeviceThatTakesNothingFailsTheWriteAndTheStateStays) {
    ASharedPtr<IConnection> connection = Make();
    // With a blocking descriptor, the write to the full pipe would hang in the kernel and the
    // stream would get no chance to count a stall.
    fcntl(fPipe[1], F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    auto* stream = dynamic_cast<AIOStream*>(connection->GetIOStream());
    ASSERT_NE(stream, nullptr);
    stream->SetStallLimit(3, 10);
    // Nobody reads: the pipe fills, then every write takes nothing.
    std::string block(1 << 20, 'b');
    // The block is 1,048,576 bytes, far above the usual Linux pipe capacity of 65,536. Some bytes
    // do go out first, yet the result is -1 and not a partial count.
    EXPECT_EQ(stream->Write(block.data(), block.size()), -1);
    EXPECT_EQ(connection->GetState(), kCommunicationFailedError);

    // Emptying the pipe makes room again, so the next write can succeed on the same stream.
    ReadAvailable();
    EXPECT_EQ(stream->Write("ok", 2), 2);
    EXPECT_EQ(connection->GetState(), kCommunicationFailedError) << "a later success does not clear it";
}

TEST_F(ConnectionTest, AWriteToAClosedDeviceFails) {
    ASharedPtr<IConnection> connection = Make();
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    // Must come before the write: by default, writing to a pipe that has no reader kills the
    // process with SIGPIPE. When the signal is ignored, the write returns an error instead.
    signal(SIGPIPE, SIG_IGN);
    close(fPipe[0]);
    fPipe[0] = -1;
    EXPECT_EQ(connection->GetIOStream()->Write("lost", 4), -1);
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
    // Plain aborts when either flag is set. Tolerant aborts for "aborts" without "blocks", but a
    // blocking status overrides it: {false, true} gives true, while {true, true} gives false.
    const Case cases[] = {
        {"Plain", false, false, false},   {"Plain", false, true, true},      {"Plain", true, false, true},
        {"Plain", true, true, true},      {"Tolerant", false, false, false}, {"Tolerant", false, true, true},
        {"Tolerant", true, false, false}, {"Tolerant", true, true, false},
    };
    for (const Case& c : cases) {
        ASharedPtr<IConnection> connection = Make(c.product);
        ASSERT_TRUE(connection);
        AScriptedInterpreter::sEffect = {c.blocks, c.aborts};
        EXPECT_EQ(connection->ShouldAbortJob(), c.expected)
            << c.product << " blocks " << c.blocks << " aborts " << c.aborts;
    }
}

TEST_F(ConnectionTest, StateIsKeptUntilChanged) {
    ASharedPtr<IConnection> connection = Make();
    // Puts an error in place before the open, so that the last check can tell a state set by Open
    // from one that was merely left alone.
    connection->SetState(kBadCustomMediaSizeError);
    EXPECT_EQ(connection->GetState(), kBadCustomMediaSizeError);
    ASSERT_TRUE(connection->Open(WriteTo(fPipe[1])));
    EXPECT_EQ(connection->GetState(), kNoQVInternalError) << "an open sets its own outcome";
}

} // namespace
