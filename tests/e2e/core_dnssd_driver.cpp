// The installed Core framework as a client meets it:
//     core_dnssd_driver discover SECONDS     one timed DNS-SD discovery: "core PATH" (the Core library
//                                            loaded), then "found URI<TAB>ADDRESS:PORT<TAB>MODEL" lines
//     core_dnssd_driver reach URI            a service info of the URI asked isReachable twice:
//                                            "reach FIRST SECOND" (yes or no each)

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// The array is autoreleased, so the caller must not release it and needs a pool in place.
CFArrayRef One(CFStringRef s) {
    return static_cast<CFArrayRef>(
        CFAutorelease(CFArrayCreate(nullptr, reinterpret_cast<const void**>(&s), 1, &kCFTypeArrayCallBacks)));
}

} // namespace

int main(int argc, char** argv) {
    NSAutoreleasePool pool;
    // Any argument count other than two leaves the mode empty, which falls through to the usage
    // text and status 2.
    std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "discover") {
        Dl_info where{};
        // Looking up the address of a framework function names the library file that was really
        // loaded into this process. If the lookup fails, the zeroed structure leaves the name null
        // and "?" is printed.
        dladdr(reinterpret_cast<void*>(&ADMServiceInfoImp::serviceInfoWithURI), &where);
        std::printf("core %s\n", where.dli_fname ? where.dli_fname : "?");
        NSRef<ADMDataChannelFactory*> factory =
            NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
        CFArrayRef found = factory->performDiscoveryForConnectionTypes(
            One(kRendezvousConnectionType), std::strtod(argv[2], nullptr), One(CFSTR("Print")));
        std::vector<std::string> lines;
        // A null result counts as zero entries here and gives status 1 below, while an empty array
        // gives status 0.
        for (CFIndex i = 0, n = found ? CFArrayGetCount(found) : 0; i < n; ++i) {
            ADMServiceInfo* service = DMServiceInfo(CFArrayGetValueAtIndex(found, i));
            if (service == nullptr) {
                continue;
            }
            CFDictionaryRef d = service->connectionParams();
            // A service without connection parameters is still listed, with ":" alone in the
            // address column.
            std::string address = d ? qv::cf::UTF8(CFDictionaryGetValue(d, kIPAddressParam)) : "";
            std::string port = d ? qv::cf::UTF8(CFDictionaryGetValue(d, kIPPortParam)) : "";
            lines.push_back("found " + qv::cf::UTF8(service->uri()) + "\t" + address + ":" + port + "\t" +
                            qv::cf::UTF8(service->modelName()));
        }
        // Sorting makes the output independent of the order in which services were found.
        std::sort(lines.begin(), lines.end());
        for (const std::string& l : lines) {
            std::printf("%s\n", l.c_str());
        }
        return found ? 0 : 1;
    }
    if (mode == "reach") {
        CFStringRef uri = CFStringCreateWithCString(nullptr, argv[2], kCFStringEncodingUTF8);
        ADMServiceInfoImp* info = ADMServiceInfoImp::serviceInfoWithURI(uri, kPrinterDeviceClass);
        CFRelease(uri);
        if (info == nullptr) {
            std::printf("no service info\n");
            return 1;
        }
        // Both calls go to the same object, in separate statements, because the order of
        // evaluation inside the printf arguments would not be fixed.
        bool first = info->isReachable();
        bool second = info->isReachable();
        std::printf("reach %s %s\n", first ? "yes" : "no", second ? "yes" : "no");
        // Status 0 means only that the question could be asked; "reach no no" ends this way too,
        // so callers must read the line.
        return 0;
    }
    std::fprintf(stderr, "usage: %s discover SECONDS | reach URI\n", argv[0]);
    return 2;
}
