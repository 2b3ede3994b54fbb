// Installing a host bundle's Debian package with dpkg, and running the host bundle's finishing
// script: both found by walking from the bundle without following a link, and run by argument vector in
// a clean environment with a time limit.

#include <installerhelper/HelperToolRequest.h>
#include <installerhelper/HelperVerbs.h>

#include <qv_config.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Half an hour, in seconds; RunProgram kills dpkg's process group once it is used up.
constexpr double kDpkgTimeLimit = 1800.0;
// Bounds what is kept of a program's standard error, not what is read from it.
constexpr size_t kMaxErrorText = 16384;

// Splits a relative path and refuses empty parts, so a leading, doubled or trailing "/" fails:
// "a/" gives "a" and then an empty part, which clears *ok. The parts are usable only when *ok is
// true.
std::vector<std::string> Split(const std::string& path, bool* ok) {
    std::vector<std::string> parts;
    *ok = !path.empty() && path.find('\0') == std::string::npos;
    size_t i = 0;
    while (*ok && i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        std::string c = path.substr(i, j - i);
        *ok = !c.empty() && c != "." && c != "..";
        parts.push_back(c);
        i = j + 1;
    }
    return parts;
}

// Opens bundle/first/.../last (each part walked with O_NOFOLLOW) as a regular file that neither its
// group nor others may change; the descriptor is answered in *fd (no close-on-exec: the program run
// reads it by its /proc path).
long OpenInBundle(const std::string& bundle, const std::vector<std::string>& folders,
                  const std::vector<std::string>& file, int* fd) {
    *fd = -1;
    // An embedded NUL would cut the name short at c_str(), so the path opened would differ from
    // the one given.
    if (bundle.empty() || bundle[0] != '/' || bundle.find('\0') != std::string::npos) {
        return EINVAL;
    }
    int dir = open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return errno;
    }
    std::vector<std::string> parts = folders;
    parts.insert(parts.end(), file.begin(), file.end());
    // Stops before the last part, which is opened separately as a file. One folder descriptor is
    // held at a time.
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        int next = openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may change errno.
        int e = errno;
        close(dir);
        if (next < 0) {
            // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, so that is
            // reported as ELOOP; a plain file in a folder's place reads the same way.
            return e == ENOTDIR ? ELOOP : e;
        }
        dir = next;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file check below then
    // refuses.
    int f = openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    int e = errno;
    close(dir);
    if (f < 0) {
        return e;
    }
    struct stat st {};
    // Checked on the open descriptor, so the answer holds for the very file that is used. Mode
    // 0644 passes; 0664 has the group write bit and gives EPERM.
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(f);
        return EPERM;
    }
    // The flag was needed only for the open; the program that inherits the descriptor gets an
    // ordinary blocking one.
    fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
    *fd = f;
    return 0;
}

// A clean environment for the programs the helper runs.
std::vector<std::string> CleanEnvironment() {
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
}

// Filled by RunProgram and meaningful only when that returned 0, which says that the program was
// started, not that it succeeded. Callers must look at timedOut and status as well.
struct Run {
    int status = 0;
    bool timedOut = false;
    std::string errors; // standard error, bounded
};

// Runs argv with the descriptor moves given (source -> target), standard input /dev/null, standard
// output dropped, standard error collected, lines of the status descriptor (when statusFd is set, the
// read end) handed to onLine; the process group is killed after the limit.
long RunProgram(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& moves,
                int statusRead, int statusWrite, double limit,
                const std::function<void(const std::string&)>& onLine, Run* run) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        return errno;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added. Standard error is set before the moves, so a move onto
    // the number err[1] happens to have cannot destroy it first.
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Each source is moved up first, so that no move overwrites the source of a later one.
    std::vector<int> lifted;
    for (auto [from, to] : moves) {
        // If the package file were descriptor 3, moving the status pipe to 3 would lose it. Copies
        // numbered 64 or higher stay clear of the targets 3 and 4, and being close-on-exec they
        // vanish in the program.
        int high = fcntl(from, F_DUPFD_CLOEXEC, 64);
        lifted.push_back(high);
        posix_spawn_file_actions_adddup2(&actions, high, to);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child leads a process group of its own, so kill(-pid) reaches its children but not the
    // helper. Signals the helper ignores or blocks would otherwise be inherited, hence the reset
    // of both.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    std::vector<std::string> env = CleanEnvironment();
    // These arrays only point into argv and env, which must outlive the spawn.
    std::vector<char*> a, e;
    for (const std::string& s : argv) {
        a.push_back(const_cast<char*>(s.c_str()));
    }
    a.push_back(nullptr);
    for (const std::string& s : env) {
        e.push_back(const_cast<char*>(s.c_str()));
    }
    e.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, a[0], &actions, &attr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends, the lifted copies included; with one left open the
    // pipes would never report their end and the loop below would run until the limit.
    close(err[1]);
    for (int high : lifted) {
        if (high >= 0) {
            close(high);
        }
    }
    // The status pipe belongs to this function once the program is spawned: both ends are closed
    // here, while the sources in moves remain the caller's to close.
    if (statusWrite >= 0) {
        close(statusWrite);
    }
    if (spawned != 0) {
        close(err[0]);
        return spawned;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(limit * 1000.0));
    std::string pending;
    bool errOpen = true, statusOpen = statusRead >= 0;
    // Runs until both pipes reach their end, not until the program exits, so output written just
    // before the exit is still collected. A child that keeps a pipe open prolongs the loop up to
    // the limit.
    while (errOpen || statusOpen) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run->timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        // poll skips an entry whose descriptor is -1, which is how a finished pipe drops out.
        struct pollfd p[2] = {{errOpen ? err[0] : -1, POLLIN, 0}, {statusOpen ? statusRead : -1, POLLIN, 0}};
        // Waits at most a second at a time, less when the deadline is nearer: with 300 ms left it
        // waits 300 ms.
        int r = poll(p, 2, static_cast<int>(std::min(left, 1000L)));
        if (r < 0 && errno != EINTR) {
            break;
        }
        char buf[4096];
        if (errOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(err[0], buf, sizeof buf);
            if (n <= 0) {
                // End of file or a real error finishes this pipe; an interrupted read leaves it
                // open for the next round.
                errOpen = n < 0 && errno == EINTR;
            } else if (run->errors.size() < kMaxErrorText) {
                // Text beyond the bound is read but thrown away, so the program never blocks on a
                // full pipe. With 16000 bytes held and 4096 read, 384 more are kept.
                run->errors.append(buf, std::min(static_cast<size_t>(n), kMaxErrorText - run->errors.size()));
            }
        }
        if (statusOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(statusRead, buf, sizeof buf);
            if (n <= 0) {
                statusOpen = n < 0 && errno == EINTR;
            } else {
                pending.append(buf, static_cast<size_t>(n));
                // A read can end in the middle of a line. The rest stays in pending until its
                // newline arrives, so onLine sees whole lines without the newline, in order and on
                // the calling thread.
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    onLine(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                }
            }
        }
    }
    close(err[0]);
    if (statusRead >= 0) {
        close(statusRead);
    }
    // Children it left behind in its group go with it.
    int status = 0;
    // Only an interrupted wait is repeated. The child must be reaped here, as its status is read
    // nowhere else.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    run->status = status;
    return 0;
}

// dpkg's last error: its status descriptor's error message, else the last line of its standard error.
std::string LastLine(const std::string& text) {
    std::string t = text;
    // Trailing newlines go first, or the search below would find the final one and answer an empty
    // line: "first\nlast\n" gives "last".
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) {
        t.pop_back();
    }
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Strips spaces only, not tabs or newlines; text of nothing but spaces becomes empty.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

} // namespace

std::vector<std::string> HelperInstallerLinesForStatus(const std::string& line) {
    // "processing: STAGE: PACKAGE", "status: PACKAGE: STATE", "status: PACKAGE : error : MESSAGE".
    if (line.rfind("processing: ", 0) == 0) {
        std::string rest = line.substr(12);
        // Splits at the first ": ", so a package name with an architecture stays whole: "install:
        // foo:amd64" gives the stage "install" and the package "foo:amd64".
        size_t colon = rest.find(": ");
        if (colon == std::string::npos) {
            return {};
        }
        std::string stage = rest.substr(0, colon), package = rest.substr(colon + 2);
        if (stage == "install" || stage == "upgrade") {
            return {"installer:PHASE:Writing files", "installer:STATUS:Unpacking " + package};
        }
        if (stage == "configure") {
            return {"installer:PHASE:Configuring installation", "installer:STATUS:Setting up " + package};
        }
        if (stage == "trigproc") {
            return {"installer:STATUS:Running the triggers of " + package};
        }
        return {};
    }
    if (line.rfind("status: ", 0) != 0) {
        return {};
    }
    std::string rest = line.substr(8);
    // Tested before the general " : " check below, which error lines would also match and so be
    // dropped.
    size_t error = rest.find(" : error : ");
    if (error != std::string::npos) {
        return {"installer:STATUS:Error: " + Trim(rest.substr(error + 11))};
    }
    if (rest.find(" : ") != std::string::npos) {
        return {}; // conffile prompts and other notes
    }
    // The last ": " is used because the package name may hold a colon: "foo:amd64: installed"
    // splits into "foo:amd64" and "installed", and the line sent is "installer:%0.95".
    size_t colon = rest.rfind(": ");
    if (colon == std::string::npos) {
        return {};
    }
    std::string state = Trim(rest.substr(colon + 2));
    // Keeps the first word only, so anything after the state does not spoil the comparison.
    state = state.substr(0, state.find(' '));
    // A state outside this table, such as "not-installed", produces no line.
    static const std::pair<const char*, const char*> fractions[] = {
        {"half-installed", "0.25"}, {"unpacked", "0.50"}, {"half-configured", "0.75"}, {"installed", "0.95"}};
    for (auto [name, fraction] : fractions) {
        if (state == name) {
            return {std::string("installer:%") + fraction};
        }
    }
    return {};
}

long HelperInstallPackage(const std::string& bundle, const std::string& package, const std::string& root,
                          const std::function<void(const std::string&)>& emit, std::string* message) {
    bool ok = false;
    std::vector<std::string> parts = Split(package, &ok);
    // The size test comes first, so that the subtraction cannot wrap round; it also refuses a bare
    // ".deb". The shortest package accepted is like "a.deb".
    if (!ok || package.size() < 5 || package.compare(package.size() - 4, 4, ".deb") != 0) {
        *message = "not a package of the bundle: " + package;
        return EINVAL;
    }
    // The target root: the system's, or an absolute folder with a dpkg database.
    std::string target = root.empty() ? "/" : root;
    bool rootOk = target == "/";
    if (!rootOk && target[0] == '/') {
        // The leading "/" is cut off because Split refuses an empty first part. A trailing "/" on
        // the root is therefore refused too.
        std::vector<std::string> rootParts = Split(target.substr(1), &rootOk);
        struct stat st {};
        rootOk = rootOk && stat((target + "/var/lib/dpkg").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!rootOk) {
        *message = "not a target root: " + root;
        return EINVAL;
    }
    int fd = -1;
    // From here fd is this function's to close on each way out.
    long result = OpenInBundle(bundle, {"Contents", "Packages"}, parts, &fd);
    if (result != 0) {
        *message = "cannot open " + package + ": " + std::strerror(static_cast<int>(result));
        return result;
    }
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        result = errno;
        close(fd);
        return result;
    }
    // Sent only after the checks have passed, so a refused package or root emits no line at all.
    emit("installer:PHASE:Preparing for installation");
    std::vector<std::string> argv{QV_DPKG_PATH, "--root=" + target, "--status-fd", "3"};
    if (target != "/") {
        argv.push_back("--log=/dev/null"); // a scratch root keeps no log of the system's
    }
    if (geteuid() != 0) {
        // Only where the helper runs unprivileged (the tests): dpkg's scripts run outside the root.
        argv.push_back("--force-not-root");
        argv.push_back("--force-script-chrootless");
    }
    argv.push_back("--install");
    // The 4 here and the 3 after --status-fd are the targets of the moves given to RunProgram;
    // they must change together.
    argv.push_back("/proc/self/fd/4");
    std::string lastError;
    Run run;
    result = RunProgram(
        argv, {{status[1], 3}, {fd, 4}}, status[0], status[1], kDpkgTimeLimit,
        [&](const std::string& line) {
            for (const std::string& l : HelperInstallerLinesForStatus(line)) {
                // The error text is remembered as well as emitted, since the final message needs
                // it after dpkg has ended. The prefix is 24 characters long.
                if (l.rfind("installer:STATUS:Error: ", 0) == 0) {
                    lastError = l.substr(24);
                }
                emit(l);
            }
        },
        &run);
    close(fd);
    // A failure to start dpkg is answered with the package error rather than the errno, which
    // appears only in the message.
    if (result != 0) {
        *message = std::string("dpkg could not be started: ") + std::strerror(static_cast<int>(result));
        return kHelperPackageFailedErr;
    }
    if (run.timedOut || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        // The most telling reason wins: the time limit, then the error from the status lines, then
        // the last line kept of standard error.
        std::string why = run.timedOut ? "dpkg ran too long" : !lastError.empty() ? lastError : LastLine(run.errors);
        *message = "installer:The install failed: " + why;
        return kHelperPackageFailedErr;
    }
    emit("installer:PHASE:Finishing installation");
    *message = "installer:The install was successful.";
    return 0;
}

long HelperRunScript(const std::string& bundle, const std::string& name, double limitSeconds,
                     std::string* message) {
    bool ok = false;
    std::vector<std::string> parts = Split(name, &ok);
    // A single part means that the script lies directly in the folder; "sub/run" splits into two
    // and is refused.
    if (!ok || parts.size() != 1) {
        *message = "not a script name: " + name;
        return EINVAL;
    }
    int fd = -1;
    long result = OpenInBundle(bundle, {"Contents", "Scripts"}, parts, &fd);
    struct stat st {};
    // OpenInBundle does not ask for the execute bit, so it is checked here on the same descriptor.
    // Closing fd at this point leaves nothing open on the error return below.
    if (result == 0 && (fstat(fd, &st) != 0 || (st.st_mode & S_IXUSR) == 0)) {
        close(fd);
        result = EPERM;
    }
    if (result != 0) {
        *message = "cannot run " + name + ": " + std::strerror(static_cast<int>(result));
        return result;
    }
    // The script is run through the descriptor opened here, so the file checked is the file run.
    Run run;
    // With no status pipe the run ends when the script's standard error closes or the limit
    // passes. Descriptor 3 stays open across the exec, so an interpreter can read the script
    // through the same path.
    result = RunProgram({"/proc/self/fd/3"}, {{fd, 3}}, -1, -1, limitSeconds, [](const std::string&) {}, &run);
    close(fd);
    // Failure to start, the limit, a signal and a non-zero status all give the same result; only
    // the limit is told apart in the message.
    if (result != 0 || run.timedOut || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        *message = name + (run.timedOut ? " ran too long" : " failed");
        return kHelperScriptFailedErr;
    }
    *message = name + " finished";
    return 0;
}
