#pragma once
// The base of a status monitor plug-in: made with the selected device's printer connection, it
// finds its configuration in the plug-in's configuration database (the resource "QVPU_Universal.cdb"
// in "Config" of the bundle that holds the monitor's class) for the connection's model and connection
// type. The host calls view, start, stop and isStarted.

#include <ovkcommon/OVKInfo.h>
#include <ovkcommon/OVKPrinterConnection.h>
#include <ovkcommon/OVKWindowController.h>

#include <appkit/NSControls.h>

class OVKMonitor : public NSObject {
    QV_OBJECT_CLASS(OVKMonitor)
public:
    // Keeps the connection (an OVKPrinterConnectionProtocol object) and reads the configuration.
    virtual OVKMonitor* initWithPrinterConnection(NSObject* connection);
    virtual NSView* view() { return nullptr; }
    virtual void start() {}
    virtual void stop() {}
    virtual bool isStarted() { return false; }

    // Puts the text in the field, cut to the field's width with an ellipsis (the whole text becomes
    // its tool tip when cut).
    void textFieldSetStringValueWithTruncate(NSTextField* field, CFStringRef text);
    // What joins the lines of a status field.
    static CFStringRef statusLineSeparator();

    NSObject* printerConnectionObject() const { return _printerConnection.get(); }
    OVKPrinterConnectionProtocol* printerConnection() const {
        return OVKPrinterConnection(_printerConnection.get());
    }
    OVKInfo* config() const { return _config.get(); }
    // The bundle that holds the monitor's class (not owned), and its "Localizable" strings (the key
    // itself when the table lacks it; the empty text for no key). Autoreleased.
    CFBundleRef bundle() const;
    CFStringRef localizedString(CFStringRef key) const;
    static CFStringRef localizedStringInBundle(CFBundleRef bundle, CFStringRef key);
    // Reads the configuration of the connection from the bundle's database (autoreleased; null when
    // there is none).
    static OVKInfo* configurationForConnection(CFBundleRef bundle, OVKPrinterConnectionProtocol* connection);

protected:
    ~OVKMonitor() override;

    NSRef<NSObject*> _printerConnection;
    NSRef<OVKInfo*> _config;
};
