// Running a firmware bundle's script, and versions by their numbers.

#include <fwcommon/FUClock.h>
#include <fwcommon/FUFirmwareCompare.h>

#include <codesign/QVCodeSign.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Compares version strings and runs a script out of a signed firmware bundle. FUCompareVersions
// cuts both strings into number and text parts and lets the first difference decide.
// FURunBundleScript finds the bundle from the script's path, verifies its signature, and only then
// starts the script with a fixed environment and a time limit. Its outcome keeps apart a refused
// script, one that ran out of time and one that exited by itself; with none of these set, the
// script could not be started or followed to a normal exit.
std::string UTF8(CFStringRef s) {
    return s ? qv::cf::UTF8(s) : std::string();
}

// The parts of a version: runs of digits (as numbers) and runs of other characters than separators.
struct Part {
    bool number;
    unsigned long long value;
    std::string text;
};

// Separators are dropped, and a change between digits and other characters also starts a new part:
// "2.10b3-1" gives 2, 10, "b", 3, 1.
std::vector<Part> Parts(const std::string& v) {
    std::vector<Part> out;
    size_t i = 0;
    while (i < v.size()) {
        char c = v[i];
        if (c == '.' || c == '-' || c == '_' || c == ' ') {
            ++i;
            continue;
        }
        size_t j = i;
        bool digits = c >= '0' && c <= '9';
        while (j < v.size() && ((v[j] >= '0' && v[j] <= '9') == digits) && v[j] != '.' && v[j] != '-' &&
               v[j] != '_' && v[j] != ' ') {
            ++j;
        }
        Part p{digits, 0, v.substr(i, j - i)};
        if (digits) {
            // Leading zeros carry no weight; an absurdly long number compares by its digits.
            size_t k = p.text.find_first_not_of('0');
            // "007" becomes "7" and "000" becomes "0". FUCompareVersions relies on this when it
            // compares lengths.
            p.text = k == std::string::npos ? "0" : p.text.substr(k);
        }
        out.push_back(p);
        i = j;
    }
    return out;
}

int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// The bundle that holds a script: "<bundle>/Contents/Resources/<file>", the bundle named *.QvFirmware.
std::string BundleOfScript(const std::string& script) {
    const std::string marker = ".QvFirmware/Contents/Resources/";
    // The last marker counts, so with nested bundles the innermost one is verified.
    size_t at = script.rfind(marker);
    if (at == std::string::npos) {
        return "";
    }
    std::string file = script.substr(at + marker.size());
    // The script must lie directly in Resources; a path into a subfolder gives no bundle and is
    // refused.
    if (file.empty() || file.find('/') != std::string::npos || file == "..") {
        return "";
    }
    return script.substr(0, at + std::string(".QvFirmware").size());
}

} // namespace

// Returns -1, 0 or 1 as a is older than, equal to or newer than b. A null version is older than
// any other, and two nulls are equal.
int FUCompareVersions(CFStringRef a, CFStringRef b) {
    if (a == nullptr || b == nullptr) {
        return a != nullptr ? 1 : b != nullptr ? -1 : 0;
    }
    std::vector<Part> pa = Parts(UTF8(a)), pb = Parts(UTF8(b));
    size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        // A missing trailing part counts as 0 ("2.1" is "2.1.0").
        Part x = i < pa.size() ? pa[i] : Part{true, 0, "0"};
        Part y = i < pb.size() ? pb[i] : Part{true, 0, "0"};
        if (x.number && y.number) {
            // Without leading zeros the longer number is the larger, so "10" beats "9" and no
            // length can overflow. Equal lengths compare digit by digit.
            if (x.text.size() != y.text.size()) {
                return x.text.size() < y.text.size() ? -1 : 1;
            }
            if (int c = x.text.compare(y.text)) {
                return Sign(c);
            }
        } else if (x.number != y.number) {
            // The filled-in 0 is a number as well, so "2.1-beta" is older than "2.1".
            return x.number ? 1 : -1; // "2.1" is newer than "2.beta"
        } else if (int c = x.text.compare(y.text)) {
            return Sign(c);
        }
    }
    return 0;
}

FUScriptOutcome FURunBundleScript(CFStringRef scriptPath, CFArrayRef arguments, double limitSeconds) {
    FUScriptOutcome outcome;
    std::string script = UTF8(scriptPath);
    std::string bundle = BundleOfScript(script);
    if (bundle.empty()) {
        outcome.refused = true;
        return outcome;
    }
    QVCodeSignResult signature = QVCodeSignVerifyFolder(bundle, QVCodeSignMakerIdentityPath(),
                                                        {"Contents/Resources/firmwarefileinfo.plist"});
    if (!signature.valid()) {
        outcome.refused = true;
        return outcome;
    }
    struct stat st {};
    // A script that is absent or not executable is not a refusal: the bundle passed, and the
    // outcome just stays at not run.
    if (stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(script.c_str(), X_OK) != 0) {
        return outcome;
    }
    std::vector<std::string> args{script};
    for (CFIndex i = 0; arguments && i < CFArrayGetCount(arguments); ++i) {
        args.push_back(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(arguments, i))));
    }
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged until the spawn.
    for (std::string& s : args) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    // A clean environment: a fixed search path and the C locale only.
    std::string path = "PATH=/usr/bin:/bin", lang = "LC_ALL=C";
    char* envp[] = {path.data(), lang.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A process group of its own, so that what it started goes with it at the time limit.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    // A blocked or ignored signal would be inherited by the script. It starts with nothing blocked
    // and default handling instead.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int started = posix_spawn(&pid, script.c_str(), &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (started != 0) {
        return outcome;
    }
    FUClock& clock = FUCurrentClock();
    double deadline = clock.now() + limitSeconds;
    int status = 0;
    for (;;) {
        // Waits without blocking, so that the deadline can be checked about every 20 ms. Both the
        // time and the sleep come from the current clock, and a clock set through FUSetClock
        // steers the limit.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return outcome;
        }
        if (clock.now() >= deadline) {
            // The negative id reaches the whole group, including children the script started. The
            // wait after it collects the script so that no zombie stays behind.
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            outcome.timedOut = true;
            return outcome;
        }
        clock.sleep(0.02);
    }
    // A script ended by a signal has no exit status and does not count as run.
    if (!WIFEXITED(status)) {
        return outcome;
    }
    outcome.ran = true;
    // Exit codes arrive as 0 to 255 and are read as signed bytes: 255 becomes -1, 254 becomes -2,
    // and 1 stays 1.
    outcome.status = static_cast<int8_t>(static_cast<uint8_t>(WEXITSTATUS(status)));
    return outcome;
}
