#pragma once
// What the process and signal tests share: standard error captured in a file, and waits for
// what another thread or process does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

// Waits for a condition that another thread makes true; the bound only keeps a broken build from
// hanging.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Descriptor 2 goes to a file while the object lives.
class ACapturedStandardError {
public:
    ACapturedStandardError() {
        char name[] = "/tmp/qv-stderr-XXXXXX";
        fFile = mkstemp(name);
        fPath = name;
        fSaved = dup(2);
        dup2(fFile, 2);
    }
    ~ACapturedStandardError() {
        dup2(fSaved, 2);
        close(fSaved);
        close(fFile);
        unlink(fPath.c_str());
    }
    ACapturedStandardError(const ACapturedStandardError&) = delete;
    ACapturedStandardError& operator=(const ACapturedStandardError&) = delete;

    std::string Text() const {
        std::ifstream in(fPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Contains(const std::string& line) const { return Text().find(line) != std::string::npos; }
    const std::string& Path() const { return fPath; }

private:
    int fFile = -1;
    int fSaved = -1;
    std::string fPath;
};
