/*
 * Carries NetworkManager traffic over the system bus as blocking calls and turns the replies into
 * plain Qt values. Property reads go through Get() or GetAll(), other methods through Call(), and
 * the typed helpers turn a failed call into an empty, zero or false result, or the caller's
 * fallback. Compound values arrive still packed in a QDBusArgument, so the readers unpack them,
 * while the ...Value() functions wrap compound values for sending. ProcessStartTime() stands apart
 * and reads /proc.
 */
#include "NMBus.h"

#include <QDBusMetaType>
#include <QDBusVariant>

#include <fstream>
#include <iterator>
#include <sstream>

namespace qv::nm {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
// Copies kService, so it has to stay below it: objects of one file are initialised from top to
// bottom.
const QString kManager = kService;
const QString kSettings = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnection = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kIP4Config = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
const QString kIP6Config = QStringLiteral("org.freedesktop.NetworkManager.IP6Config");

namespace {
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
}

// The initialiser of a local static runs once even when several threads arrive together, so this
// may be called as often as needed. Qt D-Bus can only send a compound type it has been told about;
// without this a call carrying settings fails.
void RegisterTypes() {
    static bool done = [] {
        qDBusRegisterMetaType<Settings>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    (void)done;
}

QDBusConnection Bus() {
    return QDBusConnection::systemBus();
}

// Reads one property. The reply wraps the value in a D-Bus variant, which is taken off here, so
// out holds the bare value or a packed QDBusArgument; after a failure out keeps what it held.
bool Get(const QString& path, const QString& iface, const QString& name, QVariant& out) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("Get"));
    m << iface << name;
    QDBusMessage r = Bus().call(m, QDBus::Block, kCallTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) {
        return false;
    }
    out = r.arguments().at(0).value<QDBusVariant>().variant();
    return true;
}

// Zero stands both for a property that is 0 and for one that could not be read; use Get() where
// the difference matters.
uint32_t GetUInt(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    return Get(path, iface, name, v) ? v.toUInt() : 0;
}

int64_t GetInt64(const QString& path, const QString& iface, const QString& name, int64_t otherwise) {
    QVariant v;
    return Get(path, iface, name, v) ? v.toLongLong() : otherwise;
}

bool GetBool(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    return Get(path, iface, name, v) && v.toBool();
}

QString GetString(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    return Get(path, iface, name, v) ? v.toString() : QString();
}

QString GetPath(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    if (!Get(path, iface, name, v)) {
        return {};
    }
    QString p = v.value<QDBusObjectPath>().path();
    // D-Bus has no empty object path, so "/" means none; it becomes an empty string that callers
    // can test with isEmpty().
    return p == QStringLiteral("/") ? QString() : p;
}

QVariantMap GetAll(const QString& path, const QString& iface) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("GetAll"));
    m << iface;
    QDBusMessage r = Bus().call(m, QDBus::Block, kCallTimeoutMs);
    QVariantMap out;
    if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty()) {
        r.arguments().at(0).value<QDBusArgument>() >> out;
    }
    return out;
}

QList<QDBusObjectPath> GetPaths(const QString& path, const QString& iface, const QString& name) {
    QVariant v;
    QList<QDBusObjectPath> out;
    if (Get(path, iface, name, v)) {
        // An array of paths normally comes packed and is read out of the argument; a variant that
        // already holds the typed list is cast instead.
        if (v.canConvert<QDBusArgument>()) {
            v.value<QDBusArgument>() >> out;
        } else {
            out = qvariant_cast<QList<QDBusObjectPath>>(v);
        }
    }
    return out;
}

QDBusMessage Call(const QString& path, const QString& iface, const QString& method,
                  const QList<QVariant>& args, int timeoutMs) {
    RegisterTypes();
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
    m.setArguments(args);
    return Bus().call(m, QDBus::Block, timeoutMs);
}

bool Succeeded(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

QList<QDBusObjectPath> PathsOf(const QDBusMessage& reply, int argument) {
    QList<QDBusObjectPath> out;
    if (Succeeded(reply) && reply.arguments().size() > argument) {
        const QVariant& v = reply.arguments().at(argument);
        if (v.canConvert<QDBusArgument>()) {
            v.value<QDBusArgument>() >> out;
        } else {
            out = qvariant_cast<QList<QDBusObjectPath>>(v);
        }
    }
    return out;
}

QList<QDBusObjectPath> WiFiDevices(bool* reached) {
    QList<QDBusObjectPath> wifi;
    // Cleared first so that the early return for a missing bus also reports false.
    if (reached != nullptr) {
        *reached = false;
    }
    if (!Bus().isConnected()) {
        return wifi;
    }
    QDBusMessage r = Call(kManagerPath, kManager, QStringLiteral("GetDevices"));
    if (reached != nullptr) {
        *reached = Succeeded(r);
    }
    for (const QDBusObjectPath& p : PathsOf(r)) {
        // A device whose type cannot be read counts as 0, not 2, and drops out of the list.
        if (GetUInt(p.path(), kDevice, QStringLiteral("DeviceType")) == kDeviceTypeWiFi) {
            wifi.append(p);
        }
    }
    return wifi;
}

QString WiFiDeviceNamed(const std::string& interfaceName) {
    for (const QDBusObjectPath& p : WiFiDevices()) {
        if (interfaceName.empty() ||
            GetString(p.path(), kDevice, QStringLiteral("Interface")).toStdString() == interfaceName) {
            return p.path();
        }
    }
    return {};
}

bool GetSettings(const QString& connectionPath, Settings& out) {
    // Emptied before the call, so a failed read leaves no settings of an earlier profile behind.
    out.clear();
    QDBusMessage r = Call(connectionPath, kConnection, QStringLiteral("GetSettings"));
    if (!Succeeded(r) || r.arguments().isEmpty()) {
        return false;
    }
    r.arguments().at(0).value<QDBusArgument>() >> out;
    return true;
}

QList<QDBusObjectPath> Connections() {
    return PathsOf(Call(kSettingsPath, kSettings, QStringLiteral("ListConnections")));
}

// Copies by length, so a zero byte inside a network name does not cut it short.
std::string Bytes(const QVariant& v) {
    QByteArray b = v.toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QVariantList AddressData(const QVariant& v) {
    QVariantList out;
    if (v.canConvert<QDBusArgument>()) {
        QList<QVariantMap> maps;
        v.value<QDBusArgument>() >> maps;
        for (const QVariantMap& m : maps) {
            out.append(m);
        }
    } else {
        for (const QVariantMap& m : qvariant_cast<QList<QVariantMap>>(v)) {
            out.append(m);
        }
    }
    return out;
}

QMap<QString, QString> StringMap(const QVariant& v) {
    QMap<QString, QString> out;
    if (v.canConvert<QDBusArgument>()) {
        v.value<QDBusArgument>() >> out;
    } else {
        out = qvariant_cast<QMap<QString, QString>>(v);
    }
    return out;
}

QVariant AddressDataValue(const QList<QVariantMap>& entries) {
    RegisterTypes();
    return QVariant::fromValue(entries);
}

QVariant StringMapValue(const QMap<QString, QString>& map) {
    RegisterTypes();
    return QVariant::fromValue(map);
}

QVariant StringListValue(const QStringList& list) {
    return QVariant::fromValue(list);
}

uint64_t ProcessStartTime(long pid) {
    std::ifstream f(pid <= 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces and parentheses, so the
    // last ')' ends it: in "12 (a) b) S 1" the state is the S two characters after it. A file that
    // could not be opened gives empty text and so 0.
    size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size()) {
        return 0;
    }
    // A process that has ended but was not reaped yet (a zombie) is no owner any more.
    char state = all[close + 2];
    if (pid > 0 && (state == 'Z' || state == 'X')) {
        return 0;
    }
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    // Fields after the name start at the state (3); the start time is field 22.
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    // The loop has read the 19 fields 3 to 21, so the next number is field 22. If the text ends
    // earlier the read fails and t stays 0.
    uint64_t t = 0;
    rest >> t;
    return t;
}

} // namespace qv::nm
