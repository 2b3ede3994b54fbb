/*
 * Answers which IP connectivity NetworkManager has now and tells a caller when it may have
 * changed. QVReadIPState() walks the active connections and merges those that are activated into
 * one state, asking the bus afresh on each call. QVIPStateWatch hooks an IPStateReceiver to two
 * signals and passes on only that something changed, so its callback has to read the state again
 * to learn what.
 */
#include <wlan/QVIPState.h>

#include "IPStateReceiver.h"
#include "NMBus.h"

using namespace qv::nm;

namespace {

constexpr uint32_t kActiveActivated = 2;

bool HasAddresses(const QString& config, const QString& iface, bool skipLinkLocal) {
    if (config.isEmpty()) {
        return false;
    }
    QVariant v;
    if (!Get(config, iface, QStringLiteral("AddressData"), v)) {
        return false;
    }
    for (const QVariant& entry : AddressData(v)) {
        QString address = entry.toMap().value(QStringLiteral("address")).toString();
        // An IPv6 link-local address such as FE80::1 exists without any network configuration, so
        // with skipLinkLocal it does not count; 2001:db8::1 does.
        if (!address.isEmpty() && !(skipLinkLocal && address.toLower().startsWith(QStringLiteral("fe80:")))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool QVReadIPState(QVIPState& state) {
    state = QVIPState();
    RegisterTypes();
    if (!Bus().isConnected()) {
        return false;
    }
    QVariant v;
    // GetPaths() gives an empty list for a failed read too; this read first tells a failure from
    // having no active connection.
    if (!Get(kManagerPath, kManager, QStringLiteral("ActiveConnections"), v)) {
        return false;
    }
    for (const QDBusObjectPath& a : GetPaths(kManagerPath, kManager, QStringLiteral("ActiveConnections"))) {
        QString active = a.path();
        if (GetUInt(active, kActive, QStringLiteral("State")) != kActiveActivated) {
            continue;
        }
        bool ipv4 = HasAddresses(GetPath(active, kActive, QStringLiteral("Ip4Config")), kIP4Config, false);
        state.ipv6 = state.ipv6 ||
                     HasAddresses(GetPath(active, kActive, QStringLiteral("Ip6Config")), kIP6Config, true);
        // IPv6 was noted above, so a connection with IPv6 alone still counts there; DHCP and the
        // interface names are taken from IPv4 connections only.
        if (!ipv4) {
            continue;
        }
        state.ipv4 = true;
        state.dhcp = state.dhcp || !GetPath(active, kActive, QStringLiteral("Dhcp4Config")).isEmpty();
        for (const QDBusObjectPath& d : GetPaths(active, kActive, QStringLiteral("Devices"))) {
            QString name = GetString(d.path(), kDevice, QStringLiteral("IpInterface"));
            if (name.isEmpty()) {
                name = GetString(d.path(), kDevice, QStringLiteral("Interface"));
            }
            if (!name.isEmpty()) {
                state.ipv4Interfaces.push_back(name.toStdString());
            }
        }
    }
    return true;
}

void IPStateReceiver::managerStateChanged(uint) {
    if (changed_) {
        changed_();
    }
}

void IPStateReceiver::deviceStateChanged(uint, uint, uint) {
    if (changed_) {
        changed_();
    }
}

struct QVIPStateWatch::Receiver {
    IPStateReceiver object;
    explicit Receiver(std::function<void()> changed) : object(std::move(changed)) {}
};

// The slots run in the thread that creates the watch, and only while its event loop runs.
QVIPStateWatch::QVIPStateWatch(std::function<void()> changed)
    : receiver_(std::make_unique<Receiver>(std::move(changed))) {
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) {
        return;
    }
    // The manager's state for addresses coming and going; every device's state for a join or a loss.
    bool a = bus.connect(kService, kManagerPath, kManager, QStringLiteral("StateChanged"), &receiver_->object,
                         SLOT(managerStateChanged(uint)));
    // The empty path matches every device object, including one that appears later.
    bool b = bus.connect(kService, QString(), kDevice, QStringLiteral("StateChanged"), &receiver_->object,
                         SLOT(deviceStateChanged(uint, uint, uint)));
    receiver_->object.watching = a && b;
}

// Runs while receiver_ still exists; the arguments must match those of the constructor for the
// connections to be found.
QVIPStateWatch::~QVIPStateWatch() {
    QDBusConnection bus = Bus();
    if (bus.isConnected()) {
        bus.disconnect(kService, kManagerPath, kManager, QStringLiteral("StateChanged"), &receiver_->object,
                       SLOT(managerStateChanged(uint)));
        bus.disconnect(kService, QString(), kDevice, QStringLiteral("StateChanged"), &receiver_->object,
                       SLOT(deviceStateChanged(uint, uint, uint)));
    }
}

bool QVIPStateWatch::isWatching() const {
    return receiver_->object.watching;
}
