#pragma once
// The workflow scan action: scans with a preset on a scanner through the capture framework and
// writes the scanned images through the scan output layer. The program "scanaction" hosts it as a
// workflow runner does: "configure" shows its view and writes its parameters, "run" runs it from
// them. Scan events (a device asking for another page) arrive as a D-Bus signal from the owner of
// the scan-event bus name.

#include <capturekit/SCScanUIController.h>
#include <output/SOMMainController.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class Scan_from_an_QV_Device;
class ScanLog;

// The items of an assisted two-sided job in reading order: each front page followed by its back.
// fronts and backs are pages (each page's items) in the order the feeder gave them; the stack is
// turned over for the backs, so the first back is that of the last front. Backs beyond the fronts
// come first, the last one given first (as the scanning application lists them).
std::vector<std::string> SAReadingOrder(const std::vector<std::vector<std::string>>& fronts,
                                        const std::vector<std::vector<std::string>>& backs);
// What is wrong with the action's parameters (a key of the wrong type, an output format not known);
// empty when nothing is.
std::string SAParametersProblem(CFDictionaryRef parameters);

// The action's parameters file (a property-list dictionary): read as the definition of a saved
// workflow ({"ActionParameters": ...}; owned, null when missing or unreadable), and written.
CFDictionaryRef SAReadParametersFile(const std::string& path, bool* exists);
bool SAWriteParametersFile(const std::string& path, CFDictionaryRef parameters);

// The action's view: a flipped view (origins measured from its top-left corner) that draws nothing.
class ActionView : public NSView {
    QV_OBJECT_CLASS(ActionView)
public:
    // Places a subview with its top-left corner at (x, y) from the view's top-left corner; kept when
    // the view's height changes.
    void placeFlipped(NSView* view, double x, double y);
    NSPoint flippedOrigin(NSView* view) const; // as placed
    void setHeight(double height);             // keeps every subview's flipped place

private:
    void relayout();
    std::vector<std::pair<NSView*, NSPoint>> places_;
};

class SAController : public NSObject {
    QV_OBJECT_CLASS(SAController)
public:
    Scan_from_an_QV_Device* delegate() const { return delegate_; }
    SCScanUIController* scanCaptureUIController() const { return scanCaptureUIController_; }
    bool morePagesToScan() const { return morePagesToScan_.load(); }
    bool waitForEvent() const { return waitForEvent_.load(); }
    bool isArchived() const { return mArchived_; }
    bool isAppRun() const { return mIsAppRun_; }

    virtual void run() {}
    virtual void initializeUI() {}
    virtual void updateParameters() {}
    virtual CFArrayRef runChangeTypeActionWithInput(CFArrayRef input) { return input; }
    virtual void refreshActionView() {}
    virtual void updateTitles() {}
    // Gives the capture controller the preset of the parameters, unless the view runs the action.
    void updateActionPresetUI();

protected:
    Scan_from_an_QV_Device* delegate_ = nullptr; // not retained: it owns this controller
    NSRef<SCScanUIController*> scanCaptureUIController_;
    bool mArchived_ = false;
    bool mIsAppRun_ = true;
    std::atomic<bool> morePagesToScan_{false};
    std::atomic<bool> waitForEvent_{false};
    std::string mDeviceURI_;
};

class SAICScanController : public SAController, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SAICScanController)
public:
    SAICScanController* initWithDefinition(CFDictionaryRef definition, bool archived,
                                           Scan_from_an_QV_Device* action);

    // ---- running (on the action's run thread)
    void run() override;
    CFArrayRef runChangeTypeActionWithInput(CFArrayRef input) override; // autoreleased; null: see failures()
    // The preset of the "ScanActionParameters" (autoreleased).
    SCMPreset* presetFromPropertyList() const;
    SCScanDevice* deviceFromParameters() const;
    // A scan event: the device's URI and the event's type (main thread).
    void scanEventChanged(const std::string& deviceURI, const std::string& eventType);
    // Without a person to answer (a scanner button daemon): the alerts go to standard error with
    // their first answer, and no scanner is browsed for.
    static void setInteractive(bool interactive);
    // The seconds the page loop waits for a scan event (50 unless set).
    void setScanEventWait(double seconds) { eventWait_ = seconds; }
    // Without a person: after the fronts of an assisted two-sided job, go on with the backs this
    // many seconds later (the time to turn the stack over); below 0 (the default) stop after the
    // fronts, as "Stop Scanning" does.
    void setBacksAfter(double seconds) { backsAfter_ = seconds; }
    double backsAfter() const { return backsAfter_; }
    // The hand-over file (the user's Preferences folder unless set).
    void setHandOverPath(const std::string& path) { handOverPath_ = path; }
    std::string handOverPath() const;
    CFStringRef outputType() const { return outputType_; }
    int scansStarted() const { return scansStarted_.load(); }
    // Each image that could not be written (missing, not decodable, or refused by the writer).
    const std::vector<std::string>& failures() const { return failures_; }
    bool destinationRefused() const { return destinationRefused_; }

    SInt32 colorMode(CFStringRef colorModel, long depth);
    double computeSize(double width, double height, long depth) const;
    void didEndSave(id result);

    // ---- view and parameters (main thread)
    void initializeUI() override;
    void updateParameters() override;
    CFDictionaryRef propertyListRepresentation(); // autoreleased
    CFDictionaryRef parametersDictionary();       // autoreleased
    void updateTitles() override;
    void setUpUI();
    void toggleDetails(id sender);
    void refreshActionView() override;
    // The output-type pop-up's choice: the format box's title follows it.
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;
    ActionView* actionView() const { return actionView_; }
    NSButton* detailsToggleButton() const { return toggle_; }
    NSBox* presetBox() const { return presetBox_; }
    NSBox* formatBox() const { return formatBox_; }
    NSView* presetMainViewPiece() const { return presetMainView_; }
    NSView* presetSubViewPiece() const { return presetSubView_; }
    NSView* typeMainViewPiece() const { return typeMainView_; }
    NSView* typeSubViewPiece() const { return typeSubView_; }
    NSBox* lineSeparator() const { return separator_; }
    bool isDetailsHidden() const { return isDetailsHidden_; }
    SOMMainController* outputManager() const { return outputManager_; }

protected:
    ~SAICScanController() override;

private:
    void pageLoop(CFDictionaryRef entry);
    bool chooseDevice();
    void displayMessage(CFStringRef deviceName);
    bool startScan(SCMPreset* preset, SCScanDevice* device);
    void waitForScanEvent();
    double presetPanelHeight() const; // H3 of the layout

    NSRef<SOMMainController*> outputManager_;
    NSRef<CFStringRef> outputType_;
    NSRef<CFMutableArrayRef> savedDestinationPath_;
    std::atomic<bool> breakLoop_{false};
    std::mutex saveLock_;
    std::condition_variable saveDone_;
    SInt32 colorMode_ = 0;
    double eventWait_ = 50.0;
    double backsAfter_ = -1;
    std::string handOverPath_;
    std::atomic<int> scansStarted_{0};
    std::vector<std::string> failures_;
    bool destinationRefused_ = false;
    std::mutex eventLock_;
    std::condition_variable eventCondition_;
    bool eventArrived_ = false;

    NSRef<ActionView*> actionView_;
    NSView* presetMainView_ = nullptr;
    NSView* presetSubView_ = nullptr;
    NSView* typeMainView_ = nullptr;
    NSView* typeSubView_ = nullptr;
    NSBox* presetBox_ = nullptr;
    NSBox* formatBox_ = nullptr;
    NSBox* separator_ = nullptr;
    NSButton* toggle_ = nullptr;
    bool isDetailsHidden_ = false;
    bool observingType_ = false;
    double h1_ = 0, h2_ = 0, h3_ = 0, h4_ = 0;
};

// The action object a workflow runner loads: its parameters, its view, and the run.
class Scan_from_an_QV_Device : public NSObject {
    QV_OBJECT_CLASS(Scan_from_an_QV_Device)
public:
    Scan_from_an_QV_Device* initWithDefinition(CFDictionaryRef definition, bool archived);
    void awakeFromNib();
    // The output: the written files' paths (autoreleased), ["ScanError"] when nothing was scanned.
    CFArrayRef runWithInput(CFArrayRef input);
    void updateParameters() { actionController_->updateParameters(); }

    CFMutableDictionaryRef parameters() const { return parameters_; }
    void setParameters(CFDictionaryRef parameters);
    NSView* view() const { return view_; }
    SAICScanController* actionController() const { return actionController_; }
    CFArrayRef outputImageList() const { return outputImageList_; }
    bool breakLoop() const { return breakLoop_.load(); }
    void setBreakLoop(bool v) { breakLoop_ = v; }
    bool isScanSuccess() const { return isScanSuccess_.load(); }
    void setIsScanSuccess(bool v) { isScanSuccess_ = v; }
    // A job of the run ended with an error or was stopped (status 2 or 1), whatever it scanned.
    bool jobFailed() const { return jobFailed_.load(); }
    // The host's bundle identifier: this program is no workflow editor.
    static CFStringRef hostIdentifier();

    // Host callbacks of the capture framework (main thread).
    void didScanImage(id page);
    // Which page each item was cut from, for the reading order of a two-sided job.
    void didEndPageScan(id pageItem);
    void didEndScanJob(id job);
    void presetDidChanged();
    void updateActionPresetUI();
    void frameSizeDidChange(id frame);
    void setBreakLoopNumber(id value);

protected:
    ~Scan_from_an_QV_Device() override;

private:
    void logBarAndTimed(CFStringRef text); // to the workflow log, when it exists
    static void lockMenus(bool lock);

    NSRef<ScanLog*> log_;
    NSRef<SAICScanController*> actionController_;
    NSRef<CFMutableArrayRef> outputImageList_;
    NSRef<CFMutableDictionaryRef> parameters_;
    NSRef<NSView*> view_;
    std::mutex imagesLock_;
    std::atomic<bool> breakLoop_{false};
    std::atomic<bool> isScanSuccess_{false};
    std::atomic<bool> jobFailed_{false};
    // The pages of the run as they came, each with its items, and the index of the first back page
    // of an assisted two-sided job (-1: none). Main thread.
    struct Page {
        std::string path;
        std::vector<std::string> items;
    };
    std::vector<Page> pages_;
    long firstBack_ = -1;
};

// Scan events from the session bus: the signal "SSMScanEventChanged" (event type, device URI) of
// interface "com.qv.scan.ScanEvents", taken only from the owner of that bus name; each is handed to
// the controller on the main thread.
class QVScanEventListener {
public:
    static constexpr const char* kService = "com.qv.scan.ScanEvents";
    static constexpr const char* kPath = "/com/qv/scan/ScanEvents";
    static constexpr const char* kInterface = "com.qv.scan.ScanEvents";
    explicit QVScanEventListener(SAICScanController* controller);
    ~QVScanEventListener();
    bool isListening() const { return listening_; }

private:
    struct Receiver;
    Receiver* receiver_ = nullptr;
    bool listening_ = false;
};
