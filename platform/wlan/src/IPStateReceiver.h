#pragma once
// The object that receives NetworkManager's state signals for a QVIPStateWatch.

#include <QObject>

#include <functional>

class IPStateReceiver : public QObject {
    Q_OBJECT
public:
    explicit IPStateReceiver(std::function<void()> changed) : changed_(std::move(changed)) {}
    bool watching = false;

public slots:
    void managerStateChanged(uint state);
    void deviceStateChanged(uint newState, uint oldState, uint reason);

private:
    std::function<void()> changed_;
};
