/*
 * Turns a command line into one open-application Apple event for a utility application that sits
 * beside the launcher's own bundle. Parsing comes first and must return kLauncherOK, because it
 * fills the application path, address, action and parameters that launching then reads. Launching
 * gets the bundle identifier from that path, looks for a running process with it, starts the
 * program if there is none and waits for it to appear. The event then goes to that process id, so
 * a running utility is reused and not started twice. Both steps report through the kLauncher
 * codes.
 */
#include "OVKOstravikLauncher.h"

#include <appleevents/AppleEvents.h>
#include <processmanager/Processes.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

const char* const kOVKLauncherUsage = "Usage: launcher -uri <device_URI> || -qid  <print_queue_ID>\n"
                                      "               [-action <action> [-params <param1> [<param2> ...]]]\n";

namespace {

// Names the bundle directory as well as the executable inside it, so the two have to be called the
// same.
constexpr const char* kUtilityName = "ZI Vizozov";
// The most times a newly started utility is looked for; with the pause between looks it sets how
// long the launcher waits.
constexpr int kLooks = 32;

CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// Reserves the largest size the encoding could need plus a terminator, then cuts the string at the
// first zero byte. A null string and a failed conversion both give an empty result.
std::string U8(CFStringRef s) {
    if (s == nullptr) {
        return std::string();
    }
    CFIndex n = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(n), '\0');
    if (!CFStringGetCString(s, out.data(), n, kCFStringEncodingUTF8)) {
        return std::string();
    }
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// The dot counts only after the last slash: "/opt/x.app" gives "app", but "/opt/x.app/run" gives
// an empty string and not "app/run".
std::string Extension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot + 1)
                                                                                   : std::string();
}

// The path less its last component, as a path's "by deleting the last path component" reads.
std::string DeletingLastComponent(const std::string& path) {
    // "/a/b/" loses its trailing slash and gives "/a", "/a" gives "/", and a bare "a" gives an
    // empty string. "/" stays "/", so callers that climb must stop by length.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// The byte count is passed along, so the parameter carries no terminating zero. A null text is put
// as an empty one.
OSErr PutText(AppleEvent* event, AEKeyword keyword, CFStringRef text) {
    std::string bytes = U8(text);
    return AEPutParamPtr(event, keyword, typeUTF8Text, bytes.data(), static_cast<Size>(bytes.size()));
}

} // namespace

const NSClass& OVKOstravikLauncher::classObject() {
    static const NSClass c = NSClass::make<OVKOstravikLauncher, NSObject>("OVKOstravikLauncher");
    return c;
}

OVKOstravikLauncher* OVKOstravikLauncher::initWithArguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
    return this;
}

// Exactly one pair of action and parameter works without an address; a null in either place means
// no.
bool OVKOstravikLauncher::canLaunchWithoutDeviceAddressForAction(CFStringRef action, CFStringRef parameter) {
    return action != nullptr && parameter != nullptr && CFEqual(action, CFSTR("assistant")) &&
           CFEqual(parameter, CFSTR("AutoWirelessConnect"));
}

// Reads the arguments by position: an address option with its value, then optionally -action with
// its value, then optionally -params with at least one value. Members are filled as parsing goes
// on, so after a usage error some may already be set.
int OVKOstravikLauncher::parseCommandLine() {
    const std::vector<std::string>& a = arguments_;
    size_t argc = a.size();
    if (argc <= 2) {
        return kLauncherUsage;
    }
    // The launcher's own program, as the system knows it (never what argument 0 claims).
    char self[4096];
    // readlink adds no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return kLauncherSetupFailed;
    }
    std::string path(self, static_cast<size_t>(n));
    // Climbs from the program to the bundle around it: "/Apps/X.app/Contents/MacOS/run" stops at
    // "/Apps/X.app". Without such a bundle the climb ends at "/", which the length check below
    // turns into a setup failure.
    while (Extension(path) != "app" && path.size() > 1) {
        path = DeletingLastComponent(path);
    }
    // One level further up is the folder that holds the bundle, so "/Apps/X.app" leads to "/Apps"
    // and the utility is expected as its neighbour there.
    path = DeletingLastComponent(path);
    if (path.size() < 2) {
        return kLauncherSetupFailed;
    }
    path += std::string("/") + kUtilityName + ".app";
    if (path.size() < 2) {
        return kLauncherSetupFailed;
    }
    _applicationPath = Str(path);

    // Index of the first argument not yet consumed: 3 after an address and its value, but 1 when
    // the line starts with -action, so that the shared code below reads the action in both cases.
    size_t rest = 0;
    if (a[1] == "-uri" || a[1] == "-qid") {
        _addressType = a[1] == "-uri" ? kDeviceURI : kPrintQueueID;
        _address = Str(a[2]);
        rest = 3;
    } else if (a[1] == "-action") {
        // Argument 4 is the first parameter in "-action assistant -params AutoWirelessConnect".
        // That argument 3 really is "-params" is checked further down.
        if (argc < 5 || !canLaunchWithoutDeviceAddressForAction(Str(a[2]), Str(a[4]))) {
            return kLauncherUsage;
        }
        _addressType = kNoDeviceAddress;
        _address = nullptr;
        rest = 1;
    } else {
        return kLauncherUsage;
    }
    if (rest >= argc) {
        return kLauncherOK;
    }
    if (a[rest] != "-action" || rest + 1 >= argc) {
        return kLauncherUsage;
    }
    _action = Str(a[rest + 1]);
    if (rest + 2 >= argc) {
        return kLauncherOK;
    }
    if (a[rest + 2] != "-params" || rest + 3 >= argc) {
        return kLauncherUsage;
    }
    // Created after the last usage check, so no early return has to release it; adopting then
    // hands the reference to the member. Everything to the end of the line is a parameter, even a
    // text that begins with a hyphen.
    CFMutableArrayRef params = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (size_t i = rest + 3; i < argc; ++i) {
        CFArrayAppendValue(params, Str(a[i]));
    }
    _actionParams = NSRef<CFArrayRef>::adopt(params);
    return kLauncherOK;
}

void OVKOstravikLauncher::printUsage() {
    std::fputs(kOVKLauncherUsage, stderr);
}

bool OVKOstravikLauncher::launchApplication(CFStringRef path) {
    // As the desktop starts an application: no arguments, a session of its own, no input; it outlives
    // the launcher.
    std::string program = U8(path);
    struct stat st {};
    // The execute permission is also set on ordinary directories, so the file type is checked as
    // well.
    if (program.empty() || access(program.c_str(), X_OK) != 0 || stat(program.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return false;
    }
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // Success means only that the process was created. The caller doesn't get its id here and
    // finds it through the process list.
    return err == 0;
}

// Returns 0 when nothing matches. The launcher skips itself, and if several processes carry the
// identifier, the last one listed wins.
pid_t OVKOstravikLauncher::pidOfProcessWithBundleIdentifier(CFStringRef identifier) {
    pid_t found = 0;
    pid_t self = getpid();
    // Starting from kNoProcess makes the first step of the loop return the first process in the
    // list.
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == kProcessNoErr) {
        CFDictionaryRef info =
            ProcessInformationCopyDictionary(&psn, kProcessDictionaryIncludeAllInformationMask);
        if (info == nullptr) {
            continue;
        }
        const void* id = CFDictionaryGetValue(info, CFSTR("CFBundleIdentifier"));
        pid_t pid = 0;
        if (id != nullptr && identifier != nullptr && CFEqual(id, identifier) &&
            GetProcessPID(&psn, &pid) == kProcessNoErr && pid != self) {
            found = pid;
        }
        CFRelease(info);
    }
    return found;
}

int OVKOstravikLauncher::launchOstravik() {
    std::string app = U8(_applicationPath);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(app.data()), static_cast<CFIndex>(app.size()), true);
    CFBundleRef bundle = url != nullptr ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    // Takes a reference of its own, because the bundle merely lends its identifier and is released
    // just below.
    NSRef<CFStringRef> identifier(bundle != nullptr ? CFBundleGetIdentifier(bundle) : nullptr);
    if (bundle != nullptr) {
        CFRelease(bundle);
    }
    if (!identifier) {
        std::fputs("Can't get bundleIdentifier!\n", stderr);
        return kLauncherNoApplication;
    }
    pid_t pid = pidOfProcessWithBundleIdentifier(identifier);
    if (pid == 0) {
        if (!launchApplication(Str(app + "/Contents/MacOS/" + kUtilityName))) {
            std::fputs("Failed to launch ZI Vizozov!\n", stderr);
            return kLauncherNoApplication;
        }
        // Registration takes a while after the start, so the list is searched repeatedly. The
        // pause follows each look, including the one that succeeds, which gives the new process
        // another interval before the event is sent.
        for (int look = 0; look < kLooks && pid == 0; ++look) {
            pid = pidOfProcessWithBundleIdentifier(identifier);
            std::this_thread::sleep_for(std::chrono::duration<double>(lookInterval_));
        }
        if (pid == 0) {
            std::fputs("Failed to find launched utility!\n", stderr);
            return kLauncherNoApplication;
        }
    }

    int32_t target = pid;
    AEAddressDesc address;
    AppleEvent event;
    // Both descriptors are initialised before anything can fail, so the disposals below are valid
    // whichever step stopped.
    AEInitializeDesc(&address);
    AEInitializeDesc(&event);
    bool made = AECreateDesc(typeKernelProcessID, &target, sizeof target, &address) == noErr &&
                AECreateAppleEvent(kCoreEventClass, kAEOpenApplication, &address, kAutoGenerateReturnID,
                                   kAnyTransactionID, &event) == noErr;
    // From here each step runs only if the earlier ones worked. The keyword tells the receiver
    // which kind of address it gets, and without an address the parameter is left out.
    if (made && _addressType != kNoDeviceAddress) {
        made = PutText(&event, _addressType == kDeviceURI ? QVFourCharCode("pURI") : QVFourCharCode("prdt"),
                       _address) == noErr;
    }
    if (made && _action) {
        made = PutText(&event, QVFourCharCode("odoc"), _action) == noErr;
        // Parameters are sent only along with an action, as one list, and an empty list isn't
        // sent.
        if (made && _actionParams && CFArrayGetCount(_actionParams) > 0) {
            AEDescList list;
            AEInitializeDesc(&list);
            made = AECreateList(nullptr, 0, false, &list) == noErr;
            for (CFIndex i = 0; made && i < CFArrayGetCount(_actionParams); ++i) {
                std::string p = U8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(_actionParams, i)));
                // Index 0 appends, so the list keeps the order of the command line.
                made = AEPutPtr(&list, 0, typeUTF8Text, p.data(), static_cast<Size>(p.size())) == noErr;
            }
            made = made && AEPutParamDesc(&event, QVFourCharCode("AKWP"), &list) == noErr;
            AEDisposeDesc(&list);
        }
    }
    AEDisposeDesc(&address);
    if (!made) {
        AEDisposeDesc(&event);
        return kLauncherSetupFailed;
    }
    // No reply is requested, so the launcher doesn't wait for the utility to act on the event, and
    // its own success code says nothing about the outcome there.
    AESend(&event, nullptr, kAENoReply, kAENormalPriority, kNoTimeOut, nullptr, nullptr);
    AEDisposeDesc(&event);
    return kLauncherOK;
}
