// Bundles of loaded code, found through the dynamic loader.

#include <foundation/NSBundle.h>

#include "FoundationSupport.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Finds the bundle that holds a code address: the dynamic loader names the image, symbolic links
// are resolved, and the folder layout decides the bundle's path. Bundles are cached by that path
// under a lock, while the program's own image leads to the main bundle. A class is looked up by
// the address of its class object.
std::string RealPath(const char* p) {
    char* real = realpath(p, nullptr);
    if (real == nullptr) {
        return "";
    }
    std::string out = real;
    std::free(real);
    return out;
}

std::string DirName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

std::string BaseName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

const std::string& ProgramPath() {
    static const std::string path = RealPath("/proc/self/exe");
    return path;
}

} // namespace

CFBundleRef NSBundleForAddress(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) {
        return nullptr;
    }
    std::string image = info.dli_fname != nullptr && info.dli_fname[0] != 0 ? RealPath(info.dli_fname) : "";
    // An image whose path cannot be resolved also counts as the program itself.
    if (image.empty() || image == ProgramPath()) {
        return CFBundleGetMainBundle();
    }
    std::string folder = DirName(image);
    std::string contents = DirName(folder);
    // /a/B.bundle/Contents/MacOS/B gives /a/B.bundle; an image outside that layout, such as
    // /a/lib/x.so, gives its folder /a/lib.
    std::string bundlePath =
        BaseName(folder) == "MacOS" && BaseName(contents) == "Contents" ? DirName(contents) : folder;

    // The bundle objects stay for the process: code, once loaded, stays loaded too.
    static std::mutex lock;
    static auto* bundles = new std::map<std::string, CFBundleRef>();
    std::lock_guard<std::mutex> guard(lock);
    auto it = bundles->find(bundlePath);
    if (it != bundles->end()) {
        // The map keeps the creation reference, so callers must not release the result.
        return it->second;
    }
    CFStringRef path = qv::foundation::CreateString(bundlePath);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    CFRelease(path);
    // A failure is not cached, so a later call tries again.
    if (bundle != nullptr) {
        (*bundles)[bundlePath] = bundle;
    }
    return bundle;
}

CFBundleRef NSBundleForClass(const NSClass* cls) {
    return NSBundleForAddress(cls);
}
