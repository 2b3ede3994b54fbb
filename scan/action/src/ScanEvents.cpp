// Scan events over the session bus. Qt D-Bus matches a signal's sender against the unique name that
// owns the service name, so a signal sent from any other connection is never delivered here.

#include <scanaction/ScanAction.h>

#include "ScanEventReceiver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

// The receiver lives on a thread of its own, so that events arrive while the main thread runs a
// modal window (the scan's progress window).
struct QVScanEventListener::Receiver {
    QThread thread;
    ScanEventReceiver* object;
    explicit Receiver(SAICScanController* c) : object(new ScanEventReceiver(c)) {
        object->moveToThread(&thread);
        thread.start();
    }
    ~Receiver() {
        QMetaObject::invokeMethod(
            object, [o = object] { delete o; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

void ScanEventReceiver::scanEventChanged(const QString& eventType, const QString& deviceURI) {
    controller_->scanEventChanged(deviceURI.toStdString(), eventType.toStdString());
}

QVScanEventListener::QVScanEventListener(SAICScanController* controller)
    : receiver_(new Receiver(controller)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    listening_ = bus.isConnected() &&
                 bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                             QString::fromLatin1(kInterface), QStringLiteral("SSMScanEventChanged"),
                             receiver_->object, SLOT(scanEventChanged(QString, QString)));
    if (listening_) {
        // A round trip on the connection: the bus has the match rule and the name's owner is known
        // before anyone is told that events are taken (replies come in order).
        bus.interface()->serviceOwner(QString::fromLatin1(kService));
    }
}

QVScanEventListener::~QVScanEventListener() {
    if (listening_) {
        QDBusConnection::sessionBus().disconnect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                 QString::fromLatin1(kInterface),
                                                 QStringLiteral("SSMScanEventChanged"), receiver_->object,
                                                 SLOT(scanEventChanged(QString, QString)));
    }
    delete receiver_;
}
