// The device of a DNS-SD service info: it is located when avahi-daemon resolves the service (name,
// type, domain of its Bonjour URI) to an address, and reachable when the resolved address and port
// accept a TCP connection now.

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds the wait for one resolution. isReachable can use both limits in turn, about 3000 + 2000 =
// 5000 ms, besides the time the client takes to reach the daemon.
constexpr int kResolveMs = 3000;
constexpr int kConnectMs = 2000;

// A missing value becomes an empty string. initFromInfo refuses that for the name and the type,
// while Resolve takes an empty domain as the default one.
std::string Param(CFDictionaryRef params, CFStringRef key) {
    // Handed to the resolver as C strings: one with a NUL inside counts as missing.
    return qv::cf::UTF8CString(params ? CFDictionaryGetValue(params, key) : nullptr).value_or(std::string());
}

// Takes off one dot at most: "_http._tcp." becomes "_http._tcp", and a text without a final dot
// stays as it is.
std::string WithoutFinalDot(std::string s) {
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// The answer of one resolution. done ends the wait in Resolve whatever the outcome; address and
// port mean something only when found is set.
struct Resolution {
    bool done = false;
    bool found = false;
    std::string address;
    uint16_t port = 0;
};

// Runs inside avahi_simple_poll_iterate, on the thread that called Resolve, so the Resolution
// needs no lock. A failure event sets done as well, which ends the wait at once instead of at the
// time limit.
void Resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
              const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
              AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    auto* r = static_cast<Resolution*>(userdata);
    r->done = true;
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        r->found = true;
        r->address = text;
        r->port = port;
    }
}

// Resolves the service within the time; false when avahi-daemon cannot be reached or does not find it.
bool Resolve(const std::string& name, const std::string& type, const std::string& domain, Resolution* out) {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr) {
        return false;
    }
    int error = 0;
    // Without the no-fail flag, creating the client fails when the daemon is not running. The
    // resolver then stays null and the loop below is skipped.
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0),
                                           nullptr, nullptr, &error);
    AvahiServiceResolver* resolver =
        client
            ? avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, name.c_str(),
                                         type.c_str(), domain.empty() ? nullptr : domain.c_str(),
                                         AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), &Resolved, out)
            : nullptr;
    // The steady clock keeps the limit right when the system time is changed during the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kResolveMs);
    while (resolver != nullptr && !out->done && std::chrono::steady_clock::now() < end) {
        // Waits at most 100 ms per turn so that the end time is checked even when no event comes.
        // A result other than 0 means an error or a request to quit.
        if (avahi_simple_poll_iterate(poll, 100) != 0) {
            break;
        }
    }
    // The resolver goes before the client, and the client before the poll it runs on. Once the
    // resolver is freed no callback can write to *out, which is a local variable of the caller.
    if (resolver != nullptr) {
        avahi_service_resolver_free(resolver);
    }
    if (client != nullptr) {
        avahi_client_free(client);
    }
    avahi_simple_poll_free(poll);
    return out->found;
}

bool Connects(const std::string& address, uint16_t port) {
    struct addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric forms are accepted, so this call never waits for a name lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll sets the time limit
    // instead of the system's own, much longer one.
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool ok = false;
    if (fd >= 0) {
        int r = connect(fd, found->ai_addr, found->ai_addrlen);
        if (r == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            struct pollfd p {
                fd, POLLOUT, 0
            };
            int err = 0;
            socklen_t size = sizeof err;
            // A failed connection makes the socket ready too, so SO_ERROR has to tell the outcome:
            // a refused one gives ECONNREFUSED here. A timeout (0) or an interrupted poll (-1)
            // counts as not connected.
            ok = ::poll(&p, 1, kConnectMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) == 0 &&
                 err == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

} // namespace

class DMDNSSDDevice : public NSObject, public IDMDevice {
    QV_OBJECT_CLASS(DMDNSSDDevice)
public:
    // Null (and released) when the service cannot be resolved now.
    NSObject* initFromInfo(CFDictionaryRef info, IDMDeviceHandler*) override {
        CFTypeRef params = info ? CFDictionaryGetValue(info, kParamsProp) : nullptr;
        if (params == nullptr || CFGetTypeID(params) != CFDictionaryGetTypeID()) {
            // A failed init gives up the reference the caller got from alloc, so the caller must
            // not release the object again.
            release();
            return nullptr;
        }
        auto* p = static_cast<CFDictionaryRef>(params);
        name_ = Param(p, kBonjourServiceNameParam);
        type_ = WithoutFinalDot(Param(p, kBonjourServiceTypeParam));
        domain_ = WithoutFinalDot(Param(p, kBonjourServiceDomainParam));
        Resolution r;
        // This blocks the caller for up to kResolveMs. The address found is dropped, since
        // isReachable asks for a fresh one.
        if (name_.empty() || type_.empty() || !Resolve(name_, type_, domain_, &r)) {
            release();
            return nullptr;
        }
        return this;
    }
    CFDictionaryRef retrieveParameters(CFArrayRef, IDMDeviceHandler*) override { return nullptr; }
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval) override { return nullptr; }
    // Resolved again (the device may have taken another address) and its port answers.
    bool isReachable() override {
        Resolution r;
        // Connects runs only after a successful resolution, as r holds no address otherwise.
        return Resolve(name_, type_, domain_, &r) && Connects(r.address, r.port);
    }

private:
    std::string name_, type_, domain_;
};

const NSClass& DMDNSSDDevice::classObject() {
    static const NSClass c =
        NSClass::make<DMDNSSDDevice, NSObject>("DMDNSSDDevice").conformsTo(IDMDevice::protocol());
    return c;
}
QV_REGISTER_CLASS(DMDNSSDDevice);
