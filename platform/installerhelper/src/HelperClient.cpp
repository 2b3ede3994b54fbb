// Starting the helper for one request and collecting its replies and exit result.

#include <installerhelper/HelperToolRequest.h>

#include <qv_config.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the helper program as a child process for one request and brings back its replies and exit
// result. Start creates a socket pair, spawns the tool with one end as its standard input and
// output, then sends the token followed by the request. HelperExecuteRequest waits for a single
// reply, while HelperAsyncExecuteRequest hands socket and pid to the caller, who passes them to
// HelperAsyncGetResponse until that reports done. Whichever call finishes the exchange closes the
// socket and reaps the child.
extern char** environ;

const char* HelperInstalledToolPath() {
    return QV_INSTALLER_HELPER_PATH;
}

namespace {

// Only the exact value "1" skips pkexec; "0" or "true" leaves it in place.
bool DirectLaunch() {
    const char* v = std::getenv("QV_INSTALLER_HELPER_DIRECT");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Waits for the tool; ECHILD is tried once more, as a reaper elsewhere may race it.
long Reap(pid_t pid) {
    int status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        pid_t r;
        do {
            r = waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            return HelperResultForWaitStatus(status);
        }
        if (errno != ECHILD) {
            break;
        }
    }
    return errno;
}

// On success the caller owns the socket and the unreaped child. On failure both outputs stay -1
// and a child already spawned has been reaped.
long Start(const char* toolPath, const UInt8 token[kHelperAuthorizationSize], CFDictionaryRef request,
           int* socketOut, pid_t* pidOut) {
    *socketOut = -1;
    *pidOut = -1;
    const char* verb = HelperVerbForRequest(request);
    if (toolPath == nullptr || std::strlen(toolPath) > 1024 || verb == nullptr) {
        return EINVAL;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return errno;
    }
    std::vector<std::string> args;
    if (!DirectLaunch()) {
        args.emplace_back(QV_PKEXEC_PATH);
    }
    args.emplace_back(toolPath);
    args.emplace_back(verb);
    std::vector<char*> argv;
    // Pointers are taken only once args is complete, because a growing vector could move its
    // strings and leave argv dangling.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The ends are close-on-exec, but a descriptor made by dup2 is not, so the tool keeps just
    // these two copies of the socket.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the tool's end open, the tool's exit would never show as end of
    // input on pair[0].
    close(pair[1]);
    if (spawned != 0) {
        close(pair[0]);
        return spawned;
    }
    long result = 0;
    for (size_t off = 0; result == 0 && off < kHelperAuthorizationSize;) {
        // MSG_NOSIGNAL turns a tool that has already ended into EPIPE here instead of a SIGPIPE
        // that would kill the caller. A send may be partial, hence the offset.
        ssize_t n = send(pair[0], token + off, kHelperAuthorizationSize - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            result = n < 0 ? errno : EPIPE;
        } else {
            off += static_cast<size_t>(n);
        }
    }
    if (result == 0) {
        result = HelperWriteMessage(pair[0], request);
    }
    // Only the writing half is shut, so the tool sees the end of its input while its replies can
    // still be read.
    shutdown(pair[0], SHUT_WR);
    if (result != 0) {
        close(pair[0]);
        // The tool sees the end of its input and ends; its result is dropped for the write's.
        Reap(pid);
        return result;
    }
    *socketOut = pair[0];
    *pidOut = pid;
    return 0;
}

} // namespace

long HelperExecuteRequest(const char* toolPath, const UInt8 token[kHelperAuthorizationSize],
                          CFDictionaryRef request, CFMutableDictionaryRef* reply) {
    *reply = nullptr;
    int socket = -1;
    pid_t pid = -1;
    long result = Start(toolPath, token, request, &socket, &pid);
    if (result != 0) {
        return result;
    }
    CFMutableDictionaryRef got = nullptr;
    long read = HelperReadMessage(socket, &got);
    // Closed before the wait: a tool still blocked on writing then gets an error and can end,
    // where Reap would otherwise wait for it.
    close(socket);
    if (read == ETIMEDOUT) {
        kill(pid, SIGKILL); // a tool that stopped answering (only ours, when it runs as this user)
    }
    long exit = Reap(pid);
    // A tool that ended without a reply reports why through its exit status.
    result = exit != 0 ? exit : read;
    if (result != 0) {
        if (got != nullptr) {
            HelperCloseDescriptorArray(got);
            CFRelease(got);
        }
        return result;
    }
    *reply = got;
    return 0;
}

long HelperAsyncExecuteRequest(const char* toolPath, const UInt8 token[kHelperAuthorizationSize],
                               CFDictionaryRef request, int* socketOut, pid_t* pidOut) {
    // The marker goes into a copy, so the caller's request stays as it was.
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, request);
    SInt32 one = 1;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    CFDictionarySetValue(copy, kHelperAsyncIDKey, n);
    CFRelease(n);
    long result = Start(toolPath, token, copy, socketOut, pidOut);
    CFRelease(copy);
    return result;
}

// Meant to be called repeatedly. A 0 with a null reply and done false means nothing has arrived
// yet; once done is true, socket and pid are used up and must not be passed again.
long HelperAsyncGetResponse(int socket, pid_t pid, CFMutableDictionaryRef* reply, bool* done) {
    *reply = nullptr;
    *done = false;
    long result = 0;
    struct pollfd p {
        socket, POLLIN, 0
    };
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        result = errno;
    } else if (r == 1 && (p.revents & POLLNVAL)) {
        result = EBADF;
    } else if (r == 0) {
        return 0;
    } else {
        result = HelperReadMessage(socket, reply);
        // A reply carrying the async key is an intermediate one; the first without it is the last.
        if (result == 0 && !CFDictionaryContainsKey(*reply, kHelperAsyncIDKey)) {
            *done = true;
        }
    }
    if (*done || result != 0) {
        close(socket);
        long exit = Reap(pid);
        // A clean end of the replies (EPIPE) reports the tool's own result.
        if (result == 0 || result == EPIPE) {
            result = exit;
        }
        // A tool that exits with 0 but never sent a final reply would look like success, so it is
        // answered as EPIPE.
        if (result == 0 && !*done) {
            result = EPIPE;
        }
    }
    if (result != 0) {
        if (*reply != nullptr) {
            HelperCloseDescriptorArray(*reply);
            CFRelease(*reply);
            *reply = nullptr;
        }
        *done = true;
    }
    return result;
}
