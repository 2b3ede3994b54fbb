// runtool PATH [SECONDS [ARGS...]]: runs the program at PATH with ARGS (by argument vector, no
// shell), and asks it to end (SIGTERM) when it still runs after SECONDS (whole seconds; absent, 0 or
// negative: no limit). Exits 0 once the program has ended, whatever its own status; 1 when it cannot
// be started.

#include <runtool/STKRunTool.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    NSAutoreleasePool pool;
    STKRunToolCommand command = STKReadRunToolCommand(argc, argv);
    if (!command.hasTool) {
        std::fprintf(stderr, "usage: runtool PATH [SECONDS [ARGS...]]\n");
        return 0;
    }
    if (!command.limitIsWholeNumber) {
        std::fprintf(stderr, "runtool: the time limit \"%s\" is not a whole number of seconds; %s\n",
                     command.limitText.c_str(),
                     command.seconds > 0 ? ("taken as " + std::to_string(command.seconds)).c_str()
                                         : "running without a limit");
    }
    CFStringRef path = CFStringCreateWithCString(nullptr, command.path.c_str(), kCFStringEncodingUTF8);
    CFMutableArrayRef arguments = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    bool readable = path != nullptr;
    for (size_t i = 0; i < command.arguments.size() && readable; ++i) {
        CFStringRef a =
            CFStringCreateWithCString(nullptr, command.arguments[i].c_str(), kCFStringEncodingUTF8);
        if (a == nullptr) {
            std::fprintf(stderr, "runtool: argument %zu is not UTF-8 text\n", i + 1);
            readable = false;
            break;
        }
        CFArrayAppendValue(arguments, a);
        CFRelease(a);
    }
    int status = 0;
    if (!readable) {
        if (path == nullptr) {
            std::fprintf(stderr, "runtool: the tool path is not UTF-8 text\n");
        }
        status = 1;
    } else {
        STKRunTool* tool = STKRunTool::alloc();
        std::string error;
        if (!tool->launchToolWithArguments(path, arguments, static_cast<double>(command.seconds), &error)) {
            std::fprintf(stderr, "runtool: %s\n", error.c_str());
            status = 1;
        }
        tool->release();
    }
    CFRelease(arguments);
    if (path != nullptr) {
        CFRelease(path);
    }
    return status;
}
