#pragma once
// The connection profile of a temporary network location: what it holds, read from and written to
// NetworkManager. The Wi-Fi device's joins and the location editor share it.

#include "NMBus.h"

#include <QList>
#include <QString>

#include <string>

namespace qv::nm {

// The profile's own entries in its "user" setting (text values).
extern const QString kLocationOwner;    // "qv.location.owner": "<pid>:<start time>" of the process
extern const QString kLocationCurrent;  // "qv.location.current": "yes" while it is the current location
extern const QString kLocationPrevious; // "qv.location.previous": the UUID of the device's connection before

struct TemporaryProfile {
    QString path, uuid, id, interfaceName;
    QStringList permissions;
    std::string ssid;
    QString mode = QStringLiteral("infrastructure");
    QVariantMap security; // "802-11-wireless-security" without secrets; empty for an open network
    QString address, gateway;
    uint prefix = 24;
    QString owner, previous;
    bool current = false;

    // The owner's process still runs.
    bool ownerAlive() const;
};

// The owner text of this process.
QString OwnerOfThisProcess();
// The profile at path when it is a temporary location's; false otherwise.
bool ReadTemporaryProfile(const QString& path, TemporaryProfile& out);
// Every temporary location's profile, in NetworkManager's order.
QList<TemporaryProfile> TemporaryProfiles();
// The settings to send; secrets (when given) join the security setting.
Settings SettingsOf(const TemporaryProfile& profile, const QVariantMap& secrets = {});
// Writes the profile's settings back (in NetworkManager's memory only); the reply.
QDBusMessage Rewrite(const TemporaryProfile& profile, const QVariantMap& secrets = {});

// "255.255.255.0" as 24; -1 for a mask that is no prefix.
int PrefixOfMask(const std::string& mask);

} // namespace qv::nm
