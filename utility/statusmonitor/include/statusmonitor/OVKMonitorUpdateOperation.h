#pragma once
// One poll of the device: its state, supplies and trays turned into status lines, alert titles and
// their explanations, by the configuration's tables.

#include <ovkcommon/OVKInfo.h>
#include <ovkcommon/OVKOperation.h>
#include <ovkcommon/OVKStatus.h>

class OVKMonitorUpdateOperation : public OVKOperation {
    QV_OBJECT_CLASS(OVKMonitorUpdateOperation)
public:
    OVKMonitorUpdateOperation();
    OVKMonitorUpdateOperation* initWithPrinterConnection(NSObject* connection, OVKInfo* config);

    void main() override;

    // The lists (not owned; read them once the operation has ended).
    CFArrayRef deviceStateStrings() const { return deviceStateStrings_; }
    CFArrayRef cartridgesStateStrings() const { return cartridgesStateStrings_; }
    CFArrayRef printheadsStateStrings() const { return printheadsStateStrings_; }
    CFArrayRef alerts() const { return alerts_; }
    CFArrayRef alertsExplanations() const { return alertsExplanations_; }
    CFArrayRef traysStateStrings() const { return traysStateStrings_; }

    bool updateDeviceState();
    bool updateSuppliesState();
    bool updateTraysState();
    void setCartridgesStateToUnknown();
    void addDeviceStatus(CFStringRef text);
    void addCartridgeStatus(CFStringRef text);
    void addPrintheadStatus(CFStringRef text);
    void addTrayStatus(CFStringRef text);
    void addAlert(CFStringRef text);
    void addAlertExplanation(CFStringRef text);
    // Appends the text unless it is empty or already in the list.
    static void addStatusToGroup(CFStringRef text, CFMutableArrayRef group);

    // The configuration's keys of a supply type and a supply colour (null when it has none), and a
    // supply's consumable code (null when it has none). Constant tables.
    static CFStringRef getXMLSupplyTypeKeyForSupplyType(CFStringRef type);
    static CFStringRef getXMLColorKeyFromSupplyColor(CFStringRef color);
    static CFStringRef consumableCodeForSupply(OVKSupplyStatus* supply);

protected:
    ~OVKMonitorUpdateOperation() override;

private:
    // The entry's state holds for the status object ("<prefix><name>" adopted, "is<name>" YES).
    static bool matches(OVKDeviceStatusObject* status, CFStringRef prefix, CFStringRef stateName);
    CFStringRef lineForSupply(OVKSupplyStatus* supply, OVKInfo* entry);

    NSRef<OVKInfo*> config_;
    NSRef<NSObject*> printerConnection_;
    NSRef<CFMutableArrayRef> deviceStateStrings_, cartridgesStateStrings_, printheadsStateStrings_, alerts_,
        alertsExplanations_, traysStateStrings_;
};
