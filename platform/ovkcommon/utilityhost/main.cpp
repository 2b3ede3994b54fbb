// utilityhost: plays the utility application for its plug-ins: shows the selected device's status
// from the monitor plug-in and its setup tasks, or drives the window by a script.
//
//   utilityhost [--uri DEVICE-URI | --queue QUEUE] [--script FILE|-] [--reconnect-interval SECONDS] PLUGIN...
//
// The device is named by its device URI or by the CUPS queue that prints to it; without either no
// device is selected. With --script the window is driven by the script's commands (see
// OVKUtilityHostWindow.h) and their answers are written to standard output.
//
// An open-application event (from launcher) names a device by its URI ('pURI') or print queue
// ('prdt'), and may name an action ('odoc', a task's title to show) with parameters ('AKWP'): the
// host opens a window for that device (unless one shows it already) and chooses the task. Each event
// received is written as one line to standard error, and appended to the file that
// QV_UTILITYHOST_EVENT_LOG names.

#include <ovkcommon/OVKPrinterConnection.h>
#include <ovkcommon/OVKUtilityHostWindow.h>

#include <appkit/NSApplication.h>
#include <appleevents/AppleEvents.h>
#include <foundation/NSAutoreleasePool.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::cerr << "usage: utilityhost [--uri DEVICE-URI | --queue QUEUE] [--script FILE|-] "
                 "[--reconnect-interval SECONDS] PLUGIN...\n";
    return 2;
}

CFStringRef String(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// Service infos of the device-model framework, for the plug-ins that pass them on.
NSObject* MakeServiceInfo(CFStringRef uri) {
    return ADMCoreFactory::newServiceInfoWithURI(uri);
}

struct OpenRequest {
    std::string uri, queue, action;
    std::vector<std::string> params;
};

std::string TextParam(const AppleEvent* event, AEKeyword keyword) {
    Size size = 0;
    DescType type = typeNull;
    if (AESizeOfParam(event, keyword, &type, &size) != noErr || type != typeUTF8Text) {
        return std::string();
    }
    std::string text(static_cast<size_t>(size), '\0');
    AEGetParamPtr(event, keyword, typeUTF8Text, nullptr, text.data(), size, nullptr);
    return text;
}

struct Host {
    std::vector<std::string> plugins;
    double reconnect = 5;
    std::vector<OVKUtilityHostWindow*> windows; // the last one is the one scripts drive
    std::vector<OpenRequest> pending;
    bool inCommand = false;
    void openPending();
};
Host gHost;

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

OSErr HandleOpenApplication(const AppleEvent* event, AppleEvent*, SRefCon) {
    OpenRequest r;
    r.uri = TextParam(event, QVFourCharCode("pURI"));
    r.queue = TextParam(event, QVFourCharCode("prdt"));
    r.action = TextParam(event, QVFourCharCode("odoc"));
    AEDesc list;
    if (AEGetParamDesc(event, QVFourCharCode("AKWP"), typeAEList, &list) == noErr) {
        long n = 0;
        AECountItems(&list, &n);
        for (long i = 1; i <= n; ++i) {
            Size size = 0;
            DescType type = typeNull;
            if (AEGetNthPtr(&list, i, typeUTF8Text, nullptr, &type, nullptr, 0, &size) == noErr) {
                std::string p(static_cast<size_t>(size), '\0');
                AEGetNthPtr(&list, i, typeUTF8Text, nullptr, &type, p.data(), size, nullptr);
                r.params.push_back(p);
            }
        }
        AEDisposeDesc(&list);
    }
    std::string line = "open:";
    line += r.uri.empty() ? "" : " uri=" + Quoted(r.uri);
    line += r.queue.empty() ? "" : " queue=" + Quoted(r.queue);
    line += r.action.empty() ? "" : " action=" + Quoted(r.action);
    for (const std::string& p : r.params) {
        line += " param=" + Quoted(p);
    }
    std::cerr << "utilityhost: " << line << std::endl;
    if (const char* log = std::getenv("QV_UTILITYHOST_EVENT_LOG"); log != nullptr && *log != '\0') {
        std::ofstream(log, std::ios::app) << line << "\n";
    }
    gHost.pending.push_back(r);
    // Windows change between script commands, never inside one.
    if (!gHost.inCommand) {
        gHost.openPending();
    }
    return noErr;
}

void Host::openPending() {
    std::vector<OpenRequest> requests;
    requests.swap(pending);
    for (const OpenRequest& r : requests) {
        OVKUtilityHostWindow* target = nullptr;
        if (!r.uri.empty() || !r.queue.empty()) {
            CFStringRef why = nullptr;
            OVKIPPPrinterConnection* connection =
                !r.uri.empty() ? OVKIPPPrinterConnection::connectionWithDeviceURI(String(r.uri), &why)
                               : OVKIPPPrinterConnection::connectionWithQueueName(String(r.queue), &why);
            if (connection == nullptr) {
                std::cerr << "utilityhost: " << qv::cf::UTF8(why) << "\n";
                continue;
            }
            for (OVKUtilityHostWindow* w : windows) {
                auto* shown = NSObjectCast<OVKIPPPrinterConnection>(NSId(w->printerConnection()));
                if (shown != nullptr && CFEqual(shown->deviceURI(), connection->deviceURI())) {
                    target = w;
                }
            }
            if (target == nullptr) {
                OVKDevice* device = NSAutorelease(OVKDevice::alloc()->initWithName(
                    r.queue.empty() ? nullptr : String(r.queue), connection->deviceURI()));
                std::string why2;
                target = OVKUtilityHostWindow::alloc()->initWithDevice(connection, device, plugins, &why2);
                if (!why2.empty()) {
                    std::cerr << "utilityhost: " << why2 << "\n";
                }
                target->setReconnectInterval(reconnect);
                target->showWindowAndStart();
                windows.push_back(target);
            }
        } else if (!windows.empty()) {
            target = windows.back();
        }
        if (target != nullptr && !r.action.empty()) {
            target->showTaskNamed(String(r.action));
        }
    }
}

void Settle() {
    for (int i = 0; i < 5; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string uri, queue, scriptPath;
    double reconnect = 5;
    std::vector<std::string> plugins;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--uri" || a == "--queue" || a == "--script" || a == "--reconnect-interval") &&
            i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--uri") {
                uri = v;
            } else if (a == "--queue") {
                queue = v;
            } else if (a == "--script") {
                scriptPath = v;
            } else {
                char* stop = nullptr;
                reconnect = std::strtod(v.c_str(), &stop);
                if (stop == v.c_str() || *stop != '\0' || !(reconnect > 0)) {
                    return Usage();
                }
            }
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            plugins.push_back(a);
        }
    }
    if (!uri.empty() && !queue.empty()) {
        return Usage();
    }

    NSAutoreleasePool pool;
    NSApplication* app = NSApplication::sharedApplication();
    OVKIPPPrinterConnection::setServiceInfoMaker(&MakeServiceInfo);
    OVKIPPPrinterConnection* connection = nullptr;
    OVKDevice* device = nullptr;
    if (!uri.empty() || !queue.empty()) {
        CFStringRef why = nullptr;
        connection = !uri.empty() ? OVKIPPPrinterConnection::connectionWithDeviceURI(String(uri), &why)
                                  : OVKIPPPrinterConnection::connectionWithQueueName(String(queue), &why);
        if (connection == nullptr) {
            std::cerr << "utilityhost: " << qv::cf::UTF8(why) << "\n";
            return 1;
        }
        device = NSAutorelease(OVKDevice::alloc()->initWithName(queue.empty() ? nullptr : String(queue),
                                                                connection->deviceURI()));
    }
    std::string why;
    OVKUtilityHostWindow* host =
        OVKUtilityHostWindow::alloc()->initWithDevice(connection, device, plugins, &why);
    if (!why.empty()) {
        std::cerr << "utilityhost: " << why << "\n";
    }
    host->setReconnectInterval(reconnect);
    host->showWindowAndStart();
    gHost.plugins = plugins;
    gHost.reconnect = reconnect;
    gHost.windows.push_back(host);
    AEInstallEventHandler(kCoreEventClass, kAEOpenApplication, &HandleOpenApplication, nullptr, false);
    int status = 0;
    if (!scriptPath.empty()) {
        std::ifstream file;
        if (scriptPath != "-") {
            file.open(scriptPath);
            if (!file) {
                std::cerr << "utilityhost: cannot read the script " << scriptPath << "\n";
                for (OVKUtilityHostWindow* w : gHost.windows) {
                    w->release();
                }
                return 1;
            }
        }
        std::istream& script = scriptPath == "-" ? std::cin : file;
        std::string line;
        Settle();
        while (std::getline(script, line)) {
            gHost.inCommand = true;
            bool ok = gHost.windows.back()->runCommand(line, std::cout);
            gHost.inCommand = false;
            if (!ok) {
                status = 2;
            }
            std::cout << "." << std::endl;
            Settle();
            gHost.openPending();
        }
    } else {
        app->run();
    }
    for (OVKUtilityHostWindow* w : gHost.windows) {
        w->release();
    }
    return status;
}
