#pragma once
// The network chooser pane: the networks the device itself sees (without ad hoc networks and the
// printers' own setup networks) with their encryption and signal, or a name typed by the user; on
// Continue the device looks for the chosen network and it becomes the network dictionary.

#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKWiFiPane.h>

#include <string>
#include <vector>

// The longest network name in bytes (UTF-8).
constexpr size_t kSTKMaxSSIDBytes = 32;

class SSIDTextFieldFormatter {
public:
    // YES while the text takes at most 32 bytes in UTF-8.
    static bool isPartialStringValid(const std::string& utf8);
};

// The undirected scan's answer without ad hoc networks and the printers' own setup networks: a copy
// whose "ScanList" holds the kept entries and "NumberOfScanEntries" their number (the caller owns it);
// null without a scan list.
CFDictionaryRef STKCopyFilteredScanAnswer(CFDictionaryRef answer);
// The signal bar's fraction: strength over the scan's maximum, 0 to 1; 0 when the maximum is missing,
// zero, negative or not a number.
double STKSignalFraction(CFNumberRef strength, CFNumberRef maximum);

class NetworkChooserUIController : public STKWiFiPane {
public:
    explicit NetworkChooserUIController(STKWiFiPaneContext* context);
    ~NetworkChooserUIController() override;

    CFStringRef paneName() const override { return CFSTR("Pane_SelectNetwork"); }
    bool willShowView() override;
    void didEnterPluginView() override { viewLoaded(); }
    bool performButton1Action() override;
    bool performButton2Action() override;

    // A person's actions. The network chosen (a row, or the typed name) is kept for as long as the pane
    // lives, so that the list shows it chosen again when the person comes back with Go Back.
    void reloadNwList();
    void networkNotListed(bool checked);
    // A typed name: refused (NO, the field keeps its text) when it takes more than 32 bytes.
    bool manualNameChanged(const std::string& utf8);
    void selectRow(long row);

    bool shouldAllowToContinue();
    CFDictionaryRef networkInfo() const { return selected_; } // not owned; null before an accepted Continue

    struct Row {
        std::string ssid; // shown
        std::string encryption;
        double signal = 0;
        bool supported = false;
    };
    struct Display {
        std::vector<Row> rows;
        long selectedRow = -1;
        bool notListed = false;
        std::string manualName;
        bool tableEnabled = true;
        bool tableHidden = false;
        bool noNetworkLabelVisible = false;
        std::string message;
        bool messageVisible = false;
        std::string unsupportedMessage;
        bool unsupportedVisible = false;
        bool scanning = false;
        std::string lookingFor; // "" when hidden
    } display;

private:
    void viewLoaded();
    bool getAdaptorInfo();
    long turnOnWiFiRadio();
    void updateContinueButtonStatus();
    void tableViewSelectionDidChange();
    void updatePanelMsgToShowNetwork(const std::string* name);
    void updatePanelMsgToIndicateUnsupportedEncryption(const std::string& type);
    void reevaluateName();
    void radioOffAlert();
    void radioOffAlertClosed(long code);
    void setupDataStoreObject();
    void buildRows();
    void applyRow(long row);
    void applyNotListed(bool checked);
    void keepChoice();
    long keptRow() const; // the row of the kept network, else 0

    struct {
        bool notListed = false;
        std::string name;        // typed
        NSRef<CFStringRef> ssid; // the row's name in the device's form
    } kept_;

    NSRef<UndirectedScanResponseAccessor*> reader_;
    NSRef<CFDictionaryRef> selected_;
    long previousRow_ = -1;
    bool button1Clicked_ = false;
    int currentAction_ = 0; // 1 list reload pending, 2 Continue pending
    bool radioActive_ = false, deviceConnected_ = false, enableContinueAfterRadioSheet_ = false;
    std::string adaptorId_;
    bool radioSheetUp_ = false;
    bool adaptorAlertShown_ = false;
};
