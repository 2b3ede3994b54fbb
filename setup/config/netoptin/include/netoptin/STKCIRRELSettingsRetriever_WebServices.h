#pragma once
// The device's web printing id (its printer id), read from its web printing configuration document
// "/Cirrel/CirrelConfigDyn.xml" on its data-model channel "NUDM" over HTTPS.

#include <foundation/NSObject.h>

namespace pugi {
class xml_document;
}

class STKCIRRELSettingsRetriever_WebServices : public NSObject {
    QV_OBJECT_CLASS(STKCIRRELSettingsRetriever_WebServices)
public:
    // The printer id (autoreleased) or null.
    static CFStringRef getPrinterIDWithURI(CFStringRef uri);
    static CFStringRef getPrinterIDWithServiceInfo(NSObject* serviceInfo);

    STKCIRRELSettingsRetriever_WebServices* initWithDeviceUri(CFStringRef uri);
    // Null (after releasing the receiver) for a null service info.
    STKCIRRELSettingsRetriever_WebServices* initWithServiceInfo(NSObject* serviceInfo);

    CFStringRef getPrinterID();   // autoreleased or null
    CFDataRef getCIRRELConfigData(); // autoreleased or null
    // A new document (owned by the caller) or null.
    static pugi::xml_document* xmlDocumentFromString(CFStringRef text);
    // The first matching node's text (autoreleased) or null.
    static CFStringRef valueForElement(const char* xpath, pugi::xml_document* document);

    ~STKCIRRELSettingsRetriever_WebServices() override;

private:
    NSRef<NSObject*> deviceServiceInfo;
};

// The snapshot camera of the page: its shared accessor yields no camera, so nothing is ever recorded.
class RSUICamera : public NSObject {
    QV_OBJECT_CLASS(RSUICamera)
public:
    static RSUICamera* sharedCamera() { return nullptr; }
    // The single instance on the first call, null on every later one.
    static RSUICamera* allocWithZone();
    CFStringRef rollName() const { return m_CurrentRoll; }
    void setRollName(CFStringRef name);
    // One PDF of the view's bounds in ~/Pictures/<roll>/<name or date>.pdf.
    bool takePicture(NSObject* view, CFStringRef pictureName);

private:
    NSRef<CFStringRef> m_CurrentRoll;
};

// A development object for looking at a settings dictionary (made by no code of the page).
class Test_STKWebServices : public NSObject {
    QV_OBJECT_CLASS(Test_STKWebServices)
public:
    Test_STKWebServices* init();
    void awakeFromNib();
    void setSettings(CFDictionaryRef settings);
    CFDictionaryRef settings() const { return m_SettingsDict; }
    NSObject* window() const { return m_ibSettingsPanel; }
    CFStringRef copyDescription() const override;

    NSObject* m_ibSettingsPanel = nullptr;

private:
    NSRef<CFMutableDictionaryRef> m_SettingsDict;
};
