#pragma once
// Saving and printing the scanned items, and the window's unsaved-changes questions: the save panel
// with the output manager's format view, one image descriptor per item rendered at full resolution,
// the output manager's reports, the print view run through the print panel, and the state the quit
// path reads. The scan window controller owns one and forwards its menu actions, its close question
// and the output manager's reports to it; what it needs of the window goes through SCSavePrintWindow.
//
// A save counts as done only when the output manager reports no error: otherwise the errors are
// shown, the window stays edited and a quit waiting for the save is called off, so the items (whose
// files a quit deletes) are kept. The undo history is cleared only after a save that succeeded.

#include <scandesk/SCPrintView.h>
#include <scandesk/SCScanDocument.h>

#include <appkit/AppKit.h>
#include <output/SOMMainController.h>
#include <printing/NSPrintOperation.h>

#include <string>

// What saving and printing ask of the scan window.
class SCSavePrintWindow {
public:
    virtual NSWindow* mainWindow() = 0;
    // The scanned-items list's arranged objects: the caption row first, then the items.
    virtual CFArrayRef arrangedObjects() = 0;
    virtual NSUndoManager* undoManager() { return nullptr; }
    // The window's edited state (by default the main window's edited mark).
    virtual bool isDocumentEdited() const;
    virtual void setDocumentEdited(bool edited);
    virtual void hideSidebarPanel() {}
    virtual void resetImageEditing() {}
    virtual void hideSendWindow() {}
    virtual void disableFooterButtons() {}
    virtual void enableFooterButtons() {}
    virtual void validateToolbarItems() {}
    // The application is asked to terminate (again); it asks canTerminateApplication. A termination
    // held back by the quit question is answered no first, so that the question is asked anew.
    virtual void terminateApplication();
    // The termination the quit question held back is answered: YES quits, NO keeps running.
    virtual void replyToApplicationShouldTerminate(bool quit);

protected:
    ~SCSavePrintWindow() = default;
};

// The user default holding the output manager's parameters as last used.
extern const CFStringRef kSCDestinationSettings; // "DestinationSettings"

class SCSavePrintController : public NSObject {
    QV_OBJECT_CLASS(SCSavePrintController)
public:
    SCSavePrintController();
    SCSavePrintController* initWithWindow(SCSavePrintWindow* window); // not owned

    // ---- state ----
    bool isDocumentEdited() const { return mWindow->isDocumentEdited(); }
    void setDocumentEdited(bool edited) { mWindow->setDocumentEdited(edited); }
    bool isScanDocSave() const { return mIsScanDocSave; }
    void setIsScanDocSave(bool saved) { mIsScanDocSave = saved; }
    bool didSaveStart() const { return mDidSaveStart; }
    void setDidSaveStart(bool v) { mDidSaveStart = v; }
    bool didSaveEnd() const { return mDidSaveEnd; }
    void setDidSaveEnd(bool v) { mDidSaveEnd = v; }
    bool quitAfterSave() const { return mShouldTerminateAfterSave; }
    void setQuitAfterSave(bool quit) { mShouldTerminateAfterSave = quit; }
    bool quitWithoutSaving() const { return mCanQuitWithoutSave; }
    void setQuitWithoutSaving(bool quit) { mCanQuitWithoutSave = quit; }
    bool canTerminateApplication() const { return !isDocumentEdited() || mCanQuitWithoutSave; }
    // The save command is enabled unless a save runs.
    bool canSave() const { return !mDidSaveStart || mDidSaveEnd; }

    SOMMainController* outputManager() const { return mOutputManager; }
    SCPrintView* printView() const { return mPrintView; }
    // The save panel while it is shown; the print operation while its panel is shown or it runs.
    NSSavePanel* savePanel() const { return mSavePanel; }
    NSPrintOperation* printOperation() const { return mPrintOperation; }

    // ---- saving ----
    void saveAs(id sender);
    bool panelIsValidFilename(id panel, CFStringRef path);
    CFStringRef panelUserEnteredFilename(id panel, CFStringRef filename, bool okFlag);
    void scanSaveSheetDidEnd(NSSavePanel* panel, CFNumberRef returnCode, void* contextInfo);
    void didBeginSave(id info);
    void didEndSave(CFDictionaryRef info);
    void didCancelSave(id info);

    // A mutable deep copy (containers and leaves mutable), owned by the caller; null when it fails.
    static CFMutableDictionaryRef deepMutableCopy(CFDictionaryRef dictionary);
    // The file's first image at full resolution (owned by the caller); null when it cannot be read.
    static SCImage* scanImageFromURL(CFURLRef url);
    bool transparentImageExists();
    // The save descriptor of an item, rendered at full resolution (owned by the caller); null, with
    // the reason, when the item cannot be read or rendered.
    CFDictionaryRef copyImageDescriptorForDocument(SCScanDocument* document, std::string* why);
    // No editing, colour or background setting applies to the item: it saves as its file stands.
    static bool isUnedited(SCScanDocument* document);

    // The base name cut so that a file of the save ("base.ext", or "base-N.ext" for count files)
    // fits in 255 bytes, at a character boundary.
    static std::string fittedBaseName(const std::string& base, const std::string& extension, size_t count);

    // ---- printing ----
    void print(id sender);
    void printOperationDidRun(NSPrintOperation* operation, bool success, void* contextInfo);

    // ---- the send pane ----
    void saveScannedImages(id sender);
    void printScannedImages(id sender);
    void sendScannedImagesToiPhoto(id sender) { (void)sender; }

    // ---- unsaved changes ----
    bool windowShouldClose(id sender);
    void askToSave();
    void terminateWarningSheetDidEnd(id sheet, CFNumberRef returnCode, void* contextInfo);

protected:
    ~SCSavePrintController() override;

private:
    // The item through the graphics pipeline at full resolution, as the output manager writes it.
    QVOutputImage* renderedImage(SCScanDocument* document, SCImage* input, SCImageProperties* properties,
                                 std::string* why);
    // Stops a save that cannot go on: the reason is shown and a quit waiting for it is called off.
    void saveFailed(CFStringRef message, CFStringRef details);
    void storeDestinationSettings();
    CFArrayRef items(); // arranged objects 1 onwards (autoreleased)

    SCSavePrintWindow* mWindow = nullptr;
    NSRef<SOMMainController*> mOutputManager;
    NSRef<SCPrintView*> mPrintView;
    NSRef<NSSavePanel*> mSavePanel;
    NSRef<NSPrintOperation*> mPrintOperation;
    NSRef<NSAlert*> mAlert;
    bool mIsScanDocSave = false;
    bool mDidSaveStart = false;
    bool mDidSaveEnd = false;
    bool mShouldTerminateAfterSave = false;
    bool mCanQuitWithoutSave = false;
    bool mContinueSave = false;
};
