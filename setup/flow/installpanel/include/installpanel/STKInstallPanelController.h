#pragma once
// The install plug-in's principal class: it installs the package groups chosen earlier in the
// installer's flow (the model's kSTKInstallItems), one component after the other, and inside each
// component its Debian packages one by one through the root helper (dpkg into the target root). A
// component that names a user-approval plug-in (a bundle in the host's "Plugins") is installed only when
// that plug-in's sheet accepts it; such components come first. While it runs it shows progress, keeps
// the install log ("/tmp/QVInstaller.log" under the root prefix, written only when it exists) and the
// model's uninstaller record ("/Library/Application Support/Quorvane/Uninstaller/<model>.plist"),
// copies the language dummy file into "/Applications/Quorvane" for the run, and at the end runs the
// host's "Contents/Scripts/postInstall", hands the launch, dock and restart lists to the model and
// leaves for the next plug-in. A package dpkg fails makes its component a failed one: its remaining
// packages are not run, it enters no record, and the final text says which components failed.
//
// Every folder and file outside the user's own is made through the root helper: root-owned 0755
// folders and 0644 files, never through a link. Main thread only, except the per-package thread that
// keeps a package's uninstall script (with a client of its own).

#include <installpanel/CommandToolHelper_Install.h>
#include <installpanel/STKInstallPanel.h>

#include <installerplugin/STKBasePlugin.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class STKCustomInstallOptionsReader;

// The install log's writer: appends a newline and the text (UTF-8; "<Empty>" for none) to the log when
// it exists already as a regular file owned by this user, opened without following a link.
class STKActivityLogger_Install {
public:
    static void WriteNSString(CFStringRef text, const std::string& logPath);
};

// YES when the system reports a version above 10.5.x (computed once).
bool snowLeopardOrAbove();

class STKInstallPanelController : public STKBasePlugin, public CommandToolObserver_Install {
    QV_OBJECT_CLASS(STKInstallPanelController)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    void setControls();
    void awakeFromNib();
    void windowDidUpdate(id notification);
    void willEnterPluginView() override;
    void didEnterPluginView() override;
    SInt32 performPluginAction() override;
    bool canTerminatePluginNow() override { return false; }
    CFDictionaryRef stringsForQuitSheet() override;
    void willShowQuitSheet() override;
    void didExitQuitSheet(long returnCode) override;
    CFArrayRef getSubPlugins() override;
    CFDictionaryRef model() const override;

    // ---- the run ----
    void startInstall();
    void installNextComponent();
    void installNextPackage();
    void instllationCompleted();
    void handleUserApproval(CFStringRef bundleName);
    void userApprovalSheetDidEnd(id sheet, id returnCode, id contextInfo);
    void missingApprovalAlertDidEnd(id alert, id returnCode, id contextInfo);
    void setItemsRemainingForIndex(int index);

    // ---- the privileged client's observer ----
    void setCurrentCommandString(CFStringRef text) override;
    void processFinished() override;
    // The status line of one reported text ("" for none); sets PHASE and STATUS lines at once.
    CFStringRef parseOneLine(CFStringRef text);

    // ---- the uninstaller record ----
    void createUninstallFile();
    bool isUninstallerFileExists(CFStringRef pathWithoutExtension);
    void mergeUninstallerFile(CFStringRef pathWithoutExtension);
    void updateCustomUninstallItemsList();
    CFArrayRef customInstallItemsFormDeviceInfo(CFDictionaryRef product);
    CFDictionaryRef customInstallOptionsForDevice(CFDictionaryRef product);
    void addCustomInstallOptionsFromPglist(CFStringRef fileName, CFMutableDictionaryRef result);
    CFDictionaryRef packagesGroupListForDevice(CFDictionaryRef product);
    void addPackagesGroupListOfFile(CFStringRef fileName, CFMutableDictionaryRef result);
    void createSubpackagesListForPackage(CFStringRef packagePath);
    void updateUninstallFile();
    // Keeps the uninstall scripts of a package with no receipt on a thread of its own.
    void moveUninstallerCommand(CFStringRef packagePath);

    // ---- what tests and the pane read ----
    STKInstallPanel* installPanel() const { return mInstallPanel.get(); }
    CFArrayRef installerItems() const { return mInstallerItemsArray; }
    CFStringRef uninstallerFileName() const { return mUninstallerFileName; }
    CFDictionaryRef uninstallerFileInfo() const { return mUnInstallerFileInfo; }
    // Names of the components that failed, in order.
    CFArrayRef failedComponents() const { return mFailedComponents; }
    // Package file names in the order they were handed to dpkg.
    CFArrayRef startedPackages() const { return mStartedPackages; }
    bool isFinished() const { return mFinished; }
    // Uninstall-script threads still running.
    int pendingUninstallerCopies() const { return mPendingCopies->load(); }
    bool shouldContinue() const { return mShouldContinue; }

    ~STKInstallPanelController() override;

private:
    STKCustomInstallOptionsReader* currentItem() const;
    CFStringRef localized(CFStringRef key) const;
    void log(CFStringRef text) const;
    void copyLanguageDummyFile();
    void removeLanguageDummyFile();
    // A privileged command, synchronously, with the callbacks off (so processFinished is not reached).
    long runSynchronously(CFStringRef command, const std::vector<std::string>& args, CFDataRef data = nullptr);
    bool writeRecord();
    void recordPackage(const std::string& path, int depth);
    void runPackage(const std::string& relativePath);
    void passOver();
    CFDictionaryRef copyProductPlist() const;

    NSRef<STKInstallPanel*> mInstallPanel;
    bool mShouldContinue = true;
    bool mbIsInstallationStarted = false;
    NSRef<CommandToolHelper_Install*> mCommandToolHelper;
    int mCurrentComponentIndex = -1;
    int mCurrentPackageIndex = -1;
    NSRef<CFMutableArrayRef> mInstallerItemsArray;
    NSRef<CFArrayRef> mPackagesArray;
    NSRef<CFDictionaryRef> mLocalizedFileNames;
    NSRef<CFStringRef> mLangSpecificDummyFilePath;
    NSRef<CFMutableDictionaryRef> mUnInstallerFileInfo;
    NSRef<CFStringRef> mUninstallerFileName;
    NSRef<CFMutableDictionaryRef> mUninstallItemsList;
    NSRef<CFMutableArrayRef> mInstalledPackagesList;
    NSRef<CFMutableArrayRef> mLaunchableApplicationsList, mDockItemsList, mRestartItemsList;
    NSRef<CFMutableArrayRef> mPackagesInstalled;
    NSRef<CFMutableDictionaryRef> mPackagesIDInstalled, mRelativePathsList;
    NSRef<CFMutableArrayRef> mComponentsInstalled;
    double mInstallStartTime = 0, mPackageStartTime = 0; // 0: none yet
    NSRef<NSObject*> mUserApprovalPlugin;

    // Sub-packages of the meta-package being installed, relative to the packages folder.
    std::vector<std::string> mPendingSubPackages;
    std::string mRunningPackage;
    bool mComponentFailed = false;
    bool mFinished = false;
    NSRef<CFMutableArrayRef> mFailedComponents;
    NSRef<CFMutableArrayRef> mStartedPackages;
    std::shared_ptr<std::atomic<int>> mPendingCopies = std::make_shared<std::atomic<int>>(0);
};
