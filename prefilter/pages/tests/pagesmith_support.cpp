/*
 * Gives the tests a scratch root, PPD files built in it and a fork-and-exec runner that returns a
 * program's output as strings. The first MakeTempDir call creates the root, and the written PPDs
 * and the captured output go below it until exit removes it. File errors are not reported: a path
 * that cannot be read comes back as an empty string, so a wrong data folder shows up only as empty
 * content.
 */
#include "pagesmith_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pagesmithtest {

// The root is made once per process. Asking for the same name again returns the same folder with
// its files still in it, because the failing mkdir is ignored. Parents are not created, so a
// nested name needs its outer folder first.
std::string MakeTempDir(const std::string& name) {
    static const std::string root = [] {
        const char* base = std::getenv("TMPDIR");
        std::string dir = std::string(base && *base ? base : "/tmp") + "/pagesmith_tests.XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        // The handler has no captures, since atexit takes a plain function pointer, so the command
        // must be static. It is built before the handler is registered and is therefore destroyed
        // only after the handler has run.
        static std::string removeAtExit = "rm -rf '" + dir + "'";
        std::atexit([] { [[maybe_unused]] int ignored = std::system(removeAtExit.c_str()); });
        return dir;
    }();
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0700);
    return dir;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string SamplePPD() {
    const char* data = std::getenv("QV_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/ppd/qv-sample-4200.ppd";
}

std::string SamplePPDWith(const std::string& name, const std::string& extraLines) {
    const std::string path = MakeTempDir("ppd") + "/" + name + ".ppd";
    // The newline puts the first extra line on a line of its own even if the sample does not end
    // with one.
    WriteFile(path, ReadFile(SamplePPD()) + "\n" + extraLines);
    return path;
}

std::string QualifiedPPD() {
    static const std::string path = SamplePPDWith("qualified", R"PPD(
*OpenUI *QVSharpness/Sharpness: PickOne
*OrderDependency: 30 AnySetup *QVSharpness
*DefaultQVSharpness: default
*QVSharpness default/Printer Default: ""
*QVSharpness soft/Soft: ""
*QVSharpness crisp/Crisp: ""
*CloseUI: *QVSharpness
*QVSharpnessQualifier1: "cupsPrintQuality"
*QVSharpnessDefault: "High crisp"
*QVSharpnessDefault: "soft"

*QVSmartBlackExtractionQualifier1: "ColorModel"
*QVSmartBlackExtractionQualifier2: "MediaType"
*QVSmartBlackExtraction: "RGBW 0.5"
*QVSmartBlackExtraction: "RGBW:Plain:Tray1 0.4"
*QVSmartBlackExtraction: "RGBW:Plain 0.75"
*QVSmartBlackExtraction: ":Photo 0.25"

*QVReduceKChannelQualifier1: "MediaType"
*QVReduceKChannel: "Photo false"
*QVReduceKChannel: "true"
*QVReduceKChannelLineWidth: "0.03"

*QVLumaboostQualifier1: "ColorModel"
*QVLumaboost: "strong"
*QVLumaboost: "Gray off"

*QVSmoothingQualifier1: "ColorModel"
*QVSmoothingQualifier2: "MediaType"
*QVSmoothing: "RGB one-part-mask"
*QVSmoothing: "RGB:Plain:Tray1 three-part-mask"

*QVBlackColorReplacement: "0x00FF00"
*QVImager: "PPDImager"
*QVPreFilterOutputFile: "/tmp/pagesmith-ppd-output.pdf"

*QVCycleAQualifier1: "QVCycleB"
*QVCycleA: "x 1"
*QVCycleBQualifier1: "QVCycleA"
*QVCycleB: "y 2"
*QVSelfQualifier1: "QVSelf"
*QVSelf: "a b"
)PPD");
    return path;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& stdinPath) {
    const std::string dir = MakeTempDir("run");
    static int counter = 0;
    // Runs share one folder, so the process id and a counter keep their files apart: the third run
    // of process 812 writes 812.3.out and 812.3.err.
    const std::string stem = dir + "/" + std::to_string(getpid()) + "." + std::to_string(++counter);
    const std::string outPath = stem + ".out", errPath = stem + ".err";

    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Pointers are taken only once envText is complete; a later push_back could move the strings
    // and leave them dangling.
    for (const std::string& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 means the streams could not be opened, 127 that execve failed. _exit skips the
        // atexit handlers, which would otherwise delete the parent's scratch root.
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    // A failed fork or a death by signal leaves the status at -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

std::string WithoutDump(const std::string& err) {
    std::istringstream in(err);
    std::string line, out;
    // A kept last line without a newline gains one here.
    while (std::getline(in, line))
        if (line.rfind("DEBUG2: ", 0) != 0)
            out += line + "\n";
    return out;
}

} // namespace pagesmithtest
