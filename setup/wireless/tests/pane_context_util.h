/*
 * Lets the pane tests run handlers against two in-memory dictionaries and then check what the
 * panes asked for. Values set through the context go into the model or the store and are read back
 * from there, while moves are only noted as text, so no pane changes here. An alert waits in a
 * queue together with its completion until answer() takes the oldest one and runs it. RunUntil
 * serves the run loop in between, so that timers and replies can bring about the state a test
 * waits for, and Joined turns a recorded list into one comparable string.
 */
#pragma once
// A stand-in for the plug-in that shows the panes: the host's model and the shared data store, the
// moves the panes ask for (kept in order), the buttons, and the alerts, which stay up until the test
// answers them. Whether the device is on USB is asked of the device (the connection status request).

#include "plist_util.h"

#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKWiFiPaneContext.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKUtilities.h>

#include <foundation/NSRunLoop.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace airjointest {

class TestPaneContext : public STKWiFiPaneContext {
public:
    TestPaneContext()
        : model_(NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
              nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))),
          store_(NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
              nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))) {}

    // The device at a loopback address (the simulated printer's).
    void setDevice(const std::string& address) {
        CFDictionaryRef d =
            Dict("<dict><key>" + UTF8(kSTKDeviceURI) + "</key><string>socket://" + address +
                 "/?bidi</string><key>" + UTF8(kSTKModelName) + "</key><string>Vela 7</string><key>" +
                 UTF8(kSTKDeviceIP) + "</key><string>" + address + "</string></dict>");
        CFDictionarySetValue(model_, kSTKDeviceDictionary, d);
    }

    id modelObjectForKey(CFStringRef key) override { return CFDictionaryGetValue(model_, key); }
    void setModelObject(id object, CFStringRef key) override { Set(model_, object, key); }
    id pluginDataStoreObjectForKey(CFStringRef key) override { return CFDictionaryGetValue(store_, key); }
    void setPluginDataStoreObjct(id object, CFStringRef key) override { Set(store_, object, key); }

    void setCurrentAction(int action) override { moves.push_back("action " + std::to_string(action)); }
    void gotoPaneNamed(CFStringRef name) override { moves.push_back("goto " + UTF8(name)); }
    void gotoNextPane() override { moves.push_back("next pane"); }
    void addGoBackPluginName(CFStringRef name) override {
        if (name != nullptr) {
            goBack.push_back(UTF8(name));
        }
    }
    // Reading the name does not take it off the list, and gotoPaneNamed leaves the list alone too.
    CFStringRef goBackPaneName() override {
        if (goBack.empty()) {
            return nullptr;
        }
        // Held in a member so that the returned string stays valid until the next call.
        last_ = NSRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, goBack.back().c_str(), kCFStringEncodingUTF8));
        return last_;
    }
    void gotoNextPlugin() override { moves.push_back("next plugin"); }

    // The button number indexes the five-entry arrays directly, so it must lie between 0 and 4.
    void setIsButtonEnabled(int b, bool e) override { enabled[b] = e; }
    void setIsButtonHidden(int b, bool h) override { hidden[b] = h; }
    void setButtonTitle(int, CFStringRef) override {}
    void setInnerPaneTitle(CFStringRef t) override { title = UTF8(t); }
    void setInnerPaneSubTitle(CFStringRef) override {}

    CFStringRef deviceSetupPluginPath() override { return STKUtilities::deviceSetupDMFPluginPath(); }
    bool isDeviceConnectedToUSB() override {
        CFDictionaryRef device = static_cast<CFDictionaryRef>(modelObjectForKey(kSTKDeviceDictionary));
        if (device == nullptr) {
            return false;
        }
        // The request is a copy, so neither the settings type nor the printer's answer ends up in
        // the model's device dictionary. A failed request counts as not being on USB.
        CFMutableDictionaryRef r = CFDictionaryCreateMutableCopy(nullptr, 0, device);
        SInt32 type = kDSSettingsTypeConnectionStatus;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
        CFDictionarySetValue(r, kDSSettingsType, n);
        CFRelease(n);
        STKDeviceSetupResult result = STKPerformDeviceSetupRequest(deviceSetupPluginPath(), r);
        bool usb = result.succeeded() && CFDictionaryGetValue(r, kDSConnectionStatus) == kCFBooleanTrue;
        CFRelease(r);
        return usb;
    }
    bool isConfirmMacPaneCanBeLoaded() override { return macPaneLoads; }
    bool isSetupAssistantApp() override { return setupAssistant; }

    void presentAlert(const STKPaneAlert& alert, std::function<void(long)> done) override {
        // This list keeps the name after the alert is answered, whereas the queue holds just the
        // alerts still up.
        alerts.push_back(alert.name);
        pending_.push_back({alert, std::move(done)});
    }
    // Closes the oldest alert still up with the code; false when none is up.
    bool answer(long code) {
        if (pending_.empty()) {
            return false;
        }
        // The entry leaves the queue before its completion runs, because the completion may
        // present another alert or call answer() itself and must not meet this one again.
        auto p = std::move(pending_.front());
        pending_.pop_front();
        p.second(code);
        return true;
    }
    size_t alertsUp() const { return pending_.size(); }
    // Points into the queue, so the pointer is good only until answer() removes that alert.
    const STKPaneAlert* alertUp() const { return pending_.empty() ? nullptr : &pending_.front().first; }

    std::vector<std::string> moves;
    std::vector<std::string> goBack;
    std::vector<std::string> alerts;
    bool enabled[5] = {true, true, true, true, true};
    bool hidden[5] = {false, false, false, false, false};
    std::string title;
    bool macPaneLoads = true;
    bool setupAssistant = false;

    CFMutableDictionaryRef store() const { return store_; }
    CFMutableDictionaryRef model() const { return model_; }

private:
    // A null object removes the entry, which is how a pane clears a value. A null key does
    // nothing.
    static void Set(CFMutableDictionaryRef d, id object, CFStringRef key) {
        if (key == nullptr) {
            return;
        }
        if (object == nullptr) {
            CFDictionaryRemoveValue(d, key);
        } else {
            CFDictionarySetValue(d, key, object);
        }
    }
    NSRef<CFMutableDictionaryRef> model_, store_;
    NSRef<CFStringRef> last_;
    std::deque<std::pair<STKPaneAlert, std::function<void(long)>>> pending_;
};

// Runs the main run loop until done() or the limit.
inline bool RunUntil(const std::function<bool()>& done, double limit = 10.0) {
    // The condition is tested before the limit, so one that already holds succeeds even with a
    // limit of 0. Each turn ends after one handled source or 20 ms. The loop served is that of the
    // calling thread, so call this on the main thread.
    CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + limit;
    while (!done()) {
        if (CFAbsoluteTimeGetCurrent() > end) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

// {"next pane", "action 1"} gives "next pane | action 1", and an empty list gives an empty string.
inline std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) {
        s += (s.empty() ? "" : " | ") + e;
    }
    return s;
}

} // namespace airjointest
