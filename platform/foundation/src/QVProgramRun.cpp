// Programs run to their end with posix_spawn, waited for through a process descriptor.

#include <foundation/QVProgramRun.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a program to its end or its time limit and gives back its output with its exit status or
// signal. QVRunProgram checks the path and arguments, spawns the child in its own process group,
// then polls a process descriptor and the output pipe together. Afterwards it kills the group,
// reaps the child and reads what is left in the pipe, in that order. Failures before the child
// exists are told in errorText, and the result returns early.
int OpenProcessDescriptor(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void CloseIf(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Waits for the child and turns its status into the result. A timedOut outcome set earlier is
// kept, so a program killed at its limit has SIGKILL in signalNumber but is not reported as
// signaled.
void Reap(pid_t pid, QVProgramResult& result) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    result.waitStatus = status;
    if (WIFSIGNALED(status)) {
        result.signalNumber = WTERMSIG(status);
        if (result.outcome != QVProgramResult::Outcome::timedOut) {
            result.outcome = QVProgramResult::Outcome::signaled;
        }
    } else if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
        if (result.outcome != QVProgramResult::Outcome::timedOut) {
            result.outcome = QVProgramResult::Outcome::exited;
        }
    }
}

} // namespace

std::vector<std::string> QVCleanEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

QVProgramResult QVRunProgram(const std::string& path, const std::vector<std::string>& args,
                             const QVProgramOptions& options) {
    QVProgramResult result;
    struct stat st;
    if (path.empty() || path.find('\0') != std::string::npos) {
        result.errorText = "no program path";
        return result;
    }
    if (stat(path.c_str(), &st) != 0) {
        result.errorText = "cannot run " + path + ": " + std::strerror(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        result.errorText = "cannot run " + path + ": not an executable file";
        return result;
    }
    std::vector<std::string> argStrings{path};
    for (const std::string& a : args) {
        if (a.find('\0') != std::string::npos) {
            result.errorText = "cannot run " + path + ": an argument holds a NUL";
            return result;
        }
        argStrings.push_back(a);
    }
    std::vector<std::string> envStrings =
        options.useCleanEnvironment ? QVCleanEnvironment(options.environment) : options.environment;
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings) {
        // argv and envp point into these strings, so both string lists must be complete by now and
        // stay unchanged until posix_spawn returns.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (std::string& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.errorText = std::string("cannot run ") + path + ": " + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.discardErrors) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Actions run in the order they were added: closing everything from 3 up must follow the dup2,
    // which still needs the pipe's write end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes the child the leader of a new group whose id is its pid, which lets kill(-pid)
    // below reach its children too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end has to go, or read would never report the end of the
    // output.
    CloseIf(pipeFds[1]);
    if (rc != 0) {
        CloseIf(pipeFds[0]);
        result.errorText = "cannot run " + path + ": " + std::strerror(rc);
        return result;
    }

    int processFd = OpenProcessDescriptor(pid);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeLimit));
    bool ended = false;
    while (!ended) {
        // Cut to whole milliseconds, so less than 1 ms left counts as 0 and ends the loop as timed
        // out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.outcome = QVProgramResult::Outcome::timedOut;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (processFd >= 0) {
            fds[n++] = {processFd, POLLIN, 0};
        }
        if (pipeFds[0] >= 0) {
            fds[n++] = {pipeFds[0], POLLIN, 0};
        }
        // Without a process descriptor the child is looked at every few milliseconds.
        int wait = processFd >= 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 5;
        int ready = poll(fds, n, wait);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            if (fds[i].fd == pipeFds[0] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
                if (got > 0) {
                    // With maxOutput 5000, a first read of 4096 bytes leaves room for 904, and the
                    // next adds at most that. Later bytes are read and dropped, so the program
                    // does not block on a full pipe.
                    size_t room = options.maxOutput > result.output.size()
                                      ? options.maxOutput - result.output.size()
                                      : 0;
                    result.output.append(buffer, std::min(room, static_cast<size_t>(got)));
                } else if (got == 0) {
                    // At end of file the pipe leaves the poll set; otherwise poll would return at
                    // once each round with POLLHUP.
                    CloseIf(pipeFds[0]);
                }
            }
        }
        if (processFd >= 0) {
            ended = (fds[0].revents & POLLIN) != 0;
        } else {
            siginfo_t info{};
            // WNOWAIT leaves the ended child for Reap to collect. While it still runs, waitid also
            // returns 0, so si_pid tells the two cases apart.
            ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid;
        }
    }
    // Whatever is left of the group (the program at its limit, or children it left) goes with it.
    kill(-pid, SIGKILL);
    // Reaped only after the kill: until then the pid cannot be given to another process, so the
    // signal cannot hit an unrelated group.
    Reap(pid, result);
    if (pipeFds[0] >= 0) {
        // The rest of what the program wrote before it ended.
        int flags = fcntl(pipeFds[0], F_GETFL);
        // A descendant that moved to another group may still hold the write end open, and a
        // blocking read would then wait for it.
        fcntl(pipeFds[0], F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            size_t room =
                options.maxOutput > result.output.size() ? options.maxOutput - result.output.size() : 0;
            result.output.append(buffer, std::min(room, static_cast<size_t>(got)));
        }
        CloseIf(pipeFds[0]);
    }
    CloseIf(processFd);
    return result;
}
