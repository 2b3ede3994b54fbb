// Data channels and their providers, through the socket channel plug-in and a loopback TCP peer that
// the test runs: synchronous and asynchronous transfers, time-outs, busy tickets, the peer's end, and
// open and close.

#include "dm_test_util.h"

#include <devicemodel/ADMDuplexDataChannelBase.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSThread.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using dmtest::S;
using dmtest::Since;

namespace {

// A TCP listener on 127.0.0.1 that serves one connection with the given behaviour on its own thread.
class LoopbackPeer {
public:
    // Binds, listens and reads back the port before the thread starts, so a client may connect as
    // soon as the constructor returns. The behaviour is copied into the thread.
    explicit LoopbackPeer(std::function<void(int)> serve) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, which lets the system pick a free one; getsockname
        // then tells which.
        bind(listener_, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        socklen_t n = sizeof a;
        getsockname(listener_, reinterpret_cast<struct sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, serve] {
            struct pollfd p {
                listener_, POLLIN, 0
            };
            // The wait for a client ends after 10 seconds, so the join in the destructor returns
            // even when the test never connects.
            if (poll(&p, 1, 10000) != 1) {
                return;
            }
            int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0) {
                // The connection is closed as soon as the behaviour returns, so a behaviour that
                // wants it kept open has to wait.
                serve(fd);
                ::close(fd);
            }
        });
    }
    ~LoopbackPeer() {
        // The order matters: stop lets a waiting behaviour end, join waits until the thread no
        // longer uses the listener, and only then is the listener closed.
        stop = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

    // Set by the test's thread and polled by the serving thread, hence atomic.
    std::atomic<bool> stop{false};

    // Helpers for the behaviours.
    static bool SendAll(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL
            // turns a connection closed by the other side into an error instead of a signal that
            // ends the process.
            ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    static std::string ReceiveExactly(int fd, size_t count, int timeoutMs = 10000) {
        std::string out;
        auto start = std::chrono::steady_clock::now();
        // Since gives seconds, the limit is in milliseconds. The short polls below let the loop
        // check the limit about every 50 ms while nothing arrives.
        while (out.size() < count && Since(start) * 1000 < timeoutMs) {
            struct pollfd p {
                fd, POLLIN, 0
            };
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            char buf[8192];
            // Asks for no more than is still wanted, so bytes after count stay in the socket for
            // the next call. With 5000 wanted and 4096 received, the next recv asks for 904.
            ssize_t n = recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
            // At the other side's end or an error the loop stops and the caller gets fewer bytes
            // than it asked for.
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void waitForStop() const {
        auto start = std::chrono::steady_clock::now();
        // Limited to 15 seconds, so a test that forgets to set stop cannot block the thread for
        // good.
        while (!stop && Since(start) < 15) {
            usleep(10000);
        }
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A service info of the IP connection for a peer's address: "socket://ADDRESS:PORT/?bidi".
NSRef<ADMServiceInfoImp*> SocketServiceInfo(const std::string& address, int port) {
    std::string uri = "socket://" + address + ":" + std::to_string(port) + "/?bidi";
    return NSRef<ADMServiceInfoImp*>(ADMServiceInfoImp::serviceInfoWithURI(S(uri), kPrinterDeviceClass));
}

// Collects what a channel tells its delegate.
class TestChannelDelegate : public NSObject {
    QV_OBJECT_CLASS(TestChannelDelegate)
public:
    // Blocks are joined in the order they arrive, and counted so that a test can tell a transfer
    // in pieces from one in a single block.
    void didRead(id, CFDataRef block) {
        received.append(reinterpret_cast<const char*>(CFDataGetBytePtr(block)),
                        static_cast<size_t>(CFDataGetLength(block)));
        ++blocks;
    }
    void didWrite(id, CFNumberRef count) {
        SInt64 n = 0;
        CFNumberGetValue(count, kCFNumberSInt64Type, &n);
        // Each message carries the length of one block, so the sum is what has been written so
        // far.
        written += n;
    }
    void finishedRead(id) { ++readsFinished; }
    void finishedWrite(id) { ++writesFinished; }
    // Keeps each failure as a pair of error code and channel state, in the order reported; the
    // tests compare both.
    void failed(id, CFDictionaryRef error) {
        SInt64 code = -1;
        SInt64 state = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(error, kDMErrorCode)),
                         kCFNumberSInt64Type, &code);
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(error, kDMDataChannelState)),
                         kCFNumberSInt64Type, &state);
        failures.emplace_back(code, state);
        // Lets a test tell a failure reported directly by the call from one reported on another
        // thread.
        failedOnThread = NSThread::currentThread();
    }

    std::string received;
    int blocks = 0;
    SInt64 written = 0;
    int readsFinished = 0;
    int writesFinished = 0;
    std::vector<std::pair<SInt64, SInt64>> failures;
    NSThread* failedOnThread = nullptr;
};

// The delegate shares only NSObject with the channel, so these selector names are the whole link
// between them; a misspelt one would mean a message that does not reach its method.
const NSClass& TestChannelDelegate::classObject() {
    static const NSClass c =
        NSClass::make<TestChannelDelegate, NSObject>("TestChannelDelegate")
            .method<&TestChannelDelegate::didRead>("dataChannel:didReadDataBlock:")
            .method<&TestChannelDelegate::didWrite>("dataChannel:didWriteDataBlockOfLength:")
            .method<&TestChannelDelegate::finishedRead>("dataChannelDidFinishReadData:")
            .method<&TestChannelDelegate::finishedWrite>("dataChannelDidFinishWriteData:")
            .method<&TestChannelDelegate::failed>("dataChannel:didFailWithError:");
    return c;
}
QV_REGISTER_CLASS(TestChannelDelegate);

// Answers -1 for no error as well as for a key the error does not have. The tests use this to show
// that an entry is absent.
SInt64 Code(CFDictionaryRef error, CFStringRef key = kDMErrorCode) {
    SInt64 v = -1;
    if (error != nullptr && CFDictionaryGetValue(error, key) != nullptr) {
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(error, key)), kCFNumberSInt64Type, &v);
    }
    return v;
}

std::string Bytes(CFDataRef d) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                       static_cast<size_t>(CFDataGetLength(d)));
}

// The fixed seed makes the same bytes on every run, so a failure can be repeated. Zero bytes occur
// among them, so the content must be handled by length and not as a C string.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

struct Channels : ::testing::Test {
    NSAutoreleasePool pool;
    // Enough for tests that only need an info and do not connect. The others replace it with the
    // port of their peer before they call NewChannel.
    NSRef<ADMServiceInfoImp*> info = SocketServiceInfo("127.0.0.1", 9);

    // A channel of the socket plug-in, found as the framework finds channel implementors.
    NSRef<ADMDuplexDataChannelBase*> NewChannel() {
        // The lookup matches on the connection type alone; the address comes in only with the
        // service info given to the initializer.
        CFMutableDictionaryRef matching = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(matching, kDMServiceConnectionType, kSocketConnectionType);
        const NSClass* cls = ADMPlugInManager::sharedManager()->implementorForProtocol(
            &ADMDuplexDataChannel::protocol(), matching);
        CFRelease(matching);
        if (cls == nullptr) {
            ADD_FAILURE() << "no channel implementor for IP";
            return nullptr;
        }
        auto* channel = dynamic_cast<ADMDuplexDataChannel*>(cls->alloc());
        NSObject* made = channel->initWithServiceInfo(info.get(), kDMPrintChannelName);
        // The reference that is adopted is the one the initializer returned, as an initializer may
        // answer another object or null instead of the one allocated.
        return NSRef<ADMDuplexDataChannelBase*>::adopt(NSObjectCast<ADMDuplexDataChannelBase>(NSId(made)));
    }

    // Runs this thread's run loop until done() or the limit.
    static void RunUntil(const std::function<bool()>& done, double limit = 10) {
        // Runs the loop in slices of 20 ms and asks done() between them, so delegate messages
        // arrive on this same thread. Reaching the limit is not reported; the expectations after
        // the call have to notice it.
        auto start = std::chrono::steady_clock::now();
        while (!done() && Since(start) < limit) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
        }
    }
};

TEST(ChannelRules, TimeOutsAndStatusesTranslate) {
    struct Case {
        double seconds;
        bool ok;
        int32_t us;
    };
    // Seconds become microseconds up to just below 1800: 1799.5 gives 1799500000, which fits 32
    // bits. From 1800 on, and for a value that is not a number, the answer is -1, while a negative
    // time-out is refused.
    const Case cases[] = {{2000, true, -1},    {1800, true, -1}, {1799.5, true, 1799500000},
                          {0.5, true, 500000}, {0, true, 0},     {-1, false, 0},
                          {NAN, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        int32_t us = 0;
        EXPECT_EQ(ADMDuplexDataChannelBase::microsecondsForTimeout(c.seconds, &us), c.ok);
        // For a refused time-out the output has no agreed value, so it is not compared.
        if (c.ok) {
            EXPECT_EQ(us, c.us);
        }
    }
    // Six statuses have codes of their own. The last ones in the list, among them a positive 7,
    // show that other statuses fall back to 6.
    const std::pair<int, CFIndex> statuses[] = {{0, 0},   {-14, 1},  {-12, 2}, {-25, 3}, {-52, 4},
                                                {-53, 5}, {-200, 7}, {-21, 6}, {-1, 6},  {7, 6}};
    for (auto [status, code] : statuses) {
        SInt64 got = -1;
        CFNumberGetValue(ADMDuplexDataChannelBase::translateError(status), kCFNumberSInt64Type, &got);
        EXPECT_EQ(got, code) << status;
    }
}

TEST_F(Channels, SynchronousWritesAndReadsReachALoopbackPeer) {
    LoopbackPeer peer([](int fd) {
        std::string got = LoopbackPeer::ReceiveExactly(fd, 5000);
        // Reversed rather than echoed, so the reply can be right only if the peer received all
        // 5000 bytes in order before it answered.
        LoopbackPeer::SendAll(fd, std::string(got.rbegin(), got.rend())); // the bytes back, reversed
        // Returning would close the connection at once; the pause keeps it open while the test
        // reads the reply.
        usleep(300000);
    });
    info = SocketServiceInfo("127.0.0.1", peer.port());
    NSRef<ADMDuplexDataChannelBase*> channel = NewChannel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(dmtest::Text(channel->name()), "Print");
    EXPECT_FALSE(channel->isOpened());
    ASSERT_TRUE(channel->open());
    EXPECT_TRUE(channel->isOpened());
    EXPECT_EQ(channel->maxReadPacketSize(), 4096u);

    // 5000 bytes exceed the packet size of 4096 just checked, so the read does not fit into one
    // packet.
    std::string payload = RandomBytes(5000, 1);
    CFDictionaryRef error = nullptr;
    ASSERT_TRUE(channel->writeData(dmtest::D(payload), 5, &error));
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    EXPECT_TRUE(channel->readData(data, 5000, 5, &error));
    EXPECT_EQ(Bytes(data), std::string(payload.rbegin(), payload.rend()));
    CFRelease(data);
    channel->close();
    EXPECT_FALSE(channel->isOpened());
}

TEST_F(Channels, AReadThatTimesOutKeepsTheBytesThatCame) {
    // The behaviour refers to peer while peer is still being constructed. That works because it
    // runs only after a client has connected, which happens later.
    LoopbackPeer peer([&](int fd) {
        LoopbackPeer::SendAll(fd, "0123456789");
        // The pause lies between the two reads: the first gives up at 0.5 s with ten bytes, and
        // the rest is sent at about 0.8 s, well inside the 2 s of the second.
        usleep(800000);
        LoopbackPeer::SendAll(fd, "abcdefghij");
        peer.waitForStop();
    });
    info = SocketServiceInfo("127.0.0.1", peer.port());
    NSRef<ADMDuplexDataChannelBase*> channel = NewChannel();
    ASSERT_TRUE(channel->open());

    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    CFDictionaryRef error = nullptr;
    auto start = std::chrono::steady_clock::now();
    // Twenty bytes are wanted and ten come. The read fails with code 1, yet the ten are in data
    // and counted in the error, so the caller can go on from there.
    EXPECT_FALSE(channel->readData(data, 20, 0.5, &error));
    EXPECT_GE(Since(start), 0.5);
    EXPECT_EQ(Code(error), 1);
    EXPECT_EQ(Code(error, kDMDataChannelState), 1);
    EXPECT_EQ(Code(error, kDMDataChannelProcessedDataLength), 10);
    EXPECT_EQ(Bytes(data), "0123456789");
    EXPECT_TRUE(channel->isOpened()); // a time-out keeps the connection

    error = nullptr;
    // Reads into the same data, which still holds the first ten bytes, and appends to them. Fewer
    // bytes than the upper limit are a success here, unlike with readData.
    EXPECT_TRUE(channel->readDataUpToLength(data, 20, 2, &error));
    EXPECT_EQ(Bytes(data), "0123456789abcdefghij");
    EXPECT_EQ(error, nullptr);
    char buffer[8];
    // The count is 0 and the error tells why: the time ran out, not the connection.
    EXPECT_EQ(channel->readDataToBuffer(buffer, sizeof buffer, 0.2, &error), 0); // nothing more came
    EXPECT_EQ(Code(error), 1);
    CFRelease(data);
    peer.stop = true;
}

TEST_F(Channels, ASecondReadWhileOneIsUnderWayIsBusy) {
    // Sends nothing, so the first read stays under way until its own time-out.
    LoopbackPeer peer([&](int) { peer.waitForStop(); });
    info = SocketServiceInfo("127.0.0.1", peer.port());
    NSRef<ADMDuplexDataChannelBase*> channel = NewChannel();
    ASSERT_TRUE(channel->open());
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        // Autoreleased objects belong to the pool of the thread they are made on, so this thread
        // needs one.
        NSAutoreleasePool threadPool;
        CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
        channel->readData(data, 4, 1.5, nullptr);
        CFRelease(data);
        firstDone = true;
    });
    // Gives the first read time to start. It then lasts until about 1.5 s, while the second begins
    // at 0.3 s and may wait 0.2 s, so it ends long before the first.
    usleep(300000);
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    CFDictionaryRef error = nullptr;
    EXPECT_FALSE(channel->readData(data, 4, 0.2, &error));
    // Shows that the second read was turned away while the first was still waiting, and did not
    // queue behind it.
    EXPECT_FALSE(firstDone.load());
    EXPECT_EQ(Code(error), 4);
    EXPECT_EQ(Code(error, kDMDataChannelProcessedDataLength), 0);
    // The thread uses the channel, so it must end before the channel goes out of scope.
    first.join();
    CFRelease(data);
    peer.stop = true;
}

TEST_F(Channels, ThePeersEndFailsTheReadAndClosesTheConnection) {
    // Returns right after sending, which closes the connection with only three of the ten wanted
    // bytes delivered.
    LoopbackPeer peer([](int fd) { LoopbackPeer::SendAll(fd, "bye"); });
    info = SocketServiceInfo("127.0.0.1", peer.port());
    NSRef<ADMDuplexDataChannelBase*> channel = NewChannel();
    ASSERT_TRUE(channel->open());
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    CFDictionaryRef error = nullptr;
    EXPECT_FALSE(channel->readData(data, 10, 5, &error));
    // Code 6 stands apart from the time-out's 1. The bytes that came are kept in both cases, but
    // here the channel is no longer open afterwards.
    EXPECT_EQ(Code(error), 6);
    EXPECT_EQ(Code(error, kDMDataChannelProcessedDataLength), 3);
    EXPECT_EQ(Bytes(data), "bye");
    EXPECT_FALSE(channel->isOpened());
    // Now every call finds the channel not open.
    error = nullptr;
    EXPECT_FALSE(channel->writeData(dmtest::D("x"), 1, &error));
    EXPECT_EQ(Code(error), 3);
    // The state tells the direction: the failed writes in these tests report 2 and the failed
    // reads 1.
    EXPECT_EQ(Code(error, kDMDataChannelState), 2);
    CFRelease(data);
}

TEST_F(Channels, BadArgumentsAndAMissingDeviceAreRefusedBeforeTheProvider) {
    EXPECT_EQ(ADMDuplexDataChannelBase::alloc()->initWithServiceInfo(nullptr, CFSTR("Print")), nullptr);
    EXPECT_EQ(ADMDuplexDataChannelBase::alloc()->initWithServiceInfo(info.get(), nullptr), nullptr);
    NSRef<ADMDuplexDataChannelBase*> channel = NewChannel();
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    CFDictionaryRef error = nullptr;
    struct Case {
        CFIndex length;
        double timeout;
        SInt64 code;
    };
    // A length of 0 and a negative time-out give code 2, valid arguments on a channel that was not
    // opened give 3. The channel is closed in all three cases, so the arguments are checked before
    // the connection.
    for (Case c : {Case{0, 1, 2}, Case{4, -1, 2}, Case{4, 1, 3}}) {
        error = nullptr;
        EXPECT_FALSE(channel->readData(data, c.length, c.timeout, &error));
        EXPECT_EQ(Code(error), c.code);
        EXPECT_EQ(Code(error, kDMDataChannelState), 1);
        EXPECT_EQ(Code(error, kDMDataChannelProcessedDataLength), -1); // the provider was not reached
    }
    // An empty write and a read without a place for its bytes count as bad arguments too.
    EXPECT_FALSE(channel->writeData(dmtest::D(""), 1, &error));
    EXPECT_EQ(Code(error), 2);
    EXPECT_FALSE(channel->readData(nullptr, 4, 1, &error));
    EXPECT_EQ(Code(error), 2);

    // No device can be located for a Bluetooth service info here: no provider is made.
    info = NSRef<ADMServiceInfoImp*>(
        ADMServiceInfoImp::serviceInfoWithURI(CFSTR("bluetooth://00:11:22:33:44:55"), kPrinterDeviceClass));
    ASSERT_TRUE(info);
    // NewChannel takes the fixture's current info, so the replacement above has to come first. The
    // channel itself can be made; only opening it fails.
    NSRef<ADMDuplexDataChannelBase*> unlocated = NewChannel();
    EXPECT_FALSE(unlocated->open());
    EXPECT_EQ(unlocated->provider(), nullptr);
    // A non-loopback address is never connected to by the test plug-in.
    info = SocketServiceInfo("192.0.2.1", 9100);
    NSRef<ADMDuplexDataChannelBase*> far = NewChannel();
    EXPECT_FALSE(far->open());
    EXPECT_FALSE(far->isOpened());
    CFRelease(data);
}

TEST_F(Channels, AsynchronousTransfersReportToTheDelegateOnTheRunLoop) {
    // More than the socket buffers hold, so the write is still under way until the peer reads.
    const std::string outgoing = RandomBytes(16u << 20, 2);
    const std::string incoming = RandomBytes(30000, 3);
    std::string peerGot;
    std::atomic<bool> peerMayRead{false};
    LoopbackPeer peer([&](int fd) {
        // Holds the peer back until the test has seen the busy ticket. It watches stop as well, so
        // a test that ends early does not leave the thread waiting here.
        while (!peerMayRead && !peer.stop) {
            usleep(5000);
        }
        // Finished before the first reply is sent, so the test may look at peerGot once it has
        // received the incoming bytes.
        peerGot = LoopbackPeer::ReceiveExactly(fd, outgoing.size(), 30000);
        // 30000 bytes go out as four pieces of 7000 and one of 2000. The pauses keep the pieces
        // apart, so the delegate should see more than one block.
        for (size_t i = 0; i < incoming.size(); i += 7000) {
            LoopbackPeer::SendAll(fd, incoming.substr(i, 7000));
            usleep(20000);
        }
        // Waits for the byte of the later synchronous write, so the tail cannot be mixed into the
        // 30000 bytes of the first read.
        std::string more = LoopbackPeer::ReceiveExactly(fd, 1);
        LoopbackPeer::SendAll(fd, "tail-bytes");
        peer.waitForStop();
    });
    info = SocketServiceInfo("127.0.0.1", peer.port());
    NSRef<ADMDuplexDataChannelBase*> channel = NewChannel();
    NSRef<TestChannelDelegate*> delegate = NSRef<TestChannelDelegate*>::adopt(TestChannelDelegate::alloc());
    channel->setDelegate(delegate.get());
    // Done before any transfer is scheduled. It is this thread's run loop, the one that RunUntil
    // runs, which brings the messages here.
    channel->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    ASSERT_TRUE(channel->open());

    // The channel keeps the data while it is written.
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(outgoing.data()),
                                   static_cast<CFIndex>(outgoing.size()));
    ASSERT_TRUE(channel->scheduleWriteData(bytes, 10));
    CFRelease(bytes);
    EXPECT_FALSE(channel->scheduleWriteData(dmtest::D("second"), 10)); // the write ticket is busy
    // The run loop has not run since the refused write, so this failure was reported from within
    // the call itself. The test stops if it is missing because the next line reads the entry.
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0], std::make_pair(SInt64{4}, SInt64{2}));
    EXPECT_EQ(delegate->failedOnThread, NSThread::currentThread()); // told at once
    // Only now may the peer read; any earlier, the first write could finish and free the ticket
    // before the second was tried.
    peerMayRead = true;
    // The longer limit allows for the 16 MiB; the finish message is awaited and not just the byte
    // count.
    RunUntil([&] { return delegate->writesFinished > 0; }, 30);
    EXPECT_EQ(delegate->writesFinished, 1);
    EXPECT_EQ(delegate->written, static_cast<SInt64>(outgoing.size()));

    ASSERT_TRUE(channel->scheduleReadDataOfLength(static_cast<CFIndex>(incoming.size()), 10));
    RunUntil([&] { return delegate->readsFinished > 0; });
    EXPECT_EQ(delegate->readsFinished, 1);
    EXPECT_EQ(delegate->received.size(), incoming.size());
    EXPECT_TRUE(delegate->received == incoming);
    EXPECT_GT(delegate->blocks, 1);
    EXPECT_TRUE(peerGot == outgoing);

    // With the worker thread running, a synchronous write goes through it too; then a read taken block
    // after block ends with its time-out.
    delegate->received.clear();
    CFDictionaryRef error = nullptr;
    EXPECT_TRUE(channel->writeData(dmtest::D("!"), 5, &error));
    // No length is given, so the read passes on what comes and ends only when nothing more arrives
    // in time. The time-out is therefore its normal end here.
    ASSERT_TRUE(channel->scheduleReadDataWithTimeout(0.4));
    // Waits for a second entry because the busy write has already left one.
    RunUntil([&] { return delegate->failures.size() > 1; });
    EXPECT_EQ(delegate->received, "tail-bytes");
    ASSERT_EQ(delegate->failures.size(), 2u);
    EXPECT_EQ(delegate->failures[1], std::make_pair(SInt64{1}, SInt64{1}));
    channel->close();
    EXPECT_FALSE(channel->isOpened());
    // On a closed channel the request is refused and the delegate is told without the run loop
    // being run, as the next line relies on.
    EXPECT_FALSE(channel->scheduleReadDataWithTimeout(1));
    EXPECT_EQ(delegate->failures.back(), std::make_pair(SInt64{3}, SInt64{1}));
    peer.stop = true;
}

// ---- open and close without a socket ----

class TestIdleProvider : public ADMConnectionProvider {
    QV_OBJECT_CLASS(TestIdleProvider)
public:
    bool isOpen() override { return open_; }
    // Does no input or output: the flag alone says whether the provider is open, and 0 reports
    // success.
    int performOpen() override {
        open_ = true;
        return 0;
    }
    int performClose() override {
        open_ = false;
        return 0;
    }

private:
    bool open_ = false;
};
const NSClass& TestIdleProvider::classObject() {
    static const NSClass c = NSClass::make<TestIdleProvider, ADMConnectionProvider>("TestIdleProvider");
    return c;
}
QV_REGISTER_CLASS(TestIdleProvider);

// Its provider takes a while to open.
class TestSlowChannel : public ADMDuplexDataChannelBase {
    QV_OBJECT_CLASS(TestSlowChannel)
public:
    // Takes 400 ms before it sets a provider, which leaves the test a window in which to close the
    // channel while it is opening. The answer is the status from opening the provider.
    int createAndOpenProviderWithTimeout(CFTimeInterval timeout) override {
        givenTimeout = timeout;
        usleep(400000);
        // The channel is passed as the last argument too, since a provider is not made when that
        // is null.
        NSRef<ADMConnectionProvider*> p = NSRef<ADMConnectionProvider*>::adopt(
            TestIdleProvider::alloc()->initWithParent(this, nullptr, this));
        setProvider(p);
        return p->open();
    }
    double givenTimeout = 0;
};
const NSClass& TestSlowChannel::classObject() {
    static const NSClass c = NSClass::make<TestSlowChannel, ADMDuplexDataChannelBase>("TestSlowChannel");
    return c;
}
QV_REGISTER_CLASS(TestSlowChannel);

TEST_F(Channels, CloseDuringOpenLeavesTheChannelClosed) {
    NSRef<TestSlowChannel*> channel =
        NSRef<TestSlowChannel*>::adopt(static_cast<TestSlowChannel*>(NSObjectCast<NSObject>(
            NSId(TestSlowChannel::alloc()->initWithServiceInfo(info.get(), CFSTR("Scan"))))));
    // The close comes at about 100 ms, when open is still asleep and there is no provider to close
    // yet. The open must notice it afterwards and undo its own success.
    std::thread closer([&] {
        usleep(100000);
        channel->close();
    });
    EXPECT_FALSE(channel->open());
    closer.join();
    EXPECT_FALSE(channel->isOpened());
    // The provider that was made late is kept by the channel, but it has to be closed again.
    ASSERT_NE(channel->provider(), nullptr);
    EXPECT_FALSE(channel->provider()->isOpen());
    EXPECT_GT(channel->givenTimeout, 1e9); // until the distant future
    // Opened again, the kept provider opens at once.
    EXPECT_TRUE(channel->open());
    EXPECT_TRUE(channel->isOpened());

    // A provider needs a channel and a device.
    EXPECT_EQ(TestIdleProvider::alloc()->initWithParent(nullptr, nullptr, this), nullptr);
    EXPECT_EQ(TestIdleProvider::alloc()->initWithParent(channel.get(), nullptr, nullptr), nullptr);
}

} // namespace
