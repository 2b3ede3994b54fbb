#pragma once
// A printer connection whose answers the test sets: the reading the status factories get, the model,
// the connection type, whether it is online, and the device IDs it answers, one a question when the
// test queues them (the question then waits until the test gives the next answer).

#include <ovkcommon/OVKPrinterConnection.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ScriptedConnection : public NSObject,
                           public OVKPrinterConnectionProtocol,
                           public OVKDeviceStatusSource {
    QV_OBJECT_CLASS(ScriptedConnection)
public:
    std::string model = "QV 4200";
    int type = 2;
    bool online = true;
    std::string serial = "QV42-0001";
    std::string name = "QV Office";

    void setReading(const OVKDeviceReading& r, bool readable = true) {
        std::lock_guard<std::mutex> g(lock_);
        reading_ = r;
        readable_ = readable;
    }
    // Device IDs answered one a question ("" for none); without any queued, questions wait.
    void queueDeviceIDs(bool on) {
        std::lock_guard<std::mutex> g(lock_);
        queued_ = on;
    }
    // The device ID answered every time while none are queued ("" for none).
    void setDeviceID(const std::string& deviceID) {
        std::lock_guard<std::mutex> g(lock_);
        fixedID_ = deviceID;
    }
    void answer(const std::string& deviceID) {
        std::lock_guard<std::mutex> g(lock_);
        answers_.push_back(deviceID);
        changed_.notify_all();
    }
    // Waits until every queued answer was taken and the next question is waiting.
    void waitUntilAsked(int questions) {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return asked_ >= questions && answers_.empty(); });
    }
    int asked() {
        std::lock_guard<std::mutex> g(lock_);
        return asked_;
    }
    int reads() {
        std::lock_guard<std::mutex> g(lock_);
        return reads_;
    }
    // The next reads succeed or fail in this order (then as setReading said), each after the delay.
    void planReads(std::vector<bool> plan, int delayMs = 0) {
        std::lock_guard<std::mutex> g(lock_);
        plan_ = std::deque<bool>(plan.begin(), plan.end());
        delayMs_ = delayMs;
    }
    void setReadDelay(int ms) {
        std::lock_guard<std::mutex> g(lock_);
        delayMs_ = ms;
    }
    void setSerial(const std::string& s) {
        std::lock_guard<std::mutex> g(lock_);
        serial = s;
    }
    // Stops waiting questions for good (the test is ending).
    void close() {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        changed_.notify_all();
    }

    CFStringRef modelName() override { return model.empty() ? nullptr : Str(model); }
    int connectionType() override { return type; }
    NSObject* resolvedServiceInfo() override { return nullptr; }
    bool isOnline() override { return online; }
    CFStringRef deviceIDString() override {
        std::unique_lock<std::mutex> g(lock_);
        if (!queued_) {
            if (fixedID_) {
                return fixedID_->empty() ? nullptr : Str(*fixedID_);
            }
            return readable_ ? Str("MFG:QV;MDL:" + model + ";SN:" + serial + ";") : nullptr;
        }
        ++asked_;
        changed_.notify_all();
        changed_.wait(g, [&] { return !answers_.empty() || closed_; });
        if (answers_.empty()) {
            return nullptr;
        }
        std::string a = answers_.front();
        answers_.pop_front();
        changed_.notify_all();
        return a.empty() ? nullptr : Str(a);
    }
    CFStringRef serialNumber() override {
        std::lock_guard<std::mutex> g(lock_);
        return serial.empty() ? nullptr : Str(serial);
    }
    CFStringRef printerName() override { return name.empty() ? nullptr : Str(name); }
    bool readDeviceStatus(OVKDeviceReading& out) override {
        int delay;
        {
            std::lock_guard<std::mutex> g(lock_);
            delay = delayMs_;
        }
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        std::lock_guard<std::mutex> g(lock_);
        ++reads_;
        bool ok = readable_;
        if (!plan_.empty()) {
            ok = plan_.front();
            plan_.pop_front();
        }
        if (!ok) {
            return false;
        }
        out = reading_;
        return true;
    }

private:
    static CFStringRef Str(const std::string& s) {
        return static_cast<CFStringRef>(
            CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
    }
    std::mutex lock_;
    std::condition_variable changed_;
    OVKDeviceReading reading_;
    bool readable_ = true;
    bool queued_ = false;
    bool closed_ = false;
    std::deque<std::string> answers_;
    std::deque<bool> plan_;
    std::optional<std::string> fixedID_;
    int delayMs_ = 0;
    int asked_ = 0;
    int reads_ = 0;
};

inline const NSClass& ScriptedConnection::classObject() {
    static const NSClass c = NSClass::make<ScriptedConnection, NSObject>("ScriptedConnection")
                                 .conformsTo(OVKPrinterConnectionProtocol::protocol());
    return c;
}

// A reading: printer-state, reasons, and markers (name, type, colour, level).
inline OVKDeviceReading Reading(int state, std::vector<std::string> reasons,
                                std::vector<OVKDeviceReading::Marker> markers = {}) {
    OVKDeviceReading r;
    r.printerState = state;
    r.stateReasons = std::move(reasons);
    r.markers = std::move(markers);
    r.markersKnown = true;
    return r;
}

inline OVKDeviceReading::Marker Marker(const std::string& name, const std::string& type,
                                       const std::string& color, int level) {
    OVKDeviceReading::Marker m;
    m.name = name;
    m.type = type;
    m.color = color;
    m.level = level;
    m.receptacle = type.compare(0, 6, "waste-") == 0;
    return m;
}
