#pragma once
// The wireless setup principal for the pane tests: stand-ins for the first five panes, a host that
// records what the plug-in asks of it, and a fixture that makes the principal for a simulated printer.
// Included by one file of each test program.

#include "printersim_util.h"

#include <airjoin/NetworkIPSettingPlugin.h>
#include <airjoin/STKSetupWiFiInterface.h>
#include <airjoin/STKWiFiAdjust.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using airjointest::Dict;
using airjointest::PrinterSim;
using airjointest::UTF8;

// Stand-ins for the panes before the configuring pane, under their class names: each shows a text.
template <int Index> class EarlierPane : public STKWiFiHandler {
public:
    STKWiFiHandler* initWithDevice(CFStringRef uri, STKSetupWiFiInterface* controller) override {
        return STKWiFiHandler::initWithDevice(uri, controller, kSTKWiFiPaneNibNames[Index]);
    }
    id pluginView() override { return kSTKWiFiPaneNames[Index]; }
};

#define QV_EARLIER_PANE(Cls, Index)                                                                          \
    class Cls : public EarlierPane<Index> {                                                                  \
        QV_OBJECT_CLASS(Cls)                                                                                 \
    };                                                                                                       \
    const NSClass& Cls::classObject() {                                                                      \
        static const NSClass c = NSClass::make<Cls, STKWiFiHandler>(#Cls);                                   \
        return c;                                                                                            \
    }                                                                                                        \
    QV_REGISTER_CLASS(Cls)

QV_EARLIER_PANE(STKSetupLoadWiFiInterface, 0);
QV_EARLIER_PANE(STKDeviceWirelessSettingsInterface, 1);
QV_EARLIER_PANE(STKWirelessSettingsInterface, 2);
QV_EARLIER_PANE(ChooseWiFiNwPluginInterface, 3);
QV_EARLIER_PANE(NetworkSecuritySettingPluginInterface, 4);
// The two panes under test come from the plug-in's library, registered by their class objects.
[[maybe_unused]] static const bool kPanesLinked =
    QVRegisterClass(NetworkIPSettingPluginController::classObject()) &&
    QVRegisterClass(STKWiFiAdjustInterface::classObject());

namespace {

CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Records what the plug-in asks of its host.
class Host : public STKPluginHost {
public:
    void pluginPageDidChange(STKBasePlugin*) override {}
    void pluginGotoNext(STKBasePlugin*) override { ++next; }
    void pluginGotoPrevious(STKBasePlugin*) override {}
    void pluginLoadNamed(STKBasePlugin*, CFStringRef name) override { loaded.push_back(UTF8(name)); }
    id mainWindow() override { return nullptr; }
    int next = 0;
    std::vector<std::string> loaded;
};

// The setup requests of a type the printer received.
int Received(const PrinterSim& sim, long type) {
    int n = 0;
    CFArrayRef all = sim.received();
    for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
        auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
        if (airjointest::Number(CFDictionaryGetValue(r, CFSTR("Settings Type"))) == type) {
            ++n;
        }
    }
    return n;
}

class Panes : public ::testing::Test {
protected:
    void TearDown() override {
        if (plugin_ != nullptr) {
            plugin_->release();
        }
        if (model_ != nullptr) {
            CFRelease(model_);
        }
        STKBasePlugin::setCurrentHost(nullptr);
    }
    // A principal for the device at the printer's address (the USB URI when given), showing pane 0.
    void make(const PrinterSim& sim, const std::string& usbURI = "") {
        model_ = NewDict();
        CFMutableDictionaryRef device = NewDict();
        std::string uri = usbURI.empty() ? "socket://" + sim.address() : usbURI;
        CFDictionarySetValue(device, kSTKDeviceURI, Str(uri));
        CFDictionarySetValue(device, kSTKDeviceIP, Str(sim.address()));
        CFDictionarySetValue(device, kSTKModelName, CFSTR("QV Vela 7"));
        CFDictionarySetValue(model_, kSTKDeviceDictionary, device);
        CFRelease(device);
        STKBasePlugin::setCurrentHost(&host_);
        plugin_ = static_cast<STKSetupWiFiInterface*>(STKSetupWiFiInterface::alloc()->initWithModel(model_));
        ASSERT_NE(plugin_, nullptr);
        ASSERT_EQ(plugin_->paneCount(), kSTKPaneCount);
        pane_ = NSObjectCast<NetworkIPSettingPluginController>(
            NSId(plugin_->paneAtIndex(kSTKPaneDeviceConfiguration)));
        ASSERT_NE(pane_, nullptr);
        pane_->handler()->setTimings(0.05, 0.02);
    }
    void network(const std::string& key, const std::string& encryption = "WPA_PSK",
                 const std::string& mode = "Infrastructure") {
        CFMutableDictionaryRef n = NewDict();
        CFDictionarySetValue(n, kSTKWiFiNetworkSSID, CFSTR("Caf&#xC3;&#xA9;"));
        CFDictionarySetValue(n, CFSTR("SSID"), CFSTR("Caf&#xC3;&#xA9;"));
        CFDictionarySetValue(n, kSTKWiFiNetworkSecurityKey, Str(key));
        CFDictionarySetValue(n, CFSTR("Key"), Str(key));
        CFDictionarySetValue(n, CFSTR("EncryptionType"), Str(encryption));
        CFDictionarySetValue(n, CFSTR("CommunicationMode"), Str(mode));
        CFDictionarySetValue(n, kSTKWiFiAdaptorId, CFSTR("wifi0"));
        plugin_->setPluginDataStoreObjct(n, kSTKWiFiNetworkInfo);
        CFRelease(n);
    }
    // Moves to the configuring pane (as the security pane's Continue does) and serves the run loop until
    // the poll is over or an alert is up (at most the limit).
    void configure(double limit = 10) {
        plugin_->addGoBackPluginName(CFSTR("Pane_ConfirmDeviceSettings"));
        plugin_->addGoBackPluginName(CFSTR("Pane_SelectNetwork"));
        plugin_->addGoBackPluginName(CFSTR("Pane_SecuritySettings"));
        plugin_->setCurrentAction(kSTKWiFiActionForward);
        plugin_->gotoPaneNamed(CFSTR("Pane_DeviceConfiguration"));
        RunWhile([&] { return handler()->isPolling(); }, limit);
    }
    static void RunWhile(const std::function<bool()>& going, double limit) {
        auto start = std::chrono::steady_clock::now();
        while (going() &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < limit) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        }
    }
    NetworkIPSettingPluginHandler* handler() const { return pane_->handler(); }
    std::string field(int i) const { return UTF8(handler()->fieldText(i)); }
    std::string current() const { return UTF8(kSTKWiFiPaneNames[plugin_->currentSettingIndex()]); }
    CFDictionaryRef networkInfo() const {
        return static_cast<CFDictionaryRef>(plugin_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
    }

    NSAutoreleasePool pool_;
    Host host_;
    CFMutableDictionaryRef model_ = nullptr;
    STKSetupWiFiInterface* plugin_ = nullptr;
    NetworkIPSettingPluginController* pane_ = nullptr;
};

} // namespace
