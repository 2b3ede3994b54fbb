// A simulated printer for the tests: answers the device setup requests from a scenario file (a
// property list) over the device setup plug-in's message format, on the address it is given (the
// tests give loopback addresses only), and runs the other services its features register. Every
// request it receives is kept, in order, in the "received" file (a property-list array), so that tests
// see requests as the printer got them.
//
//   printersim --scenario FILE --address 127.A.B.C [--port N] --received FILE [--NAME VALUE ...]
//
// Options other than these are kept for the services that read them. It prints "listening" on
// standard output once every service accepts connections, and serves one setup request per
// connection until it is stopped.
//
// A request names its settings type ("Settings Type") or, for the device setup plug-in's other
// questions, a "Device Question"; an unknown one is answered with error 5.
//
// Scenario keys read here: "Silent" (boolean: never answer a setup request), "AnswerDelay" (seconds
// each answer waits, less than the plug-in's 3 s: a slow device). The features' own keys are listed
// in their files.

#include "Sim.h"

#include <devicesetup/DSWire.h>

#include <corefoundation/CFRedaction.h>

#include <foundation/NSAutoreleasePool.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace printersim;

namespace {

void Serve(int client) {
    NSAutoreleasePool pool;
    DSWireStatus status;
    CFPropertyListRef request = DSWireReceive(client, 5000, &status);
    if (request == nullptr || CFGetTypeID(request) != CFDictionaryGetTypeID()) {
        if (request != nullptr) {
            CFRelease(request);
        }
        return;
    }
    Sim& sim = TheSim();
    std::string asked = StringAt(static_cast<CFDictionaryRef>(request), CFSTR("Device Question"));
    if (IsMaskedQuestion(asked)) {
        CFTypeRef masked = CFRedactionCopyValue(request);
        KeepReceived(static_cast<CFDictionaryRef>(masked));
        CFRelease(masked);
    } else {
        KeepReceived(static_cast<CFDictionaryRef>(request));
    }
    if (BoolAt(sim.scenario, CFSTR("Silent"), false)) {
        char b;
        while (recv(client, &b, 1, 0) > 0) {
        } // until the plug-in gives up
        CFRelease(request);
        return;
    }
    for (const ReplyOverride& override : ReplyOverrides()) {
        if (override(client, static_cast<CFDictionaryRef>(request))) {
            CFRelease(request);
            return;
        }
    }
    Dict answer = NewDict();
    long code = 5; // not a request this device knows
    {
        std::lock_guard<std::recursive_mutex> hold(sim.lock);
        auto r = static_cast<CFDictionaryRef>(request);
        std::string question = StringAt(r, CFSTR("Device Question"));
        const SettingsHandler* handler =
            question.empty() ? HandlerFor(LongAt(r, CFSTR("Settings Type"))) : QuestionFor(question);
        if (handler != nullptr) {
            code = (*handler)(static_cast<CFDictionaryRef>(request), answer);
        }
    }
    if (const void* delay = Get(sim.scenario, CFSTR("AnswerDelay"))) {
        double seconds = 0;
        if (CFGetTypeID(delay) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(delay), kCFNumberDoubleType, &seconds) && seconds > 0) {
            usleep(static_cast<useconds_t>(seconds * 1e6));
        }
    }
    Dict reply = NewDict();
    Put(reply, kDSWireErrorCode, Num(code));
    Put(reply, kDSWireAnswer, answer);
    DSWireSend(client, reply);
    CFRelease(reply);
    CFRelease(request);
}

CFPropertyListRef ReadPlist(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
    CFPropertyListRef p =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    Sim& sim = TheSim();
    std::string scenarioPath;
    sim.port = kDSWireDefaultPort;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--scenario") {
            scenarioPath = argv[i + 1];
        } else if (a == "--address") {
            sim.address = argv[i + 1];
        } else if (a == "--port") {
            sim.port = std::atoi(argv[i + 1]);
        } else if (a == "--received") {
            sim.receivedPath = argv[i + 1];
        } else if (a.rfind("--", 0) == 0) {
            sim.options.emplace_back(a.substr(2), argv[i + 1]);
        }
    }
    struct sockaddr_in in {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(sim.port));
    if (scenarioPath.empty() || sim.receivedPath.empty() ||
        inet_pton(AF_INET, sim.address.c_str(), &in.sin_addr) != 1 ||
        (ntohl(in.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr,
                     "usage: printersim --scenario FILE --address 127.A.B.C [--port N] --received FILE\n");
        return 2;
    }
    CFPropertyListRef scenario = ReadPlist(scenarioPath);
    if (scenario == nullptr || CFGetTypeID(scenario) != CFDictionaryGetTypeID()) {
        std::fprintf(stderr, "printersim: the scenario is not a dictionary\n");
        return 2;
    }
    sim.scenario = static_cast<CFDictionaryRef>(scenario);
    sim.received = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::signal(SIGPIPE, SIG_IGN);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&in), sizeof in) != 0 || listen(fd, 8) != 0) {
        std::perror("printersim: listen");
        return 1;
    }
    for (const auto& [name, start] : Services()) {
        if (!start(sim)) {
            std::fprintf(stderr, "printersim: the %s service cannot start\n", name.c_str());
            return 1;
        }
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        Serve(client);
        ::close(client);
    }
}
