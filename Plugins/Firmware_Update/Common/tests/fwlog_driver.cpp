// Writes entries to the firmware updater's activity log through one of the four writers, one action
// per argument, in a process of its own (each writer opens the log once per process):
//
//   fwlog_driver select|discovery|jobmaker|jobrunner ACTION...
//
//   text:T      WriteToLog(T)                     object:T   WriteNSObjectToLog(T)
//   argument:T  WriteNSStringToLog("Device said: %@", T)
//   number      WriteNSStringToLog("%d entries, status %d", 3, -11997)
//   uri         WriteNSStringToLog("Waiting for usb://QV/Vela%207?serial=%@", "SN1")
//   nil         WriteNSStringToLog(null)          nilobject  WriteNSObjectToLog(null)
//   secrets     a request with a password, a PIN, a passphrase and a key (nested), as an object and as
//               a "%@" argument
//   threads:N   N threads write "thread K" at the same moment, as the first entries
//   mkfile      makes the log file (empty)        umask:OOO  sets the umask
//   clock:S     a virtual clock at S seconds since 1970
//   fds         prints how many descriptors of the process are open on the log

#include <ActivityLogger.h>
#include <QVFUJCActivityLogger.h>
#include <STK_Frm_ActivityLogger.h>
#include <STK_Frm_DD_ActivityLogger.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/QVClock.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

template <class Log> int Run(int argc, char** argv) {
    NSAutoreleasePool pool;
    std::unique_ptr<QVScopedVirtualClock> clock;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        std::string value = a.find(':') == std::string::npos ? "" : a.substr(a.find(':') + 1);
        CFStringRef text = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
        if (a.rfind("text:", 0) == 0) {
            Log::WriteToLog(value.c_str());
        } else if (a.rfind("object:", 0) == 0) {
            Log::WriteNSObjectToLog(text);
        } else if (a.rfind("argument:", 0) == 0) {
            Log::WriteNSStringToLog("Device said: %@", text);
        } else if (a == "number") {
            Log::WriteNSStringToLog("%d entries, status %d", 3, -11997);
        } else if (a == "uri") {
            Log::WriteNSStringToLog("Waiting for usb://QV/Vela%207?serial=%@", CFSTR("SN1"));
        } else if (a == "nil") {
            Log::WriteNSStringToLog(nullptr);
        } else if (a == "nilobject") {
            Log::WriteNSObjectToLog(nullptr);
        } else if (a == "secrets") {
            const void* innerKeys[] = {CFSTR("Passphrase"), CFSTR("Wifi Security Key"), CFSTR("SSID")};
            const void* innerValues[] = {CFSTR("fw-passphrase-1"), CFSTR("fw-key-2"), CFSTR("Cafe")};
            CFDictionaryRef inner =
                CFDictionaryCreate(nullptr, innerKeys, innerValues, 3, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
            const void* keys[] = {CFSTR("Password"), CFSTR("PIN"), CFSTR("Network"), CFSTR("Model Name")};
            const void* values[] = {CFSTR("fw-password-3"), CFSTR("fw-pin-4"), inner, CFSTR("Vela 7")};
            CFMutableDictionaryRef request = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            for (int k = 0; k < 4; ++k) {
                CFDictionarySetValue(request, keys[k], values[k]);
            }
            Log::WriteNSObjectToLog(request);
            Log::WriteNSStringToLog("Request: %@", request);
            CFRelease(request);
            CFRelease(inner);
        } else if (a.rfind("threads:", 0) == 0) {
            int n = std::atoi(value.c_str());
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < n; ++t) {
                threads.emplace_back([&ready, n, t] {
                    ++ready;
                    while (ready.load() < n) {
                    }
                    Log::WriteToLog(("thread " + std::to_string(t)).c_str());
                });
            }
            for (auto& t : threads) {
                t.join();
            }
        } else if (a == "fds") {
            int open = 0;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                auto to = std::filesystem::read_symlink(entry.path(), error);
                open += !error && to == std::filesystem::path(fwlog::LogPath());
            }
            std::printf("%d\n", open);
        } else if (a == "mkfile") {
            int fd = ::open(fwlog::LogPath(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) {
                ::close(fd);
            }
        } else if (a.rfind("umask:", 0) == 0) {
            umask(static_cast<mode_t>(std::strtol(value.c_str(), nullptr, 8)));
        } else if (a.rfind("clock:", 0) == 0) {
            clock = std::make_unique<QVScopedVirtualClock>(std::atof(value.c_str()) -
                                                           kCFAbsoluteTimeIntervalSince1970);
        } else {
            std::fprintf(stderr, "fwlog_driver: unknown action %s\n", a.c_str());
            CFRelease(text);
            return 2;
        }
        CFRelease(text);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string writer = argc > 1 ? argv[1] : "";
    if (writer == "select") {
        return Run<STK_Frm_ActivityLogger>(argc, argv);
    }
    if (writer == "discovery") {
        return Run<STK_Frm_DD_ActivityLogger>(argc, argv);
    }
    if (writer == "jobmaker") {
        return Run<QVFUJCActivityLogger>(argc, argv);
    }
    if (writer == "jobrunner") {
        return Run<ActivityLogger>(argc, argv);
    }
    std::fprintf(stderr, "usage: fwlog_driver select|discovery|jobmaker|jobrunner ACTION...\n");
    return 2;
}
