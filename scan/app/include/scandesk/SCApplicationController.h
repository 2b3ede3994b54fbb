#pragma once
// The application's delegate: it owns the capture framework's scan controller, builds the scan
// window, asks the crash-restore question at launch, passes opened files (the command line's paths
// and files dropped on the window) to the window, and holds back quitting while items are unsaved.
// Its files that cannot be read (the capture framework's preferences, the program's defaults, the
// autosave file) are set aside as it starts, and the window says so once.

#include <appkit/AppKit.h>

#include <string>
#include <vector>

class SCScanUIController;
class SCScanWindowController;
class SCPreferenceWindowController;

class SCApplicationController : public NSObject {
    QV_OBJECT_CLASS(SCApplicationController)
public:
    // Unreadable files are set aside, the cache file is looked at, and the scan controller made.
    SCApplicationController* init();
    // The main window description: the window controller and its window, the menus; then the wiring.
    void loadMainNib();
    void awakeFromNib();
    void applicationDidFinishLaunching(id note);

    SCScanWindowController* scanWindowController() const { return mScanWindowController; }
    SCPreferenceWindowController* scanPreferenceController() const { return mScanPreferenceController; }
    SCScanUIController* scanCaptureUIController() const { return mScanCaptureUIController; }
    NSWindow* scanWindow() const;
    CFArrayRef fileNames() const { return mFileNames; }
    bool restoreState() const { return mRestoreState; }

    // ---- opened files ----
    bool applicationOpenFile(id application, CFStringRef path);
    void applicationOpenFiles(id application, CFArrayRef paths);
    void addScanFilesToList();

    // ---- quitting ----
    bool applicationShouldTerminateAfterLastWindowClosed(id application);
    // An NSApplicationTerminateReply as a CFNumber (autoreleased).
    CFNumberRef applicationShouldTerminate(id application);
    void askToSave();
    void terminateWarningSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    void applicationWillTerminate(id note);

    // ---- preferences and menus ----
    void showPreference(id sender);
    bool loadPreferenceNib();
    void didMenuTrackingBegin(id note);
    bool validateMenuItem(NSMenuItem* item);
    void updateMenuTitles();
    NSMenuItem* aboutAppMenuItem() const { return mAboutAppMenuItem; }
    NSMenuItem* hideMenuItem() const { return mHideMenuItem; }
    NSMenuItem* quitAppMenuItem() const { return mQuitAppMenuItem; }

    // ---- files set aside, crash restore ----
    // The new paths of the files set aside as the program started.
    const std::vector<std::string>& setAsideFiles() const { return mSetAside; }
    void setAsideNoticeDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    void sheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    bool isFilePresentAtPath();

    // The menu commands the delegate answers itself.
    void orderFrontStandardAboutPanel(id sender);
    void hide(id sender);
    void terminate(id sender);

protected:
    ~SCApplicationController() override;

private:
    void buildMainMenu();
    void askToRestore();

    NSRef<SCScanWindowController*> mScanWindowController;
    NSRef<SCPreferenceWindowController*> mScanPreferenceController;
    NSRef<CFMutableArrayRef> mFileNames;
    NSRef<SCScanUIController*> mScanCaptureUIController;
    bool mRestoreState = false;
    std::vector<std::string> mSetAside;
    NSRef<NSMenuItem*> mAboutAppMenuItem, mHideMenuItem, mQuitAppMenuItem, mAppHelpMenuItem;
    NSRef<NSMenuItem*> mUndoMenuItem, mRedoMenuItem, mMinimizeMenuItem; // the window's own commands
};

// The application delegate of the process (not owned; null before one is made).
SCApplicationController* SCGetApplicationController();
