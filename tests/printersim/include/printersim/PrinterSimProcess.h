#pragma once
// Starts the simulated printer on a loopback address of its own (127.x.y.z, so that tests running at
// once never meet) with a scenario, and reads back the requests it received. Tests that link the
// target qv_printersim_test get QV_TEST_PRINTERSIM, the program's path.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace printersimtest {

inline std::string RandomLoopbackAddress() {
    std::random_device rd;
    std::uniform_int_distribution<int> d(1, 254);
    return "127." + std::to_string(d(rd)) + "." + std::to_string(d(rd)) + "." + std::to_string(d(rd) | 1);
}

class PrinterSim {
public:
    // The scenario is the body of a property list (a <dict>...</dict>).
    // Extra options ("--name", "value", ...) go to the printer's other services.
    PrinterSim(const std::string& scenario, const std::string& address = RandomLoopbackAddress(),
               const std::vector<std::string>& extra = {})
        : address_(address) {
        dir_ = ::testing::TempDir() + "/printersim-" + std::to_string(getpid()) + "-" + address_;
        std::error_code made;
        if (!std::filesystem::create_directories(dir_, made) && made) {
            return;
        }
        std::ofstream(dir_ + "/scenario.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
            << scenario << "\n</plist>\n";
        received_ = dir_ + "/received.plist";
        std::remove(received_.c_str());
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string scenarioPath = dir_ + "/scenario.plist";
        std::vector<const char*> argv = {QV_TEST_PRINTERSIM, "--scenario", scenarioPath.c_str(), "--address",
                                         address_.c_str(),   "--received", received_.c_str()};
        for (const std::string& e : extra) {
            argv.push_back(e.c_str());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // Ready once it says so (or gone).
        FILE* f = fdopen(out[0], "r");
        char line[64] = {};
        ready_ = f && std::fgets(line, sizeof line, f) && std::string(line) == "listening\n";
        if (f) {
            std::fclose(f);
        }
    }
    ~PrinterSim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // What the printer received, in order (autoreleased).
    CFArrayRef received() const {
        std::ifstream f(received_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        CFDataRef data =
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
        CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        CFRelease(data);
        return p ? static_cast<CFArrayRef>(CFAutorelease(p)) : nullptr;
    }
    CFDictionaryRef lastReceived() const {
        CFArrayRef all = received();
        CFIndex n = all ? CFArrayGetCount(all) : 0;
        return n > 0 ? static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, n - 1)) : nullptr;
    }
    CFIndex receivedCount() const {
        CFArrayRef all = received();
        return all ? CFArrayGetCount(all) : 0;
    }

private:
    std::string address_, dir_, received_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace printersimtest
