#pragma once
// The object that lives on the power thread and receives logind's signal.

#include <QObject>

class LogindWatcher : public QObject {
    Q_OBJECT
public:
    explicit LogindWatcher(void* connection) : connection_(connection) {}

public slots:
    void prepareForSleep(bool start);

private:
    void* connection_;
};
