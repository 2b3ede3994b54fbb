#pragma once
// The universal monitor's implementor: one update operation at a time, its lists turned into the two
// status lines, the alert window and the change notification, and the next poll after the interval.

#include <statusmonitor/OVKMonitorProtocols.h>
#include <statusmonitor/OVKMonitorUpdateOperation.h>

class OVKPollingMonitor : public NSObject, public OVKMonitorProtocol {
    QV_OBJECT_CLASS(OVKPollingMonitor)
public:
    OVKPollingMonitor();
    // The host is not retained; "PollingInterval" of "PollingMonitor" in the configuration gives the
    // seconds between polls (below 1, or none, is 2).
    OVKPollingMonitor* initWithMonitorHost(OVKMonitorHostProtocol* host, NSObject* connection,
                                           OVKInfo* config);

    void start() override;
    void stop() override;
    bool isStarted() override { return state_ == 1; }
    void asynchronousStop();
    void synchronousStop();
    void startUpdateOperation();
    // The operation's did-end callback (main thread).
    void updateUIWithOperation(OVKMonitorUpdateOperation* operation);

    double pollingInterval() const { return pollingInterval_; }
    OVKMonitorUpdateOperation* updateOperation() const { return updateOperation_; }

protected:
    ~OVKPollingMonitor() override;

private:
    OVKMonitorHostProtocol* monitorHost_ = nullptr;
    NSRef<NSObject*> printerConnection_;
    NSRef<OVKInfo*> config_;
    NSRef<OVKMonitorUpdateOperation*> updateOperation_;
    int state_ = 0;
    double pollingInterval_ = 2;
    // The lists shown last (null before the first update).
    NSRef<CFArrayRef> deviceStateStrings_, cartridgesStatesStrings_, printheadsStatesStrings_,
        traysStatesStrings_, alertsStrings_, alertsExplanationsStrings_;
};
