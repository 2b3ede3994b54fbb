#pragma once
// Configuration infos and the database they come from.
//
// An info has a name, properties (texts by key), a value (text, and a number when the text is one)
// and child infos in order. The database is an XML file of our own:
//
//   <configurationDatabase version="1">
//     <configuration id="laser" [base="common"]>
//       <info name="ShowAlerts"/>
//       <info name="PollingMonitor"><info name="PollingInterval" value="5"/></info>
//       <info name="DeviceStates">
//         <info name="PaperJam"><property key="localizedKey" value="DeviceStatusPaperJam"/>...</info>
//       </info>
//     </configuration>
//     <device model="QV 4200" connectionType="2" configuration="laser"/>
//   </configurationDatabase>
//
// An info's value is its "value" attribute, else its own text. A property without a value is present
// with the empty text. A configuration with a base starts from the base's infos; its own infos take the
// place of the base's infos of the same name, or come after them. A device entry names the
// configuration of one model (exact text) on one connection type.

#include <foundation/NSObject.h>

#include <vector>

class OVKInfo : public NSObject {
    QV_OBJECT_CLASS(OVKInfo)
public:
    OVKInfo();
    OVKInfo* initWithName(CFStringRef name, CFStringRef value);

    CFStringRef name() const { return name_; }                 // not owned
    CFDictionaryRef properties() const { return properties_; } // not owned, never null
    CFStringRef stringValue() const { return value_; }         // not owned; null without a value
    // The value as a number (autoreleased), null when the value is not a decimal number.
    CFNumberRef numberValue() const;
    // The first child of that name (not owned), null when absent.
    OVKInfo* infoNamed(CFStringRef name) const;
    // The children in order (autoreleased).
    CFArrayRef allInfos() const;
    const std::vector<NSRef<OVKInfo*>>& children() const { return children_; }

    // Building.
    void setProperty(CFStringRef key, CFStringRef value);
    void addInfo(OVKInfo* info);
    void replaceOrAddInfo(OVKInfo* info);

    CFStringRef copyDescription() const override;

protected:
    ~OVKInfo() override;

private:
    NSRef<CFStringRef> name_;
    NSRef<CFStringRef> value_;
    NSRef<CFMutableDictionaryRef> properties_;
    std::vector<NSRef<OVKInfo*>> children_;
};

// Keys of the error dictionary.
extern const CFStringRef kOVKConfigErrorCodeKey;        // a number, below
extern const CFStringRef kOVKConfigErrorDescriptionKey; // text
enum : int {
    kOVKConfigErrorUnreadable = 1, // the file is missing or not a database of this form
    kOVKConfigErrorNoDevice = 2,   // no entry for the model and connection type
    kOVKConfigErrorBadEntry = 3,   // the entry names a configuration that is missing or loops
};

class OVKXMLConfigInfoProvider : public NSObject {
    QV_OBJECT_CLASS(OVKXMLConfigInfoProvider)
public:
    // The configuration of the model on the connection type (autoreleased), null when there is none;
    // then errorDictionary, when given, gets the code and a description.
    static OVKInfo* configForDataBasePath(CFStringRef path, CFStringRef deviceModel, int connectionType,
                                          CFMutableDictionaryRef errorDictionary);
};
