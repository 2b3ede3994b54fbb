#pragma once
// What every inner pane of the wireless setup shares: its context (the plug-in that shows it), the
// state its view shows, device requests and the check of the device's Wi-Fi adaptor.

#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKWiFiPaneContext.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What the adaptor list says of the device's Wi-Fi adaptor.
struct STKAdaptorReport {
    bool answered = false;       // the list was read (else the device could not be reached)
    long code = 0;               // the request's error code
    bool found = false;          // a Wi-Fi adaptor with a presence decided
    std::string adaptorId;       // of the last Wi-Fi adaptor looked at
    std::string presence, state; // of the deciding adaptor
};

class STKWiFiPane {
public:
    explicit STKWiFiPane(STKWiFiPaneContext* context) : context_(context) {}
    virtual ~STKWiFiPane() = default;
    STKWiFiPane(const STKWiFiPane&) = delete;
    STKWiFiPane& operator=(const STKWiFiPane&) = delete;

    virtual CFStringRef paneName() const = 0;
    // Prepares the pane to be shown; NO: it gives no view and is passed over (it may have set a
    // direction or moved to a named pane itself).
    virtual bool willShowView() = 0;
    virtual void didEnterPluginView() {}
    // YES: the pane is done; NO: it stays or moved by itself.
    virtual bool performButton1Action() { return true; }
    virtual bool performButton2Action() { return true; }

    // Told whenever the state the view shows changed (the view layer sets it).
    std::function<void()> onChange;
    STKWiFiPaneContext* context() const { return context_; }

protected:
    void changed() {
        if (onChange) {
            onChange();
        }
    }
    // A request {"Settings Type", "TrevixDetails" (the model's device dictionary)} with the inputs,
    // sent through the device setup plug-in; the request (with its answer) is kept in *out when given
    // (autoreleased). Not made (made = NO) without a device dictionary or plug-in.
    STKDeviceSetupResult request(DSSettingsType type,
                                 std::vector<std::pair<CFStringRef, CFTypeRef>> inputs = {},
                                 CFMutableDictionaryRef* out = nullptr);
    // Sends the request dictionary again (another operation on the same inputs).
    STKDeviceSetupResult resend(CFMutableDictionaryRef request, DSSettingsType type);
    // Reads the adaptor list (type 28) and finds the Wi-Fi adaptor that decides: the first one (in
    // the list's order) that has a presence.
    STKAdaptorReport readAdaptor();
    // Switches the radio of the adaptor on (type 21); the error code, 0 when nothing was sent.
    long turnOnRadio(const std::string& adaptorId);
    void alert(const std::string& name, std::function<void(long)> done = {});

    // ---- the page as the pane sets it up ----
    // The four buttons (1 Continue, 2 Go Back, 3, 4 More Info), one letter each: 'E' enabled and
    // shown, 'D' disabled and shown, 'H' disabled and hidden, 'S' shown and left enabled or not.
    void setButtons(const char (&states)[5]);
    // The inner pane title: the text of the key in the plug-in's strings.
    void setTitle(const std::string& key);
    // No subtitle, and buttons 1 to count with the pane's own titles ("Button1", ...).
    void setOwnButtonTitles(int count);
    // The wireless setup runs inside the setup-over-wireless flow (its data store entry says so).
    bool isSetupOverWirelessFlow() const;

    STKWiFiPaneContext* context_;
};

// The alerts the panes share, by name: "device not reachable" (shown as "answer too large" when the
// last request's answer was too large to read), "adaptor not default", "radio off",
// "accessory missing", "network unavailable" (with the SSID), "unsupported encryption" (with the
// type), "ad hoc network" and the load pane's own.
STKPaneAlert STKMakePaneAlert(const std::string& name, const std::string& value = "");
