#pragma once
// Helpers of the model database tests: the fixture's files and keys, the openssl command line, a
// logger of the test's own.

#include <devicemodel/ADMLogger.h>

#include <qv_config.h>

#include "dm_test_util.h"

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dmtest {

inline std::string FixtureFile(const std::string& name) {
    return std::string(QV_TEST_FIXTURE_DIR) + "/expected/" + name;
}

inline std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::stringstream ss(ReadFile(path));
    std::string line;
    while (std::getline(ss, line)) {
        lines.push_back(line);
    }
    return lines;
}

// "plain step" -> "stored step" as the fixture script enciphered them.
inline std::map<std::string, std::string> StoredNames() {
    std::map<std::string, std::string> names;
    for (const std::string& line : FileLines(FixtureFile("names.txt"))) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            names[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    return names;
}

inline std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += QVHexDigit(c >> 4, false);
        out += QVHexDigit(c & 15, false);
    }
    return out;
}

// The data under a key of the installation settings, as bytes ("" when missing).
inline std::string SettingBytes(const char* key) {
    std::string text = ReadFile(QV_DMF_SETTINGS_PATH);
    CFDataRef data = D(text);
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    std::string out;
    if (plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), S(key));
        if (v != nullptr && CFGetTypeID(v) == CFDataGetTypeID()) {
            out = Bytes(static_cast<CFDataRef>(v));
        }
    }
    if (plist != nullptr) {
        CFRelease(plist);
    }
    return out;
}

// Runs a command with input on its standard input and answers its standard output.
inline std::string RunWithInput(const std::string& command, const std::string& input) {
    std::string in = MakeTempDir() + "/input";
    WriteFile(in, input);
    std::string out = in + ".out";
    int status = std::system((command + " < '" + in + "' > '" + out + "' 2>/dev/null").c_str());
    std::string result = status == 0 ? ReadFile(out) : std::string("(failed: ") + command + ")";
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(in.substr(0, in.rfind('/')).c_str());
    return result;
}

// The framework's log lines of a test go to a file of its own, with the log on.
class LogCapture {
public:
    LogCapture() {
        ::mkdir((std::string(QV_ROOT_PREFIX) + "/var").c_str(), 0755);
        ::mkdir((std::string(QV_ROOT_PREFIX) + "/var/log").c_str(), 0755);
        ::mkdir(QV_DMF_LOG_DIR, 0755);
        WriteFile(LevelFile(), "debug");
        dir_ = MakeTempDir();
        path_ = dir_ + "/test.log";
        NSAutoreleasePool pool;
        logger_ = ADMLoggerImp::alloc()->initWithLogLevel(nullptr, S(path_));
        logger_->startLogging();
    }
    ~LogCapture() {
        logger_->endLogging();
        logger_->release();
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
        std::remove(LevelFile().c_str());
    }
    std::string text() const { return ReadFile(path_); }
    bool has(const std::string& line) const { return text().find(line) != std::string::npos; }
    // A line "<level letter>  [<time>] <message>", the whole message.
    bool hasLine(char level, const std::string& message) const {
        std::stringstream ss(text());
        std::string line;
        while (std::getline(ss, line)) {
            size_t close = line.find("] ");
            if (line.size() > 4 && line[0] == level && line.compare(1, 3, "  [") == 0 &&
                close != std::string::npos && line.compare(close + 2, std::string::npos, message) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    static std::string LevelFile() { return std::string(QV_DMF_LOG_DIR) + "/DMFLogLevel"; }
    std::string dir_, path_;
    ADMLoggerImp* logger_ = nullptr;
};

} // namespace dmtest
