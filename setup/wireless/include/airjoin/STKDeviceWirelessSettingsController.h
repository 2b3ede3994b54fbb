#pragma once
// The pane that shows the wireless profile the device has stored, when the device is already on a
// network: the user keeps it (the configuring pane then shows the device's settings) or sets up
// another network. The profile is read on a worker thread.

#include <airjoin/STKWiFiPane.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class STKDeviceWirelessSettingsController : public STKWiFiPane {
public:
    explicit STKDeviceWirelessSettingsController(STKWiFiPaneContext* context);
    ~STKDeviceWirelessSettingsController() override;

    CFStringRef paneName() const override { return CFSTR("Pane_ConfirmDeviceSettings"); }
    bool willShowView() override;
    bool performButton1Action() override;
    bool performButton2Action() override;

    void selectRow(int row) { display.matrixRow = row; }
    bool readDone() const { return readDone_; }

    struct Display {
        std::string ssid, mode;
        int matrixRow = 0;
        bool matrixEnabled = false;
        bool progressVisible = false;
        std::string progressMessage;
    } display;

private:
    bool updateUIFields();
    void setControls();

    // The worker of the read; joined before the pane goes, so that nothing of it outlives the pane.
    std::thread worker_;
    std::atomic<bool> readDone_{true};
    std::shared_ptr<STKDeviceWirelessSettingsController*> alive_;
};
