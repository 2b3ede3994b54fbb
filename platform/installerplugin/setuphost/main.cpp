// setuphost: plays the installer, the setup assistant or the firmware updater for a flow of setup
// plug-ins, in a window or driven by a script.
//
//   setuphost [--as setup-assistant|installer|firmware-updater] [--host-bundle DIR] [--model FILE]
//             [--log FILE] [--script FILE|-] [BUNDLE...]
//
// --as names the application played (the setup assistant without it): the plug-ins read its bundle
// identifier from the main bundle ("com.qv.SetupAssistant", "com.qv.Installer",
// "com.qv.FirmwareUpdater") and ask STKUtilities which host runs them. --host-bundle names the bundle
// folder of that application, whose "Contents" holds the files the plug-ins read: "Plugins" (the
// host's plug-ins), "Supported Products", "Package Groups", "Scripts", "Packages", "Firmwares" and
// "Resources" with "Settings.plist" and "packageManifest.plist"; it becomes the main bundle.
//
// The BUNDLEs are the flow's plug-ins in order: a bundle file name is looked up in the host's
// "Contents/Plugins", a path is taken as it is (its folder then also serves the steps that the
// plug-ins add). Without any, the flow is the host's own: the bundle file names of the host bundle's
// Info.plist entry "STKSetupFlowPlugins". The model dictionary starts as the property list FILE (empty
// without one). The host's log is FILE of --log (created), else QV_ROOT_PREFIX
// "/Library/Logs/qv/QVSetupHost.log" when that file exists. With --script the window is driven by the
// script's commands (see STKSetupHostWindow.h) and their answers are written to standard output.

#include <installerplugin/STKSetupHostWindow.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSApplication.h>
#include <foundation/NSAutoreleasePool.h>

#include <qv_config.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int Usage() {
    std::cerr << "usage: setuphost [--as setup-assistant|installer|firmware-updater] [--host-bundle DIR] "
                 "[--model FILE] [--log FILE] [--script FILE|-] [BUNDLE...]\n"
                 "  (without BUNDLEs, the host bundle's own flow)\n";
    return 2;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CFMutableDictionaryRef ReadModel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "setuphost: cannot read the model " << path << "\n";
        return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        std::cerr << "setuphost: the model " << path << " is not a property list dictionary\n";
        if (plist != nullptr) {
            CFRelease(plist);
        }
        return nullptr;
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(plist));
}

// The application's bundle: the host bundle folder (or the program's own) with the identity's
// identifier laid over its Info.plist.
bool PlayBundle(const std::string& hostBundle, STKHostApplication application) {
    CFURLRef url = nullptr;
    if (!hostBundle.empty()) {
        CFStringRef path = CFStringCreateWithCString(nullptr, hostBundle.c_str(), kCFStringEncodingUTF8);
        url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        CFRelease(path);
    }
    const void* keys[] = {kCFBundleIdentifierKey, kCFBundleNameKey};
    const void* values[] = {STKHostBundleIdentifier(application),
                            STKSetupHostWindow::titleForApplication(application)};
    CFDictionaryRef entries = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    bool ok = QVBundleSetMainBundle(url, entries);
    CFRelease(entries);
    if (url != nullptr) {
        CFRelease(url);
    }
    return ok;
}

// The host's own flow: the main bundle's "STKSetupFlowPlugins", bundle file names of its plug-ins.
bool HostFlow(std::vector<std::string>& bundles) {
    CFBundleRef main = CFBundleGetMainBundle();
    CFTypeRef list =
        main ? CFBundleGetValueForInfoDictionaryKey(main, CFSTR("STKSetupFlowPlugins")) : nullptr;
    if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) {
        return false;
    }
    auto array = static_cast<CFArrayRef>(list);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        std::optional<std::string> name = qv::cf::UTF8CString(CFArrayGetValueAtIndex(array, i));
        // File names of the host's plug-in folder only.
        if (!name || name->empty() || name->find('/') != std::string::npos || (*name)[0] == '.') {
            std::cerr << "setuphost: the host's flow names "
                      << (name ? *name : std::string("a non-text entry"))
                      << ", not a bundle file name: left out\n";
            continue;
        }
        bundles.push_back(*name);
    }
    return !bundles.empty();
}

// Lets the window draw and the sheets settle between two commands.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string modelPath, scriptPath, logPath, hostBundle, as = "setup-assistant";
    std::vector<std::string> bundles;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--model" || a == "--script" || a == "--as" || a == "--log" || a == "--host-bundle") &&
            i + 1 < argc) {
            std::string& target = a == "--model"    ? modelPath
                                  : a == "--script" ? scriptPath
                                  : a == "--log"    ? logPath
                                  : a == "--as"     ? as
                                                    : hostBundle;
            target = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            bundles.push_back(a);
        }
    }
    STKHostApplication application = as == "installer"          ? STKHostApplication::installer
                                     : as == "setup-assistant"  ? STKHostApplication::setupAssistant
                                     : as == "firmware-updater" ? STKHostApplication::firmwareUpdater
                                                                : STKHostApplication::other;
    if ((bundles.empty() && hostBundle.empty()) || application == STKHostApplication::other) {
        return Usage();
    }

    // The plug-in folders: the host's own, then those of the bundles named by path.
    std::vector<std::string> folders;
    if (!hostBundle.empty()) {
        char real[PATH_MAX];
        if (realpath(hostBundle.c_str(), real) == nullptr || !IsFolder(std::string(real) + "/Contents")) {
            std::cerr << "setuphost: no host bundle at " << hostBundle << " (a folder with Contents)\n";
            return 1;
        }
        hostBundle = real;
        folders.push_back(hostBundle + "/Contents/Plugins");
    }
    for (const std::string& b : bundles) {
        if (b.find('/') == std::string::npos) {
            continue;
        }
        char real[PATH_MAX];
        if (realpath(b.c_str(), real) == nullptr || !IsFolder(real)) {
            std::cerr << "setuphost: no plug-in bundle at " << b << "\n";
            return 1;
        }
        std::string dir = std::string(real).substr(0, std::string(real).rfind('/'));
        if (std::find(folders.begin(), folders.end(), dir) == folders.end()) {
            folders.push_back(dir);
        }
    }
    if (!PlayBundle(hostBundle, application)) {
        std::cerr << "setuphost: the host bundle " << hostBundle << " cannot be played\n";
        return 1;
    }
    if (bundles.empty() && !HostFlow(bundles)) {
        std::cerr << "setuphost: the host bundle " << hostBundle
                  << " has no flow (an Info.plist entry \"STKSetupFlowPlugins\" of bundle file names)\n";
        return 1;
    }

    NSAutoreleasePool pool;
    NSApplication* app = NSApplication::sharedApplication();
    CFMutableDictionaryRef model = modelPath.empty()
                                       ? CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks)
                                       : ReadModel(modelPath);
    if (model == nullptr) {
        return 1;
    }
    STKSetupHostWindow* host =
        STKSetupHostWindow::alloc()->initWithModel(model, folders, bundles, application);
    CFRelease(model);
    const std::string defaultLog = QV_ROOT_PREFIX "/Library/Logs/qv/QVSetupHost.log";
    struct stat st;
    if (!logPath.empty() ? !host->flow().setLogFile(logPath)
                         : (stat(defaultLog.c_str(), &st) == 0 && !host->flow().setLogFile(defaultLog))) {
        std::cerr << "setuphost: cannot write the log " << (logPath.empty() ? defaultLog : logPath) << "\n";
    }
    bool shown = host->start();
    int status = 0;
    if (!shown) {
        // A flow whose plug-ins all passed without a page has simply ended.
        bool made = false;
        for (const std::string& call : host->flow().calls()) {
            const std::string made_ = " initWithModel: -> plug-in";
            made = made || (call.size() >= made_.size() &&
                            call.compare(call.size() - made_.size(), made_.size(), made_) == 0);
        }
        if (!made) {
            std::cerr << "setuphost: no plug-in of the flow has a page to show\n";
            status = 1;
        }
    }
    if (!scriptPath.empty()) {
        std::ifstream file;
        if (scriptPath != "-") {
            file.open(scriptPath);
            if (!file) {
                std::cerr << "setuphost: cannot read the script " << scriptPath << "\n";
                host->release();
                return 1;
            }
        }
        std::istream& script = scriptPath == "-" ? std::cin : file;
        std::string line;
        Settle();
        while (std::getline(script, line)) {
            if (!host->runCommand(line, std::cout)) {
                status = 2;
            }
            std::cout.flush();
            Settle();
        }
    } else if (shown) {
        app->run();
    }
    host->release();
    return status;
}
