// The scan-destination utilities: the device setup plug-in bundle, this computer's address and
// workgroup, alerts, programs, and the SMB shares of this computer and the mounted volumes.

#include <mvcommon/MVUtilities.h>

#include "MVText.h"

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>
#include <appkit/NSControls.h>
#include <foundation/NSBundle.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Finds device setup bundles and SMB shares for scan destinations, and runs the system programs
// this needs. Bundle lookups start from the plug-in's own bundle and its property lists. Share
// lookups run Samba's testparm and net, or read the mount table, then turn the text into Share
// records that the path, URL and mount methods search. sources() holds the program and file
// locations they have in common, and gCommandTimeLimit bounds the reading of a command's output.
// Strings and arrays are handed out autoreleased, mostly with null for failure.
extern char** environ;

using namespace mvtext;
using Utility = MV_NAME(OVKUtility);
using Common = MV_NAME(STKScanCommonUtility);
using Utilities = MV_NAME(STKUtilities);
using Share = MV_NAME(MVShare);

namespace {

// In seconds, for one run of runSystemCommand; setCommandTimeLimit puts 20 back for zero or a
// negative number.
double gCommandTimeLimit = 20;

std::string BundlePath(CFBundleRef bundle) {
    if (bundle == nullptr) {
        return {};
    }
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    CFStringRef path = url ? CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle) : nullptr;
    std::string out = U8(path);
    if (path != nullptr) {
        CFRelease(path);
    }
    if (url != nullptr) {
        CFRelease(url);
    }
    return out;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A loaded bundle at the path; null when there is none or its code does not load.
CFBundleRef LoadedBundleAt(const std::string& path) {
    // Tested first, so a missing plug-in costs one stat and no bundle is created for it.
    if (!IsDirectory(path)) {
        return nullptr;
    }
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    if (bundle == nullptr) {
        return nullptr;
    }
    // Bundles stay loaded for the process: the reference is kept.
    if (!CFBundleIsExecutableLoaded(bundle) && !CFBundleLoadExecutable(bundle)) {
        CFRelease(bundle);
        return nullptr;
    }
    return bundle;
}

std::string PluginsFolder() {
    // The plug-in's built-in plug-ins folder less its last component, then "Plugins".
    CFBundleRef own = Utility::pluginBundle();
    // For a built-in folder ending in "Contents/PlugIns" the answer ends in "Contents/Plugins". It
    // is empty when the plug-in's bundle or folder cannot be found, which callers can test for.
    CFURLRef builtIn = own ? CFBundleCopyBuiltInPlugInsURL(own) : nullptr;
    std::string path;
    if (builtIn != nullptr) {
        CFURLRef contents = CFURLCreateCopyDeletingLastPathComponent(nullptr, builtIn);
        CFStringRef p = contents ? CFURLCopyFileSystemPath(contents, kCFURLPOSIXPathStyle) : nullptr;
        path = U8(p);
        if (p != nullptr) {
            CFRelease(p);
        }
        if (contents != nullptr) {
            CFRelease(contents);
        }
        CFRelease(builtIn);
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path.empty() ? path : path + "/Plugins";
}

// A property list resource of the plug-in as a dictionary; *readable is NO when it exists but does
// not read as one. Autoreleased; null when missing or unreadable.
CFDictionaryRef PluginList(const char* name, bool* exists) {
    *exists = false;
    CFBundleRef own = Utility::pluginBundle();
    CFURLRef url = own ? CFBundleCopyResourceURL(own, Str(name), CFSTR("plist"), nullptr) : nullptr;
    if (url == nullptr) {
        return nullptr;
    }
    *exists = true;
    CFDataRef data = nullptr;
    CFDictionaryRef out = nullptr;
    if (CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, nullptr) && data) {
        CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        // Only a dictionary is accepted; a list of another type is released and answered as null.
        // As *exists is already true by then, callers can tell an unreadable list from a missing
        // one.
        if (p != nullptr && CFGetTypeID(p) == CFDictionaryGetTypeID()) {
            out = static_cast<CFDictionaryRef>(CFAutorelease(p));
        } else if (p != nullptr) {
            CFRelease(p);
        }
    }
    if (data != nullptr) {
        CFRelease(data);
    }
    CFRelease(url);
    return out;
}

CFMutableArrayRef NewArray() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

// Undoes the mount table's octal escapes ("\040" for a space).
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The backslash needs three digits after it; otherwise it is copied as it stands. "\134"
        // gives 1 * 64 + 3 * 8 + 4 = 92, a backslash, and skips the three digits.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char of UTF-8 text can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A file that cannot be opened reads as an empty text, so a missing mount table means no mounted
// volumes.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The smb.conf argument of Samba's programs, when one is named.
std::vector<std::string> ConfArgs() {
    // For net, "-s" names the configuration file. For testparm, "-s" means not to wait for a key
    // press and the file is a plain last argument, so the testparm callers build their own lists.
    const std::string& conf = Utilities::sources().smbConf;
    return conf.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-s", conf};
}

// The array retains the strings, so releasing it after the run is enough. Null means that the
// program could not run or failed.
CFStringRef RunArgs(const std::string& program, const std::vector<std::string>& args) {
    CFMutableArrayRef a = NewArray();
    for (const std::string& s : args) {
        CFArrayAppendValue(a, Str(s));
    }
    CFStringRef out = Common::runSystemCommand(Str(program), a);
    CFRelease(a);
    return out;
}

} // namespace

// ---- OVKUtility ----
const NSClass& Utility::classObject() {
    static const NSClass c = NSClass::make<Utility, NSObject>(MV_CLASS_STRING(OVKUtility));
    return c;
}
MV_REGISTER_CLASS(OVKUtility);

CFBundleRef Utility::pluginBundle() {
    return NSBundleForClass(&Utility::classObject());
}

// Answers null for a null bundle, and for a principal class entry that is missing or not a string.
const NSClass* Utility::principalClassOfBundle(CFBundleRef bundle) {
    CFTypeRef name =
        bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("NSPrincipalClass")) : nullptr;
    return IsString(name) ? NSClassFromString(static_cast<CFStringRef>(name)) : nullptr;
}

// The product is ignored: there is one such bundle, looked up by path. A loaded bundle is
// remembered, so later calls answer the same one, while a failed load is not, so the next call
// tries again.
CFBundleRef Utility::deviceDMFBundleForProduct(CFStringRef) {
    std::string folder = PluginsFolder();
    if (folder.empty()) {
        return nullptr;
    }
    static std::vector<std::pair<std::string, CFBundleRef>> loaded;
    std::string path = folder + "/DeviceSetupDMF.plugin";
    for (const auto& [p, b] : loaded) {
        if (p == path) {
            return b;
        }
    }
    CFBundleRef b = LoadedBundleAt(path);
    if (b != nullptr) {
        loaded.emplace_back(path, b);
    }
    return b;
}

// Maps the model to a plug-in name through the SupportedDevices list. An unlisted or null model, a
// name that is not a string and a named plug-in that is not on disk all lead to DeviceSetupDMF.
// Null comes back when the list is missing or unreadable, or when the bundle does not load.
CFBundleRef Utility::deviceBundleForProdcut(CFStringRef model) {
    bool exists = false;
    CFDictionaryRef list = PluginList("SupportedDevices", &exists);
    if (list == nullptr) {
        return nullptr;
    }
    const void* entry = model ? CFDictionaryGetValue(list, model) : nullptr;
    std::string name = IsString(entry) ? U8(entry) : "DeviceSetupDMF";
    // A plug-in name is a file name in the folder, nothing more.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
        name = "DeviceSetupDMF";
    }
    std::string folder = PluginsFolder();
    std::string path = folder + "/" + name + ".plugin";
    if (!IsDirectory(path)) {
        path = folder + "/DeviceSetupDMF.plugin";
    }
    return LoadedBundleAt(path);
}

// Without a list, each model is supported. A list that exists but cannot be read supports none.
bool Utility::supportsDeviceModel(CFStringRef model) {
    bool exists = false;
    CFDictionaryRef list = PluginList("SupportedDevices", &exists);
    if (!exists) {
        return true;
    }
    return list != nullptr && model != nullptr && CFDictionaryContainsKey(list, model);
}

// Here a missing or unreadable list both mean that no model is excluded.
bool Utility::unSupportsDeviceModel(CFStringRef model) {
    bool exists = false;
    CFDictionaryRef list = PluginList("UnSupportedDevices", &exists);
    return list != nullptr && model != nullptr && CFDictionaryContainsKey(list, model);
}

// ---- STKScanCommonUtility ----
const NSClass& Common::classObject() {
    static const NSClass c = NSClass::make<Common, NSObject>(MV_CLASS_STRING(STKScanCommonUtility));
    return c;
}
MV_REGISTER_CLASS(STKScanCommonUtility);

void Common::setCommandTimeLimit(double seconds) {
    gCommandTimeLimit = seconds > 0 ? seconds : 20;
}

// Takes the first IPv4 address, in the system's order, that is not 127.0.0.1. Null means that
// there is none or that the interfaces could not be read.
CFStringRef Common::hostIPAddress() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return nullptr;
    }
    std::string found;
    for (struct ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        std::string s = text;
        if (s != "127.0.0.1" && std::count(s.begin(), s.end(), '.') == 3) {
            found = s;
        }
    }
    freeifaddrs(list);
    return found.empty() ? nullptr : Str(found);
}

// Only the first line counts: "OFFICE\n" gives "OFFICE". Blank output gives "WORKGROUP", as
// localDomainName does when the command fails.
CFStringRef Common::workgroupFromOutput(CFStringRef output) {
    std::string text = U8(output);
    std::string first = Trim(text.substr(0, text.find('\n')));
    return first.empty() ? CFSTR("WORKGROUP") : Str(first);
}

CFStringRef Common::localDomainName() {
    // testparm prints just the one parameter with these arguments. The configuration file has to
    // come after the options.
    std::vector<std::string> args = {"-s", "--parameter-name", "workgroup"};
    if (!Utilities::sources().smbConf.empty()) {
        args.push_back(Utilities::sources().smbConf);
    }
    CFStringRef out = RunArgs(Utilities::sources().testparm, args);
    return out == nullptr ? CFSTR("WORKGROUP") : workgroupFromOutput(out);
}

// Runs the program directly, without a shell or a PATH search, and answers its standard output.
// Null stands for any failure: a path that is not executable, an argument that does not convert, a
// timeout, an end by signal or a non-zero exit. A successful run without output gives an empty
// string.
CFStringRef Common::runSystemCommand(CFStringRef path, CFArrayRef arguments) {
    std::optional<std::string> program = qv::cf::UTF8CString(path);
    if (!program || program->empty() || access(program->c_str(), X_OK) != 0) {
        return nullptr;
    }
    std::vector<std::string> args = {*program};
    for (CFIndex i = 0; arguments && i < CFArrayGetCount(arguments); ++i) {
        std::optional<std::string> a = qv::cf::UTF8CString(CFArrayGetValueAtIndex(arguments, i));
        if (!a) {
            return nullptr;
        }
        args.push_back(*a);
    }
    int out[2];
    // Both ends close themselves when the new program starts. The copy that dup2 makes on standard
    // output does not have that flag, so it stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No input and no error text: a program that tries to read gets end of file at once rather
    // than waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of args, so args must not change or go away until
        // the program has been spawned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed, or read would never report end of file, even after
    // the child has ended.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return nullptr;
    }
    std::string text;
    // One deadline covers the whole output, not each read, so a program that keeps printing slowly
    // is stopped too. The steady clock is not affected when the system time is set.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(gCommandTimeLimit);
    bool timedOut = false;
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p {
            out[0], POLLIN, 0
        };
        int r = poll(&p, 1, left);
        // A signal only interrupts the wait; the time left is worked out again on the next turn.
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            // poll answers 0 when the time has run out. A negative answer is an error, which ends
            // the reading without marking a timeout.
            timedOut = r == 0;
            break;
        }
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    // The child is waited for in each case, a killed one included, so that it does not remain as a
    // zombie; a wait broken by a signal is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return nullptr;
    }
    return Str(text);
}

CFStringRef Common::localizedStringForString(CFStringRef key) {
    CFBundleRef own = Utility::pluginBundle();
    if (key == nullptr) {
        return CFSTR("");
    }
    if (own == nullptr) {
        return key;
    }
    // The key is its own fallback, and the null table name selects the default Localizable table.
    return static_cast<CFStringRef>(CFAutorelease(CFBundleCopyLocalizedString(own, key, key, nullptr)));
}

// The alert is a sheet of the main window, so without one nothing is shown. The call returns
// without waiting for an answer.
void Common::displayAlert(CFStringRef message, CFStringRef information) {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setAlertStyle(NSInformationalAlertStyle);
    if (message != nullptr) {
        alert->setMessageText(message);
    }
    if (information != nullptr) {
        alert->setInformativeText(information);
    }
    NSWindow* main = NSApp->mainWindow();
    if (main != nullptr) {
        alert->beginSheetModalForWindow(main, nullptr, nullptr, nullptr);
    }
}

// Does nothing without the plug-in's bundle, where displayAlert would still show its texts.
void Common::displayLocalizedAlertMessage(CFStringRef messageKey, CFStringRef informationKey) {
    if (Utility::pluginBundle() == nullptr) {
        return;
    }
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(localizedStringForString(messageKey));
    alert->setInformativeText(localizedStringForString(informationKey));
    alert->addButtonWithTitle(localizedStringForString(CFSTR("MV_OK")));
    NSWindow* main = NSApp->mainWindow();
    if (main != nullptr) {
        alert->beginSheetModalForWindow(main, nullptr, nullptr, nullptr);
    }
}

// The last two parameters are unused and the sheet begins without an end selector. The panel is
// answered even when there is no main window to show it on; it is autoreleased, so a caller that
// keeps it must retain it.
NSPanel* Common::showProgressPanelWithString(CFStringRef text, id, SEL) {
    NSProgressIndicator* spinner =
        NSAutorelease(NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(20, 20, 16, 16)));
    spinner->setIndeterminate(true);
    NSTextField* label = NSTextField::labelWithString(text ? text : CFSTR(""));
    NSRect s = spinner->frame();
    // Places the text right of the 16 wide spinner: 20 + 16 + 20 = 56.
    label->setFrameOrigin(NSMakePoint(s.origin.x + s.size.width + 20, 20));
    label->sizeToFit();
    NSRect l = label->frame();
    // The spinner's top level with the text's top.
    spinner->setFrameOrigin(NSMakePoint(20, l.origin.y + l.size.height - s.size.height));
    // Leaves 20 right of the text and 40 above it. A text of 100 by 17 at (56, 20) gives a panel
    // of 176 by 77.
    NSRect frame = NSMakeRect(0, 0, l.origin.x + l.size.width + 20, l.origin.y + l.size.height + 40);
    auto* panel = NSAutorelease(static_cast<NSPanel*>(
        NSPanel::alloc()->initWithContentRect(frame, NSBorderlessWindowMask, NSBackingStoreBuffered, true)));
    panel->contentView()->addSubview(spinner);
    panel->contentView()->addSubview(label);
    NSWindow* main = NSApp->mainWindow();
    if (main != nullptr) {
        NSApp->beginSheet(panel, main, nullptr, nullptr, nullptr);
    }
    spinner->startAnimation(nullptr);
    return panel;
}

// Only creates the bundle and does not load its code; loadDevicePluginBundle does that. The answer
// is autoreleased, unlike the bundles from LoadedBundleAt.
CFBundleRef Common::devicePluginBundle(CFDictionaryRef settings) {
    CFStringRef path = Utilities::devicePluginPath(settings);
    std::string p = U8(path);
    if (!IsDirectory(p)) {
        return nullptr;
    }
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(p.data()),
                                                           static_cast<CFIndex>(p.size()), true);
    CFBundleRef b = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    if (b != nullptr) {
        CFAutorelease(b);
    }
    return b;
}

bool Common::loadDevicePluginBundle(CFDictionaryRef settings) {
    CFBundleRef b = devicePluginBundle(settings);
    return b != nullptr && CFBundleLoadExecutable(b);
}

// ---- STKUtilities ----
const NSClass& Utilities::classObject() {
    static const NSClass c = NSClass::make<Utilities, NSObject>(MV_CLASS_STRING(STKUtilities));
    return c;
}
MV_REGISTER_CLASS(STKUtilities);

Utilities::Sources& Utilities::sources() {
    // The environment is read once, at the first call; later changes to it have no effect. The
    // reference is to the shared object itself, so a change made through it applies to all later
    // lookups.
    static Sources s = [] {
        Sources out;
        if (const char* conf = std::getenv("QV_SMB_CONF")) {
            out.smbConf = conf;
        }
        if (const char* table = std::getenv("QV_MOUNT_TABLE")) {
            out.mountTable = table;
        }
        return out;
    }();
    return s;
}

CFStringRef Utilities::devicePluginPath(CFDictionaryRef settings) {
    std::string app = BundlePath(CFBundleGetMainBundle());
    const void* name = settings ? CFDictionaryGetValue(settings, CFSTR("Device Setup Plugin")) : nullptr;
    std::string plugin = IsString(name) ? U8(name) : "DeviceSetup.devicePlugin";
    // As the name comes from the settings, one that is empty, hidden or holds a slash is replaced
    // by the default, which keeps the path inside the application's plug-ins folder.
    if (plugin.find('/') != std::string::npos || plugin.empty() || plugin[0] == '.') {
        plugin = "DeviceSetup.devicePlugin";
    }
    return Str(app + "/Contents/Plugins/" + plugin);
}

// Reads the output of "net usershare info --long". The lines "[scans]" and "path=/srv/scans" give
// one share named scans; sections without a path are left out.
std::vector<Share> Utilities::parseUsershareInfo(const std::string& text) {
    std::vector<Share> out;
    std::istringstream in(text);
    std::string line;
    Share current;
    bool open = false;
    auto flush = [&] {
        // open is false until the first header, so a path line before any header makes no share.
        if (open && !current.path.empty()) {
            out.push_back(current);
        }
        current = Share();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The size test turns down "[]", which would give an empty name.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            flush();
            current.name = line.substr(1, line.size() - 2);
            open = true;
        } else if (line.compare(0, 5, "path=") == 0) {
            current.path = line.substr(5);
        }
    }
    // No header follows the last section, so it is stored here.
    flush();
    return out;
}

// Reads smb.conf text as testparm prints it, and keeps the sections that share a plain folder.
// Names and values are trimmed and keys compared in lower case, so "Path = /srv/scans" is
// understood.
std::vector<Share> Utilities::parseTestparm(const std::string& text) {
    std::vector<Share> out;
    std::istringstream in(text);
    std::string line, section;
    Share current;
    bool printable = false;
    auto flush = [&] {
        std::string lower = Lower(section);
        // The global and printer sections are not folders. A path with '%' holds a Samba variable
        // that is filled in for each connection, so it names no fixed folder here.
        if (!section.empty() && lower != "global" && lower != "printers" && lower != "print$" && !printable &&
            !current.path.empty() && current.path.find('%') == std::string::npos) {
            current.name = section;
            out.push_back(current);
        }
        current = Share();
        printable = false;
    };
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') {
            continue;
        }
        if (t.front() == '[' && t.back() == ']') {
            // The finished section is stored before its name is overwritten, as flush reads
            // section.
            flush();
            section = t.substr(1, t.size() - 2);
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = Lower(Trim(t.substr(0, eq))), value = Trim(t.substr(eq + 1));
        if (key == "path" || key == "directory") {
            current.path = value;
        } else if ((key == "printable" || key == "print ok") &&
                   (Lower(value) == "yes" || value == "1" || Lower(value) == "true")) {
            printable = true;
        }
    }
    flush();
    return out;
}

// Reads the kernel's mountinfo format and keeps the SMB mounts. A line "36 35 0:40 / /mnt/in rw
// shared:1 - cifs //nas/docs/new rw,username=scan" gives the path "/mnt/in", the server "nas", the
// name "docs" and the user "scan".
std::vector<Share> Utilities::parseMountInfo(const std::string& text) {
    std::vector<Share> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> fields;
        std::string w;
        while (f >> w) {
            fields.push_back(w);
        }
        // The number of optional fields before "-" varies, so type, source and options are found
        // from the dash. At least three items from it on are needed, as the next two are read
        // without another test.
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 7 || dash == fields.end() || std::distance(dash, fields.end()) < 3) {
            continue;
        }
        std::string type = Lower(*(dash + 1));
        if (type != "cifs" && type != "smb3" && type != "smbfs") {
            continue;
        }
        Share s;
        // Unescaped only after the split, because a space in a path is written as "\040" and would
        // otherwise break the field in two.
        s.path = Unescape(fields[4]);
        s.source = Unescape(*(dash + 2));
        std::string options = std::distance(dash, fields.end()) > 3 ? *(dash + 3) : "";
        // The source is "//server/share[/prefix]".
        std::string src = s.source;
        // Sources written with backslashes are brought to the same form first. s.source keeps its
        // own slashes, so its users convert them again.
        std::replace(src.begin(), src.end(), '\\', '/');
        size_t start = src.find_first_not_of('/');
        if (start == std::string::npos) {
            continue;
        }
        src = src.substr(start);
        size_t slash = src.find('/');
        // With no slash after the server, substr takes the whole text and the share name stays
        // empty.
        s.server = src.substr(0, slash);
        std::string rest = slash == std::string::npos ? "" : src.substr(slash + 1);
        s.name = rest.substr(0, rest.find('/'));
        std::istringstream o(options);
        std::string opt;
        while (std::getline(o, opt, ',')) {
            if (opt.compare(0, 9, "username=") == 0) {
                s.user = opt.substr(9);
            } else if (opt.compare(0, 5, "user=") == 0) {
                s.user = opt.substr(5);
            } else if (opt.compare(0, 7, "domain=") == 0) {
                s.domain = opt.substr(7);
            }
        }
        out.push_back(s);
    }
    return out;
}

// A failed command gives an empty list, the same as having no usershares.
std::vector<Share> Utilities::usershares() {
    std::vector<std::string> args = ConfArgs();
    args.insert(args.end(), {"usershare", "info", "--long"});
    CFStringRef text = RunArgs(sources().net, args);
    return text ? parseUsershareInfo(U8(text)) : std::vector<Share>{};
}

std::vector<Share> Utilities::localShares() {
    std::vector<std::string> args = {"-s"};
    if (!sources().smbConf.empty()) {
        args.push_back(sources().smbConf);
    }
    CFStringRef conf = RunArgs(sources().testparm, args);
    // The shares of smb.conf come first, so when a usershare has the same path, the one from
    // smb.conf and its name are kept.
    std::vector<Share> all = conf ? parseTestparm(U8(conf)) : std::vector<Share>{};
    for (const Share& s : usershares()) {
        all.push_back(s);
    }
    std::vector<Share> out;
    for (const Share& s : all) {
        bool seen = std::any_of(out.begin(), out.end(), [&](const Share& o) { return o.path == s.path; });
        // Shares whose folder does not exist on this computer are dropped, as testparm also
        // reports those.
        if (!seen && IsDirectory(s.path)) {
            out.push_back(s);
        }
    }
    return out;
}

// The table is read again at each call, and the order of its lines matters: mountServer answers
// volume numbers by position in this list.
std::vector<Share> Utilities::mountedVolumes() {
    return parseMountInfo(ReadFile(sources().mountTable));
}

// Lists the usershares this process may write to, leaving out those of smb.conf. Null, not an
// empty array, means that there are none.
CFArrayRef Utilities::sharedLocalFoldersPath() {
    CFMutableArrayRef out = NewArray();
    for (const Share& s : usershares()) {
        if (access(s.path.c_str(), W_OK) == 0) {
            CFArrayAppendValue(out, Str(s.path));
        }
    }
    if (CFArrayGetCount(out) == 0) {
        CFRelease(out);
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

CFArrayRef Utilities::mountedSMBPaths() {
    CFMutableArrayRef out = NewArray();
    for (const Share& s : mountedVolumes()) {
        CFArrayAppendValue(out, Str(s.path));
    }
    if (CFArrayGetCount(out) == 0) {
        CFRelease(out);
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

namespace {

// The path below the folder, when the path lies inside it ("" for the folder itself).
bool Below(const std::string& path, const std::string& folder, std::string* rest) {
    // Slashes at the end are cut, so "/srv/scans/" and "/srv/scans" behave alike; a lone "/" is
    // kept.
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') {
        f.pop_back();
    }
    if (path == f) {
        rest->clear();
        return true;
    }
    // The slash at the end of the prefix keeps "/srv/scans2" from counting as inside "/srv/scans".
    // The root already ends in one. For "/srv/scans/in/a" below "/srv/scans" the rest is "in/a".
    std::string prefix = f == "/" ? f : f + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        *rest = path.substr(prefix.size());
        return true;
    }
    return false;
}

} // namespace

// Gives an smb URL for a path on a mounted share and a file URL for other paths; null when the
// path does not exist. The text is not percent-escaped, and mountServer counts on that when it
// compares.
CFStringRef Utilities::volumeURLStringForPath(CFStringRef path) {
    std::string p = U8(path);
    struct stat st {};
    if (p.empty() || stat(p.c_str(), &st) != 0) {
        return nullptr;
    }
    const Share* best = nullptr;
    std::string rest;
    // Held in a variable because best points into it until the URL is finished.
    std::vector<Share> volumes = mountedVolumes();
    for (const Share& v : volumes) {
        std::string r;
        // The longest matching path wins, so a share mounted inside another mounted share is
        // credited with its own files.
        if (Below(p, v.path, &r) && (best == nullptr || v.path.size() > best->path.size())) {
            best = &v;
            rest = r;
        }
    }
    if (best == nullptr) {
        return Str("file://" + p);
    }
    std::string url = "smb://";
    if (!best->domain.empty()) {
        url += best->domain + ";";
    }
    if (!best->user.empty()) {
        url += best->user + "@";
    }
    std::string src = best->source;
    std::replace(src.begin(), src.end(), '\\', '/');
    url += src.substr(std::min(src.size(), src.find_first_not_of('/')));
    if (!rest.empty()) {
        url += "/" + rest;
    }
    return Str(url);
}

// Finds the deepest share holding the path, among mounted volumes and this computer's shares. The
// path need not exist. When no share holds it, the answer is false and both outputs are left
// untouched.
bool Utilities::shareForPath(CFStringRef path, std::string* shareName, std::string* below) {
    std::string p = U8(path);
    const Share* best = nullptr;
    std::string rest;
    // The list is complete before the search starts, since adding to it could move the shares that
    // best points to.
    std::vector<Share> all = mountedVolumes();
    for (const Share& s : localShares()) {
        all.push_back(s);
    }
    for (const Share& s : all) {
        std::string r;
        // On equal lengths the earlier one stays, so a mounted volume is preferred to a local
        // share at the same path.
        if (Below(p, s.path, &r) && (best == nullptr || s.path.size() > best->path.size())) {
            best = &s;
            rest = r;
        }
    }
    if (best == nullptr) {
        return false;
    }
    // A mounted volume whose source names a folder inside its share: that folder too.
    std::string name = best->name;
    if (!best->source.empty()) {
        std::string src = best->source;
        std::replace(src.begin(), src.end(), '\\', '/');
        src = src.substr(std::min(src.size(), src.find_first_not_of('/')));
        size_t slash = src.find('/');
        // The source "//nas/docs/in/" gives "docs/in". Local shares have no source and keep their
        // plain name.
        name = slash == std::string::npos ? best->name : src.substr(slash + 1);
        while (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
    }
    *shareName = name;
    *below = rest;
    return true;
}

// Answers 0 once mounted, -50 for a URL it cannot use, -55 when the share is mounted already, -43
// without the mount helper and -36 when mounting fails. The volume number, where given, counts
// from 1 in the order of mountedVolumes. The fourth parameter is unused.
int Utilities::mountServer(CFStringRef server, CFStringRef user, CFStringRef password, CFStringRef,
                           int* outVolumeRef) {
    if (server == nullptr) {
        return -50;
    }
    CFStringRef escaped =
        CFURLCreateStringByAddingPercentEscapes(nullptr, server, nullptr, nullptr, kCFStringEncodingUTF8);
    CFURLRef url = escaped ? CFURLCreateWithString(nullptr, escaped, nullptr) : nullptr;
    if (escaped != nullptr) {
        CFRelease(escaped);
    }
    if (url == nullptr) {
        return -50;
    }
    CFStringRef scheme = CFURLCopyScheme(url);
    CFStringRef host = CFURLCopyHostName(url);
    CFStringRef share = CFURLCopyStrictPath(url, nullptr);
    std::string s = Lower(U8(scheme)), h = U8(host), sh = U8(share);
    for (CFTypeRef r : {static_cast<CFTypeRef>(scheme), static_cast<CFTypeRef>(host),
                        static_cast<CFTypeRef>(share), static_cast<CFTypeRef>(url)}) {
        if (r != nullptr) {
            CFRelease(r);
        }
    }
    if ((s != "smb" && s != "cifs") || h.empty() || sh.empty()) {
        return -50;
    }
    // Mounted already: the volume's number in the mount table's walk (from 1).
    std::vector<Share> volumes = mountedVolumes();
    for (size_t i = 0; i < volumes.size(); ++i) {
        CFStringRef volumeURL = volumeURLStringForPath(Str(volumes[i].path));
        CFStringRef plain =
            volumeURL ? CFURLCreateStringByReplacingPercentEscapes(nullptr, volumeURL, CFSTR("")) : nullptr;
        // This compares the whole URL, user and domain included, with the text the caller gave, so
        // the volume's escapes are taken out first.
        bool same = plain != nullptr && CFEqual(plain, server);
        if (plain != nullptr) {
            CFRelease(plain);
        }
        if (same) {
            if (outVolumeRef != nullptr) {
                *outVolumeRef = static_cast<int>(i + 1);
            }
            return -55;
        }
    }
    for (const Share& v : volumes) {
        // A second test by server and share alone finds a mount made under another user or
        // spelling. Server names are compared without regard to case, share names exactly.
        // outVolumeRef is not set here.
        if (Lower(v.server) == Lower(h) && v.name == sh.substr(0, sh.find('/'))) {
            return -55;
        }
    }
    // The kernel's SMB client through mount.cifs; the password goes in its environment, never in argv.
    const char* helper = "/sbin/mount.cifs";
    if (access(helper, X_OK) != 0) {
        return -43;
    }
    // For user 1000 and the share docs this can be "/run/user/1000/qv-smb-1000-docs". Folders
    // below the share are not part of the name.
    std::string mountPoint =
        std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp") + "/qv-smb-" +
        std::to_string(getuid()) + "-" + sh.substr(0, sh.find('/'));
    mkdir(mountPoint.c_str(), 0700);
    std::string options = "sec=ntlmssp";
    if (!Empty(user)) {
        options += ",username=" + U8(user);
    }
    std::vector<std::string> args = {helper, "//" + h + "/" + sh, mountPoint, "-o", options};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The helper gets just this environment and none of the caller's variables. mount.cifs takes
    // the password from PASSWD, and env must outlive the spawn because envp points into it.
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (!Empty(password)) {
        env.push_back("PASSWD=" + U8(password));
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, helper, nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -36;
    }
    int status = 0;
    // Blocks until the helper has ended; gCommandTimeLimit does not apply here.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // rmdir removes only an empty folder, so nothing stored there can be lost.
        rmdir(mountPoint.c_str());
        return -36;
    }
    // The table is read anew, as the list from before the mount cannot hold the new volume. If it
    // is not found there, the answer is still 0 and outVolumeRef keeps its value.
    volumes = mountedVolumes();
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (volumes[i].path == mountPoint && outVolumeRef != nullptr) {
            *outVolumeRef = static_cast<int>(i + 1);
        }
    }
    return 0;
}
