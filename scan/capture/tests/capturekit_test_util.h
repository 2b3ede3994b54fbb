#pragma once
// What the capture framework's tests share: a private home with its own configuration and state
// folders, other processes, and property-list checks made by python3's plistlib.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvtest {

inline std::string UTF8(CFStringRef s) {
    return s == nullptr ? "(null)" : qv::cf::UTF8(s);
}

inline CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

// A fresh home for one test: HOME, XDG_CONFIG_HOME and XDG_STATE_HOME point into it. inMemory puts
// it on /dev/shm when there is one, for tests that rewrite the preferences file thousands of times
// (each rewrite is synced to the disk).
class PrivateHome {
public:
    explicit PrivateHome(bool inMemory = false) {
        std::string base = inMemory && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/capturekit-test-XXXXXX";
        root_ = mkdtemp(tmpl.data());
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    }
    ~PrivateHome() {
        std::string cmd = "rm -rf '" + root_ + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", root_.c_str());
        }
    }
    const std::string& root() const { return root_; }
    std::string config() const { return root_ + "/config"; }
    std::string state() const { return root_ + "/state"; }

private:
    std::string root_;
};

// Runs a program, feeding it input and gathering its standard output; answers the exit status (-1
// when it could not start or was killed).
inline int Run(const std::vector<std::string>& argv, std::string* out, const std::string& input = "") {
    // Close-on-exec: a child spawned at the same moment by another thread must not keep these
    // pipes open (its copy of the write end would hold this read until that child ends).
    int outPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        return -1;
    }
    if (!input.empty() &&
        write(inPipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        std::fprintf(stderr, "short write to child\n");
    }
    close(inPipe[1]);
    std::string collected;
    char buf[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) {
        collected.append(buf, static_cast<size_t>(n));
    }
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out != nullptr) {
        *out = collected;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks a property-list file with python3's plistlib: each check is a Python expression over `d`
// (the file's top-level object) with the helpers names(), entry(name) and ts(date) (seconds since
// 1970, UTC). Answers "" when every check holds, else the failures.
inline std::string PlistCheck(const std::string& path, const std::vector<std::string>& checks) {
    std::string script = R"PY(
import datetime, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
def names():
    return [p.get('name') for p in d['UserPresets']]
def entry(name):
    return [p for p in d['UserPresets'] if p.get('name') == name][0]
def ts(date):
    return int(date.replace(tzinfo=datetime.timezone.utc).timestamp())
failed = 0
for line in sys.stdin.read().split('\n'):
    if not line.strip():
        continue
    try:
        ok = eval(line)
        why = '' if ok else repr(d)
    except Exception as e:
        ok, why = False, repr(e)
    if not ok:
        failed += 1
        print('FAILED: ' + line + '  ' + why[:2000])
sys.exit(1 if failed else 0)
)PY";
    std::string input;
    for (const std::string& c : checks) {
        input += c + "\n";
    }
    std::string out;
    int rc = Run({"python3", "-c", script, path}, &out, input);
    if (rc != 0 && out.empty()) {
        return "python3 could not check " + path;
    }
    return out;
}

} // namespace qvtest
