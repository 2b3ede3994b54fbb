// Processes from /proc: the serial number's low half is the process id, so that the walk goes up by
// id and a process that ends during the walk is skipped, never repeated.

#include <processmanager/Processes.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Answers questions about running processes by reading /proc afresh on each call, with no state
// kept in between. The serial number carries the process id in its low half, which is all that the
// lookups need. A walk asks for the smallest id above the last one; the id is then checked for
// existence before its information is gathered. The information grows in steps, from the id to the
// executable's path to the bundle's entries, and stops at the first step that can't be answered.
std::string Root() {
    return "/proc";
}

// Keeps the entries whose whole name is a positive number: "123" passes, "self" and "12ab" don't.
// The ids come in directory order, which callers must not take as sorted. An unreadable directory
// gives an empty list.
std::vector<pid_t> Pids() {
    std::vector<pid_t> pids;
    DIR* dir = opendir(Root().c_str());
    if (dir == nullptr) {
        return pids;
    }
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        long n = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && n > 0 && n <= INT_MAX) {
            pids.push_back(static_cast<pid_t>(n));
        }
    }
    closedir(dir);
    return pids;
}

bool Exists(pid_t pid) {
    return access((Root() + "/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// Empty when the link can't be read, as for kernel threads or when permission is lacking.
// readlink() adds no terminating zero, so the string is built from the returned length.
std::string ExecutableOf(pid_t pid) {
    char buf[PATH_MAX];
    ssize_t n = readlink((Root() + "/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string path(buf, static_cast<size_t>(n));
    // A program replaced on disk while it runs.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

// The caller owns the result, which is null when the bytes aren't valid UTF-8; a Linux path may
// hold such bytes.
CFStringRef Str(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Leaves the key out for a null value, which the dictionary can't hold. The dictionary retains
// what it stores, so callers still release their own reference.
void SetString(CFMutableDictionaryRef d, CFStringRef key, CFStringRef value) {
    if (value != nullptr) {
        CFDictionarySetValue(d, key, value);
    }
}

} // namespace

ProcessOSErr GetNextProcess(ProcessSerialNumber* psn) {
    if (psn == nullptr) {
        return kProcessParamErr;
    }
    pid_t after = psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kNoProcess
                      ? 0
                      : static_cast<pid_t>(psn->lowLongOfPSN);
    pid_t next = 0;
    // Compares numbers and doesn't look for the previous process, so the walk goes on even if that
    // one has ended. With ids 42, 1 and 7, the answer after 7 is 42.
    for (pid_t p : Pids()) {
        if (p > after && (next == 0 || p < next)) {
            next = p;
        }
    }
    if (next == 0) {
        // Back to the start value, so a further call begins a new walk.
        psn->highLongOfPSN = 0;
        psn->lowLongOfPSN = kNoProcess;
        return procNotFound;
    }
    psn->highLongOfPSN = 0;
    psn->lowLongOfPSN = static_cast<UInt32>(next);
    return kProcessNoErr;
}

ProcessOSErr GetCurrentProcess(ProcessSerialNumber* psn) {
    if (psn == nullptr) {
        return kProcessParamErr;
    }
    psn->highLongOfPSN = 0;
    psn->lowLongOfPSN = static_cast<UInt32>(getpid());
    return kProcessNoErr;
}

// On failure the caller's pid is left untouched.
ProcessOSErr GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid) {
    if (psn == nullptr || pid == nullptr || psn->lowLongOfPSN == kNoProcess) {
        return kProcessParamErr;
    }
    pid_t p = static_cast<pid_t>(psn->lowLongOfPSN);
    if (!Exists(p)) {
        return procNotFound;
    }
    *pid = p;
    return kProcessNoErr;
}

// The caller owns the dictionary. The mask is ignored, and a process whose executable can't be
// read still gets a dictionary with its pid.
CFDictionaryRef ProcessInformationCopyDictionary(const ProcessSerialNumber* psn, UInt32) {
    pid_t pid = 0;
    if (GetProcessPID(psn, &pid) != kProcessNoErr) {
        return nullptr;
    }
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    long long n = pid;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberLongLongType, &n);
    CFDictionarySetValue(info, CFSTR("pid"), number);
    CFRelease(number);
    std::string exe = ExecutableOf(pid);
    if (exe.empty()) {
        return info;
    }
    CFStringRef exeString = Str(exe);
    SetString(info, CFSTR("CFBundleExecutable"), exeString);
    if (exeString != nullptr) {
        CFRelease(exeString);
    }
    // ".../NAME.app/Contents/MacOS/PROGRAM"
    const std::string tail = "/Contents/MacOS/";
    size_t at = exe.rfind(tail);
    // For "/opt/Foo.app/Contents/MacOS/Foo" the tail is found at 12, no slash follows the
    // program's name, and the four characters before the tail are ".app". Testing for at least 4
    // first keeps the unsigned subtraction from wrapping.
    if (at == std::string::npos || exe.find('/', at + tail.size()) != std::string::npos || at < 4 ||
        exe.compare(at - 4, 4, ".app") != 0) {
        return info;
    }
    std::string bundlePath = exe.substr(0, at);
    CFURLRef url =
        CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(bundlePath.data()),
                                                static_cast<CFIndex>(bundlePath.size()), true);
    CFBundleRef bundle = url != nullptr ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    CFStringRef path = Str(bundlePath);
    SetString(info, CFSTR("BundlePath"), path);
    if (path != nullptr) {
        CFRelease(path);
    }
    // The bundle path is stored even when no bundle could be opened. The identifier and name
    // belong to the bundle, so they must go into the dictionary, which retains them, before the
    // bundle is released.
    if (bundle != nullptr) {
        SetString(info, CFSTR("CFBundleIdentifier"), CFBundleGetIdentifier(bundle));
        CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleName"));
        // A property list may hold another type under this key; such a value is left out.
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
            SetString(info, CFSTR("CFBundleName"), static_cast<CFStringRef>(name));
        }
        CFRelease(bundle);
    }
    return info;
}
