#pragma once
// The Qt object that receives the scan-event signal, on the listener's own thread.

#include <QObject>
#include <QString>

class SAICScanController;

class ScanEventReceiver : public QObject {
    Q_OBJECT
public:
    explicit ScanEventReceiver(SAICScanController* controller) : controller_(controller) {}

public slots:
    void scanEventChanged(const QString& eventType, const QString& deviceURI);

private:
    SAICScanController* controller_;
};
