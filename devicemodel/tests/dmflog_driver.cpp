// Test driver for the framework's log: prints the level in force and writes a line at each level through
// the default logger, as the framework's own code does (only while logging is enabled).
//
//   dmflog_driver [--at <seconds since 2001>] command...
//     level        print "level: <word of the level file or (none)>" and "enabled: YES|NO"
//     log          DMFLog at info, warnings, errors, debug and debug2 ("message at <level>")
//     uri          DMFLog at errors a message that holds a URI with a user and password
//     advance:<s>  move the (virtual) clock on by s seconds
//     wait         read one line from standard input
// With --at the driver runs on a virtual clock starting at that time; otherwise on the system clock.

#include <devicemodel/ADMLogger.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/QVClock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    DMCoreInit();
    NSAutoreleasePool pool;
    std::unique_ptr<QVVirtualClock> clock;
    int i = 1;
    if (argc > 2 && std::strcmp(argv[1], "--at") == 0) {
        clock = std::make_unique<QVVirtualClock>(std::strtod(argv[2], nullptr));
        QVClock::install(clock.get());
        i = 3;
    }
    for (; i < argc; ++i) {
        std::string command = argv[i];
        if (command == "level") {
            NSAutoreleasePool inner;
            CFStringRef level = ADMLogger::environmentLogLevel();
            std::printf("level: %s\nenabled: %s\n", level != nullptr ? qv::cf::UTF8(level).c_str() : "(none)",
                        DMIsLoggingEnabled() ? "YES" : "NO");
            std::fflush(stdout);
        } else if (command == "log") {
            for (const char* level : {"info", "warnings", "errors", "debug", "debug2"}) {
                NSAutoreleasePool inner;
                if (DMIsLoggingEnabled()) {
                    CFStringRef name = CFStringCreateWithCString(nullptr, level, kCFStringEncodingUTF8);
                    DMFLog(name, CFSTR("message at %s"), level);
                    CFRelease(name);
                }
            }
        } else if (command == "uri") {
            if (DMIsLoggingEnabled()) {
                DMFLog(CFSTR("errors"), CFSTR("cannot reach %@ (%s)"),
                       CFSTR("socket://admin:s3cret@192.0.2.7:9100/?bidi"),
                       "ipp://operator@printer.local/ipp/print");
            }
        } else if (command.rfind("advance:", 0) == 0) {
            if (clock) {
                clock->advance(std::strtod(command.c_str() + 8, nullptr));
            }
        } else if (command == "wait") {
            std::string line;
            std::getline(std::cin, line);
        } else {
            std::fprintf(stderr, "dmflog_driver: unknown command %s\n", command.c_str());
            return 2;
        }
    }
    QVClock::install(nullptr);
    return 0;
}
