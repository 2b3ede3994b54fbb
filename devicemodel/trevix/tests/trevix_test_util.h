/*
 * Turns Core Foundation values into plain strings and numbers that gtest can compare and print,
 * builds the parameters a service call takes, and records what the service calls back. A test
 * hands a Collector and one of the two selectors to a service. Callbacks may land on another
 * thread, so they are stored under a lock, and the test waits for a count before it reads a
 * snapshot. The Core Foundation values made here are autoreleased, so a pool must stay in place
 * while a test uses them.
 */
#pragma once
// What the device-services tests share: dictionaries and values as text, calls of a service, and a
// delegate that keeps every callback it gets (on any thread).

#include <trevix/QVTrevix.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace trevixtest {

inline std::string Text(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "<none>";
}

// Null and anything that is not a number give -1, which no expected value in these tests equals.
inline long long Number(CFTypeRef n) {
    long long v = -1;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongLongType, &v);
    }
    return v;
}

inline CFStringRef S(const std::string& s) { // autoreleased
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

inline CFMutableDictionaryRef Params(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries = {}) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains keys and values, so it keeps autoreleased ones alive; of a key given
    // twice, the later value stays.
    for (auto [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(d)));
}

// The C++ standard fixes mt19937's sequence, so a seed gives the same bytes on each run. Each
// 32-bit word fills four bytes, lowest first; with n = 5 the second word supplies only byte 4.
inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 4) {
        uint32_t v = gen();
        for (size_t j = 0; j < 4 && i + j < n; ++j) {
            s[i + j] = static_cast<char>((v >> (8 * j)) & 0xff);
        }
    }
    return s;
}

// A file that cannot be opened reads as an empty string, so the test's comparison fails and
// nothing throws.
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline CFDataRef Data(const std::string& bytes) { // autoreleased
    return static_cast<CFDataRef>(CFAutorelease(CFDataCreate(
        nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()))));
}

// Every callback it gets, as copies of the dictionaries, in order.
class Collector : public NSObject {
    QV_OBJECT_CLASS(Collector)
public:
    struct Call {
        std::string category;
        long long service;
        NSRef<CFDictionaryRef> info;
        std::thread::id thread;
    };
    void report(CFStringRef category, CFNumberRef service, CFDictionaryRef info) {
        std::lock_guard<std::mutex> hold(lock_);
        // The copy is shallow: later changes to the sender's dictionary do not reach it, but the
        // values are shared. adopt takes over the reference that the Create call returned.
        calls_.push_back({Text(category), Number(service),
                          NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, info)),
                          std::this_thread::get_id()});
        changed_.notify_all();
    }
    // Answers a copy, so a test can walk it while further callbacks arrive.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
    }
    // Waits until there are n callbacks (or the time is over); answers how many there are.
    size_t waitFor(size_t n, double seconds = 10) {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is tested before the first wait, so callbacks that came earlier count, and
        // spurious wake-ups do no harm.
        changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return calls_.size() >= n; });
        return calls_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// Both selectors lead to report, so a Call does not say which one was used; its category and
// service number tell the two kinds apart.
inline const NSClass& Collector::classObject() {
    static const NSClass c =
        NSClass::make<Collector, NSObject>("TrevixTestCollector")
            .method<&Collector::report>("discoveryCallbackWithCategory:service:deviceInfo:")
            .method<&Collector::report>("deviceUpdateCallbackWithCategory:service:statusInfo:");
    return c;
}

inline SEL DiscoverySelector() {
    return QV_SEL("discoveryCallbackWithCategory:service:deviceInfo:");
}
inline SEL UpdateSelector() {
    return QV_SEL("deviceUpdateCallbackWithCategory:service:statusInfo:");
}

// The transfer's progress callbacks: each one's "Bytes Written" more than the one before, every one
// with the image's length, the last one at the length; answers the bytes they add up to.
inline long long CheckProgress(const std::vector<Collector::Call>& calls, long long length) {
    // With length 10 and callbacks at 4 and 10, added is 4 + 6 = 10. A missing count reads as -1
    // and fails the check for a rise; with no callbacks, before stays 0 and fails against any
    // other length.
    long long before = 0, added = 0;
    for (const auto& c : calls) {
        EXPECT_EQ(c.service, kTvxUpdateDevice);
        EXPECT_EQ(c.category, "Device Update Services");
        EXPECT_EQ(Number(CFDictionaryGetValue(c.info, kTvxFirmwareDataLength)), length);
        long long written = Number(CFDictionaryGetValue(c.info, kTvxBytesWritten));
        EXPECT_GT(written, before);
        added += written - before;
        before = written;
    }
    EXPECT_EQ(before, length);
    return added;
}

} // namespace trevixtest
