// utilityhost: plays the utility application for its plug-ins: shows the selected device's status
// from the monitor plug-in and its setup tasks, or drives the window by a script.
//
//   utilityhost [--uri DEVICE-URI | --queue QUEUE] [--script FILE|-] [--reconnect-interval SECONDS] PLUGIN...
//
// The device is named by its device URI or by the CUPS queue that prints to it; without either no
// device is selected. With --script the window is driven by the script's commands (see
// OVKUtilityHostWindow.h) and their answers are written to standard output.

#include <ovkcommon/OVKPrinterConnection.h>
#include <ovkcommon/OVKUtilityHostWindow.h>

#include <appkit/NSApplication.h>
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
    int status = 0;
    if (!scriptPath.empty()) {
        std::ifstream file;
        if (scriptPath != "-") {
            file.open(scriptPath);
            if (!file) {
                std::cerr << "utilityhost: cannot read the script " << scriptPath << "\n";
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
            std::cout << "." << std::endl;
            Settle();
        }
    } else {
        app->run();
    }
    host->release();
    return status;
}
