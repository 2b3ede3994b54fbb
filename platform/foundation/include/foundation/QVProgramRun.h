#pragma once
// Running a program to its end, for programs whose files come with data (a bundle's scripts) and for
// the system's own tools: by path with an argument vector (never through a shell), standard input
// from /dev/null, descriptors 3 and up closed, in a process group of its own, with an environment
// given whole (nothing is inherited) and a time limit. When the limit passes, or when the program
// has ended but left children of its group behind, the whole group is killed (SIGKILL), so a run
// never outlives its call. The caller's thread waits; nothing here throws.

#include <cstddef>
#include <string>
#include <vector>

struct QVProgramResult {
    enum class Outcome {
        exited,     // ended by exit(); exitStatus holds the code
        signaled,   // ended by a signal; signalNumber holds it
        timedOut,   // killed at the time limit
        notStarted, // the program could not be started; errorText says why
    };
    Outcome outcome = Outcome::notStarted;
    int waitStatus = 0;   // as waitpid reported it (exited, signaled and timedOut)
    int exitStatus = 0;   // 0-255
    int signalNumber = 0; // 0 after a normal exit
    std::string output;   // standard output, when captured (at most maxOutput bytes)
    std::string errorText;

    bool succeeded() const { return outcome == Outcome::exited && exitStatus == 0; }
};

struct QVProgramOptions {
    // "NAME=value" entries; the default is the clean environment below.
    std::vector<std::string> environment;
    bool useCleanEnvironment = true; // environment is taken as given when false
    double timeLimit = 30.0;         // seconds
    bool captureOutput = false;      // else standard output goes to /dev/null
    size_t maxOutput = 1 << 20;      // bytes kept of a captured output; the rest is read and dropped
    bool discardErrors = false;      // standard error to /dev/null instead of this process's
};

// PATH=/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C, plus the extra entries.
std::vector<std::string> QVCleanEnvironment(const std::vector<std::string>& extra = {});

// Runs path with args (argv[1] on; argv[0] is the path) as the options say.
QVProgramResult QVRunProgram(const std::string& path, const std::vector<std::string>& args,
                             const QVProgramOptions& options = {});
