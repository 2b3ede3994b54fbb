#pragma once
// Helpers of the service tests: dictionaries written as sorted "key=value" text, and a log capture.

#include <devicemodel/ADMLogger.h>

#include <qv_config.h>

#include "dm_test_util.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dmtest {

// "key=value" pairs sorted by key and joined by ";"; nested dictionaries as "outer.inner=...", arrays as
// "[a,b]". A plain printer of values, so that expected entries can be written out by hand.
inline std::string Flatten(CFTypeRef value, const std::string& prefix = "") {
    if (value == nullptr) {
        return "(null)";
    }
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        return Text(static_cast<CFStringRef>(value));
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(value);
        std::string out = "[";
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            out += (i ? "," : "") + Flatten(CFArrayGetValueAtIndex(a, i));
        }
        return out + "]";
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<std::string> pairs;
        for (CFIndex i = 0; i < n; ++i) {
            std::string key = prefix + Text(static_cast<CFStringRef>(keys[static_cast<size_t>(i)]));
            CFTypeRef v = values[static_cast<size_t>(i)];
            if (CFGetTypeID(v) == CFDictionaryGetTypeID()) {
                std::string inner = Flatten(v, key + ".");
                if (!inner.empty()) {
                    pairs.push_back(inner);
                }
            } else {
                pairs.push_back(key + "=" + Flatten(v));
            }
        }
        std::sort(pairs.begin(), pairs.end());
        std::string out;
        for (const auto& p : pairs) {
            out += (out.empty() ? "" : ";") + p;
        }
        return out;
    }
    CFStringRef d = CFCopyDescription(value);
    std::string out = Text(d);
    CFRelease(d);
    return out;
}

// Turns the framework's log on ("debug2") and sends this thread's messages to a file of its own while it
// lives. Tests that use it share the log's resource lock.
class LogCapture {
public:
    LogCapture() {
        ::mkdir((std::string(QV_ROOT_PREFIX) + "/var").c_str(), 0755);
        ::mkdir((std::string(QV_ROOT_PREFIX) + "/var/log").c_str(), 0755);
        ::mkdir(QV_DMF_LOG_DIR, 0755);
        WriteFile(LevelFile(), "debug2");
        dir_ = MakeTempDir();
        path_ = dir_ + "/capture.log";
        NSAutoreleasePool pool;
        logger_ = ADMLoggerImp::alloc()->initWithLogLevel(CFSTR("debug2"), S(path_));
        logger_->startLogging();
    }
    ~LogCapture() {
        logger_->endLogging();
        logger_->release();
        std::remove(LevelFile().c_str());
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return ReadFile(path_); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    const std::string& path() const { return path_; }
    static std::string LevelFile() { return std::string(QV_DMF_LOG_DIR) + "/DMFLogLevel"; }

private:
    std::string dir_;
    std::string path_;
    ADMLoggerImp* logger_ = nullptr;
};

} // namespace dmtest
