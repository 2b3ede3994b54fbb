// Child processes started with posix_spawn.

#include <foundation/NSTask.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Launches one child process per object with posix_spawn and later collects its exit status. The
// setters hold the settings, and launch() checks them, turns them into C strings and stores the
// child's id in pid_. From then on isRunning() and waitUntilExit() ask the system about the child
// and record the end in exited_, reason_ and status_. Those fields change only inside these two
// calls, so one of them has to run before terminationStatus() can tell how the child ended.
extern char** environ;

namespace {

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

// Retains the new value before releasing the old one, so that setting the object already held
// cannot free it in between. T is deduced from both parameters, which is why the destructor casts
// nullptr to the exact reference type.
template <typename T> void Replace(T& field, T value) {
    if (value != nullptr) {
        CFRetain(value);
    }
    if (field != nullptr) {
        CFRelease(field);
    }
    field = value;
}

} // namespace

NSTask::NSTask() = default;

// Drops the four settings only; a child that is still running is neither signalled nor waited for.
NSTask::~NSTask() {
    Replace(launchPath_, static_cast<CFStringRef>(nullptr));
    Replace(arguments_, static_cast<CFArrayRef>(nullptr));
    Replace(environment_, static_cast<CFDictionaryRef>(nullptr));
    Replace(currentDirectory_, static_cast<CFStringRef>(nullptr));
}

// Returns null when launch() fails, with the reason in *error; the unique_ptr then destroys the
// unused task.
std::unique_ptr<NSTask> NSTask::launchedTaskWithLaunchPath(CFStringRef launchPath, CFArrayRef arguments,
                                                           std::string* error) {
    auto task = std::make_unique<NSTask>();
    task->setLaunchPath(launchPath);
    task->setArguments(arguments);
    if (!task->launch(error)) {
        return nullptr;
    }
    return task;
}

// The setters only store a reference. launch() reads them once, so a change made afterwards does
// not reach a child already started.
void NSTask::setLaunchPath(CFStringRef path) {
    Replace(launchPath_, path);
}
void NSTask::setArguments(CFArrayRef arguments) {
    Replace(arguments_, arguments);
}
void NSTask::setEnvironment(CFDictionaryRef environment) {
    Replace(environment_, environment);
}
void NSTask::setCurrentDirectoryPath(CFStringRef path) {
    Replace(currentDirectory_, path);
}
CFStringRef NSTask::launchPath() const {
    return launchPath_;
}
CFArrayRef NSTask::arguments() const {
    return arguments_;
}

// Checks everything that can be checked before the spawn, so that most mistakes get a message of
// their own. pid_ is set on success alone, so a failed launch can be corrected and tried again,
// while a second launch after a success is refused.
bool NSTask::launch(std::string* error) {
    if (pid_ != 0) {
        SetError(error, "the task was launched before");
        return false;
    }
    // Every text goes to the child as a C string: one holding a NUL would end there, so it is refused.
    const std::optional<std::string> launchPath = qv::cf::UTF8CString(launchPath_);
    // Testing launchPath_ for null first keeps an unset path out of this branch; it ends up as "no
    // launch path" below.
    if (launchPath_ != nullptr && !launchPath) {
        SetError(error, "cannot launch: the launch path holds a NUL");
        return false;
    }
    const std::string path = launchPath.value_or("");
    if (path.empty()) {
        SetError(error, "no launch path");
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetError(error, "cannot launch " + path + ": " + std::strerror(errno));
        return false;
    }
    // A directory normally has its execute bit set to permit searching, so access() alone would
    // let it pass.
    if (S_ISDIR(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        SetError(error, "cannot launch " + path + ": not an executable file");
        return false;
    }

    // By convention argv[0] is the program itself: path "/bin/ls" with the one argument "-l" gives
    // {"/bin/ls", "-l", null}.
    std::vector<std::string> args{path};
    for (CFIndex i = 0, n = arguments_ ? CFArrayGetCount(arguments_) : 0; i < n; ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(arguments_, i);
        std::optional<std::string> argument = qv::cf::UTF8CString(v);
        if (!argument) {
            // Arguments are counted from 1 in the message, so index 0 is reported as argument 1.
            SetError(error, "cannot launch " + path + ": argument " + std::to_string(i + 1) +
                                (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? " holds a NUL"
                                                                                       : " is not a string"));
            return false;
        }
        args.push_back(*argument);
    }
    // The pointers are taken only once args is complete, because a push_back could move the
    // strings and leave earlier pointers dangling. args must stay untouched until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const std::optional<std::string> directory = qv::cf::UTF8CString(currentDirectory_);
    if (currentDirectory_ != nullptr && !directory) {
        SetError(error, "cannot launch " + path + ": the current directory holds a NUL");
        return false;
    }
    const std::string dir = directory.value_or("");

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    // Without a dictionary the child inherits this process's environment. A dictionary replaces it
    // entirely, so an empty one starts the child with no variables.
    char** env = environ;
    if (environment_ != nullptr) {
        CFIndex n = CFDictionaryGetCount(environment_);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(environment_, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) {
            if (CFGetTypeID(keys[i]) != CFStringGetTypeID() || values[i] == nullptr ||
                CFGetTypeID(values[i]) != CFStringGetTypeID()) {
                continue; // only text entries are passed on
            }
            std::optional<std::string> key = qv::cf::UTF8CString(keys[i]);
            std::optional<std::string> value = qv::cf::UTF8CString(values[i]);
            if (!key || !value) {
                SetError(error, "cannot launch " + path + ": an environment entry holds a NUL");
                return false;
            }
            envStrings.push_back(*key + "=" + *value);
        }
        for (std::string& e : envStrings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        env = envp.data();
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Only the standard descriptors go to the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The directory changes in the child only; this process keeps its own.
    if (!dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    // Blocked and ignored signals survive an exec. Clearing the mask and restoring default
    // handling keeps this process's signal setup from leaking into the child, where it could make
    // SIGTERM or SIGINT ineffective.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
        SetError(error, "cannot launch " + path + ": " + std::strerror(rc));
        return false;
    }
    pid_ = pid;
    return true;
}

// Translates a wait status: a child that calls exit(3) gives Exit and 3, one killed by SIGTERM
// gives UncaughtSignal and 15.
void NSTask::reap(int waitStatus) {
    exited_ = true;
    if (WIFSIGNALED(waitStatus)) {
        reason_ = TerminationReason::UncaughtSignal;
        status_ = WTERMSIG(waitStatus);
    } else {
        reason_ = TerminationReason::Exit;
        status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }
}

// Polls without blocking: waitpid with WNOHANG returns 0 while the child lives. If the child has
// ended, this call also reaps it, so it changes the object's state.
bool NSTask::isRunning() {
    if (pid_ == 0 || exited_) {
        return false;
    }
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reap(status);
        return false;
    }
    // ECHILD means there is no child left to wait for, for instance because its status was
    // collected elsewhere. The real status is lost, so -1 is recorded.
    if (r < 0 && errno == ECHILD) {
        exited_ = true;
        reason_ = TerminationReason::Exit;
        status_ = -1;
        return false;
    }
    return true;
}

void NSTask::waitUntilExit() {
    if (pid_ == 0 || exited_) {
        return;
    }
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_) {
            reap(status);
            return;
        }
        // A signal handled by this process can interrupt the wait, which is then simply repeated.
        // Any other failure ends the loop with status -1 rather than spinning.
        if (r < 0 && errno == EINTR) {
            continue;
        }
        exited_ = true;
        reason_ = TerminationReason::Exit;
        status_ = -1;
        return;
    }
}

pid_t NSTask::processIdentifier() const {
    return pid_;
}
// Gives 0 until the end has been recorded, which looks the same as a successful exit; ask
// isRunning() first.
int NSTask::terminationStatus() const {
    return exited_ ? status_ : 0;
}
NSTask::TerminationReason NSTask::terminationReason() const {
    return reason_;
}

// isRunning() reaps a child that has ended, and then no signal is sent. A child not yet reaped
// keeps its process id, so the signal cannot reach an unrelated process that was given the same
// number.
void NSTask::terminate() {
    if (isRunning()) {
        kill(pid_, SIGTERM);
    }
}

void NSTask::interrupt() {
    if (isRunning()) {
        kill(pid_, SIGINT);
    }
}
