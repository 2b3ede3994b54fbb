#pragma once
// The scan-to-network-folder task's form: the profile the user fills in (a location name, the shared
// folder's server, domain, user, password and path, an optional PIN), checked, written to the device
// as a new or updated profile, and tested by the device; and the browser sheet that fills the
// location from this computer's shares and the mounted SMB volumes. All device work goes through the
// device interface of the device setup plug-in, asked for by selector.

#include <mvcommon/FSNodeInfo.h>
#include <mvcommon/MVScanTask.h>

#include <appkit/NSBinding.h>
#include <appkit/NSBrowser.h>
#include <appkit/NSMatrix.h>
#include <appkit/NSOutlineView.h>

#include <string>
#include <vector>

class STKDataSource;

class ScanToNetworkFolderUIHandler : public MV_NAME(MVScanSettingsHandler), public NSKeyValueCoding {
    QV_OBJECT_CLASS(ScanToNetworkFolderUIHandler)
public:
    ScanToNetworkFolderUIHandler* init() { return this; }

    // Called by the task controller.
    void populateViewControls();
    bool applyDDFSettings();
    void deselectSMBFolder();
    void closeMoreInfoPanel(id sender);

    // Actions.
    void testDDFSettingsAction(id sender); // testDDFSettings:
    void setPasswordStatus(id sender);
    void selectLocation(id sender);
    void closeSMBrowserPanel(id sender);
    void displayMoreInfoPanel(id sender);
    void controlTextDidChange(id notification);
    void sheetDidEnd(id sheet, id returnCode, id contextInfo);
    void SMBVolumeMounted(id ignored);
    void windowDidUpdate(id notification);

    // The location values (stored in mInfoDict; each setter recomputes the Select button).
    CFStringRef displayName();
    void setDisplayName(CFStringRef v);
    CFStringRef userName(); // percent escapes replaced
    void setUserName(CFStringRef v);
    CFStringRef smbServer();
    void setSmbServer(CFStringRef v);
    CFStringRef smbDomain();
    void setSmbDomain(CFStringRef v);
    CFStringRef smbPath();
    void setSmbPath(CFStringRef v);
    id valueForKey(CFStringRef key) override;

    // Internal operations, public for the tests.
    void doInitialSettings();
    void testOutlets();
    void setupInitialControls();
    void setFormatters();
    void setActionsToControls();
    void initialize();
    void bindControls();
    void unBindControls();
    void updateSelectControllButtonStatus();
    void setTestButtonEnableStatus(bool enabled);
    void updateDDFSettings();
    bool isValidDDFSettings(bool show);
    CFErrorRef validatePIN(); // autoreleased
    bool testDDFSettings();

    // The browser sheet.
    void initializeBrowser();
    CFDictionaryRef currentVolumesToBeListed(); // autoreleased
    void expandAllItemsInOutlineView();
    void registerNotifications();
    void unRegisterNotifications();
    void setInformationFromSelectedPath(CFStringRef path);
    void handleSMBFolderSelection(CFStringRef volumeURL);
    static CFStringRef getHostName(CFStringRef host); // autoreleased
    static CFStringRef resolvedIPAddressFor(CFStringRef name, CFStringRef domain, CFStringRef type, int port);
    bool isSMBSharingEnabledForLocalHost();
    static CFArrayRef ipAddress(); // autoreleased; null when this computer has no primary address
    void setUserNameToControl();
    NSBrowser* SMBBrowser() const { return mSMBBrowserView; }

    // What the tests look at.
    NSObject* profile() const { return mDDFSettingsObject; }
    NSObject* deviceInterface() const { return m_DeviceInterfaceObject; }
    CFStringRef resourceID() const { return mResourceID; }
    STKDataSource* dataSource() const { return mDataSource; }
    NSInteger appliedPINRow() const { return PIN_AppliedValue; }
    bool isLocationApplied() const { return mIsBrowerChangeApplied; }
    bool isPINApplied() const { return mIsPINChangeApplied; }
    NSWindow* moreInfoPanel() const { return mMoreInfoPanel; }
    // Seconds a DNS-SD resolution may take (1 unless a test says otherwise).
    static void setResolveTimeout(double seconds);
    // Tests: the device interface, profile and device setup bundle to use in place of the ones the
    // plug-in finds (until the next activation), and a resolver in place of DNS-SD's.
    void useDeviceInterface(NSObject* device, NSObject* profile, CFBundleRef deviceBundle);
    typedef CFStringRef (*Resolver)(CFStringRef name, CFStringRef domain, CFStringRef type);
    static void setResolverForTesting(Resolver resolver);

    // Outlets (the window description connects them).
    NSButton* mMoreInfoButton = nullptr;
    NSButton* mTestSettingButton = nullptr;
    NSButton* mChooseLocationControl = nullptr;
    NSMatrix* mPINControl = nullptr;
    NSTextField* mPINPasswordControl = nullptr;
    NSPanel* mSMBBrowserPanel = nullptr;
    NSView* mScanToNetworkView = nullptr;
    NSView* mMoreInfoView = nullptr;
    NSButton* mMoreInfoOKControl = nullptr;
    NSButton* mMoreInfoNextControl = nullptr;
    NSView* mSMBMoreInfoView = nullptr;
    NSButton* mSMBMoreInfoPreviousControl = nullptr;
    NSButton* mSMBMoreInfoOKControl = nullptr;
    NSOutlineView* mSMBOutlineView = nullptr;
    NSBrowser* mSMBBrowserView = nullptr;
    NSTextField* mLocationControl = nullptr;
    NSTextField* mServerControl = nullptr;
    NSTextField* mDomainControl = nullptr;
    NSTextField* mUserControl = nullptr;
    NSTextField* mPasswordControl = nullptr;
    NSTextField* mPathControl = nullptr;
    NSButton* mSelectControl = nullptr;
    NSButton* mCancelControl = nullptr;
    NSView* mEnclosedPINObjectView = nullptr;
    // The window description's objects, kept while the handler lives.
    std::vector<NSRef<NSObject*>> nibObjects;

    ~ScanToNetworkFolderUIHandler() override;

private:
    void setLocationValue(CFStringRef key, CFStringRef value);
    CFStringRef locationValue(CFStringRef key);
    CFStringRef fieldText(NSTextField* field);
    void snapshotLocation();
    NSInteger selectedPINRow() const;
    CFErrorRef writeProfile(); // add or edit; autoreleased error or null
    void setProfileValue(const char* setter, CFStringRef value);
    void recordSuccessfulWrite();
    void localFolderSelected();
    CFArrayRef groupOrder(); // autoreleased

    NSRef<NSObject*> m_ServiceInfo;
    NSRef<STKDataSource*> mDataSource;
    NSRef<CFMutableDictionaryRef> mInfoDict;
    NSRef<NSWindow*> mMoreInfoPanel;
    NSRef<NSObject*> mDDFSettingsObject;
    bool mShouldWriteData = false;
    NSRef<CFStringRef> mResourceID;
    CFBundleRef mMainBundle = nullptr; // stays loaded
    const NSClass* mSTKDeviceRESTInterfaceClassName = nullptr;
    NSRef<NSObject*> m_DeviceInterfaceObject;
    NSRef<NSObject*> mWinController;
    NSInteger PIN_AppliedValue = 0;
    NSRef<CFStringRef> Display_Name, Server, Domain, User, Path;
    bool mIsBrowerChangeApplied = true;
    bool mIsPINChangeApplied = true;
    bool sheetOpen_ = false;
    std::vector<NSRef<QVValueBinding*>> bindings_;
};
