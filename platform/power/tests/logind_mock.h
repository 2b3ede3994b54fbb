#pragma once
// python3-dbusmock's logind template on the tests' private system bus for the sleep tests: starting
// it, the inhibitors logind lists, the mock's call log, and the PrepareForSleep signal.

#include <qv_private_bus.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <utility>
#include <vector>

namespace power_test {

inline const QString kService = QStringLiteral("org.freedesktop.login1");
inline const QString kPath = QStringLiteral("/org/freedesktop/login1");

// The inhibitors logind lists: (what, who, why, mode, uid, pid).
inline std::vector<std::pair<QString, QString>> Inhibitors() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    QDBusMessage reply = QDBusConnection::systemBus().call(call);
    std::vector<std::pair<QString, QString>> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return found;
    }
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        found.emplace_back(what, mode);
    }
    arg.endArray();
    return found;
}

// How often the mock's Inhibit was called.
inline int InhibitCalls() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    call << QStringLiteral("Inhibit");
    QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return -1;
    }
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    int n = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
        QVariant entry;
        arg >> entry;
        ++n;
    }
    arg.endArray();
    return n;
}

inline bool EmitPrepareForSleep(bool start) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
         << QStringLiteral("b") << QVariant(QVariantList{QVariant(start)});
    return QDBusConnection::systemBus().call(call).type() == QDBusMessage::ReplyMessage;
}

// Starts the private system bus with the mock on it (before the process first uses the system bus).
// YES when logind answers on it.
inline bool StartLogindMock(qvtest::PrivateSystemBus& bus) {
    return bus.start({{"logind", kService.toStdString()}});
}

} // namespace power_test
