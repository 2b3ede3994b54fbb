/*
 * Takes a snapshot of the first Wi-Fi device and its network, fetches the stored key of a saved
 * connection, and asks polkit whether that key may be shown. QVWiFiReadCurrentState supplies the
 * connection path that QVWiFiCopyConnectionSecret needs. The copy does not ask polkit itself, so a
 * caller that wants permission first must call QVWiFiAuthorizeSecretDisplay before it. All three
 * block on the system's answers, the last two possibly while a user is being asked.
 */
#include <wlan/QVWiFiInterface.h>

#include "NMBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QVariant>

#include <unistd.h>

// polkit's subject: a kind and its details ("(sa{sv})").
struct QVPolkitSubject {
    QString kind;
    QVariantMap details;
};
// Lets the struct travel inside a QVariant, which is how it becomes an argument of the polkit
// call.
Q_DECLARE_METATYPE(QVPolkitSubject)

QDBusArgument& operator<<(QDBusArgument& a, const QVPolkitSubject& s) {
    // The order of the fields is the wire format: string first, then map, in one structure.
    // Reading has to follow the same order.
    a.beginStructure();
    a << s.kind << s.details;
    a.endStructure();
    return a;
}

// Only writing is needed for the call, but qDBusRegisterMetaType requires both operators.
const QDBusArgument& operator>>(const QDBusArgument& a, QVPolkitSubject& s) {
    a.beginStructure();
    a >> s.kind >> s.details;
    a.endStructure();
    return a;
}

namespace {

using namespace qv::nm;
const QString kSecurity = QStringLiteral("802-11-wireless-security");
// Showing a stored network secret needs the right to change the machine's network settings.
const QString kSecretDisplayAction = QStringLiteral("org.freedesktop.NetworkManager.settings.modify.system");

void RegisterPolkitTypes() {
    // The initializer of a local static runs once, even with several threads, so this may be
    // called before each use.
    static bool done = [] {
        RegisterTypes();
        qDBusRegisterMetaType<QVPolkitSubject>();
        return true;
    }();
    (void)done;
}

bool CallSettings(const QString& path, const QString& method, const QList<QVariant>& args, Settings& out) {
    // NetworkManager may wait for the user's secret agent: give it time.
    QDBusMessage r = Call(path, kConnection, method, args,
                          method == QStringLiteral("GetSecrets") ? 60000 : kCallTimeoutMs);
    // An error reply or a timeout returns false and leaves out as it was.
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
        return false;
    }
    const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
    arg >> out;
    return true;
}

} // namespace

// Takes MHz and returns 0 outside the known bands. For example, 2437 gives (2437 - 2407) / 5 = 6,
// 5180 gives 36 and 5955 gives 1. Numbers repeat across bands, as 2412 also gives 1, so a channel
// alone does not identify a frequency.
int QVWiFiChannelOfFrequency(uint32_t f) {
    // Channel 14 lies off the 5 MHz grid; the formula below would make it 15.
    if (f == 2484) {
        return 14;
    }
    if (f >= 2412 && f <= 2472) {
        return static_cast<int>((f - 2407) / 5);
    }
    if (f >= 5160 && f <= 5885) {
        return static_cast<int>((f - 5000) / 5);
    }
    if (f >= 5955 && f <= 7115) {
        return static_cast<int>((f - 5950) / 5);
    }
    return 0;
}

// False means that NetworkManager could not be asked. True covers every other case, and the fields
// tell how far the reading got: no device, no access point, or no matching connection.
bool QVWiFiReadCurrentState(QVWiFiState& state) {
    state = QVWiFiState();
    if (!Bus().isConnected()) {
        return false;
    }
    bool reached = false;
    // An empty list is ambiguous by itself; reached separates "no Wi-Fi device" from "no answer".
    QList<QDBusObjectPath> devices = WiFiDevices(&reached);
    if (!reached) {
        return false;
    }
    QString device = devices.isEmpty() ? QString() : devices.first().path();
    if (device.isEmpty()) {
        return true;
    }
    state.hasInterface = true;
    state.radioOn = GetBool(kManagerPath, kManager, QStringLiteral("WirelessEnabled")) &&
                    GetBool(kManagerPath, kManager, QStringLiteral("WirelessHardwareEnabled"));
    QString ap = GetPath(device, kWireless, QStringLiteral("ActiveAccessPoint"));
    if (ap.isEmpty()) {
        return true;
    }
    state.associated = true;
    QVariant v;
    if (Get(ap, kAccessPoint, QStringLiteral("Ssid"), v)) {
        state.ssid = Bytes(v);
    }
    state.apFlags = GetUInt(ap, kAccessPoint, QStringLiteral("Flags"));
    state.wpaFlags = GetUInt(ap, kAccessPoint, QStringLiteral("WpaFlags"));
    state.rsnFlags = GetUInt(ap, kAccessPoint, QStringLiteral("RsnFlags"));
    state.mode = GetUInt(ap, kAccessPoint, QStringLiteral("Mode"));
    state.frequencyMHz = GetUInt(ap, kAccessPoint, QStringLiteral("Frequency"));

    // The saved connection the device joined: its name must be the network's (for a hidden network,
    // whose access point sends no name, the connection gives it).
    QString active = GetPath(device, kDevice, QStringLiteral("ActiveConnection"));
    QString connection =
        active.isEmpty() ? QString() : GetPath(active, kActive, QStringLiteral("Connection"));
    Settings settings;
    // Without readable settings the access point's data still stands, and connectionPath stays
    // empty.
    if (connection.isEmpty() || !CallSettings(connection, QStringLiteral("GetSettings"), {}, settings)) {
        return true;
    }
    const QVariantMap wireless = settings.value(QStringLiteral("802-11-wireless"));
    std::string saved = Bytes(wireless.value(QStringLiteral("ssid")));
    // Only a missing name is taken from the profile; a name the access point sent is never
    // overwritten.
    if (state.ssid.empty()) {
        state.hidden = true;
        state.ssid = saved;
    }
    // The properties are read one by one, so the device may have changed networks in between. On a
    // mismatch no connection path is given, which keeps another network's key from being fetched
    // under this name. A hidden network passes whenever the profile has a name.
    if (saved.empty() || saved != state.ssid) {
        return true;
    }
    state.connectionPath = connection.toStdString();
    if (settings.contains(kSecurity)) {
        state.keyManagement =
            settings.value(kSecurity).value(QStringLiteral("key-mgmt")).toString().toStdString();
    }
    return true;
}

// The secret is cleared first and filled only at the very end, so it is empty whenever the result
// is false.
bool QVWiFiCopyConnectionSecret(const std::string& connectionPath, std::string& secret) {
    secret.clear();
    if (connectionPath.empty() || !Bus().isConnected()) {
        return false;
    }
    QString path = QString::fromStdString(connectionPath);
    Settings settings, secrets;
    // Two calls are needed: GetSettings tells the kind of key but leaves secrets out, and
    // GetSecrets returns the secrets of the section asked for.
    if (!CallSettings(path, QStringLiteral("GetSettings"), {}, settings) ||
        !CallSettings(path, QStringLiteral("GetSecrets"), {kSecurity}, secrets)) {
        return false;
    }
    const QVariantMap security = settings.value(kSecurity);
    const QVariantMap given = secrets.value(kSecurity);
    QString keyMgmt = security.value(QStringLiteral("key-mgmt")).toString();
    QVariant value;
    if (keyMgmt == QStringLiteral("wpa-psk") || keyMgmt == QStringLiteral("sae")) {
        value = given.value(QStringLiteral("psk"));
    } else if (keyMgmt == QStringLiteral("none")) {
        // WEP has four key slots, and the one used for sending is wanted: index 2 reads
        // "wep-key2". A missing index reads as 0, and one above 3 is treated as 0.
        uint index = security.value(QStringLiteral("wep-tx-keyidx")).toUInt();
        value = given.value(QStringLiteral("wep-key%1").arg(index > 3 ? 0 : index));
    }
    // Other kinds of key management, such as enterprise ones, leave the value invalid and end
    // here, as does an empty key.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
        return false;
    }
    QByteArray utf8 = value.toString().toUtf8();
    secret.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    return true;
}

bool QVWiFiAuthorizeSecretDisplay() {
    RegisterPolkitTypes();
    if (!Bus().isConnected()) {
        return false;
    }
    QVPolkitSubject subject;
    subject.kind = QStringLiteral("unix-process");
    subject.details.insert(QStringLiteral("pid"), QVariant::fromValue<uint>(static_cast<uint>(getpid())));
    // A process id can be reused, so polkit gets the start time too and can tell this process from
    // a later one with the same id.
    subject.details.insert(QStringLiteral("start-time"),
                           QVariant::fromValue<qulonglong>(ProcessStartTime(0)));
    QMap<QString, QString> details;
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    // The arguments must come in this order and with these exact D-Bus types, hence the cast of
    // the flag to uint.
    m << QVariant::fromValue(subject) << kSecretDisplayAction << QVariant::fromValue(details)
      << static_cast<uint>(1) /* the user may be asked */ << QString();
    // The long limit of two minutes leaves the user time to answer a password dialog; the calling
    // thread waits meanwhile.
    QDBusMessage r = Bus().call(m, QDBus::Block, 120000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
        return false;
    }
    const QDBusArgument result = r.arguments().at(0).value<QDBusArgument>();
    bool authorized = false, challenge = false;
    QMap<QString, QString> resultDetails;
    result.beginStructure();
    result >> authorized >> challenge >> resultDetails;
    result.endStructure();
    // Only a plain yes counts. An answer that merely says a challenge would be needed has
    // authorized false and is a refusal.
    return authorized;
}
