// The host contract's protocols, keys and dictionaries.

#include <capturekit/SCHostContract.h>
#include <capturekit/SCMFramework.h>

// Defines what the capture code and its host exchange: the named message protocols, the dictionary
// keys, builders for the start and end results of a scan, and the choice of alert texts for an
// error. The builders return dictionaries the caller must release, and they leave out optional
// entries instead of storing placeholders. Messages go out through a helper that checks first
// whether the receiver answers them.
const NSProtocol& SCScanUpdatesDelegateProtocol() {
    // A function-local static is built on the first call, so the registration below and later
    // callers get the same object whatever the order of static initialization.
    static const NSProtocol p(
        "ScanUpdatesDelegate", {}, {},
        {"didBeginScanJob:", "didScanImage:", "didEndPageScan:", "didEndScanJob:", "didBeginPageScan:"});
    return p;
}
QV_REGISTER_PROTOCOL(ScanUpdatesDelegate, SCScanUpdatesDelegateProtocol());

const NSProtocol& SCDeviceUpdateDelegateProtocol() {
    static const NSProtocol p("DeviceUpdateDelegate", {}, {"didChangeDeviceModalName:deviceName:"});
    return p;
}
QV_REGISTER_PROTOCOL(DeviceUpdateDelegate, SCDeviceUpdateDelegateProtocol());

const NSProtocol& SCScanPreviewViewProtocol() {
    static const NSProtocol p("ScanPreviewView", {}, {"setScanImage:", "setSize:", "setScanImageFormat:"});
    return p;
}
QV_REGISTER_PROTOCOL(ScanPreviewView, SCScanPreviewViewProtocol());

// Returns false without sending for a null receiver, a null selector or a method the receiver
// lacks. The selector decides whether the argument is used: one that takes none is sent without
// it. A null argument does not stop the message.
bool SCSendIfAnswered(id receiver, SEL selector, id argument) {
    NSObject* object = NSObjectCast<NSObject>(receiver);
    if (object == nullptr || selector == nullptr || !object->respondsToSelector(selector)) {
        return false;
    }
    if (sel_getArgumentCount(selector) == 0) {
        object->performSelector(selector);
    } else {
        object->performSelector(selector, argument);
    }
    return true;
}

const CFStringRef kSCStartResultError = CFSTR("error");
const CFStringRef kSCStartResultInitiateScanError = CFSTR("initiateScanError");
const CFStringRef kSCStartResultDeviceName = CFSTR("deviceName");

CFMutableDictionaryRef SCCreateScanStartResult(bool error, bool withUIKeys, bool initiateScanError,
                                               CFStringRef deviceName) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 3, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kSCStartResultError, error ? kCFBooleanTrue : kCFBooleanFalse);
    // Without the UI keys the dictionary holds only the error entry, and initiateScanError and
    // deviceName are ignored. The name is also left out when null, since these value callbacks
    // cannot retain a null.
    if (withUIKeys) {
        CFDictionarySetValue(d, kSCStartResultInitiateScanError,
                             initiateScanError ? kCFBooleanTrue : kCFBooleanFalse);
        if (deviceName != nullptr) {
            CFDictionarySetValue(d, kSCStartResultDeviceName, deviceName);
        }
    }
    return d;
}

const CFStringRef kSCScanJobStatusKey = CFSTR("Scan_Job_Status");
const CFStringRef kSCScanPageCountKey = CFSTR("Scan_Page_Count");

CFMutableDictionaryRef SCCreateJobEndDictionary(SCScanJobStatus status, long pageCount) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 2, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    // Widened first, because CFNumberCreate reads a whole long through the pointer and the enum
    // may be smaller.
    long s = status;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &s);
    CFDictionarySetValue(d, kSCScanJobStatusKey, n);
    CFRelease(n);
    // A negative count means no count is known: -1 gives a dictionary with the status alone, while
    // 0 is stored as a real count. The dictionary retains each number, so the local reference is
    // released.
    if (pageCount >= 0) {
        n = CFNumberCreate(nullptr, kCFNumberLongType, &pageCount);
        CFDictionarySetValue(d, kSCScanPageCountKey, n);
        CFRelease(n);
    }
    return d;
}

const CFStringRef kSCScanImageFilePath = CFSTR("SCAN_IMAGE_FILE_PATH");
const CFStringRef kSCOriginalImage = CFSTR("OriginalImage");
const CFStringRef kSCScanType = CFSTR("ScanType");
const CFStringRef kSCImageAnalysisData = CFSTR("ImageAnalysisData");
const CFStringRef kSCImageRemoveBackground = CFSTR("ImageRemoveBackground");
const CFStringRef kSCOriginalImagePath = CFSTR("OriginalImagePath");
const CFStringRef kSCToggleBackgroundImagePath = CFSTR("ToggleBackgroundImagePath");
const CFStringRef kSCCropBoundInfo = CFSTR("CropBoundInfo");
const CFStringRef kSCTransparentOriginalImage = CFSTR("TransparentOriginalImage");
const CFStringRef kSCTransparentOriginalImageURL = CFSTR("TransparentOriginalImageURL");
const CFStringRef kSCCropBoundRect = CFSTR("rect3D");
const CFStringRef kSCCropBoundMinAngle = CFSTR("minAngle");
const CFStringRef kSCRawPageImagePath = CFSTR("imagePath");

const CFStringRef kSCCurrentPresetScanSource = CFSTR("ScanSource");
const CFStringRef kSCCurrentPresetResolution = CFSTR("ScanResolution");
const CFStringRef kSCCurrentPresetScanMode = CFSTR("ScanMode");
const CFStringRef kSCCurrentPresetOptimization = CFSTR("Optimization");
const CFStringRef kSCCurrentPresetOrientation = CFSTR("Orientation");
const CFStringRef kSCCurrentPresetPaperSize = CFSTR("PaperSize");

// Returns true when an alert should be shown. Both outputs are written in every case, so neither
// pointer may be null. For the general error only the message key is set and the text stays null,
// which callers must allow for.
bool SCAlertKeysForError(CFErrorRef error, CFStringRef* message, CFStringRef* text) {
    *message = nullptr;
    *text = nullptr;
    if (error == nullptr) {
        return false;
    }
    CFIndex code = CFErrorGetCode(error);
    CFStringRef domain = CFErrorGetDomain(error);
    // Error codes are unique only within their domain, so the SCM codes are compared only when the
    // domain matches. The cancel code below is accepted from any domain.
    bool ours = domain != nullptr && CFEqual(domain, SCMErrorDomain());
    if (code == kSCImageCaptureCancelledCode || (ours && code == SCMErrorDeviceNotFound)) {
        return false;
    }
    if (ours && code == SCMErrorFeederEmpty) {
        *message = CFSTR("ADF_OUT_OF_PAPER");
        *text = CFSTR("ADF_OUT_OF_PAPER_MESSAGE");
    } else if (ours && code == SCMErrorSystemSleep) {
        *message = CFSTR("SCAN_CANCELLED");
        *text = CFSTR("SCAN_CANCELLED_DESC");
    } else {
        *message = CFSTR("SCANNER_ERROR");
    }
    return true;
}
