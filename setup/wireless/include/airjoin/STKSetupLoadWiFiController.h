#pragma once
// The first inner pane: the offer of wireless setup with its check box. Continue checks that the
// device is on USB, that its Wi-Fi adaptor is there with its radio on, that this computer's network
// uses an encryption the device supports, and whether the device already has an address; it then
// moves to the device's current settings or to this computer's network. When the user chose
// wireless setup earlier in the flow it shows only progress and checks the address on a worker
// thread; after the setup over the device's own access point it is passed over.

#include <airjoin/STKWiFiPane.h>
#include <airjoin/WirelessSettingsAccessor.h>

#include <atomic>
#include <memory>
#include <thread>

class STKSetupLoadWiFiController : public STKWiFiPane {
public:
    explicit STKSetupLoadWiFiController(STKWiFiPaneContext* context);
    ~STKSetupLoadWiFiController() override;

    CFStringRef paneName() const override { return CFSTR("Pane_LoadWiFi"); }
    bool willShowView() override;
    bool performButton1Action() override;
    bool performButton2Action() override;

    // The check box's action (a person toggled it).
    void checkBoxStatusChanged(bool checked);
    // Continue's checks: 0 goes to this computer's network, -4000 stays (or goes to the device's
    // settings when the device is on a network).
    long performPluginAction();
    bool isDeviceConnectedToNetwork() const { return deviceOnNetwork_; }
    bool isCIRRELOfferSelected();
    bool isRecommendedSoftwareInstalled();
    // The per-model device setup plist.
    static std::string getDeviceSpecificFilePathForModel(const std::string& modelName);

    // What the view shows.
    struct Display {
        bool checkBox = false;
        bool checkBoxVisible = true;
        bool textsVisible = true;
        bool warningVisible = false;   // the web printing warning
        bool progressVisible = false;  // the indicator and its message
        bool progressCentered = false; // the wireless-setup flow's progress in the middle
        bool animating = false;
        std::string progressMessage;
    } display;

    // This computer's network reader (tests give their own).
    WirelessSettingsAccessor::Reader macNetworkReader = QVWiFiReadCurrentState;
    // Whether the address check of the wireless-setup flow has ended (tests wait for it).
    bool addressCheckDone() const { return addressCheckDone_; }

private:
    void setControls();
    void displayStandardInfoPane();
    void displayDeviceAccessingProgressCenter();
    void displayDeviceAccessingProgressDown();
    void stopProgress();
    bool getAdaptorInfo();
    // The address check; off the main thread it hands every change to the main thread.
    bool isAutoIPConfigurationDetected(bool onWorker);
    void updateUserInterface(CFStringRef paneName);
    void moveTo(CFStringRef paneName);
    void autoIPAlertClosed(long code);
    void radioOffAlertClosed(long code);
    bool readSetupPlugins(bool& cirrelOrNetOptIn, bool& netOptIn);

    bool needToLoadPrevPlugin_ = false;
    bool deviceOnNetwork_ = false;
    bool radioOn_ = true, radioDisabled_ = false, radioActive_ = false, deviceConnected_ = false;
    bool unsupportedNetworkNeedsDisplay_ = true;
    std::string adaptorId_;
    // The worker of the read; joined before the pane goes, so that nothing of it outlives the pane.
    std::thread worker_;
    std::atomic<bool> addressCheckDone_{true};
    // Alive while the pane is: a worker's late hand-over finds it gone.
    std::shared_ptr<STKSetupLoadWiFiController*> alive_;
};
