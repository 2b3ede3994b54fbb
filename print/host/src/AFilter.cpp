/*
 * Starts one filter program as a child process and records how it ended. Options and the file name
 * come from the filter environment and can be changed until Launch, which turns them into an
 * argument list and an environment and hands both to Spawn with the object's three descriptors.
 * Spawn converts them to C arrays, sets up the child's descriptors and signals, and raises on
 * failure; Launch answers false for an AQVException. The exit can be noticed through CollectExit
 * or WaitForExit, and both lead to LogExit, which writes at most one line.
 */
#include "host/AFilter.h"

#include "host/AFilterEnvironment.h"
#include "host/AQVException.h"
#include "host/LogMessage.h"
#include "host/SignalHandling.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qv::cf::UTF8;

// Takes the error number as an argument because the sources differ: fcntl leaves it in errno,
// posix_spawn returns it.
[[noreturn]] void RaiseSpawnError(int error) {
    if (error == ENOMEM)
        throw AQVException(kAQVNotEnoughMemoryCode, "Not enough memory");
    if (error == EAGAIN)
        throw AQVNotReadyException(std::strerror(error));
    throw AQVInternalException(std::strerror(error));
}

// A copy at 3 or above that the child's own exec closes, so that its dup2 onto 0, 1 and 2 can never
// overwrite a descriptor that is still to be moved.
int HighCopy(int descriptor) {
    int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        RaiseSpawnError(errno);
    return copy;
}

// Owns what posix_spawn needs, so that an exception halfway through Spawn still frees the actions
// and attributes and closes the copies made so far. It cannot be copied, since two destructors
// would close the same descriptors.
class ASpawnSetup {
public:
    ASpawnSetup() {
        posix_spawn_file_actions_init(&fActions);
        posix_spawnattr_init(&fAttributes);
    }
    ~ASpawnSetup() {
        posix_spawn_file_actions_destroy(&fActions);
        posix_spawnattr_destroy(&fAttributes);
        for (int copy : fCopies)
            close(copy);
    }
    ASpawnSetup(const ASpawnSetup&) = delete;
    ASpawnSetup& operator=(const ASpawnSetup&) = delete;

    posix_spawn_file_actions_t fActions;
    posix_spawnattr_t fAttributes;
    std::vector<int> fCopies;
};

} // namespace

// Spawn has the environment dictionary call this for its entries. Key "PRINTER" with value
// "office" becomes "PRINTER=office".
void AEnvironmentVariablesBuilder::Apply(const AQVString& key, CFTypeRef value) {
    // An entry that is no text, or holds a NUL the child would see it end at, is left out.
    const std::optional<std::string> name = qv::cf::UTF8CString(key.GetCFString());
    const std::optional<std::string> text = qv::cf::UTF8CString(value);
    if (!name || !text)
        return;
    fEntries->push_back(*name + "=" + *text);
}

// The options are this filter's own copy, so that changing them does not touch the environment's.
// Without an environment both members stay empty and Launch answers false.
AFilter::AFilter(IFilterEnvironment* environment, const AQVString& path)
    : fPath(path), fEnvironment(environment, true) {
    if (environment) {
        fOptions = environment->GetCUPSOptions().Copy();
        fFileArgument = environment->GetFileName();
    }
}

AFilter::~AFilter() {
    // Out of the registry before any member goes: the signal thread may be looking at it.
    Unregister();
}

pid_t AFilter::GetPID() {
    return fPID.load();
}

bool AFilter::Prepare(IJobSettingsServer*, IPrinterInformation*, IRasterFormatInfo*) {
    return true;
}

IFilterEnvironment* AFilter::GetEnvironment() {
    return fEnvironment.Get();
}

// Setting a key again replaces its value; an empty key is ignored.
void AFilter::SetOption(const AQVString& key, const AQVString& value) {
    if (key.IsEmpty())
        return;
    fOptions.DictionaryRepresentation()[UTF8(key.GetCFString())] = UTF8(value.GetCFString());
}

bool AFilter::HasOption(const AQVString& key) {
    return fOptions.DictionaryRepresentation().count(UTF8(key.GetCFString())) != 0;
}

void AFilter::RemoveOption(const AQVString& key) {
    fOptions.DictionaryRepresentation().erase(UTF8(key.GetCFString()));
}

void AFilter::RemoveAllOptions() {
    fOptions.DictionaryRepresentation().clear();
}

long AFilter::GetJobID() {
    return fEnvironment ? long(fEnvironment->GetJobID()) : 0;
}

// Follows the order of a CUPS filter's arguments: queue, job id, user, title, copies, options, and
// the file if there is one. The options are written from fOptions, not taken from this process's
// own argument 5, so that SetOption and RemoveOption take effect in the child.
AArray AFilter::BuildArguments() {
    AArray arguments(7);
    IProcessInfo* info = fEnvironment ? fEnvironment->GetProcessInfo() : nullptr;
    AQVString queue = info ? info->GetEnvironmentValue(CFSTR("PRINTER")) : AQVString();
    arguments.Append(queue.GetCFString());
    for (CFIndex index = 1; index <= 4; ++index) {
        AQVString argument = info ? info->GetArgument(index) : AQVString();
        arguments.Append(argument.GetCFString());
    }
    AQVString options(fOptions.StringRepresentation().c_str());
    arguments.Append(options.GetCFString());
    // A CUPS filter that gets no file name reads its standard input, so an empty name must not be
    // passed.
    if (!fFileArgument.IsEmpty())
        arguments.Append(fFileArgument.GetCFString());
    return arguments;
}

bool AFilter::Launch() {
    AQVString path(fPath);
    IProcessInfo* info = fEnvironment ? fEnvironment->GetProcessInfo() : nullptr;
    if (!info) {
        LogMessage(2, "DEBUG: ", "Failed to launch %s for job: %ld", path.GetUTF8String(), GetJobID());
        return false;
    }
    AArray arguments = BuildArguments();
    CFMutableDictionaryRef copy = info->CopyEnvironment();
    ADictionary environment(copy);
    // CFRelease does not accept null, hence the test.
    if (copy)
        CFRelease(copy);
    // A value inherited from this process would name the wrong program; the child gets its own
    // path.
    environment.SetValue(CFSTR("CFProcessPath"), fPath);
    pid_t pid;
    try {
        pid = Spawn(fPath, arguments, environment, GetInputDescriptor(), GetOutputDescriptor(),
                    GetErrorDescriptor());
    } catch (const AQVException&) {
        // Not started: the caller finishes this filter as failed.
        LogMessage(2, "DEBUG: ", "Failed to launch %s for job: %ld", path.GetUTF8String(), GetJobID());
        return false;
    }
    // Stored only once the child exists. The signal thread matches its records against this pid.
    fPID.store(pid);
    LogMessage(2, "DEBUG: ", "Started %s w/ PID: %d for job: %ld", path.GetUTF8String(), int(pid),
               GetJobID());
    return true;
}

// The base class goes first, because LogExit reads the exit reason that is stored by then.
void AFilter::CollectExit(int32_t status) {
    AProcess::CollectExit(status);
    LogExit();
}

void AFilter::WaitForExit() {
    AProcess::WaitForExit();
    // A child reaped here before its SIGCHLD was handled would otherwise end without its line.
    if (GetPID() > 1)
        LogExit();
}

// The exchange lets only the first caller write, whether it comes from CollectExit or WaitForExit.
void AFilter::LogExit() {
    if (fExitLogged.exchange(true))
        return;
    try {
        int32_t reason = GetStoredExitReason();
        int pid = int(GetPID());
        // The reason is a wait status: the low seven bits are 0 for an exit, 0x7F for a stop and
        // otherwise the fatal signal; the next byte up is the exit status or stop signal. So
        // 0x0100 logs "exited w/ 1 status", and 0x008B is signal 11 with the core dump bit 0x80
        // set.
        int low = reason & 0x7F;
        int high = (reason >> 8) & 0xFF;
        if (low == 0) {
            if (high == 0)
                LogMessage(2, "DEBUG: ", "PID: %d exited w/ no errors.", pid);
            else
                LogMessage(2, "DEBUG: ", "PID: %d exited w/ %d status.", pid, high);
        } else if (low == 0x7F) {
            // A continued child reports as "stopped" by SIGCONT (Linux: the whole 0xFFFF).
            if (high != SIGCONT && reason != 0xFFFF)
                LogMessage(2, "DEBUG: ", "PID: %d stopped with signal %d!", pid, high);
        } else if (reason & 0x80) {
            LogMessage(2, "DEBUG: ", "PID: %d terminated on signal %d, coredump created!", pid, low);
        } else {
            LogMessage(2, "DEBUG: ", "PID: %d terminated on signal %d!", pid, low);
        }
    } catch (...) {
    }
}

// Answers the pid of a started child and raises otherwise. The caller's descriptors stay open and
// remain its own to close.
pid_t AFilter::Spawn(const AQVString& path, const AArray& arguments, const ADictionary& environment,
                     int32_t input, int32_t output, int32_t error) {
    std::vector<std::string> argumentStrings;
    for (CFIndex index = 0; index < arguments.GetCount(); ++index) {
        CFTypeRef value = arguments.GetValueAt(index);
        std::optional<std::string> argument = qv::cf::UTF8CString(value);
        // A text with a NUL would reach the child cut short; a value that is no text is passed as "".
        if (!argument && value && CFGetTypeID(value) == CFStringGetTypeID())
            RaiseSpawnError(EINVAL);
        // Each value gets an entry, even if an empty one, because the child reads its arguments by
        // position.
        argumentStrings.push_back(argument.value_or(std::string()));
    }
    std::vector<std::string> environmentStrings;
    AEnvironmentVariablesBuilder builder(environmentStrings);
    ADictionary(environment).Apply(builder);

    // These pointers lead into argumentStrings and environmentStrings, so neither vector may
    // change before posix_spawn has returned. Both lists must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : argumentStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    ASpawnSetup setup;
    int descriptors[3] = {input, output, error};
    // With input 1 and output 0, moving 1 onto 0 directly would destroy the output before its
    // turn. From copies such as 5 and 6 both arrive, and dup2 leaves the targets without
    // close-on-exec.
    for (int target = 0; target < 3; ++target) {
        int copy = HighCopy(descriptors[target]);
        setup.fCopies.push_back(copy);
        posix_spawn_file_actions_adddup2(&setup.fActions, copy, target);
    }
    // Nothing of the parent's but 0, 1 and 2 reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.fActions, 3);

    // Exec resets handled signals by itself but keeps ignored ones ignored, so these are put back
    // to their defaults explicitly.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGCHLD, SIGUSR1, SIGTERM, SIGALRM, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&setup.fAttributes, &defaults);
    // A mask survives exec: a child started inside a signal section would otherwise begin with
    // SIGTERM blocked.
    sigset_t mask;
    GetSignalMaskOutsideSection(&mask);
    posix_spawnattr_setsigmask(&setup.fAttributes, &mask);
    // Without these flags posix_spawn would ignore both signal sets.
    posix_spawnattr_setflags(&setup.fAttributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::optional<std::string> executable = qv::cf::UTF8CString(path.GetCFString());
    if (!executable)
        RaiseSpawnError(ENOENT);
    pid_t pid = 0;
    int result =
        posix_spawn(&pid, executable->c_str(), &setup.fActions, &setup.fAttributes, argv.data(), envp.data());
    if (result != 0)
        RaiseSpawnError(result);
    return pid;
}
