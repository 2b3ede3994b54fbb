/*
 * Exercises ACommandSender, which queues commands and writes them from its own thread. The fixture
 * joins a pipe, a connection whose stream writes into it, and a recording sender that replaces the
 * final write, so tests can hold, shorten or fail writes and then read back what went out. Tests
 * that need the real write path create a plain sender on the same connection. Commands sent before
 * Start just wait in the queue, which makes batching and marker order repeatable. Stop drains the
 * queue before it returns, so results are mostly compared after it.
 */
#include "render/ACommandSender.h"

#include "host/AConnection.h"
#include "host/IPrintProgressObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits for a condition that another thread makes true; the bound only keeps a broken build
// from hanging.
template <class Predicate> bool Eventually(Predicate predicate, std::chrono::seconds bound = 20s) {
    auto end = std::chrono::steady_clock::now() + bound;
    // The predicate runs on the calling thread and is tried at least once. It has to do its own
    // locking when it reads what the sender's thread changes.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

APDLCommand Command(const std::string& bytes, const char* name = "pdl-test") {
    // The length comes from size(), not from a terminator, so payloads with zero bytes inside go
    // in complete.
    return APDLCommand(ABuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                       AQVString(name));
}

// A connection whose stream writes to a descriptor.
class ATestConnection : public IConnection {
public:
    // Needs Initialize first, because fStream is empty until then.
    bool Open(const ADictionary& parameters) override { return fStream->Open(parameters); }
    void Close() override { fStream->Close(); }
    bool IsBidiEstablished() override { return false; }
    bool ShouldAbortJob() override { return false; }
    AQVString GetDeviceURI() override { return CFSTR("file:///dev/null"); }
    IIOStream* GetIOStream() override { return fStream.Get(); }
    IStatusInterpreter* GetStatusInterpreter() override { return nullptr; }
    void SetState(int32_t code) override { fState = code; }
    int32_t GetState() override { return fState; }
    std::shared_ptr<ADCCSDeviceInfoStorage> GetDeviceInfoStorage() override { return nullptr; }
    bool Initialize(const AQVString&, IPrinterInformation*, IJobSettingsServer*,
                    std::shared_ptr<ADCCSDeviceInfoStorage>) override {
        fStream.Reset(AIOStream::Create(this));
        return bool(fStream);
    }

    // Returns a connection that is ready for use. Initialize must come before Open, since it
    // creates the stream that Open passes its parameters to.
    static ASharedPtr<ATestConnection> Make(int descriptor) {
        ASharedPtr<ATestConnection> connection(ASharedObject<ATestConnection>::Create());
        connection->Initialize(AQVString(), nullptr, nullptr, nullptr);
        ADictionary parameters;
        parameters.SetInteger(CFSTR("write-to-device-fd"), int32_t(descriptor));
        // EXPECT rather than ASSERT, because gtest's fatal checks can only be used in functions
        // that return void.
        EXPECT_TRUE(connection->Open(parameters));
        return connection;
    }

    // Atomic because the broken pipe test polls it while the sender's thread may be setting it.
    std::atomic<int32_t> fState{0};
    ASharedPtr<IIOStream> fStream;
};

// A sender whose writes are recorded and can be cut short, failed or held.
class ARecordingSender : public ACommandSender {
public:
    // Stands in for the device. A call first waits for permission, then fails, or takes all or
    // part of the bytes, and records what it took.
    ssize_t Write(const void* bytes, size_t length) override {
        std::unique_lock lock(fMutex);
        fCondition.wait(lock, [&] { return fAllowedWrites != 0; });
        // Just positive counts are used up. A negative count lets writes through without limit,
        // and 0 holds the thread in the wait above.
        if (fAllowedWrites > 0)
            --fAllowedWrites;
        // A failed write still uses up its permission but records nothing, so fWritten and
        // fBatches describe successful writes alone.
        if (fFailWrites)
            return -1;
        // A maximum of 0 means no cap. With a cap of 7 and 10 bytes offered, fBatches gets 10,
        // fWritten gets 7 bytes, and the caller has to offer the remaining 3 again.
        size_t count = fMaximumWrite ? std::min(length, fMaximumWrite) : length;
        fBatches.push_back(length);
        fWritten.append(static_cast<const char*>(bytes), count);
        fCondition.notify_all();
        return ssize_t(count);
    }

    // Sets the allowance and does not add to it: 0 holds writes, -1 lifts the limit. The notify
    // wakes a write that is already waiting.
    void AllowWrites(int count) {
        std::lock_guard lock(fMutex);
        fAllowedWrites = count;
        fCondition.notify_all();
    }
    // Returns a copy made under the lock, so a test can compare it while the thread goes on
    // appending.
    std::string Written() {
        std::lock_guard lock(fMutex);
        return fWritten;
    }
    std::vector<size_t> Batches() {
        std::lock_guard lock(fMutex);
        return fBatches;
    }

    // Guards the fields below. Tests set them without it just before the thread is started;
    // afterwards they take the lock.
    std::mutex fMutex;
    std::condition_variable fCondition;
    int fAllowedWrites = -1; // -1: no limit
    size_t fMaximumWrite = 0;
    bool fFailWrites = false;
    std::vector<size_t> fBatches; // the length offered to each write
    std::string fWritten;
};

// Keeps both kinds of call in one list, so tests can check how page ends and percentages are
// ordered against each other.
class ARecordingObserver : public IPrintProgressObserver {
public:
    void OnPageProgress(uint64_t page, uint64_t percentage) override {
        std::lock_guard lock(fMutex);
        fCalls.push_back("progress " + std::to_string(page) + " " + std::to_string(percentage));
    }
    void OnPageDone(uint64_t page) override {
        std::lock_guard lock(fMutex);
        fCalls.push_back("done " + std::to_string(page));
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(fMutex);
        return fCalls;
    }
    std::mutex fMutex;
    std::vector<std::string> fCalls;
};

class CommandSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a pipe without a reader would otherwise end the test process by signal.
        // Ignored, the write fails with EPIPE and the sender can react to it.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(pipe(fPipe), 0);
        fConnection = ATestConnection::Make(fPipe[1]);
        fSender.Reset(ASharedObject<ARecordingSender>::Create());
        ASSERT_TRUE(fSender->SetConnection(fConnection.Get()));
    }
    void TearDown() override {
        // Must come before Stop: a thread still held in Write could never drain the queue, and
        // Stop would not return.
        fSender->AllowWrites(-1);
        // The result is ignored because many tests have already stopped the sender, and a second
        // Stop answers false.
        fSender->Stop();
        fSender.Reset();
        fConnection.Reset();
        // Descriptors go last, after the sender and connection that use them. A test that closes
        // one itself sets it to -1 so that it is not closed twice here.
        for (int descriptor : fPipe)
            if (descriptor >= 0)
                close(descriptor);
    }

    int fPipe[2] = {-1, -1};
    ASharedPtr<ATestConnection> fConnection;
    ASharedPtr<ARecordingSender> fSender;
};

TEST_F(CommandSenderTest, CreateNeedsAConnection) {
    EXPECT_EQ(ACommandSender::Create(nullptr), nullptr);
    ASharedPtr<ICommandSender> sender(ACommandSender::Create(fConnection.Get()));
    ASSERT_TRUE(sender);
    EXPECT_FALSE(sender->Stop()) << "not started";
    EXPECT_FALSE(sender->Send(Command(""))) << "empty commands are refused";
    EXPECT_TRUE(sender->IsQueueEmpty());
}

TEST_F(CommandSenderTest, WritesToThePipeInBatchesOfTheBufferSize) {
    // A plain sender, not the recording one, so the bytes really pass through the connection's
    // stream into the pipe.
    ASharedPtr<ICommandSender> sender(ACommandSender::Create(fConnection.Get()));
    ASSERT_TRUE(sender->Start());
    std::string expected;
    for (int index = 0; index < 10; ++index) {
        std::string bytes(1000, char('a' + index));
        expected += bytes;
        ASSERT_TRUE(sender->Send(Command(bytes)));
    }
    // Nothing reads the pipe until Stop has returned, so the 10,000 bytes must fit into the pipe's
    // own buffer. A much larger total would block the writer and hang the test here.
    ASSERT_TRUE(sender->Stop());
    // The read loop below ends when read returns 0, which happens only once the write end is
    // closed.
    close(fPipe[1]);
    fPipe[1] = -1;
    std::string received;
    char chunk[4096];
    ssize_t count;
    while ((count = read(fPipe[0], chunk, sizeof chunk)) > 0)
        received.append(chunk, size_t(count));
    EXPECT_EQ(received, expected);
}

TEST_F(CommandSenderTest, BatchesHoldWholeCommandsUpToTheRoundedLargestCommand) {
    ASSERT_TRUE(fSender->Start());
    for (int index = 0; index < 10; ++index)
        ASSERT_TRUE(fSender->Send(Command(std::string(1000, 'x'))));
    ASSERT_TRUE(fSender->Stop());
    // The queue reaches 4096 bytes with the fifth command; the buffer holds four of them.
    std::vector<size_t> batches = fSender->Batches();
    ASSERT_FALSE(batches.empty());
    // The largest command, 1000 bytes, is rounded up to a 4096-byte buffer. Four commands make
    // 4000 bytes, and a fifth would need 5000.
    EXPECT_EQ(batches.front(), 4000u);
    size_t total = 0;
    // How the later batches split depends on thread timing, so they are checked just for the
    // bound, for whole commands and for the total.
    for (size_t batch : batches) {
        EXPECT_LE(batch, 4096u);
        EXPECT_EQ(batch % 1000, 0u);
        total += batch;
    }
    EXPECT_EQ(total, 10000u);

    // A command larger than the buffer goes alone, in a buffer grown to it.
    ASSERT_TRUE(fSender->Start());
    // This also shows that a stopped sender can be started again. Its batch is looked up at the
    // back because the list still holds those of the first run.
    ASSERT_TRUE(fSender->Send(Command(std::string(10000, 'y'))));
    ASSERT_TRUE(fSender->Stop());
    EXPECT_EQ(fSender->Batches().back(), 10000u);
}

TEST_F(CommandSenderTest, NothingIsWrittenBelowTheThresholdUntilFlush) {
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Send(Command("small")));
    // There is no event for a write that does not happen, so the test gives the thread time to
    // make a wrong one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fSender->Written(), "") << "the thread sleeps below 4096 bytes";
    EXPECT_FALSE(fSender->IsQueueEmpty());
    fSender->Flush();
    EXPECT_TRUE(fSender->IsQueueEmpty());
    // Flush returns with the queue empty, but the batch taken from it may still be on its way
    // through Write, hence the wait.
    EXPECT_TRUE(Eventually([&] { return fSender->Written() == "small"; }));

    // With the threshold at 0 every command wakes the thread.
    fSender->SetWriteThreshold(0);
    ASSERT_TRUE(fSender->Send(Command("more")));
    EXPECT_TRUE(Eventually([&] { return fSender->Written() == "smallmore"; }));
}

TEST_F(CommandSenderTest, KeepAliveIsSentOnceAndThenAfterEveryIdleInterval) {
    fSender->SetKeepAlive(1, Command("KA", "pdl-keep-alive-command"));
    EXPECT_TRUE(fSender->IsKeepAliveEnabled());
    EXPECT_FALSE(fSender->IsQueueEmpty()) << "set-up queues the command once";
    ASSERT_TRUE(fSender->Start());
    // Six bytes are three keep-alives: the one queued by the set-up and two from idle intervals.
    // Another may arrive before the copy is taken, so the size is a minimum and only the start is
    // compared.
    EXPECT_TRUE(Eventually([&] { return fSender->Written().size() >= 6; }));
    std::string written = fSender->Written();
    EXPECT_EQ(written.substr(0, 6), "KAKAKA");
    fSender->DisableKeepAlive();
    EXPECT_FALSE(fSender->IsKeepAliveEnabled());
}

// A stop wakes the idle wait as a new command would: no keep-alive may follow the last command
// (it would come after the job's end).
TEST_F(CommandSenderTest, StopSendsNoKeepAliveAfterTheLastCommand) {
    // The interval is long enough that no second keep-alive falls due during the test. A second
    // "KA" could then come only from the wake-up by Stop.
    fSender->SetKeepAlive(30, Command("KA", "pdl-keep-alive-command"));
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(Eventually([&] { return fSender->Written() == "KA"; }));
    std::this_thread::sleep_for(50ms); // the thread is in its idle wait
    EXPECT_TRUE(fSender->Stop());
    EXPECT_EQ(fSender->Written(), "KA");
}

TEST_F(CommandSenderTest, BrokenPipePurgesUntilClearPurge) {
    ASharedPtr<ICommandSender> sender(ACommandSender::Create(fConnection.Get()));
    close(fPipe[0]);
    fPipe[0] = -1;
    ASSERT_TRUE(sender->Start());
    // 5000 bytes pass the 4096-byte threshold, so the thread writes without a Flush and meets the
    // closed pipe.
    ASSERT_TRUE(sender->Send(Command(std::string(5000, 'p'))));
    EXPECT_TRUE(Eventually([&] { return fConnection->GetState() == kCommunicationFailedError; }));
    sender->Flush(); // the device is gone: this must not wait
    // Sending is repeated because the error state may be visible slightly before commands are
    // refused. Those accepted in between must be dropped too, as the empty queue below shows.
    EXPECT_TRUE(Eventually([&] { return !sender->Send(Command("dropped")); }));
    EXPECT_TRUE(sender->IsQueueEmpty());
    sender->ClearPurge();
    EXPECT_TRUE(sender->Send(Command("queued again")));
    // The pipe is still broken, so this command cannot be delivered, yet Stop has to return true
    // and not wait for it.
    EXPECT_TRUE(sender->Stop());
}

TEST_F(CommandSenderTest, FailedWriteDropsThePageButNotTheNextOne) {
    fSender->fFailWrites = true;
    ASSERT_TRUE(fSender->Start());
    // At the default threshold the 8 bytes of "page one" would stay in the queue and no write
    // would be tried.
    fSender->SetWriteThreshold(0);
    ASSERT_TRUE(fSender->Send(Command("page one")));
    // Refusal is the visible sign that the thread has seen the failed write and begun to purge.
    EXPECT_TRUE(Eventually([&] { return !fSender->Send(Command("rest of page one")); }));
    {
        // The thread is running and reads this flag inside Write, so it is changed under the same
        // lock. Writes must work again before ClearPurge, or the next page could fail and be
        // purged as well.
        std::lock_guard lock(fSender->fMutex);
        fSender->fFailWrites = false;
    }
    fSender->ClearPurge();
    ASSERT_TRUE(fSender->Send(Command("page two")));
    ASSERT_TRUE(fSender->Stop());
    EXPECT_EQ(fSender->Written(), "page two");
}

TEST_F(CommandSenderTest, PartialWritesResumeWithTheRestBeforeNewerCommands) {
    // The first write takes just "command" from the first command, so the next one has to go on
    // with " 0;". Losing the position would repeat or skip bytes.
    fSender->fMaximumWrite = 7;
    std::string expected;
    for (int index = 0; index < 50; ++index) {
        std::string bytes = "command " + std::to_string(index) + ";";
        expected += bytes;
        ASSERT_TRUE(fSender->Send(Command(bytes)));
    }
    // All 50 commands together are 540 bytes, below the write threshold, so it is Stop that gets
    // them written.
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Stop()) << "Stop returns once everything is written";
    EXPECT_EQ(fSender->Written(), expected);
}

// Large commands are written from their own bytes when nothing waits in the thread's buffer; the
// stream must still get every byte once, in order, however short the writes come back, and a
// failed write of one still drops the page.
TEST_F(CommandSenderTest, LargeCommandsGoOutWholeAndInOrderBetweenSmallOnes) {
    auto pattern = [](size_t length, unsigned seed) {
        std::string bytes(length, '\0');
        // The i / 251 term breaks the 256-byte period of i * 131, and the seed sets commands
        // apart. Bytes taken from a wrong offset or a wrong command therefore show up in the
        // comparison.
        for (size_t i = 0; i < length; ++i)
            bytes[i] = char((i * 131 + seed * 7 + i / 251) & 0xFF);
        return bytes;
    };
    const size_t large = ACommandSender::kDirectWriteBytes;
    struct ACase {
        size_t maximumWrite;
        std::vector<size_t> lengths;
    };
    // The lengths sit at and just above the direct write size, with small commands between them.
    // Caps of 4099 bytes and 1 byte make longer commands resume part way through.
    const ACase cases[] = {
        {0, {10, large, 3, large + 1, large * 3, 7}},
        {4099, {large, large, 1, large + 17, 2}},
        {1, {5, large + 3}},
    };
    for (const ACase& test : cases) {
        SCOPED_TRACE(test.maximumWrite);
        // A new sender for each case, so that its record starts empty and the cap can be set
        // before its thread runs.
        ASharedPtr<ARecordingSender> sender(ASharedObject<ARecordingSender>::Create());
        ASSERT_TRUE(sender->SetConnection(fConnection.Get()));
        sender->fMaximumWrite = test.maximumWrite;
        std::string expected;
        for (size_t index = 0; index < test.lengths.size(); ++index) {
            const std::string bytes = pattern(test.lengths[index], unsigned(index));
            expected += bytes;
            ASSERT_TRUE(sender->Send(Command(bytes)));
        }
        ASSERT_TRUE(sender->Start());
        ASSERT_TRUE(sender->Stop());
        // Compared with == inside EXPECT_TRUE so that a failure prints two sizes and not two very
        // long strings.
        EXPECT_TRUE(sender->Written() == expected)
            << "written " << sender->Written().size() << " of " << expected.size() << " bytes";
        EXPECT_TRUE(sender->IsQueueEmpty());
    }

    // A large command whose write fails drops what is queued, until the purge is cleared. Only that
    // one write is let through, so that nothing after it can fail and purge instead.
    fSender->fFailWrites = true;
    fSender->AllowWrites(1);
    ASSERT_TRUE(fSender->Start());
    fSender->SetWriteThreshold(0);
    ASSERT_TRUE(fSender->Send(Command(pattern(large, 1))));
    // An allowance of 0 shows that the thread has entered the one permitted write. Any later write
    // is held, so the refusal awaited next can only come from that failure.
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(fSender->fMutex);
        return fSender->fAllowedWrites == 0;
    }));
    EXPECT_TRUE(Eventually([&] { return !fSender->Send(Command("rest of page one")); }, 5s));
    {
        std::lock_guard lock(fSender->fMutex);
        fSender->fFailWrites = false;
    }
    // Without this the next write would stay held and Stop would never return.
    fSender->AllowWrites(-1);
    fSender->ClearPurge();
    const std::string next = pattern(large + 5, 2);
    ASSERT_TRUE(fSender->Send(Command(next)));
    ASSERT_TRUE(fSender->Stop());
    EXPECT_TRUE(fSender->Written() == next);
}

TEST_F(CommandSenderTest, StopReturnsOnlyWhenEverythingIsWritten) {
    // 20 blocks of 100,000 bytes at no more than 1000 bytes a write need at least 2000 writes, so
    // a Stop that returned early would leave the total short.
    fSender->fMaximumWrite = 1000;
    ASSERT_TRUE(fSender->Start());
    size_t total = 0;
    ABuffer block(std::vector<uint8_t>(100000, 's').data(), 100000);
    for (int index = 0; index < 20; ++index) {
        ASSERT_TRUE(fSender->Send(APDLCommand(block, CFSTR("pdl-block"))));
        total += block.GetLength();
    }
    ASSERT_TRUE(fSender->Stop());
    EXPECT_EQ(fSender->Written().size(), total);
    EXPECT_FALSE(fSender->Stop()) << "the thread is gone";
}

TEST_F(CommandSenderTest, SendersBlockAt64MiBAndResumeAt63MiB) {
    EXPECT_EQ(fSender->GetMaximumQueueSize(), 64u << 20);
    EXPECT_EQ(fSender->GetQueueLimit(), 63u << 20);
    EXPECT_EQ(fSender->GetWriteThreshold(), 4096u);
    const size_t mebibyte = 1 << 20;
    std::vector<uint8_t> bytes(mebibyte, 'm');
    APDLCommand command(ABuffer(bytes.data(), bytes.size()), CFSTR("pdl-mebibyte"));

    fSender->AllowWrites(0); // the thread holds its first batch in the write
    ASSERT_TRUE(fSender->Start());
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        // Send blocks while the queue is full, so sent stops rising exactly when the limit is
        // reached. The stop flag is looked at between sends only.
        while (!stop && fSender->Send(command))
            ++sent;
    });
    // One command in the thread's buffer, 64 queued; the next one waits.
    EXPECT_TRUE(Eventually([&] { return sent == 65; }));
    // Reaching 65 is not enough: after a pause the count must still be 65, which shows that the
    // next Send really waits.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent, 65);

    // One written batch takes the next command into the buffer: 63 MiB queued, one more fits.
    fSender->AllowWrites(1);
    EXPECT_TRUE(Eventually([&] { return sent == 66; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent, 66);

    // Set before writes are let through, so the producer finishes the Send it is blocked in and
    // then leaves its loop.
    stop = true;
    fSender->AllowWrites(-1);
    // Joined before Stop, so that sent has its final value and no command arrives after the queue
    // was drained.
    producer.join();
    ASSERT_TRUE(fSender->Stop());
    EXPECT_EQ(fSender->Written().size(), size_t(sent) * mebibyte);
}

TEST_F(CommandSenderTest, FlushAndFullQueueDoNotWaitForAThreadThatNeverStarted) {
    // The two lower limits are reduced first because the maximum is kept above both. Asking for 10
    // while the queue limit was still 63 MiB would have raised it again.
    fSender->SetQueueLimit(5);
    fSender->SetWriteThreshold(5);
    fSender->SetMaximumQueueSize(10);
    EXPECT_EQ(fSender->GetMaximumQueueSize(), 10u);
    EXPECT_TRUE(fSender->Send(Command("12345678")));
    // The queue is checked before the command is added: 8 bytes are below 10, so this one is
    // accepted and the queue grows to 16. The third finds it already past the maximum.
    EXPECT_TRUE(fSender->Send(Command("12345678"))) << "one command may pass the maximum";
    // Run on another thread so that a Send that waits forever shows up as a timeout at the check
    // below.
    auto blocked = std::async(std::launch::async, [&] { return fSender->Send(Command("12345678")); });
    ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(blocked.get()) << "dropped: nothing would ever make room";
    auto flush = std::async(std::launch::async, [&] { fSender->Flush(); });
    EXPECT_EQ(flush.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(fSender->IsQueueEmpty()) << "kept for a later start";
}

TEST_F(CommandSenderTest, LimitSettersKeepTheirOrder) {
    struct Case {
        uint64_t limit, threshold, maximum;
        uint64_t expectLimit, expectThreshold, expectMaximum;
    };
    const Case cases[] = {
        {100, 50, 1000, 100, 50, 1000},
        {100, 50, 20, 100, 50, 101}, // the maximum stays above the limit
        {5, 200, 2, 5, 200, 201},    // and above the threshold
        {1, 1, 0, 1, 1, 10},         // and at 10 at least
        {1u << 30, 1u << 30, 0, (64u << 20) - 1, (64u << 20) - 1, 64u << 20}, // both below the maximum
    };
    for (const Case& c : cases) {
        ASharedPtr<ICommandSender> sender(ACommandSender::Create(fConnection.Get()));
        // The order of the three calls is part of the test. The limit and threshold are clamped
        // against the default maximum, so 1 << 30 becomes 64 MiB - 1, and the maximum of 0 is then
        // raised to one above them, 64 MiB.
        sender->SetQueueLimit(c.limit);
        sender->SetWriteThreshold(c.threshold);
        sender->SetMaximumQueueSize(c.maximum);
        EXPECT_EQ(sender->GetQueueLimit(), c.expectLimit);
        EXPECT_EQ(sender->GetWriteThreshold(), c.expectThreshold);
        EXPECT_EQ(sender->GetMaximumQueueSize(), c.expectMaximum);
    }
}

TEST_F(CommandSenderTest, PageProgressIsReportedInStepsAbove10Percent) {
    ARecordingObserver observer;
    fSender->SetProgressObserver(&observer);
    struct Step {
        uint64_t page, percent; // percent 100 + page: the page's end
    };
    const Step steps[] = {{1, 5},   {1, 12}, {1, 16}, {1, 26}, {1, 27},
                          {1, 200}, {2, 0},  {2, 5},  {2, 11}, {2, 200}};
    for (const Step& step : steps) {
        // A command goes in front of each marker so that no two markers fall on the same byte
        // position, where they could be reported together.
        ASSERT_TRUE(fSender->Send(Command("band")));
        // In this table 200 selects the end-of-page call and is not passed on as a percentage.
        if (step.percent == 200)
            fSender->QueueEndPage(step.page);
        else
            fSender->QueuePageProgress(step.page, step.percent);
    }
    // Started only now, with commands and markers already queued, so the order of reports does not
    // depend on timing.
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Stop());
    // A report needs a step of more than 10 since the last one: after 5, 12 is skipped and 16
    // reported; after 16, 26 is exactly 10 on and skipped, and 27 is reported. A new page starts
    // afresh, so its 0 is reported, and a page's end gives "done" followed by 100.
    const std::vector<std::string> expected = {
        "progress 1 5", "progress 1 16", "progress 1 27", "done 1",         "progress 1 100",
        "progress 2 0", "progress 2 11", "done 2",        "progress 2 100",
    };
    EXPECT_EQ(observer.Calls(), expected);
}

TEST_F(CommandSenderTest, AnEndOfPageAfterTheLastWriteIsStillReported) {
    ARecordingObserver observer;
    fSender->SetProgressObserver(&observer);
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Send(Command("last page")));
    fSender->Flush();
    // The write must be over before the marker is queued. Otherwise the marker could still be
    // reported with that write, and the case of a marker with nothing after it would go untested.
    ASSERT_TRUE(Eventually([&] { return fSender->Written() == "last page"; }));
    fSender->QueueEndPage(3);
    ASSERT_TRUE(fSender->Stop());
    EXPECT_EQ(observer.Calls(), (std::vector<std::string>{"done 3", "progress 3 100"}));
}

TEST_F(CommandSenderTest, PurgedSenderDropsMarkersAndCommands) {
    ARecordingObserver observer;
    fSender->SetProgressObserver(&observer);
    fSender->Purge();
    EXPECT_FALSE(fSender->Send(Command("dropped")));
    // These calls give no sign of being refused, so the check is that the observer never hears of
    // page 1.
    fSender->QueuePageProgress(1, 50);
    fSender->QueueEndPage(1);
    fSender->ClearPurge();
    ASSERT_TRUE(fSender->Send(Command("kept")));
    fSender->QueueEndPage(2);
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Stop());
    EXPECT_EQ(fSender->Written(), "kept");
    EXPECT_EQ(observer.Calls(), (std::vector<std::string>{"done 2", "progress 2 100"}));
}

TEST_F(CommandSenderTest, ABatchIsOneEntryWrittenInOrderAndDroppedWhilePurged) {
    APDLCommandBatch batch;
    batch.Append(AQVString("pdl-a"), reinterpret_cast<const uint8_t*>("first "), 6);
    batch.Append(AQVString("pdl-empty"), nullptr, 0);
    batch.Append(AQVString("pdl-b"), reinterpret_cast<const uint8_t*>("second"), 6);
    EXPECT_EQ(batch.GetCount(), 2u) << "a command without bytes is left out";
    EXPECT_FALSE(fSender->SendBatch(APDLCommandBatch())) << "an empty batch is refused";

    // Queued before the thread runs: the whole batch costs its bytes once and goes out whole,
    // between the commands sent before and after it.
    ASSERT_TRUE(fSender->Send(Command("<")));
    ASSERT_TRUE(fSender->SendBatch(batch));
    ASSERT_TRUE(fSender->Send(Command(">")));
    EXPECT_FALSE(fSender->IsQueueEmpty());
    // Purge empties the queue at once, even though no thread has been started. The batch object
    // itself is unaffected and is sent again below.
    fSender->Purge();
    EXPECT_TRUE(fSender->IsQueueEmpty());
    EXPECT_FALSE(fSender->SendBatch(batch)) << "dropped while purged";
    fSender->ClearPurge();
    ASSERT_TRUE(fSender->Send(Command("<")));
    ASSERT_TRUE(fSender->SendBatch(batch));
    ASSERT_TRUE(fSender->Send(Command(">")));
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Stop());
    // The two commands of the batch stay together and in order, and neither the copies purged
    // earlier nor the batch refused while purged appear.
    EXPECT_EQ(fSender->Written(), "<first second>");
}

TEST_F(CommandSenderTest, ABatchCarriesItsProgressMarkersBetweenItsCommands) {
    ARecordingObserver observer;
    fSender->SetProgressObserver(&observer);
    auto bytes = [](const char* text) { return reinterpret_cast<const uint8_t*>(text); };
    APDLCommandBatch batch;
    batch.AppendPageProgress(1, 5); // before any command
    batch.Append(AQVString("pdl-a"), bytes("band one;"), 9);
    batch.AppendPageProgress(1, 20);
    batch.Append(AQVString("pdl-b"), bytes("band two;"), 9);
    batch.AppendPageProgress(1, 50);
    batch.AppendPageProgress(1, 50);
    batch.Append(AQVString("pdl-c"), bytes("tail"), 4);
    ASSERT_EQ(batch.GetMarkers().size(), 3u) << "a repeated marker is left out";
    // A marker remembers where it stands: after the 9 bytes of the first command, with one command
    // before it.
    EXPECT_EQ(batch.GetMarkers()[1].byteOffset, 9u);
    EXPECT_EQ(batch.GetMarkers()[1].commandIndex, 1u);

    // Dropped whole while purged: neither its bytes nor its markers are kept.
    fSender->Purge();
    EXPECT_FALSE(fSender->SendBatch(batch));
    APDLCommandBatch markersOnly;
    markersOnly.AppendPageProgress(1, 90);
    EXPECT_FALSE(fSender->SendBatch(markersOnly));
    fSender->ClearPurge();
    EXPECT_TRUE(fSender->IsQueueEmpty());

    ASSERT_TRUE(fSender->SendBatch(batch));
    // An empty batch is refused, but one that holds just a marker is accepted, because its
    // progress still has to be reported after the bytes queued earlier.
    EXPECT_TRUE(fSender->SendBatch(markersOnly)) << "markers alone are queued";
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Stop());
    EXPECT_EQ(fSender->Written(), "band one;band two;tail");
    // Each marker goes out as one queued alone would: the commands before it are written in their
    // own write, and the steps above 10 percent are reported (the first marker, with no bytes
    // before it, together with the second).
    EXPECT_EQ(fSender->Batches(), (std::vector<size_t>{9, 9, 4}));
    // The 5 percent marker does not appear: it and the 20 percent one fall due at the same write,
    // and the later value is reported. The 90 percent marker has no bytes of its own and still
    // gets through.
    EXPECT_EQ(observer.Calls(),
              (std::vector<std::string>{"progress 1 20", "progress 1 50", "progress 1 90"}));
}

// The queue shares a large batch's bytes: whatever the batch does next must not reach bytes the
// sender has not written yet, and once they are written the batch takes the same memory again. A
// small batch is copied and keeps its memory.
TEST_F(CommandSenderTest, ABatchNeverWritesOverBytesTheSenderStillHolds) {
    auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
    // The first batch is exactly large enough to be shared with the queue, while the second is
    // small enough to be copied. Both ways are thus tested in one run.
    const std::string first(ACommandSender::kSharedBatchBytes, 'a'), second(5000, 'b'), third = "tail";
    APDLCommandBatch batch;
    batch.Append(AQVString("pdl-a"), bytes(first), first.size());
    const uint8_t* firstStorage = batch.GetBytes();
    ASSERT_TRUE(fSender->SendBatch(batch));
    batch.Clear();
    // Room taken and filled but not committed, then a command that fits where the first batch was.
    uint8_t* room = batch.Reserve(first.size());
    ASSERT_NE(room, nullptr);
    EXPECT_NE(room, firstStorage) << "the queued bytes are left to the sender";
    // If this room overlapped bytes still queued, the 'x' values would turn up in the written
    // output compared further down.
    std::memset(room, 'x', first.size());
    // Append may follow a Reserve that was never committed. The reserved bytes must not become
    // part of the batch.
    batch.Append(AQVString("pdl-b"), bytes(second), second.size());
    const uint8_t* secondStorage = batch.GetBytes();
    ASSERT_TRUE(fSender->SendBatch(batch));
    batch.Clear();
    // Reserve hands out room to be filled in place, and Commit then turns the filled bytes into a
    // command.
    uint8_t* more = batch.Reserve(third.size());
    EXPECT_EQ(more, secondStorage) << "a small batch was copied: its memory is still the batch's";
    ASSERT_NE(more, nullptr);
    std::memcpy(more, third.data(), third.size());
    batch.Commit(AQVString("pdl-c"), third.size());
    batch.Commit(AQVString("pdl-c"), third.size()); // a second commit of one room adds nothing
    EXPECT_EQ(batch.GetLength(), third.size());
    ASSERT_TRUE(fSender->SendBatch(batch));
    batch.Clear();
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Stop());
    // The comparison comes after three rounds of clearing and refilling one batch, so it would
    // show any reuse of memory the queue still needed.
    EXPECT_EQ(fSender->Written(), first + second + third);

    // Everything is written and let go of: a batch as large as the first reuses a buffer it had.
    std::string again(ACommandSender::kSharedBatchBytes, 'c');
    batch.Append(AQVString("pdl-d"), bytes(again), again.size());
    ASSERT_TRUE(fSender->SendBatch(batch));
    // Cleared while its bytes are still queued, so this memory becomes free for reuse only after
    // the run below has written them.
    batch.Clear();
    ASSERT_TRUE(fSender->Start());
    ASSERT_TRUE(fSender->Stop());
    batch.Append(AQVString("pdl-e"), bytes(again), again.size());
    // Which of the two earlier buffers comes back is left open; the check is that no new one was
    // needed.
    EXPECT_TRUE(batch.GetBytes() == firstStorage || batch.GetBytes() == secondStorage);
}

} // namespace
