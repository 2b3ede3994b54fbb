#include <wlan/QVWiFiInterface.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QVariant>

#include <fstream>
#include <sstream>
#include <unistd.h>

// polkit's subject: a kind and its details ("(sa{sv})").
struct QVPolkitSubject {
    QString kind;
    QVariantMap details;
};
Q_DECLARE_METATYPE(QVPolkitSubject)

QDBusArgument& operator<<(QDBusArgument& a, const QVPolkitSubject& s) {
    a.beginStructure();
    a << s.kind << s.details;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, QVPolkitSubject& s) {
    a.beginStructure();
    a >> s.kind >> s.details;
    a.endStructure();
    return a;
}

namespace {

const QString kNM = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNMPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kSettingsConnection = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kSecurity = QStringLiteral("802-11-wireless-security");
// Showing a stored network secret needs the right to change the machine's network settings.
const QString kSecretDisplayAction = QStringLiteral("org.freedesktop.NetworkManager.settings.modify.system");
constexpr uint32_t kDeviceTypeWiFi = 2;
constexpr int kTimeoutMs = 5000;

using Settings = QMap<QString, QVariantMap>;

void RegisterTypes() {
    static bool done = [] {
        qDBusRegisterMetaType<Settings>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QVPolkitSubject>();
        return true;
    }();
    (void)done;
}

QDBusConnection Bus() {
    return QDBusConnection::systemBus();
}

bool Get(const QString& path, const QString& iface, const QString& name, QVariant& out) {
    QDBusMessage m = QDBusMessage::createMethodCall(kNM, path, kProperties, QStringLiteral("Get"));
    m << iface << name;
    QDBusMessage r = Bus().call(m, QDBus::Block, kTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
        return false;
    }
    out = r.arguments().at(0).value<QDBusVariant>().variant();
    return true;
}

uint32_t GetUInt(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    return Get(path, iface, name, v) ? v.toUInt() : 0;
}

bool GetBool(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    return Get(path, iface, name, v) && v.toBool();
}

QString GetPath(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    if (!Get(path, iface, name, v)) {
        return {};
    }
    QString p = v.value<QDBusObjectPath>().path();
    return p == QStringLiteral("/") ? QString() : p;
}

std::string Bytes(const QVariant& v) {
    QByteArray b = v.toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

bool CallSettings(const QString& path, const QString& method, const QList<QVariant>& args, Settings& out) {
    RegisterTypes();
    QDBusMessage m = QDBusMessage::createMethodCall(kNM, path, kSettingsConnection, method);
    m.setArguments(args);
    // NetworkManager may wait for the user's secret agent: give it time.
    QDBusMessage r = Bus().call(m, QDBus::Block, method == QStringLiteral("GetSecrets") ? 60000 : kTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
        return false;
    }
    const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
    arg >> out;
    return true;
}

uint64_t ProcessStartTime() {
    std::ifstream f("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    // Fields after the name start at the state (3); the start time is field 22.
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    uint64_t t = 0;
    rest >> t;
    return t;
}

} // namespace

int QVWiFiChannelOfFrequency(uint32_t f) {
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

bool QVWiFiReadCurrentState(QVWiFiState& state) {
    state = QVWiFiState();
    if (!Bus().isConnected()) {
        return false;
    }
    QVariant devices;
    QDBusMessage m = QDBusMessage::createMethodCall(kNM, kNMPath, kNM, QStringLiteral("GetDevices"));
    QDBusMessage r = Bus().call(m, QDBus::Block, kTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
        return false;
    }
    QList<QDBusObjectPath> paths;
    r.arguments().at(0).value<QDBusArgument>() >> paths;
    QString device;
    for (const QDBusObjectPath& p : paths) {
        if (GetUInt(p.path(), kDevice, QStringLiteral("DeviceType")) == kDeviceTypeWiFi) {
            device = p.path();
            break;
        }
    }
    if (device.isEmpty()) {
        return true;
    }
    state.hasInterface = true;
    state.radioOn = GetBool(kNMPath, kNM, QStringLiteral("WirelessEnabled")) &&
                    GetBool(kNMPath, kNM, QStringLiteral("WirelessHardwareEnabled"));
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
    if (connection.isEmpty() || !CallSettings(connection, QStringLiteral("GetSettings"), {}, settings)) {
        return true;
    }
    const QVariantMap wireless = settings.value(QStringLiteral("802-11-wireless"));
    std::string saved = Bytes(wireless.value(QStringLiteral("ssid")));
    if (state.ssid.empty()) {
        state.hidden = true;
        state.ssid = saved;
    }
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

bool QVWiFiCopyConnectionSecret(const std::string& connectionPath, std::string& secret) {
    secret.clear();
    if (connectionPath.empty() || !Bus().isConnected()) {
        return false;
    }
    QString path = QString::fromStdString(connectionPath);
    Settings settings, secrets;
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
        uint index = security.value(QStringLiteral("wep-tx-keyidx")).toUInt();
        value = given.value(QStringLiteral("wep-key%1").arg(index > 3 ? 0 : index));
    }
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
        return false;
    }
    QByteArray utf8 = value.toString().toUtf8();
    secret.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    return true;
}

bool QVWiFiAuthorizeSecretDisplay() {
    RegisterTypes();
    if (!Bus().isConnected()) {
        return false;
    }
    QVPolkitSubject subject;
    subject.kind = QStringLiteral("unix-process");
    subject.details.insert(QStringLiteral("pid"), QVariant::fromValue<uint>(static_cast<uint>(getpid())));
    subject.details.insert(QStringLiteral("start-time"), QVariant::fromValue<qulonglong>(ProcessStartTime()));
    QMap<QString, QString> details;
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    m << QVariant::fromValue(subject) << kSecretDisplayAction << QVariant::fromValue(details)
      << static_cast<uint>(1) /* the user may be asked */ << QString();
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
    return authorized;
}
