// The data channel of the IP connection: a TCP socket to the service info's "IPAddress" and "IPPort"
// (IPv4 or IPv6), and the device of the IP connection that a channel needs before it opens, reachable
// when its port accepts a connection. Built for the tests (DM_IP_LOOPBACK_ONLY), it connects to
// loopback addresses only, so that no test ever sends a packet off the machine.
//
// Synchronous transfers run on the caller's thread until the first asynchronous one starts the worker
// thread, which then serves both.

#include <devicemodel/ADMDuplexDataChannelBase.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 20;
constexpr uint64_t kPacketSize = 4096;
constexpr int kConnectMs = 10000;  // opening a channel
constexpr int kReachableMs = 2000; // asking whether the device answers

long long MicrosecondsSince(const struct timeval& t) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return (now.tv_sec - t.tv_sec) * 1000000LL + (now.tv_usec - t.tv_usec);
}

CFDictionaryRef ParamsOf(NSObject* serviceInfo) {
    ADMServiceInfo* info = DMServiceInfo(NSId(serviceInfo));
    return info ? info->connectionParams() : nullptr;
}

// A connected socket to the parameters' numeric address and port within the time, or -1 (*invalid
// when the parameters name no address this channel may reach).
int ConnectWithin(CFDictionaryRef params, int milliseconds, bool* invalid) {
    *invalid = true;
    if (params == nullptr || CFGetTypeID(params) != CFDictionaryGetTypeID()) {
        return -1;
    }
    auto address = static_cast<CFStringRef>(CFDictionaryGetValue(params, kIPAddressParam));
    id portValue = CFDictionaryGetValue(params, kIPPortParam);
    long port = 0;
    if (portValue != nullptr && CFGetTypeID(portValue) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(portValue), kCFNumberLongType, &port);
    } else if (portValue != nullptr && CFGetTypeID(portValue) == CFStringGetTypeID()) {
        port = std::strtol(qv::cf::UTF8(portValue).c_str(), nullptr, 10);
    }
    // An address with a NUL inside would be read only up to it: another address.
    std::optional<std::string> host = qv::cf::UTF8CString(address);
    if (!host || port <= 0 || port > 65535) {
        return -1;
    }
    struct addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host->c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return -1;
    }
#ifdef DM_IP_LOOPBACK_ONLY
    // Loopback only: 127.0.0.0/8.
    bool loopback =
        found->ai_family == AF_INET &&
        (ntohl(reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24) == 127;
    if (!loopback) {
        freeaddrinfo(found);
        return -1;
    }
#endif
    *invalid = false;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        return -1;
    }
    int r = connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (r != 0 && errno == EINPROGRESS) {
        struct pollfd p {
            fd, POLLOUT, 0
        };
        int error = 0;
        socklen_t size = sizeof error;
        r = poll(&p, 1, milliseconds) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                    error == 0
                ? 0
                : -1;
    }
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

class DMIPProvider : public ADMConnectionProvider {
    QV_OBJECT_CLASS(DMIPProvider)
public:
    bool isOpen() override { return fd_ >= 0; }

    int performOpen() override {
        NSAutoreleasePool pool;
        bool invalid = false;
        int fd = ConnectWithin(ParamsOf(parent_->serviceInfo()), kConnectMs, &invalid);
        if (fd < 0) {
            return invalid ? kDMProviderInvalidArgument : kDMProviderFailure;
        }
        fd_ = fd;
        maxReadPacketSize_ = kPacketSize;
        maxWritePacketSize_ = kPacketSize;
        return kDMProviderSuccess;
    }

    int performClose() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return kDMProviderSuccess;
    }

    // On the caller's thread, the lock not held: the ticket is the caller's alone.
    int performRead() override { return transferOnCaller(&readTicket_, false); }
    int performWrite() override { return transferOnCaller(&writeTicket_, true); }

    void* run() override {
        IDMLock* init = context_.init;
        gettimeofday(&context_.idle, nullptr);
        init->unlock(); // started
        while (!shouldStop()) {
            lock_->lock();
            bool reading = waiting(readTicket_);
            bool writing = waiting(writeTicket_);
            int fd = fd_;
            lock_->unlock();
            struct pollfd p {
                fd, static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0
            };
            if (fd < 0 || (!reading && !writing)) {
                usleep(kPollMs * 1000);
                continue;
            }
            poll(&p, 1, kPollMs);
            lock_->lock();
            if (waiting(readTicket_)) {
                step(&readTicket_, false, (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0);
            }
            if (waiting(writeTicket_)) {
                step(&writeTicket_, true, (p.revents & (POLLOUT | POLLERR)) != 0);
            }
            lock_->unlock();
        }
        return nullptr;
    }

private:
    // A ticket the worker serves: asynchronous, or synchronous with a caller waiting.
    static bool waiting(const ADMConnectionProviderAsyncTicket& t) {
        return t.data != nullptr && t.signal != kDMTicketSignalled;
    }

    // -1 on an error or the peer's end, 0 when nothing could move, else the bytes moved.
    ssize_t move(ADMConnectionProviderAsyncTicket* t, bool write) {
        uint8_t* at = static_cast<uint8_t*>(t->data) + t->offset;
        size_t left = static_cast<size_t>(t->size - t->offset);
        ssize_t n =
            write ? send(fd_, at, left, MSG_DONTWAIT | MSG_NOSIGNAL) : recv(fd_, at, left, MSG_DONTWAIT);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        }
        if (n == 0 && !write) {
            return -1;
        }
        t->offset += static_cast<uint64_t>(n);
        return n;
    }

    bool done(const ADMConnectionProviderAsyncTicket* t, bool write) const {
        return t->offset == t->size || (!write && t->arg.flag == 0 && t->offset > 0);
    }

    int transferOnCaller(ADMConnectionProviderAsyncTicket* t, bool write) {
        while (true) {
            if (write ? parent_->shouldCancelWrite() : parent_->shouldCancelRead()) {
                return kDMProviderFailure;
            }
            long long left = t->timeout < 0 ? kPollMs * 1000LL : t->timeout - MicrosecondsSince(t->start);
            if (left <= 0) {
                return kDMProviderTimeout;
            }
            struct pollfd p {
                fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0
            };
            poll(&p, 1, static_cast<int>(std::min<long long>(left / 1000 + 1, kPollMs)));
            if (p.revents == 0) {
                continue;
            }
            if (move(t, write) < 0) {
                return kDMProviderFailure;
            }
            if (done(t, write)) {
                return kDMProviderSuccess;
            }
        }
    }

    // One step of the worker on a ticket, the lock held.
    void step(ADMConnectionProviderAsyncTicket* t, bool write, bool ready) {
        bool sync = t->signal != nullptr;
        bool blockAfterBlock = !write && !sync && t->arg.flag == 0;
        // A read taken block after block times out when nothing came for its time.
        long long waited = MicrosecondsSince(blockAfterBlock ? context_.idle : t->start);
        if (ready) {
            ssize_t n = move(t, write);
            if (n < 0) {
                notifyParentOnTicket(t, kDMProviderFailure);
                return;
            }
            if (n > 0) {
                gettimeofday(&context_.idle, nullptr);
                if (!sync || done(t, write)) {
                    notifyParentOnTicket(t, kDMProviderSuccess);
                }
                return;
            }
        }
        if (t->timeout >= 0 && waited > t->timeout) {
            notifyParentOnTicket(t, kDMProviderTimeout);
        }
    }

    int fd_ = -1;
};

const NSClass& DMIPProvider::classObject() {
    static const NSClass c = NSClass::make<DMIPProvider, ADMConnectionProvider>("DMIPProvider");
    return c;
}
QV_REGISTER_CLASS(DMIPProvider);

class DMIPChannel : public ADMDuplexDataChannelBase {
    QV_OBJECT_CLASS(DMIPChannel)
public:
    int createAndOpenProviderWithTimeout(CFTimeInterval) override {
        auto* core = dynamic_cast<IDMCoreServiceInfo*>(serviceInfo());
        NSObject* device = core ? core->device() : nullptr;
        auto* made = DMIPProvider::alloc()->initWithParent(this, nullptr, device);
        if (made == nullptr) {
            return kDMProviderFailure;
        }
        NSRef<ADMConnectionProvider*> provider = NSRef<ADMConnectionProvider*>::adopt(made);
        setProvider(provider);
        return provider->open();
    }
};

const NSClass& DMIPChannel::classObject() {
    static const NSClass c = NSClass::make<DMIPChannel, ADMDuplexDataChannelBase>("DMIPChannel");
    return c;
}
QV_REGISTER_CLASS(DMIPChannel);

// The device of a service info of the IP connection: it holds the description it was made for.
class DMIPDevice : public NSObject, public IDMDevice {
    QV_OBJECT_CLASS(DMIPDevice)
public:
    NSObject* initFromInfo(CFDictionaryRef info, IDMDeviceHandler*) override {
        info_ = info;
        return this;
    }
    CFDictionaryRef retrieveParameters(CFArrayRef, IDMDeviceHandler*) override { return nullptr; }
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval) override { return nullptr; }
    // Its port accepts a connection now.
    bool isReachable() override {
        NSAutoreleasePool pool;
        CFTypeRef params = info_ ? CFDictionaryGetValue(info_.get(), kParamsProp) : nullptr;
        bool invalid = false;
        int fd = ConnectWithin(static_cast<CFDictionaryRef>(params), kReachableMs, &invalid);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    }

private:
    NSRef<CFDictionaryRef> info_;
};

const NSClass& DMIPDevice::classObject() {
    static const NSClass c =
        NSClass::make<DMIPDevice, NSObject>("DMIPDevice").conformsTo(IDMDevice::protocol());
    return c;
}
QV_REGISTER_CLASS(DMIPDevice);
