/*
 * Keeps temporary Wi-Fi profiles as ordinary NetworkManager connections, marked by entries in
 * their "user" section. ReadTemporaryProfile and SettingsOf are two halves of one format, so a
 * field added to one has to be added to the other or it is lost at the next Rewrite. The owner
 * entry names the process that made a profile, which lets a later reader tell whether that process
 * still runs.
 */
#include "TemporaryProfile.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace qv::nm {

// The presence of this key is what marks a profile as temporary. Changing its text would make
// profiles already stored under the old key look like ordinary saved ones.
const QString kLocationOwner = QStringLiteral("qv.location.owner");
const QString kLocationCurrent = QStringLiteral("qv.location.current");
const QString kLocationPrevious = QStringLiteral("qv.location.previous");

namespace {

const QString kConnectionSetting = QStringLiteral("connection");
const QString kWirelessSetting = QStringLiteral("802-11-wireless");
const QString kSecuritySetting = QStringLiteral("802-11-wireless-security");
const QString kIPv4Setting = QStringLiteral("ipv4");
const QString kUserSetting = QStringLiteral("user");

} // namespace

// Expects the form "pid:start" that OwnerOfThisProcess() writes, for example "1234:56789". Text
// with another number of parts, parts that are not numbers, or a pid of 0 or less counts as not
// alive.
bool TemporaryProfile::ownerAlive() const {
    QStringList parts = owner.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        return false;
    }
    bool pidOK = false, timeOK = false;
    long pid = parts[0].toLong(&pidOK);
    qulonglong start = parts[1].toULongLong(&timeOK);
    if (!pidOK || !timeOK || pid <= 0) {
        return false;
    }
    // A process id is reused: the start time tells the process that made the profile from a later one.
    uint64_t now = ProcessStartTime(pid);
    // A start time of 0 stands for no process found, so it must not match even a stored 0.
    return now != 0 && now == start;
}

QString OwnerOfThisProcess() {
    return QStringLiteral("%1:%2").arg(static_cast<long>(getpid())).arg(ProcessStartTime(0));
}

// Returns false, with out untouched, for a profile that cannot be read or lacks the owner mark.
bool ReadTemporaryProfile(const QString& path, TemporaryProfile& out) {
    Settings s;
    if (!GetSettings(path, s)) {
        return false;
    }
    QMap<QString, QString> data = StringMap(s.value(kUserSetting).value(QStringLiteral("data")));
    if (!data.contains(kLocationOwner)) {
        return false;
    }
    // Starting afresh keeps values of an earlier use of out from surviving where this profile has
    // none.
    out = TemporaryProfile();
    out.path = path;
    const QVariantMap connection = s.value(kConnectionSetting);
    out.uuid = connection.value(QStringLiteral("uuid")).toString();
    out.id = connection.value(QStringLiteral("id")).toString();
    out.interfaceName = connection.value(QStringLiteral("interface-name")).toString();
    out.permissions = connection.value(QStringLiteral("permissions")).toStringList();
    const QVariantMap wireless = s.value(kWirelessSetting);
    out.ssid = Bytes(wireless.value(QStringLiteral("ssid")));
    // Without a stored mode the default of TemporaryProfile stays, instead of being replaced by an
    // empty string.
    if (wireless.contains(QStringLiteral("mode"))) {
        out.mode = wireless.value(QStringLiteral("mode")).toString();
    }
    // NetworkManager leaves secrets out of the settings it returns, so this map has no key in it.
    // Whoever rewrites the profile has to pass the secrets again.
    out.security = s.value(kSecuritySetting);
    const QVariantMap ipv4 = s.value(kIPv4Setting);
    QVariantList addresses = AddressData(ipv4.value(QStringLiteral("address-data")));
    // Only the first address is kept; further ones would be dropped by a rewrite.
    if (!addresses.isEmpty()) {
        QVariantMap first = addresses.first().toMap();
        out.address = first.value(QStringLiteral("address")).toString();
        out.prefix = first.value(QStringLiteral("prefix")).toUInt();
    }
    out.gateway = ipv4.value(QStringLiteral("gateway")).toString();
    out.owner = data.value(kLocationOwner);
    out.previous = data.value(kLocationPrevious);
    out.current = data.value(kLocationCurrent) == QStringLiteral("yes");
    return true;
}

// Lists every marked profile, including those whose owner is gone or that are not current; callers
// test for that themselves.
QList<TemporaryProfile> TemporaryProfiles() {
    QList<TemporaryProfile> out;
    for (const QDBusObjectPath& p : Connections()) {
        TemporaryProfile t;
        if (ReadTemporaryProfile(p.path(), t)) {
            out.append(t);
        }
    }
    return out;
}

// Builds the complete settings, because an update replaces the whole profile: what
// TemporaryProfile does not carry is not written back.
Settings SettingsOf(const TemporaryProfile& p, const QVariantMap& secrets) {
    RegisterTypes();
    Settings s;
    QVariantMap connection;
    connection.insert(QStringLiteral("id"), p.id);
    connection.insert(QStringLiteral("uuid"), p.uuid);
    connection.insert(QStringLiteral("type"), kWirelessSetting);
    // Joined only when a program asks, never by NetworkManager on its own.
    connection.insert(QStringLiteral("autoconnect"), false);
    if (!p.interfaceName.isEmpty()) {
        connection.insert(QStringLiteral("interface-name"), p.interfaceName);
    }
    if (!p.permissions.isEmpty()) {
        connection.insert(QStringLiteral("permissions"), StringListValue(p.permissions));
    }
    s.insert(kConnectionSetting, connection);

    QVariantMap wireless;
    // Copied with its length and as bytes, since a network name need not be text and may contain a
    // zero byte.
    wireless.insert(QStringLiteral("ssid"), QByteArray(p.ssid.data(), static_cast<qsizetype>(p.ssid.size())));
    wireless.insert(QStringLiteral("mode"), p.mode);
    s.insert(kWirelessSetting, wireless);
    if (!p.security.isEmpty() || !secrets.isEmpty()) {
        QVariantMap security = p.security;
        // Secrets are merged last and win over an entry of the same name. They stay out of the
        // profile object itself.
        for (auto it = secrets.begin(); it != secrets.end(); ++it) {
            security.insert(it.key(), it.value());
        }
        s.insert(kSecuritySetting, security);
    }

    QVariantMap ipv4;
    ipv4.insert(QStringLiteral("method"), QStringLiteral("manual"));
    QVariantMap address;
    address.insert(QStringLiteral("address"), p.address);
    // D-Bus is strict about types: the prefix has to go out as an unsigned 32-bit number.
    address.insert(QStringLiteral("prefix"), QVariant::fromValue<uint>(p.prefix));
    ipv4.insert(QStringLiteral("address-data"), AddressDataValue({address}));
    if (!p.gateway.isEmpty()) {
        ipv4.insert(QStringLiteral("gateway"), p.gateway);
    }
    s.insert(kIPv4Setting, ipv4);

    QMap<QString, QString> data;
    data.insert(kLocationOwner, p.owner);
    data.insert(kLocationCurrent, p.current ? QStringLiteral("yes") : QStringLiteral("no"));
    if (!p.previous.isEmpty()) {
        data.insert(kLocationPrevious, p.previous);
    }
    QVariantMap user;
    user.insert(QStringLiteral("data"), StringMapValue(data));
    s.insert(kUserSetting, user);
    return s;
}

// UpdateUnsaved changes the profile in NetworkManager's memory only and does not write it to disk.
QDBusMessage Rewrite(const TemporaryProfile& profile, const QVariantMap& secrets) {
    return Call(profile.path, kConnection, QStringLiteral("UpdateUnsaved"),
                {QVariant::fromValue(SettingsOf(profile, secrets))});
}

int PrefixOfMask(const std::string& mask) {
    in_addr a{};
    if (inet_pton(AF_INET, mask.c_str(), &a) != 1) {
        return -1;
    }
    // Host order puts the first octet in the top bits, where the loop starts counting.
    quint32 bits = ntohl(a.s_addr);
    int prefix = 0;
    // The bound keeps the shift below 32, as a shift by the full width is undefined; the zero
    // prefix is handled apart below for the same reason.
    while (prefix < 32 && (bits & (0x80000000u >> prefix)) != 0) {
        ++prefix;
    }
    // The ones must be contiguous from the top.
    quint32 expected = prefix == 0 ? 0 : ~0u << (32 - prefix);
    return bits == expected ? prefix : -1;
}

} // namespace qv::nm
