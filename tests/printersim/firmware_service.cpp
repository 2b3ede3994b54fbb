// The device's firmware side: its data port, where it tells its IEEE 1284 device ID (with its firmware
// revision and patch version) and its status over PJL, and takes a firmware image; after an image it
// goes off for a while (its data port refuses connections) and comes back with the versions the
// scenario gives (or its old ones, or never). Started only when the scenario has "Firmware".
//
// The dialect (what the device-services plug-ins speak): a request is "ESC%-12345X" and one line,
//   "@PJL INFO DEVICEID"      -> "@PJL INFO DEVICEID\r\n\"<device ID>\"\r\n\f"
//   "@PJL INFO STATUS"        -> "@PJL INFO STATUS\r\nCODE=<10001 ready | 10023
//   busy>\r\nDISPLAY=\"...\"\r\nONLINE=TRUE\r\n\f"
//   "@PJL FWUPDATE SIZE=<n>"  then n bytes and "ESC%-12345X" -> "@PJL FWUPDATE CODE=<0 | 10023>\r\n\f"
//                             (busy is answered before any byte of the image is read)
//
// Options: --data-port N (9100), --firmware-image FILE (where a received image is written).
// Scenario keys: "Firmware" (dictionary): "Manufacturer" ("QV Imaging"), "Commands" ("PJL,PCL"),
// "Revision", "Patch", "Busy" (boolean), "Offline" (boolean: no data port at all), "OffSeconds" (0.5),
// "RevisionAfterUpdate", "PatchAfterUpdate" (the versions it comes back with; the old ones without),
// "ComesBack" (boolean, true), "GoesOff" (boolean, true: false takes an image and stays on with its old
// versions). The model and serial number are "DeviceInfo"'s "Model Name" and
// "Serial Number". Each request is kept as {"Data Port": "INFO DEVICEID" | "INFO STATUS" |
// "FWUPDATE", "Length": n}.

#include "Sim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace printersim {
namespace {

const std::string kUEL = "\x1b%-12345X";

struct FirmwareState {
    int port = 9100;
    std::string imagePath;
    std::string revision, patch;
    bool busy = false;
    bool comesBack = true;
    bool goesOff = true;
    double offSeconds = 0.5;
    std::string revisionAfter, patchAfter;
};

FirmwareState& State() {
    static FirmwareState state;
    return state;
}

CFDictionaryRef Firmware() {
    return DictAt(TheSim().scenario, CFSTR("Firmware"));
}

std::string Or(const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : value;
}

double SecondsAt(CFDictionaryRef d, CFStringRef key, double fallback) {
    const void* v = Get(d, key);
    double s = fallback;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &s);
    }
    return s;
}

std::string DeviceID() {
    Sim& sim = TheSim();
    std::lock_guard<std::recursive_mutex> hold(sim.lock);
    CFDictionaryRef info = DictAt(sim.scenario, CFSTR("DeviceInfo"));
    FirmwareState& s = State();
    return "MFG:" + Or(StringAt(Firmware(), CFSTR("Manufacturer")), "QV Imaging") +
           ";MDL:" + StringAt(info, CFSTR("Model Name")) +
           ";CMD:" + Or(StringAt(Firmware(), CFSTR("Commands")), "PJL,PCL") +
           ";CLS:PRINTER;SN:" + StringAt(info, CFSTR("Serial Number")) + ";FWVER:" + s.revision +
           ";FWPATCH:" + s.patch + ";";
}

void Keep(const std::string& request, long length = -1) {
    Dict record = NewDict();
    Put(record, CFSTR("Data Port"), Str(request));
    if (length >= 0) {
        Put(record, CFSTR("Length"), Num(length));
    }
    KeepReceived(record);
    CFRelease(record);
}

bool SendAll(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Waits up to the time for the descriptor to be readable.
bool Readable(int fd, int milliseconds) {
    struct pollfd p {
        fd, POLLIN, 0
    };
    return poll(&p, 1, milliseconds) == 1;
}

// The command line after the universal exit, without its line end; "" when none came in time.
std::string ReadCommand(int fd) {
    std::string got;
    while (got.size() < 1024 && got.find("\r\n") == std::string::npos) {
        char c;
        if (!Readable(fd, 5000) || recv(fd, &c, 1, 0) != 1) {
            return "";
        }
        got += c;
    }
    size_t start = got.find("@PJL");
    size_t end = got.find("\r\n");
    return start == std::string::npos || end == std::string::npos || end < start
               ? ""
               : got.substr(start, end - start);
}

// Reads n bytes of the image into the file (written under a temporary name, then renamed).
bool ReceiveImage(int fd, long long n, const std::string& path) {
    std::string tmp = path.empty() ? "" : path + ".part";
    FILE* out = tmp.empty() ? nullptr : std::fopen(tmp.c_str(), "wb");
    std::string block(256 * 1024, '\0');
    long long left = n;
    while (left > 0) {
        if (!Readable(fd, 30000)) {
            break;
        }
        ssize_t got = recv(fd, block.data(), static_cast<size_t>(std::min<long long>(left, block.size())), 0);
        if (got <= 0) {
            break;
        }
        if (out != nullptr) {
            std::fwrite(block.data(), 1, static_cast<size_t>(got), out);
        }
        left -= got;
    }
    if (out != nullptr) {
        std::fclose(out);
        if (left == 0) {
            std::rename(tmp.c_str(), path.c_str());
        } else {
            std::remove(tmp.c_str());
        }
    }
    // The universal exit that ends the job, when it comes.
    std::string end;
    while (left == 0 && end.size() < kUEL.size() && Readable(fd, 1000)) {
        char c;
        if (recv(fd, &c, 1, 0) != 1) {
            break;
        }
        end += c;
    }
    return left == 0;
}

// Answers one connection; true when it took an image, which it answers once it is off (*listener
// closed), so that nothing reaches it after the answer.
bool Serve(int fd, int* listener) {
    std::string command = ReadCommand(fd);
    FirmwareState& s = State();
    bool busy;
    {
        std::lock_guard<std::recursive_mutex> hold(TheSim().lock);
        busy = s.busy;
    }
    if (command == "@PJL INFO DEVICEID") {
        Keep("INFO DEVICEID");
        SendAll(fd, "@PJL INFO DEVICEID\r\n\"" + DeviceID() + "\"\r\n\f");
    } else if (command == "@PJL INFO STATUS") {
        Keep("INFO STATUS");
        SendAll(fd, std::string("@PJL INFO STATUS\r\nCODE=") + (busy ? "10023" : "10001") + "\r\nDISPLAY=\"" +
                        (busy ? "Printing" : "Ready") + "\"\r\nONLINE=TRUE\r\n\f");
    } else if (command.rfind("@PJL FWUPDATE SIZE=", 0) == 0) {
        long long n = std::atoll(command.c_str() + std::string("@PJL FWUPDATE SIZE=").size());
        Keep("FWUPDATE", static_cast<long>(n));
        if (busy) {
            SendAll(fd, "@PJL FWUPDATE CODE=10023\r\n\f");
            return false;
        }
        if (n > 0 && ReceiveImage(fd, n, s.imagePath)) {
            if (!s.goesOff) {
                SendAll(fd, "@PJL FWUPDATE CODE=0\r\n\f");
                return false;
            }
            close(*listener);
            *listener = -1;
            SendAll(fd, "@PJL FWUPDATE CODE=0\r\n\f");
            return true;
        }
    }
    return false;
}

int Listen(const std::string& address, int port) {
    struct sockaddr_in in {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&in), sizeof in) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

bool StartDataPort(Sim& sim) {
    CFDictionaryRef firmware = Firmware();
    if (firmware == nullptr) {
        return true;
    }
    FirmwareState& s = State();
    for (const auto& [name, value] : sim.options) {
        if (name == "data-port") {
            s.port = std::atoi(value.c_str());
        } else if (name == "firmware-image") {
            s.imagePath = value;
        }
    }
    s.revision = StringAt(firmware, CFSTR("Revision"));
    s.patch = StringAt(firmware, CFSTR("Patch"));
    s.busy = BoolAt(firmware, CFSTR("Busy"), false);
    s.comesBack = BoolAt(firmware, CFSTR("ComesBack"), true);
    s.goesOff = BoolAt(firmware, CFSTR("GoesOff"), true);
    s.offSeconds = SecondsAt(firmware, CFSTR("OffSeconds"), 0.5);
    s.revisionAfter = StringAt(firmware, CFSTR("RevisionAfterUpdate"));
    s.patchAfter = StringAt(firmware, CFSTR("PatchAfterUpdate"));
    if (BoolAt(firmware, CFSTR("Offline"), false)) {
        return true; // nothing listens
    }
    int listener = Listen(sim.address, s.port);
    if (listener < 0) {
        std::perror("printersim: data port");
        return false;
    }
    std::thread([listener, address = sim.address]() mutable {
        FirmwareState& state = State();
        int fd = listener;
        for (;;) {
            int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            bool updated = Serve(client, &fd);
            close(client);
            if (!updated) {
                continue;
            }
            // Off: nothing answers on the data port until it comes back (if it does).
            if (!state.comesBack) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(state.offSeconds));
            {
                std::lock_guard<std::recursive_mutex> hold(TheSim().lock);
                state.revision = Or(state.revisionAfter, state.revision);
                state.patch = Or(state.patchAfter, state.patch);
            }
            while ((fd = Listen(address, state.port)) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }).detach();
    return true;
}

[[maybe_unused]] const bool registered = RegisterService("firmware data port", StartDataPort);

} // namespace
} // namespace printersim
