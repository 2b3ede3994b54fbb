// The DNS-SD discovery session of the "Rendezvous" connection type, over avahi-daemon (through
// libavahi-client on the system bus, or the one DBUS_SYSTEM_BUS_ADDRESS names). Each channel name
// browses one service type; a service found is resolved (address, port, host, TXT) and reported with a
// service info of its Bonjour URI, on the shared discovery thread.

#include "DMDNSSDServiceInfo.h"

#include <devicemodel/ADMServiceDiscoveryBase.h>
#include <devicemodel/DMConstants.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <string>

namespace {

// The DNS-SD service type browsed for a channel name; none for the others.
const char* ServiceTypeForChannel(CFStringRef channel) {
    if (CFEqual(channel, kDMPrintChannelName)) {
        return "_pdl-datastream._tcp";
    }
    if (CFEqual(channel, kDMScanChannelName)) {
        return "_uscan._tcp";
    }
    if (CFEqual(channel, kDMEWSChannelName)) {
        return "_http._tcp";
    }
    // Null is how both the session's init and startDiscovery recognise a channel they have to
    // refuse.
    return nullptr;
}

// One found or removed service on its way from avahi's thread to the discovery thread. It owns the
// service, but the session is a plain pointer: it stays valid only because stopDiscovery waits for
// the reports already queued.
struct Report {
    NSRef<NSObject*> service;
    bool removed;
    ADMServiceDiscoveryBase* session;
};

// Runs on the discovery thread and frees the report, so the sender must not touch it after handing
// it over.
void Deliver(void* arg) {
    auto* report = static_cast<Report*>(arg);
    report->session->announceService(report->service, report->removed);
    delete report;
}

// Does no work; stopDiscovery queues it behind the reports and waits for it to have run.
void Nothing(void*) {}

} // namespace

// Browses one service type. Browsed and Resolved run on the thread of poll_, while starting and
// stopping happen on the caller's thread. The callbacks get this object as a plain pointer, so
// that thread must have stopped before the object goes.
class DMDNSSDProvider : public ADMDiscoveryProvider {
    QV_OBJECT_CLASS(DMDNSSDProvider)
public:
    // Returns 0 once browsing, 1 for a refused channel or a failed initDiscovery, 2 without a
    // poll, 3 without a client and 4 when the browser or the thread cannot start.
    int32_t startDiscovery(CFStringRef serviceName, CFStringRef scope) override {
        const char* type = serviceName ? ServiceTypeForChannel(serviceName) : nullptr;
        if (type == nullptr || initDiscovery(serviceName, scope) != 0) {
            return 1;
        }
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            return 2;
        }
        int error = 0;
        // The client and the browser are made before the poll thread starts, so they can be set up
        // here without taking the poll's lock.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0),
                                   &ClientChanged, this, &error);
        if (client_ == nullptr) {
            stopDiscovery();
            return 3; // no avahi-daemon on the bus
        }
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type, nullptr,
                                             static_cast<AvahiLookupFlags>(0), &Browsed, this);
        if (browser_ == nullptr || avahi_threaded_poll_start(poll_) < 0) {
            stopDiscovery();
            return 4;
        }
        return 0;
    }

    // Also cleans up after a start that failed halfway, and a second call finds poll_ null and
    // skips the teardown. It must not be called from an avahi callback, because it waits for the
    // very thread that runs them.
    int32_t stopDiscovery() override {
        if (poll_ != nullptr) {
            avahi_threaded_poll_stop(poll_); // the callbacks have returned after this
            if (client_ != nullptr) {
                avahi_client_free(client_); // frees the browser and resolvers too
            }
            avahi_threaded_poll_free(poll_);
            // Reports already handed to the discovery thread reach their (stopped) session first.
            if (IDMLock* done = parent() ? parent()->performAction(&Nothing, nullptr) : nullptr) {
                // Taking the completion lock blocks until the empty action has run, and with it
                // the reports queued before it.
                done->lock();
                done->unlock();
                done->release();
            }
        }
        poll_ = nullptr;
        client_ = nullptr;
        browser_ = nullptr;
        resetDiscovery();
        return 0;
    }

    ~DMDNSSDProvider() override { stopDiscovery(); }

private:
    // Takes over the caller's reference to the service on every path: it is released here, or
    // passes to the report.
    void report(NSObject* service, bool removed) {
        if (service == nullptr || parent() == nullptr) {
            NSRelease(NSId(service));
            return;
        }
        auto* r = new Report{NSRef<NSObject*>::adopt(service), removed, parent()};
        IDMLock* completion = parent()->performAction(&Deliver, r);
        // Null means the action was not taken and Deliver will not run, so the report and its
        // service are freed here.
        if (completion == nullptr) {
            delete r;
            return;
        }
        completion->release(); // not waited for
    }

    // State changes are ignored. avahi calls this for the first time from within avahi_client_new,
    // when client_ is not yet set.
    static void ClientChanged(AvahiClient*, AvahiClientState, void*) {}

    static void Browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<DMDNSSDProvider*>(userdata);
        // The resolver asks on the interface and protocol the service was seen on. A service seen
        // on two interfaces brings two such events, and each is resolved and reported. Events
        // other than new and remove are ignored.
        if (event == AVAHI_BROWSER_NEW) {
            // Freed in its callback; the client frees what is left when it goes.
            avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), &Resolved, self);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            // avahi's thread has no pool of its own, so each callback that makes objects brings
            // one.
            NSAutoreleasePool pool;
            // The name, type and domain are enough to form the URI of the service that went; its
            // address and TXT record are left out.
            self->report(dmdnssd::NewDNSSDServiceInfo(name, type, domain, nullptr, nullptr, 0, {}), true);
        }
    }

    // Takes one answer and frees the resolver, whether the service was found or not. A later
    // change of address or TXT record is therefore not followed by this resolver.
    static void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<DMDNSSDProvider*>(userdata);
        if (event == AVAHI_RESOLVER_FOUND) {
            NSAutoreleasePool pool;
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            if (address != nullptr) {
                avahi_address_snprint(text, sizeof text, address);
            }
            std::vector<std::string> records;
            for (AvahiStringList* l = txt; l != nullptr; l = avahi_string_list_get_next(l)) {
                // TXT entries are counted bytes and not C strings, so the length is passed along.
                records.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                                     avahi_string_list_get_size(l));
            }
            // Without an address the text is empty, and the service info then carries neither
            // address nor port.
            self->report(dmdnssd::NewDNSSDServiceInfo(name, type, domain, host, text, port, records), false);
        }
        avahi_service_resolver_free(resolver);
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
};

const NSClass& DMDNSSDProvider::classObject() {
    static const NSClass c = NSClass::make<DMDNSSDProvider, ADMDiscoveryProvider>("DMDNSSDProvider");
    return c;
}
QV_REGISTER_CLASS(DMDNSSDProvider);

class DMDNSSDSession : public ADMServiceDiscoveryBase {
    QV_OBJECT_CLASS(DMDNSSDSession)
public:
    // Null for a channel without a service type.
    NSObject* initWithServiceName(CFStringRef serviceName, CFStringRef connectionType,
                                  CFDictionaryRef parameters) override {
        if (serviceName == nullptr || ServiceTypeForChannel(serviceName) == nullptr) {
            release();
            return nullptr;
        }
        // The base class's init has given up the object when it returns null, as the inits here
        // do, so there is no release on this path.
        if (ADMServiceDiscoveryBase::initWithServiceName(serviceName, connectionType, parameters) ==
            nullptr) {
            return nullptr;
        }
        NSRef<ADMDiscoveryProvider*> provider =
            NSRef<ADMDiscoveryProvider*>::adopt(DMDNSSDProvider::alloc()->initWithParent(this));
        setDiscovery(provider);
        return this;
    }
    ~DMDNSSDSession() override {
        // Queued reports point to this session without retaining it, so discovery has to end here,
        // while the base class part still exists.
        stop();
        setDiscovery(nullptr);
    }
};

const NSClass& DMDNSSDSession::classObject() {
    static const NSClass c = NSClass::make<DMDNSSDSession, ADMServiceDiscoveryBase>("DMDNSSDSession");
    return c;
}
QV_REGISTER_CLASS(DMDNSSDSession);
