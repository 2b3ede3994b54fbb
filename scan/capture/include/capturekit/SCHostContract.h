#pragma once
// What the framework and its hosts (the scanning application, the workflow action) agree on: the
// callback protocols a host answers, the dictionaries that cross between them, the scan job
// statuses and the framework's error codes.
//
// Scan callbacks arrive on the main thread: didBeginScanJob: without the sender waiting;
// didScanImage:, didEndPageScan: and didEndScanJob: while the sender waits for them to return. The
// device-change messages and frameSizeDidChange: come synchronously on the thread of the selection
// or action that caused them. Optional messages are sent only to receivers that answer them.

#include <foundation/NSObject.h>

// ---- protocols ----
// ScanUpdatesDelegate (all optional): didBeginScanJob:, didScanImage:, didEndPageScan:,
// didEndScanJob:, didBeginPageScan: (declared; never sent).
const NSProtocol& SCScanUpdatesDelegateProtocol();
// DeviceUpdateDelegate (required): didChangeDeviceModalName:deviceName:.
const NSProtocol& SCDeviceUpdateDelegateProtocol();
// ScanPreviewView (required): setScanImage:, setSize:, setScanImageFormat:.
const NSProtocol& SCScanPreviewViewProtocol();

// Sends the selector with the argument when the receiver answers it; answers whether it was sent.
bool SCSendIfAnswered(id receiver, SEL selector, id argument);

// ---- scan start result ----
extern const CFStringRef kSCStartResultError;             // "error": BOOL
extern const CFStringRef kSCStartResultInitiateScanError; // "initiateScanError": BOOL
extern const CFStringRef kSCStartResultDeviceName;        // "deviceName": string
// A new dictionary (owned by the caller); deviceName and initiateScanError only with the UI start
// call (withUIKeys).
CFMutableDictionaryRef SCCreateScanStartResult(bool error, bool withUIKeys, bool initiateScanError,
                                               CFStringRef deviceName);

// ---- job end ----
extern const CFStringRef kSCScanJobStatusKey; // "Scan_Job_Status": integer
extern const CFStringRef kSCScanPageCountKey; // "Scan_Page_Count": integer

enum SCScanJobStatus : SInt32 {
    SCScanJobStatusOtherUnitDone = 0,
    SCScanJobStatusHalted = 1,
    SCScanJobStatusError = 2,
    SCScanJobStatusFlatbedDone = 3,
    SCScanJobStatusFeederDone = 4,
    SCScanJobStatusAssistedDuplexFrontsDone = 5,
    SCScanJobStatusAssistedDuplexBacksDone = 6,
    SCScanJobStatusIdle = 7,
};
// A new job-end dictionary (owned by the caller); pageCount < 0 leaves "Scan_Page_Count" out (the
// report of a page analysis that found the scan cancelled).
CFMutableDictionaryRef SCCreateJobEndDictionary(SCScanJobStatus status, long pageCount);

// ---- page and item dictionaries ----
extern const CFStringRef kSCScanImageFilePath;           // "SCAN_IMAGE_FILE_PATH"
extern const CFStringRef kSCOriginalImage;               // "OriginalImage"
extern const CFStringRef kSCScanType;                    // "ScanType"
extern const CFStringRef kSCImageAnalysisData;           // "ImageAnalysisData"
extern const CFStringRef kSCImageRemoveBackground;       // "ImageRemoveBackground"
extern const CFStringRef kSCOriginalImagePath;           // "OriginalImagePath"
extern const CFStringRef kSCToggleBackgroundImagePath;   // "ToggleBackgroundImagePath"
extern const CFStringRef kSCCropBoundInfo;               // "CropBoundInfo"
extern const CFStringRef kSCTransparentOriginalImage;    // "TransparentOriginalImage"
extern const CFStringRef kSCTransparentOriginalImageURL; // "TransparentOriginalImageURL"
extern const CFStringRef kSCCropBoundRect;               // "rect3D": rectangle value, origin bottom left
extern const CFStringRef kSCCropBoundMinAngle;           // "minAngle": double, degrees
extern const CFStringRef kSCRawPageImagePath;            // "imagePath" (didEndScanImage:'s page)

// The settings the preset panel reports with didCurrentPreset:.
extern const CFStringRef kSCCurrentPresetScanSource;   // "ScanSource"
extern const CFStringRef kSCCurrentPresetResolution;   // "ScanResolution"
extern const CFStringRef kSCCurrentPresetScanMode;     // "ScanMode"
extern const CFStringRef kSCCurrentPresetOptimization; // "Optimization"
extern const CFStringRef kSCCurrentPresetOrientation;  // "Orientation"
extern const CFStringRef kSCCurrentPresetPaperSize;    // "PaperSize"

// ---- errors (domain: the framework's identifier, see SCMErrorDomain) ----
enum SCMErrorCode : CFIndex {
    SCMErrorDeviceNotFound = 1010, // no image-capture device for the scan device; nothing is shown
    SCMErrorFeederEmpty = 1011,    // the feeder is selected and empty
    SCMErrorSystemSleep = 1012,    // cancelled because the system is going to sleep
};
// The image-capture code of a cancelled scan operation; never shown.
constexpr CFIndex kSCImageCaptureCancelledCode = -9924;

// The alert a framework error is shown with: the message and text keys of the "Localizable" table
// (not owned). For any other code the message is "SCANNER_ERROR" and the text is the error's own
// description (*text null); no alert (false) for SCMErrorDeviceNotFound and the cancel code.
bool SCAlertKeysForError(CFErrorRef error, CFStringRef* message, CFStringRef* text);
