/*
 * Reads and drives Wi-Fi devices through NetworkManager over D-Bus. The constructor turns an
 * interface name into an object path, and the calls that follow read the device's properties anew
 * from that path, so a result is a snapshot that can be stale by the next call. Scanning and
 * joining start an operation in NetworkManager and then poll for its outcome, blocking the caller
 * for many seconds at worst. A join goes through the current temporary location if there is one,
 * else through a saved profile, else through a new one. Numbers, reasons and error names from
 * NetworkManager are translated into the kQVWiFi codes on the way out.
 */
#include <wlan/QVWiFiDevice.h>
#include <wlan/QVWiFiInterface.h>

#include "NMBus.h"
#include "TemporaryProfile.h"

#include <foundation/QVClock.h>

#include <QDBusVariant>

#include <algorithm>
#include <cmath>

using namespace qv::nm;

namespace {

// NetworkManager's device states and the reasons it gives for a failed join.
enum : uint32_t {
    // The numeric order matters: interfaceState() and associate() test ranges of these values,
    // such as kIPConfig up to kActivated, and not only single states.
    kDisconnected = 30,
    kPrepare = 40,
    kConfig = 50,
    kNeedAuth = 60,
    kIPConfig = 70,
    kActivated = 100,
    kFailed = 120,
};
enum : uint32_t {
    kReasonNoSecrets = 7,
    kReasonSupplicantDisconnect = 8,
    kReasonSupplicantConfigFailed = 9,
    kReasonSupplicantFailed = 10,
    kReasonSupplicantTimeout = 11,
    kReasonSSIDNotFound = 53,
};
// A state of the active connection object, which counts on a scale of its own; never compare it
// with the device states above.
constexpr uint32_t kActiveDeactivated = 4;

// How long a join may take, and how often its state is read meanwhile.
constexpr double kJoinLimit = 25.0;
constexpr double kJoinPoll = 0.5;
constexpr double kScanLimit = 15.0;
constexpr double kScanPoll = 0.1;

const QString kSecuritySetting = QStringLiteral("802-11-wireless-security");

// The order of the tests decides for a network that offers several ways in: RSN goes before WPA,
// and within each a shared key goes before 802.1X. An access point with a PSK in its WPA flags and
// both PSK and 802.1X in its RSN flags is therefore reported as wpa2Personal.
QVWiFiSecurity SecurityOfFlags(uint32_t flags, uint32_t wpa, uint32_t rsn) {
    if ((rsn & kQVWiFiSecKeyMgmtPSK) != 0) {
        return QVWiFiSecurity::wpa2Personal;
    }
    if ((rsn & kQVWiFiSecKeyMgmt8021X) != 0) {
        return QVWiFiSecurity::wpa2Enterprise;
    }
    if ((wpa & kQVWiFiSecKeyMgmtPSK) != 0) {
        return QVWiFiSecurity::wpaPersonal;
    }
    if ((wpa & kQVWiFiSecKeyMgmt8021X) != 0) {
        return QVWiFiSecurity::wpaEnterprise;
    }
    if (wpa != 0 || rsn != 0) {
        return QVWiFiSecurity::other; // SAE, OWE or a suite of its own only
    }
    // Reached only with both flag sets zero. The privacy bit then means plain WEP, and without it
    // the network is open.
    return (flags & kQVWiFiAPFlagPrivacy) != 0 ? QVWiFiSecurity::wep : QVWiFiSecurity::none;
}

int OpModeOf(uint32_t nmMode) {
    switch (nmMode) {
    case kQVWiFiModeInfra:
        return kQVWiFiOpModeStation;
    case kQVWiFiModeAdhoc:
        return kQVWiFiOpModeIBSS;
    case kQVWiFiModeAP:
        return kQVWiFiOpModeHostAP;
    default:
        return kQVWiFiOpModeOther;
    }
}

// Fetches all properties of the access point in one call. A property missing from the answer
// becomes zero or empty: a missing strength gives -100 dBm, and missing flags give
// QVWiFiSecurity::none.
QVWiFiNetwork NetworkOf(const QString& apPath) {
    QVariantMap p = GetAll(apPath, kAccessPoint);
    QVWiFiNetwork n;
    n.accessPointPath = apPath.toStdString();
    n.ssid = Bytes(p.value(QStringLiteral("Ssid")));
    n.bssid = p.value(QStringLiteral("HwAddress")).toString().toStdString();
    n.security = SecurityOfFlags(p.value(QStringLiteral("Flags")).toUInt(),
                                 p.value(QStringLiteral("WpaFlags")).toUInt(),
                                 p.value(QStringLiteral("RsnFlags")).toUInt());
    n.rssi = QVWiFiSignalDBmOfStrength(static_cast<int>(p.value(QStringLiteral("Strength")).toUInt()));
    n.frequencyMHz = p.value(QStringLiteral("Frequency")).toUInt();
    n.channel = QVWiFiChannelOfFrequency(n.frequencyMHz);
    uint32_t mode = p.value(QStringLiteral("Mode")).toUInt();
    n.opMode = OpModeOf(mode);
    n.ibss = mode == kQVWiFiModeAdhoc;
    return n;
}

void StateReason(const QString& device, uint32_t& state, uint32_t& reason) {
    // This plain read is the fallback. When the StateReason pair can be read, it overwrites both
    // values, so that state and reason come from one answer and belong together. Otherwise the
    // reason stays 0, which CodeOfReason() turns into the general failure.
    state = GetUInt(device, kDevice, QStringLiteral("State"));
    reason = 0;
    QVariant v;
    if (Get(device, kDevice, QStringLiteral("StateReason"), v) && v.canConvert<QDBusArgument>()) {
        const QDBusArgument a = v.value<QDBusArgument>();
        a.beginStructure();
        a >> state >> reason;
        a.endStructure();
    }
}

// A wrong key has no reason of its own. It shows as missing secrets, or as the supplicant
// disconnecting or failing, so these three are all reported as a refused key.
int CodeOfReason(uint32_t reason) {
    switch (reason) {
    case kReasonNoSecrets:
    case kReasonSupplicantDisconnect:
    case kReasonSupplicantFailed:
        return kQVWiFiKeyRefused;
    case kReasonSupplicantConfigFailed:
        return kQVWiFiKeyInvalid;
    case kReasonSupplicantTimeout:
        return kQVWiFiTimedOut;
    case kReasonSSIDNotFound:
        return kQVWiFiNetworkNotFound;
    default:
        return kQVWiFiFailed;
    }
}

int CodeOfError(const QDBusMessage& reply) {
    QString name = reply.errorName();
    // Only the end of the error name is compared, so the same error matches whichever D-Bus
    // interface prefixes it. A reply without an error name falls through to the general failure.
    if (name.endsWith(QStringLiteral(".InvalidProperty")) ||
        name.endsWith(QStringLiteral(".InvalidSetting"))) {
        return kQVWiFiKeyInvalid;
    }
    if (name.endsWith(QStringLiteral(".UnknownConnection")) ||
        name.endsWith(QStringLiteral(".UnknownDevice"))) {
        return kQVWiFiNetworkNotFound;
    }
    return kQVWiFiFailed;
}

// The security setting for a join and its secrets; false when such a network cannot be joined with a
// key alone (it needs enterprise credentials of a saved profile).
bool SecurityFor(QVWiFiSecurity security, const std::string* key, QVariantMap& setting,
                 QVariantMap& secrets) {
    // A null key and an empty key differ below: null adds no secret at all, while an empty string
    // is inserted as an empty secret. The setting is filled in either way.
    QString k =
        key != nullptr ? QString::fromUtf8(key->data(), static_cast<qsizetype>(key->size())) : QString();
    switch (security) {
    // Success with both maps left empty: associate() and SettingsOf() take that as an open network
    // and write no security section.
    case QVWiFiSecurity::none:
        return true;
    case QVWiFiSecurity::wep: {
        setting.insert(QStringLiteral("key-mgmt"), QStringLiteral("none"));
        setting.insert(QStringLiteral("wep-tx-keyidx"), QVariant::fromValue<uint>(0));
        // A 40- or 104-bit key as text or hex digits; anything else is a passphrase.
        bool hex = !k.isEmpty() && std::all_of(k.begin(), k.end(), [](QChar c) {
            return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        });
        // For example, "abcde" (5 characters) and "0123456789" (10 hex digits) are keys, type 1,
        // while "0123456789ab" (12 digits) fits no key length and is sent as a passphrase, type 2.
        bool plainKey = k.size() == 5 || k.size() == 13 || (hex && (k.size() == 10 || k.size() == 26));
        setting.insert(QStringLiteral("wep-key-type"), QVariant::fromValue<uint>(plainKey ? 1 : 2));
        if (key != nullptr) {
            // The slot must agree with the transmit index 0 set above.
            secrets.insert(QStringLiteral("wep-key0"), k);
        }
        return true;
    }
    case QVWiFiSecurity::wpaPersonal:
    case QVWiFiSecurity::wpa2Personal:
        setting.insert(QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk"));
        if (key != nullptr) {
            secrets.insert(QStringLiteral("psk"), k);
        }
        return true;
    case QVWiFiSecurity::other:
        // SAE takes its password in the same psk field as WPA.
        setting.insert(QStringLiteral("key-mgmt"), QStringLiteral("sae"));
        if (key != nullptr) {
            secrets.insert(QStringLiteral("psk"), k);
        }
        return true;
    default:
        return false;
    }
}

// A saved profile of the network's name for the device (none of ours); empty when there is none.
QString SavedProfileFor(const std::string& ssid, const std::string& interfaceName) {
    // The first match in NetworkManager's order wins. Profiles that cannot be read are passed
    // over, and so are those marked with kLocationOwner, since associate() handles temporary
    // locations separately.
    for (const QDBusObjectPath& p : Connections()) {
        Settings s;
        if (!GetSettings(p.path(), s) ||
            StringMap(s.value(QStringLiteral("user")).value(QStringLiteral("data")))
                .contains(kLocationOwner)) {
            continue;
        }
        const QVariantMap connection = s.value(QStringLiteral("connection"));
        // A profile with no interface name may be used on every device; one that is bound must
        // name this device.
        QString bound = connection.value(QStringLiteral("interface-name")).toString();
        if (connection.value(QStringLiteral("type")).toString() == QStringLiteral("802-11-wireless") &&
            Bytes(s.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid"))) == ssid &&
            (bound.isEmpty() || bound.toStdString() == interfaceName)) {
            return p.path();
        }
    }
    return {};
}

// An object path may not be empty on D-Bus. NetworkManager takes "/" as "none given", which for
// the access point leaves the choice to it.
QVariant Path(const QString& p) {
    return QVariant::fromValue(QDBusObjectPath(p.isEmpty() ? QStringLiteral("/") : p));
}

} // namespace

// Two numberings exist, and later picks the second. In it dynamicWEP moves from 7 to 4, which
// pushes wpaEnterprise, wpa2Enterprise and wps up by one to 5, 6 and 7. The values 0 to 3 and the
// fallback 8 are the same in both.
int QVWiFiSecurityModeValue(QVWiFiSecurity security, bool later) {
    switch (security) {
    case QVWiFiSecurity::none:
        return 0;
    case QVWiFiSecurity::wep:
        return 1;
    case QVWiFiSecurity::wpaPersonal:
        return 2;
    case QVWiFiSecurity::wpa2Personal:
        return 3;
    case QVWiFiSecurity::wpaEnterprise:
        return later ? 5 : 4;
    case QVWiFiSecurity::wpa2Enterprise:
        return later ? 6 : 5;
    case QVWiFiSecurity::wps:
        return later ? 7 : 6;
    case QVWiFiSecurity::dynamicWEP:
        return later ? 4 : 7;
    default:
        return 8;
    }
}

// Maps NetworkManager's percentage onto a straight line from -100 dBm to -40 dBm, so the result is
// an estimate and not a measurement. For example, 100 gives -40, 50 gives -70, and 73 gives -40 -
// round(16.2) = -56.
int QVWiFiSignalDBmOfStrength(int percent) {
    percent = std::clamp(percent, 0, 100);
    return -40 - static_cast<int>(std::lround((100 - percent) * 60.0 / 100.0));
}

std::vector<std::string> QVWiFiDevice::interfaceNames() {
    std::vector<std::string> names;
    for (const QDBusObjectPath& d : WiFiDevices()) {
        names.push_back(GetString(d.path(), kDevice, QStringLiteral("Interface")).toStdString());
    }
    return names;
}

QVWiFiDevice::QVWiFiDevice(const std::string& interfaceName) {
    RegisterTypes();
    // When no device is found, path_ stays empty and name_ is not read. Otherwise the name is read
    // back from the device itself, so that path_ and name_ describe the same one.
    path_ = WiFiDeviceNamed(interfaceName).toStdString();
    if (!path_.empty()) {
        name_ = GetString(QString::fromStdString(path_), kDevice, QStringLiteral("Interface")).toStdString();
    }
}

// Both switches must be on: the one software sets and the one of the hardware. If either reads
// false, scan() and associate() answer kQVWiFiPowerOff.
bool QVWiFiDevice::powerOn() const {
    return isValid() && GetBool(kManagerPath, kManager, QStringLiteral("WirelessEnabled")) &&
           GetBool(kManagerPath, kManager, QStringLiteral("WirelessHardwareEnabled"));
}

int QVWiFiDevice::interfaceState() const {
    if (!isValid()) {
        return kQVWiFiStateInactive;
    }
    uint32_t s = GetUInt(QString::fromStdString(path_), kDevice, QStringLiteral("State"));
    if (s == kPrepare || s == kConfig) {
        return kQVWiFiStateAssociating;
    }
    if (s == kNeedAuth) {
        return kQVWiFiStateAuthenticating;
    }
    // The radio link stands once addresses are being configured, so 70 to 100 counts as running,
    // including the steps 80 and 90 between them. What lies outside, such as 30 or 120, ends as
    // inactive.
    if (s >= kIPConfig && s <= kActivated) {
        return kQVWiFiStateRunning;
    }
    return kQVWiFiStateInactive;
}

// The result is true only when a network name is known. Once an access point was found, out holds
// its details even if the result is false for want of a name.
bool QVWiFiDevice::currentNetwork(QVWiFiNetwork& out) const {
    out = QVWiFiNetwork();
    if (interfaceState() != kQVWiFiStateRunning) {
        return false;
    }
    QString device = QString::fromStdString(path_);
    QString ap = GetPath(device, kWireless, QStringLiteral("ActiveAccessPoint"));
    if (ap.isEmpty()) {
        return false;
    }
    out = NetworkOf(ap);
    // The device's own mode replaces the one the access point announced, while ibss keeps the
    // value derived from the access point.
    out.opMode = OpModeOf(GetUInt(device, kWireless, QStringLiteral("Mode")));
    // The profile tells a hidden network's name, and 802.1X with WEP keys from its key management.
    QString active = GetPath(device, kDevice, QStringLiteral("ActiveConnection"));
    // Two hops lead to the profile: the device names its active connection, and that names the
    // saved settings it was started from. Either may be missing, and then only the access point's
    // data is used.
    QString profile = active.isEmpty() ? QString() : GetPath(active, kActive, QStringLiteral("Connection"));
    Settings s;
    if (!profile.isEmpty() && GetSettings(profile, s)) {
        if (out.ssid.empty()) {
            out.ssid = Bytes(s.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid")));
        }
        if (s.value(kSecuritySetting).value(QStringLiteral("key-mgmt")).toString() ==
            QStringLiteral("ieee8021x")) {
            out.security = QVWiFiSecurity::dynamicWEP;
        }
    }
    return !out.ssid.empty();
}

// Without a name every access point is listed, hidden ones with an empty ssid. With a name the
// scan asks for it on the air, so that a hidden network can answer, and the list keeps only exact
// matches, byte for byte.
int QVWiFiDevice::scan(const std::string* ssid, std::vector<QVWiFiNetwork>& out) {
    out.clear();
    if (!isValid()) {
        return kQVWiFiFailed;
    }
    if (!powerOn()) {
        return kQVWiFiPowerOff;
    }
    QString device = QString::fromStdString(path_);
    // The moment of the last scan is taken before the request, because a change in it is the only
    // sign used here that the new scan has finished. A negative value gives nothing to compare, so
    // the wait is skipped.
    int64_t before = GetInt64(device, kWireless, QStringLiteral("LastScan"), -1);
    QVariantMap options;
    if (ssid != nullptr) {
        options.insert(QStringLiteral("ssids"),
                       QVariant::fromValue(QList<QByteArray>{QByteArray::fromStdString(*ssid)}));
    }
    QDBusMessage r = Call(device, kWireless, QStringLiteral("RequestScan"), {options});
    if (!Succeeded(r) && !r.errorName().endsWith(QStringLiteral(".NotAllowed"))) {
        return kQVWiFiFailed; // NotAllowed: a scan runs or just ran, whose results serve
    }
    if (Succeeded(r) && before >= 0) {
        QVClock& clock = QVClock::current();
        CFAbsoluteTime limit = clock.now() + kScanLimit;
        // A failed read returns before and so counts as "not finished yet". Running into the limit
        // is no error: the access points known by then are listed.
        while (GetInt64(device, kWireless, QStringLiteral("LastScan"), before) == before &&
               clock.now() < limit) {
            clock.sleep(kScanPoll);
        }
    }
    // GetAllAccessPoints includes hidden networks, which GetAccessPoints leaves out; the latter
    // serves only when the first call fails.
    QDBusMessage listed = Call(device, kWireless, QStringLiteral("GetAllAccessPoints"));
    if (!Succeeded(listed)) {
        listed = Call(device, kWireless, QStringLiteral("GetAccessPoints"));
    }
    if (!Succeeded(listed)) {
        return kQVWiFiFailed;
    }
    for (const QDBusObjectPath& ap : PathsOf(listed)) {
        QVWiFiNetwork n = NetworkOf(ap.path());
        if (ssid == nullptr || n.ssid == *ssid) {
            out.push_back(n);
        }
    }
    return kQVWiFiOK;
}

int QVWiFiDevice::disassociate() {
    if (!isValid()) {
        return kQVWiFiFailed;
    }
    QDBusMessage r = Call(QString::fromStdString(path_), kDevice, QStringLiteral("Disconnect"));
    // A device that was not connected is already in the wanted state, so NotActive counts as
    // success.
    return Succeeded(r) || r.errorName().endsWith(QStringLiteral(".NotActive")) ? kQVWiFiOK : kQVWiFiFailed;
}

// Joins and waits for the outcome, up to kJoinLimit seconds. The network needs a name; its access
// point path may be empty, and NetworkManager then picks one. A null key means that stored secrets
// are to be used, if there are any.
int QVWiFiDevice::associate(const QVWiFiNetwork& network, const std::string* key) {
    if (!isValid()) {
        return kQVWiFiFailed;
    }
    if (!powerOn()) {
        return kQVWiFiPowerOff;
    }
    if (network.ssid.empty()) {
        return kQVWiFiNetworkNotFound;
    }
    QString device = QString::fromStdString(path_);
    QVariantMap security, secrets;
    // A false result is not yet a failure: a saved profile may hold the enterprise credentials
    // that a key cannot replace. The other two ways give up on it.
    bool keyJoin = SecurityFor(network.security, key, security, secrets);

    // Through the current temporary location of this device, when there is one.
    TemporaryProfile location;
    bool viaLocation = false;
    for (const TemporaryProfile& t : TemporaryProfiles()) {
        // A location counts only while the process that made it still runs, and only if it is
        // bound to this device or to none. The first such profile is taken.
        if (t.current && t.ownerAlive() &&
            (t.interfaceName.isEmpty() || t.interfaceName.toStdString() == name_)) {
            location = t;
            viaLocation = true;
            break;
        }
    }
    QDBusMessage r;
    if (viaLocation) {
        if (!keyJoin) {
            return kQVWiFiFailed;
        }
        // Only the network's part of the copy changes; address, gateway, identity and owner go
        // back as they were read. For an open network the empty security map also drops the
        // section of the network joined before.
        location.ssid = network.ssid;
        location.mode = network.ibss ? QStringLiteral("adhoc") : QStringLiteral("infrastructure");
        location.security = security;
        // This has to come before the activation, which uses the profile as NetworkManager holds
        // it at that moment.
        r = Rewrite(location, secrets);
        if (!Succeeded(r)) {
            return CodeOfError(r);
        }
        r = Call(kManagerPath, kManager, QStringLiteral("ActivateConnection"),
                 {Path(location.path), Path(device), Path(QString::fromStdString(network.accessPointPath))});
    } else if (QString saved = SavedProfileFor(network.ssid, name_); !saved.isEmpty()) {
        Settings s;
        // Without a key, or for an open network, the saved profile is activated untouched.
        if (keyJoin && !secrets.isEmpty() && GetSettings(saved, s)) {
            // The key given is the one to join with; it stays in NetworkManager's memory, and the
            // profile in its files keeps what it had.
            QVariantMap merged = s.value(kSecuritySetting);
            // Settings the profile already has win over the guessed ones, while the secrets
            // further down always replace the old. A profile with key management "sae" keeps it
            // even if the scan suggested "wpa-psk", but gets the new psk.
            for (auto it = security.begin(); it != security.end(); ++it) {
                if (!merged.contains(it.key())) {
                    merged.insert(it.key(), it.value());
                }
            }
            for (auto it = secrets.begin(); it != secrets.end(); ++it) {
                merged.insert(it.key(), it.value());
            }
            s.insert(kSecuritySetting, merged);
            // UpdateUnsaved replaces the whole profile, so all the settings read go back, not just
            // the security section.
            r = Call(saved, kConnection, QStringLiteral("UpdateUnsaved"), {QVariant::fromValue(s)});
            if (!Succeeded(r)) {
                return CodeOfError(r);
            }
        }
        r = Call(kManagerPath, kManager, QStringLiteral("ActivateConnection"),
                 {Path(saved), Path(device), Path(QString::fromStdString(network.accessPointPath))});
    } else {
        if (!keyJoin) {
            return kQVWiFiFailed;
        }
        Settings s;
        QVariantMap connection;
        connection.insert(QStringLiteral("type"), QStringLiteral("802-11-wireless"));
        // The id is text for display, so bytes that are not UTF-8 are replaced in it. The ssid
        // below goes out as raw bytes, because it must match the network exactly.
        connection.insert(
            QStringLiteral("id"),
            QString::fromUtf8(network.ssid.data(), static_cast<qsizetype>(network.ssid.size())));
        s.insert(QStringLiteral("connection"), connection);
        QVariantMap wireless;
        wireless.insert(QStringLiteral("ssid"), QByteArray::fromStdString(network.ssid));
        wireless.insert(QStringLiteral("mode"),
                        network.ibss ? QStringLiteral("adhoc") : QStringLiteral("infrastructure"));
        s.insert(QStringLiteral("802-11-wireless"), wireless);
        if (!security.isEmpty()) {
            for (auto it = secrets.begin(); it != secrets.end(); ++it) {
                // NetworkManager expects secrets inside the section they belong to, next to its
                // plain settings.
                security.insert(it.key(), it.value());
            }
            s.insert(kSecuritySetting, security);
        }
        r = Call(
            kManagerPath, kManager, QStringLiteral("AddAndActivateConnection"),
            {QVariant::fromValue(s), Path(device), Path(QString::fromStdString(network.accessPointPath))});
    }
    // A successful reply without arguments lands here too; it has no error name and so becomes
    // kQVWiFiFailed.
    if (!Succeeded(r) || r.arguments().isEmpty()) {
        return CodeOfError(r);
    }
    // ActivateConnection returns just the active connection, AddAndActivateConnection the new
    // profile's path first; the last path is the right one in both cases.
    QString active = r.arguments().last().value<QDBusObjectPath>().path();

    // The outcome: joined through that active connection, or a failure with its reason.
    QVClock& clock = QVClock::current();
    CFAbsoluteTime limit = clock.now() + kJoinLimit;
    while (true) {
        clock.sleep(kJoinPoll);
        uint32_t state = 0, reason = 0;
        StateReason(device, state, reason);
        QString now = GetPath(device, kDevice, QStringLiteral("ActiveConnection"));
        // Comparing the paths is essential: until the switch happens the device may still be at
        // 100 with the previous connection, which would otherwise pass for a successful join.
        if (now == active && state >= kIPConfig && state <= kActivated) {
            return kQVWiFiOK;
        }
        QVariant activeState;
        // NetworkManager removes the object of an ended connection, so a failed read means the
        // same as the deactivated state.
        bool gone = !Get(active, kActive, QStringLiteral("State"), activeState) ||
                    activeState.toUInt() == kActiveDeactivated;
        // A vanished connection alone does not settle it. The device must also have let go of it,
        // by naming another one or by falling to 30 or below. If it still names this one at state
        // 50, polling goes on.
        if (state == kFailed || (gone && (now != active || state <= kDisconnected))) {
            return CodeOfReason(reason);
        }
        // Tested after the state, so a join that completes by the last poll still counts. The
        // activation is not cancelled on a timeout.
        if (clock.now() >= limit) {
            return kQVWiFiTimedOut;
        }
    }
}
