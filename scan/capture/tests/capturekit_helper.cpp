// Another process that uses the capture framework's preferences file:
//   numbers THREADS COUNT    draws COUNT file numbers on each of THREADS threads and prints
//                            "<thread> <number>" lines once all are drawn
//   save NAME EPOCH RES      saves a preset NAME of resolution RES at EPOCH (seconds since 1970)

#include <capturekit/SCMPresetStoreManager.h>
#include <capturekit/SCMUtility.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/QVClock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using qv::cf::UTF8;

int Numbers(int threads, int count) {
    std::vector<std::vector<std::string>> drawn(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&drawn, t, count] {
            for (int i = 0; i < count; ++i) {
                NSAutoreleasePool pool;
                drawn[static_cast<size_t>(t)].push_back(UTF8(SCMUtility::nextFileNumberString()));
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    for (int t = 0; t < threads; ++t) {
        for (const std::string& n : drawn[static_cast<size_t>(t)]) {
            std::printf("%d %s\n", t, n.c_str());
        }
    }
    return 0;
}

int Save(const char* name, double epoch, long resolution) {
    NSAutoreleasePool pool;
    QVScopedVirtualClock clock(epoch - 978307200.0);
    SCMPreset* p = NSAutorelease(SCMPreset::alloc()->init());
    CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    p->setName(n);
    CFRelease(n);
    p->setScanResolution(static_cast<UInt64>(resolution));
    CFErrorRef error = nullptr;
    bool ok = SCMPresetStoreManager::sharedPresetStoreManger()->savePreset(p, &error);
    if (error != nullptr) {
        CFRelease(error);
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "numbers") == 0) {
        return Numbers(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    if (argc == 5 && std::strcmp(argv[1], "save") == 0) {
        return Save(argv[2], std::atof(argv[3]), std::atol(argv[4]));
    }
    std::fprintf(stderr, "usage: %s numbers THREADS COUNT | save NAME EPOCH RES\n", argv[0]);
    return 2;
}
