#pragma once
// One test's Wi-Fi world in dbusmock's NetworkManager (nm_wifi.py loaded into the mock that the bus
// fixture started), and a recorder of the NetworkManager calls as dbusmock announces them (its
// MethodCalled signal: the object, the method and its arguments).
//
// Needs the private bus of nm_mock.h (or any fixture that runs the stock "networkmanager" template as
// the system bus) and QV_TEST_NM_WIFI_TEMPLATE, the path of nm_wifi.py.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nmtest {

inline QDBusMessage MockCall(const QString& method, const QList<QVariant>& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"),
                                                    QStringLiteral("/org/freedesktop"),
                                                    QStringLiteral("org.freedesktop.DBus.Mock"), method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m, QDBus::Block, 20000);
}

// Puts the world (JSON for nm_wifi.py's LoadWiFiWorld) in place of the last one; "" when it worked,
// else NetworkManager's error.
inline std::string LoadWorld(const std::string& json) {
    for (const QDBusMessage& r :
         {MockCall(QStringLiteral("Reset")),
          MockCall(QStringLiteral("AddTemplate"), {QStringLiteral(QV_TEST_NM_WIFI_TEMPLATE), QVariantMap()}),
          MockCall(QStringLiteral("LoadWiFiWorld"), {QString::fromStdString(json)})}) {
        if (r.type() != QDBusMessage::ReplyMessage) {
            return (r.errorName() + QStringLiteral(": ") + r.errorMessage()).toStdString();
        }
    }
    return "";
}

// A D-Bus value as text: strings quoted, byte arrays as their text in quotes, containers in brackets.
inline QString Text(const QVariant& v);

inline QString ArgumentText(const QDBusArgument& a) {
    switch (a.currentType()) {
    case QDBusArgument::BasicType:
        return Text(a.asVariant());
    case QDBusArgument::VariantType:
        return Text(a.asVariant().value<QDBusVariant>().variant());
    case QDBusArgument::ArrayType: {
        if (a.currentSignature() == QStringLiteral("ay")) {
            QByteArray b;
            a >> b;
            return QStringLiteral("'") + QString::fromUtf8(b) + QStringLiteral("'");
        }
        QStringList items;
        a.beginArray();
        while (!a.atEnd()) {
            items << ArgumentText(a);
        }
        a.endArray();
        return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case QDBusArgument::MapType: {
        QStringList items;
        a.beginMap();
        while (!a.atEnd()) {
            a.beginMapEntry();
            QString k = ArgumentText(a);
            QString v = ArgumentText(a);
            a.endMapEntry();
            items << k + QStringLiteral(": ") + v;
        }
        a.endMap();
        return QStringLiteral("{") + items.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case QDBusArgument::StructureType: {
        QStringList items;
        a.beginStructure();
        while (!a.atEnd()) {
            items << ArgumentText(a);
        }
        a.endStructure();
        return QStringLiteral("(") + items.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    default:
        return QStringLiteral("?");
    }
}

inline QString Text(const QVariant& v) {
    if (v.canConvert<QDBusArgument>() && v.userType() == qMetaTypeId<QDBusArgument>()) {
        return ArgumentText(v.value<QDBusArgument>());
    }
    if (v.userType() == qMetaTypeId<QDBusVariant>()) {
        return Text(v.value<QDBusVariant>().variant());
    }
    if (v.userType() == qMetaTypeId<QDBusObjectPath>()) {
        return v.value<QDBusObjectPath>().path();
    }
    if (v.typeId() == QMetaType::QString) {
        return QStringLiteral("'") + v.toString() + QStringLiteral("'");
    }
    if (v.typeId() == QMetaType::QByteArray) {
        return QStringLiteral("'") + QString::fromUtf8(v.toByteArray()) + QStringLiteral("'");
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList items;
        for (const QVariant& i : v.toList()) {
            items << Text(i);
        }
        return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    return v.toString();
}

// A property of a NetworkManager object, read by the test itself; invalid when there is none.
inline QVariant Property(const QString& path, const QString& iface, const QString& name) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), path,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << iface << name;
    QDBusMessage r = QDBusConnection::systemBus().call(m, QDBus::Block, 10000);
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty()
               ? r.arguments().at(0).value<QDBusVariant>().variant()
               : QVariant();
}

inline QString PathProperty(const QString& path, const QString& iface, const QString& name) {
    return Property(path, iface, name).value<QDBusObjectPath>().path();
}

// Any NetworkManager call, by the test itself.
inline QDBusMessage NMCall(const QString& path, const QString& iface, const QString& method,
                           const QList<QVariant>& args = {}) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), path, iface, method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m, QDBus::Block, 10000);
}

// A profile's settings as text (its GetSettings answer); "" when it is not there.
inline std::string ProfileText(const QString& path) {
    QDBusMessage r = NMCall(path, QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
                            QStringLiteral("GetSettings"));
    return r.type() == QDBusMessage::ReplyMessage ? Text(r.arguments().at(0)).toStdString() : std::string();
}

const QString kDevicePath = QStringLiteral("/org/freedesktop/NetworkManager/Devices/wlan0");
const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kActiveIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");

// The profile that the device's active connection runs; "" when the device has none.
inline QString ActiveProfile() {
    QString active = PathProperty(kDevicePath, kDeviceIface, QStringLiteral("ActiveConnection"));
    return active == QStringLiteral("/") || active.isEmpty()
               ? QString()
               : PathProperty(active, kActiveIface, QStringLiteral("Connection"));
}

struct RecordedCall {
    std::string object; // the last part of the object's path ("wlan0", "3", "NetworkManager")
    std::string method;
    std::string arguments;
    std::string line() const { return object + " " + method + arguments; }
};

// Also recorded, in their order among the calls: the connections that reached a device through an
// access point ("reach" in the world), as the call "Reached('ADDRESS')" of the access point.
class CallRecorder : public QObject {
    Q_OBJECT
public:
    CallRecorder() {
        listening_ = QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.NetworkManager"), QString(),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("MethodCalled"), this,
            SLOT(called(QDBusMessage)));
        listening_ = QDBusConnection::systemBus().connect(
                         QStringLiteral("org.freedesktop.NetworkManager"), QString(),
                         QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("Reached"), this,
                         SLOT(reached(QDBusMessage))) &&
                     listening_;
    }
    ~CallRecorder() override {
        QDBusConnection::systemBus().disconnect(QStringLiteral("org.freedesktop.NetworkManager"), QString(),
                                                QStringLiteral("org.freedesktop.DBus.Mock"),
                                                QStringLiteral("MethodCalled"), this,
                                                SLOT(called(QDBusMessage)));
        QDBusConnection::systemBus().disconnect(QStringLiteral("org.freedesktop.NetworkManager"), QString(),
                                                QStringLiteral("org.freedesktop.DBus.Mock"),
                                                QStringLiteral("Reached"), this, SLOT(reached(QDBusMessage)));
    }
    bool listening() const { return listening_; }

    // Takes in what arrived; a call made to the mock after the calls of interest comes back after
    // their signals, so every signal sent before it has arrived.
    void drain() {
        MockCall(QStringLiteral("GetCalls"));
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void clear() {
        drain();
        calls.clear();
    }
    // The methods called, in order, leaving out reads (Get..., List...) unless asked.
    std::vector<std::string> methods(bool withReads = false) const {
        std::vector<std::string> out;
        for (const RecordedCall& c : calls) {
            bool read = c.method.rfind("Get", 0) == 0 || c.method.rfind("List", 0) == 0;
            if (withReads || !read) {
                out.push_back(c.method);
            }
        }
        return out;
    }
    // The nth call of the method ("" when there is none).
    std::string line(const std::string& method, int nth = 0) const {
        for (const RecordedCall& c : calls) {
            if (c.method == method && nth-- == 0) {
                return c.line();
            }
        }
        return "";
    }
    std::vector<RecordedCall> calls;

public slots:
    void called(const QDBusMessage& m) {
        if (m.arguments().size() < 2) {
            return;
        }
        QString path = m.path();
        RecordedCall c;
        c.object = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toStdString();
        c.method = m.arguments().at(0).toString().toStdString();
        QVariant args = m.arguments().at(1);
        QString text = Text(args);
        c.arguments = "(" + text.mid(1, text.size() - 2).toStdString() + ")";
        // The mock's own calls (the world's making, the recorder's mark) are not NetworkManager's.
        if (c.method == "GetCalls" || (c.method.rfind("Add", 0) == 0 && c.object == "freedesktop")) {
            return;
        }
        calls.push_back(c);
    }
    void reached(const QDBusMessage& m) {
        QString path = m.path();
        RecordedCall c;
        c.object = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toStdString();
        c.method = "Reached";
        c.arguments = "('" +
                      (m.arguments().isEmpty() ? QString() : m.arguments().at(0).toString()).toStdString() +
                      "')";
        calls.push_back(c);
    }

private:
    bool listening_ = false;
};

} // namespace nmtest
