// setuphost: shows a flow of setup plug-in bundles in a window, or drives it by a script.
//
//   setuphost [--model FILE] [--script FILE|-] [--as setup-assistant|installer] BUNDLE...
//
// The bundles are the flow's plug-ins in order (all in one folder). The model dictionary starts as the
// property list FILE (empty without one). With --script the window is driven by the script's commands
// (see STKSetupHostWindow.h) and their answers are written to standard output. The plug-ins are told
// they run in the setup assistant unless --as names the installer.

#include <installerplugin/STKSetupHostWindow.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSApplication.h>
#include <foundation/NSAutoreleasePool.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::cerr
        << "usage: setuphost [--model FILE] [--script FILE|-] [--as setup-assistant|installer] BUNDLE...\n";
    return 2;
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

// Lets the window draw and the sheets settle between two commands.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string modelPath, scriptPath, as = "setup-assistant";
    std::vector<std::string> bundles;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--model" || a == "--script" || a == "--as") && i + 1 < argc) {
            (a == "--model" ? modelPath : a == "--script" ? scriptPath : as) = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            bundles.push_back(a);
        }
    }
    if (bundles.empty() || (as != "setup-assistant" && as != "installer")) {
        return Usage();
    }
    STKUtilities::setHostApplication(as == "installer" ? STKHostApplication::installer
                                                       : STKHostApplication::setupAssistant);
    std::string folder;
    std::vector<std::string> names;
    for (const std::string& b : bundles) {
        char real[PATH_MAX];
        if (realpath(b.c_str(), real) == nullptr) {
            std::cerr << "setuphost: no plug-in bundle at " << b << "\n";
            return 1;
        }
        std::string path = real;
        size_t slash = path.rfind('/');
        std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
        if (!folder.empty() && dir != folder) {
            std::cerr << "setuphost: the plug-ins of one flow are in one folder\n";
            return 2;
        }
        folder = dir;
        names.push_back(name);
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
    STKSetupHostWindow* host = STKSetupHostWindow::alloc()->initWithModel(model, folder, names);
    CFRelease(model);
    bool shown = host->start();
    int status = 0;
    if (!shown) {
        std::cerr << "setuphost: no plug-in of the flow has a page to show\n";
        status = 1;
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
