// Lists what one timed discovery finds, for the discovery tests and the discovery benchmark:
//     dmdiscovery_driver [--timeout SECONDS] [--type CONNECTION_TYPE]... [--channel NAME]...
// (defaults: 1 second, "Rendezvous", "Print"). Prints "found N services in S s", then one line per
// service, sorted: its URI, a tab, and its "IPAddress" and "IPPort" when it has them.

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

CFArrayRef Strings(const std::vector<std::string>& items) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& s : items) {
        CFStringRef v = CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
        CFArrayAppendValue(a, v);
        CFRelease(v);
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

} // namespace

int main(int argc, char** argv) {
    NSAutoreleasePool pool;
    double timeout = 1.0;
    std::vector<std::string> types;
    std::vector<std::string> channels;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--timeout" && i + 1 < argc) {
            timeout = std::strtod(argv[++i], nullptr);
        } else if (arg == "--type" && i + 1 < argc) {
            types.emplace_back(argv[++i]);
        } else if (arg == "--channel" && i + 1 < argc) {
            channels.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--timeout SECONDS] [--type TYPE]... [--channel NAME]...\n",
                         argv[0]);
            return 2;
        }
    }
    if (!(timeout > 0 && timeout < 600)) {
        std::fprintf(stderr, "the time-out must lie between 0 and 600 seconds\n");
        return 2;
    }
    if (types.empty()) {
        types.emplace_back("Rendezvous");
    }
    if (channels.empty()) {
        channels.emplace_back("Print");
    }

    NSRef<ADMDataChannelFactory*> factory =
        NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    auto start = std::chrono::steady_clock::now();
    CFArrayRef found =
        factory->performDiscoveryForConnectionTypes(Strings(types), timeout, Strings(channels));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found == nullptr) {
        std::fprintf(stderr, "the discovery did not run\n");
        return 1;
    }
    std::vector<std::string> lines;
    for (CFIndex i = 0, n = CFArrayGetCount(found); i < n; ++i) {
        ADMServiceInfo* service = DMServiceInfo(CFArrayGetValueAtIndex(found, i));
        if (service == nullptr) {
            continue;
        }
        std::string line = qv::cf::UTF8(service->uri());
        if (CFDictionaryRef d = service->connectionParams()) {
            std::string address = qv::cf::UTF8(CFDictionaryGetValue(d, kIPAddressParam));
            std::string port = qv::cf::UTF8(CFDictionaryGetValue(d, kIPPortParam));
            if (!address.empty()) {
                line += "\t" + address + (port.empty() ? "" : ":" + port);
            }
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::printf("found %zu services in %.3f s\n", lines.size(), took);
    for (const std::string& l : lines) {
        std::printf("%s\n", l.c_str());
    }
    return 0;
}
