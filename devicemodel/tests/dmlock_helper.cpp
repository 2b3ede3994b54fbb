// Test helper: another process that takes a distributed lock.
//
//   dmlock_helper <name> hold <seconds>   take the lock, print "held", hold it, unlock, print "unlock YES|NO"
//   dmlock_helper <name> stay             take the lock, print "held", and wait to be killed

#include <devicemodel/ADMDistributedLock.h>
#include <devicemodel/ADMLogger.h>

#include <foundation/NSAutoreleasePool.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    DMCoreInit();
    NSAutoreleasePool pool;
    CFStringRef name = CFStringCreateWithCString(nullptr, argv[1], kCFStringEncodingUTF8);
    ADMDistributedLock* lock = ADMDistributedLock::lockWithName(name);
    CFRelease(name);
    if (lock == nullptr || !lock->lock()) {
        std::printf("not held\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    if (std::strcmp(argv[2], "stay") == 0) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    double seconds = argc > 3 ? std::strtod(argv[3], nullptr) : 1.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::printf("unlock %s\n", lock->unlock() ? "YES" : "NO");
    return 0;
}
