#include <airjoin/STKWiFiHandler.h>
#include <airjoin/STKWiFiPaneContext.h>
#include <airjoin/STKWiFiStrings.h>

#include <foundation/NSAutoreleasePool.h>

#include <map>

std::string STKLocalizedString(const std::string& key) {
    static const std::map<std::string, std::string> table = {
        {"PaneTitle_WirelessNWConf", "Wireless Network Setup"},
        {"PaneTitle_DeviceWirelessNWConf", "Wireless Network Settings"},
        {"ProgressMessage", "Reading the device's settings..."},
        {"Button1", "Continue"},
        {"Button2", "Go Back"},
        {"Button3", ""},
        {"Button4", "More Info"},
        {"Button2_AutoIP", "Set Up Wi-Fi"},
        {"WiFi_Skip_Alert_Title", "Skip wireless setup?"},
        {"WiFi_Skip_Alert_Desc",
         "The device will not be set up for your Wi-Fi network. You can set it up later."},
        {"WiFi_Auto_IP_Detected_Title", "The device has no network address"},
        {"WiFi_Auto_IP_Detected_Desc",
         "The device gave itself an address, so it is not properly on a network. Set up its Wi-Fi now?"},
        {"UNSUPPORTED_NETWORK_ALERT_TITLE", "This computer's network is not supported"},
        {"UNSUPPORTED_NETWORK_ALERT_MESSAGE", "The device cannot join this computer's network with its "
                                              "encryption. You can choose another network."},
        {"Network Unavailable Description",
         "The device cannot find the network \"<%Nw SSID%>\". Make sure it is in range, then retry."},
        {"Select Network", "Select Network"},
        {"Reload Network List", "Reload Network List"},
        {"Security Settings", "Security Settings"},
        {"WiFiOfferMessage1",
         "The device can join your wireless network, so that you can print without a cable."},
        {"WiFiOfferMessage2", "Keep the device connected over USB while its settings are transferred."},
        {"WiFiOfferCheck", "Set up the device on my wireless network"},
        {"WebPrintingWarningTitle", "Web printing needs a network"},
        {"WebPrintingWarningText", "Without wireless setup the device cannot use web printing."},
        {"UseThisNetwork", "Use this computer's network"},
        {"UseAnotherNetwork", "Choose another network"},
        {"KeepDeviceSettings", "Keep the device's current settings"},
        {"SetUpAnotherNetwork", "Set up another network"},
        {"Network Name:", "Network Name:"},
        {"Mode:", "Mode:"},
        {"Encryption:", "Encryption:"},
        {"Security Key:", "Security Key:"},
        {"Show typing", "Show typing"},
        {"My network is not listed", "My network is not listed"},
        {"No Network Found", "No network was found."},
        {"None", "None"},
        {"Unknown", "Unknown"},
        {"Infrastructure", "Infrastructure"},
        {"Adhoc", "Ad hoc"},
        {"Access Point", "Access Point"},
        {"WEP", "WEP"},
        {"WPA_PSK", "WPA Personal"},
        {"WPA_TKIP", "WPA TKIP"},
        {"WPA_Enterprise", "WPA Enterprise"},
        {"WPA2_Enterprise", "WPA2 Enterprise"},
        {"DynamicWEP", "Dynamic WEP"},
    };
    // The bundle's strings table first (a translation); these English texts where it has none.
    {
        NSAutoreleasePool pool;
        NSRef<CFStringRef> k = NSRef<CFStringRef>::adopt(STKCreateString(key));
        CFStringRef found = STKWiFiHandler::localizedString(k);
        if (found != nullptr && !CFEqual(found, k)) {
            return STKUTF8(found);
        }
    }
    auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

std::string STKReplacePlaceholder(std::string text, const std::string& placeholder,
                                  const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}
