// The host contract: protocols by name, the framework's errors and their alerts, the dictionaries,
// the string table and optional messages.

#include "capturekit_test_util.h"

#include <capturekit/SCHostContract.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCScanController.h>

#include <foundation/NSAutoreleasePool.h>

#include <set>
#include <string>
#include <vector>

namespace {

using qvtest::Str;
using qvtest::UTF8;

class Host : public NSObject {
    QV_OBJECT_CLASS(Host)
public:
    // The name is copied into a std::string, so it can be checked after the message has returned.
    void deviceModelDidChange(CFStringRef name) { changed = UTF8(name); }
    std::string changed;
};

const NSClass& Host::classObject() {
    // This is the one message the class registers; the last test relies on "frameSizeDidChange:"
    // being unanswered.
    static const NSClass c = NSClass::make<Host, NSObject>("ContractTestHost")
                                 .method<&Host::deviceModelDidChange>("deviceModelDidChange:");
    return c;
}

TEST(HostContract, ErrorsAndTheirAlerts) {
    NSAutoreleasePool pool;
    EXPECT_EQ(UTF8(SCMErrorDomain()), "com.qv.scan.capturekit");
    // The rows cover the three outcomes: no alert, an alert with its own title and text keys, and
    // an alert with the general SCANNER_ERROR title whose text is left to the error itself.
    struct Case {
        CFStringRef domain; // null: the framework's
        CFIndex code;
        bool alert;
        const char* message;
        const char* text; // null: the error's own description
    } cases[] = {
        {nullptr, SCMErrorDeviceNotFound, false, nullptr, nullptr},
        {nullptr, SCMErrorFeederEmpty, true, "ADF_OUT_OF_PAPER", "ADF_OUT_OF_PAPER_MESSAGE"},
        {nullptr, SCMErrorSystemSleep, true, "SCAN_CANCELLED", "SCAN_CANCELLED_DESC"},
        {CFSTR("com.apple.ImageCaptureCore"), -9924, false, nullptr, nullptr},
        {CFSTR("com.apple.ImageCaptureCore"), 1011, true, "SCANNER_ERROR", nullptr},
        {CFSTR("com.apple.ImageCaptureCore"), -9956, true, "SCANNER_ERROR", nullptr},
    };
    for (const Case& c : cases) {
        // Both ways of making the error give an owned reference, which the end of the loop
        // releases.
        CFErrorRef e = c.domain ? CFErrorCreate(nullptr, c.domain, c.code, nullptr) : SCMCreateError(c.code);
        // Both start as null, so in a row without an alert the checks below also show that the
        // call left no key behind.
        CFStringRef message = nullptr, text = nullptr;
        EXPECT_EQ(SCAlertKeysForError(e, &message, &text), c.alert) << c.code;
        // Null is compared as an empty string, on the expected side as well as on the actual one.
        EXPECT_EQ(message ? UTF8(message) : "", c.message ? c.message : "") << c.code;
        EXPECT_EQ(text ? UTF8(text) : "", c.text ? c.text : "") << c.code;
        if (c.domain == nullptr) {
            // The framework's own errors carry nothing but domain and code, so their user info is
            // an empty dictionary.
            CFDictionaryRef info = CFErrorCopyUserInfo(e);
            EXPECT_EQ(CFDictionaryGetCount(info), 0);
            CFRelease(info);
        }
        CFRelease(e);
    }
}

TEST(HostContract, EveryTextKeyIsInTheStringTable) {
    NSAutoreleasePool pool;
    const char* keys[] = {"ADF_OUT_OF_PAPER",
                          "ADF_OUT_OF_PAPER_MESSAGE",
                          "SCAN_CANCELLED",
                          "SCAN_CANCELLED_DESC",
                          "SCANNER_ERROR",
                          "NO_SCANNER_ALERT",
                          "NO_SCANNER_DESCRIPTION",
                          "NO_SCANNER_CHOOSE_DEVICE",
                          "NO_SCANNER_CANCEL",
                          "ASSISTED_DUPLEX_MESSAGE",
                          "ASSISTED_DUPLEX_TEXT",
                          "CONTINUE",
                          "STOP_SCANNING",
                          "SCAN_FILE_NAME",
                          "STANDARD_PRESET",
                          "LAST_USED_SETTINGS",
                          "PICTURES",
                          "DOCUMENTS",
                          "3D_OBJECT",
                          "STANDARD_COLOR",
                          "OPTIMUM_COLOR",
                          "GRAYSCALE",
                          "BLACK_AND_WHITE",
                          "OPTIMUM_GRAY",
                          "ORIENTATION_PORTRAIT",
                          "ORIENTATION_LANDSCAPE",
                          "IMAGE_QUALITY",
                          "SCANNING_SPEED",
                          "FRONT_SIDE_ONLY",
                          "BOTH_SIDES_SIDE_BOUND",
                          "BOTH_SIDES_TOP_BOUND",
                          "SCAN_SOURCE_AUTOMATIC",
                          "SCAN_SOURCE_GLASS",
                          "SCAN_SOURCE_ADF",
                          "TYPE_AUTO",
                          "TYPE_PIC",
                          "TYPE_DOC",
                          "TYPE_3D"};
    for (const char* key : keys) {
        // The empty default matters: a key that the table lacks then comes back as the key itself,
        // which the next check catches. Any other default would hide the gap.
        std::string text = UTF8(SCMLocalizedString(Str(key), CFSTR("")));
        EXPECT_NE(text, key) << key;
        EXPECT_FALSE(text.empty()) << key;
    }
    // A key the table lacks: the caller's default, else the key.
    EXPECT_EQ(UTF8(SCMLocalizedString(CFSTR("NO_SUCH_KEY"), CFSTR("fallback"))), "fallback");
    // An empty default counts as none, so the caller sees the key and not a blank text.
    EXPECT_EQ(UTF8(SCMLocalizedString(CFSTR("NO_SUCH_KEY"), CFSTR(""))), "NO_SUCH_KEY");
}

// A property list written out in the test (owned by the caller).
CFPropertyListRef Plist(const std::string& body) {
    // The body is wrapped into a complete XML document, so the tests write just the part that
    // matters.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), static_cast<CFIndex>(xml.size()));
    // A malformed body would give null here, and the callers pass the result straight to CFEqual,
    // so the bodies must be well formed.
    CFPropertyListRef p =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    // The parsed list stands on its own, so the source data can go now.
    CFRelease(data);
    return p;
}

std::set<std::string> Names(const std::vector<SEL>& selectors) {
    // A set makes the comparison independent of the order in which a protocol lists its methods.
    std::set<std::string> out;
    for (SEL s : selectors) {
        out.insert(sel_getName(s));
    }
    return out;
}

// Every value of the dictionary that is a number is an integer, as the contract's tables say.
bool IntegersOnly(CFDictionaryRef d) {
    // CFEqual takes the numbers 3 and 3.0 as equal, so comparing dictionaries alone would not
    // notice a floating-point value; hence this separate check.
    bool integers = true;
    // The callback is a plain C function pointer and cannot capture, so the flag travels as the
    // context argument. Values inside nested containers are not looked at.
    CFDictionaryApplyFunction(
        d,
        [](const void*, const void* v, void* ok) {
            // The type is tested first, because CFNumberIsFloatType may be asked about a CFNumber
            // alone.
            if (CFGetTypeID(v) == CFNumberGetTypeID() && CFNumberIsFloatType(static_cast<CFNumberRef>(v))) {
                *static_cast<bool*>(ok) = false;
            }
        },
        &integers);
    return integers;
}

TEST(HostContract, ProtocolsDictionariesAndOptionalMessages) {
    NSAutoreleasePool pool;
    // The protocols as the hosts are told them: each one's methods, required and optional.
    struct Protocol {
        // Selector names include their colons, and a method must stand in the right one of the two
        // sets.
        const char* name;
        std::set<std::string> required, optional;
    } protocols[] = {
        {"ScanUpdatesDelegate",
         {},
         {"didBeginScanJob:", "didScanImage:", "didEndPageScan:", "didEndScanJob:", "didBeginPageScan:"}},
        {"DeviceUpdateDelegate", {"didChangeDeviceModalName:deviceName:"}, {}},
        {"ScanPreviewView", {"setScanImage:", "setSize:", "setScanImageFormat:"}, {}},
    };
    for (const Protocol& c : protocols) {
        // The lookup goes by name and gives null for a protocol that is not registered; the ASSERT
        // stops before the pointer is used.
        const NSProtocol* p = objc_getProtocol(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        // Whole sets are compared, so an added method fails as well as a missing one.
        EXPECT_EQ(Names(p->requiredInstanceMethods()), c.required) << c.name;
        EXPECT_EQ(Names(p->optionalInstanceMethods()), c.optional) << c.name;
        // No protocol adopts another, so the two lists hold everything a host has to know.
        EXPECT_TRUE(p->adoptedProtocols().empty()) << c.name;
    }

    // The job-end dictionary of each scan job status, the values as the contract numbers them; a page
    // analysis that found the scan cancelled sends no page count.
    struct Status {
        // The numbers are spelled out beside the constants, so a reordered enumeration fails here
        // instead of quietly changing what the hosts receive.
        SCScanJobStatus status;
        const char* value;
    } statuses[] = {
        {SCScanJobStatusOtherUnitDone, "0"},
        {SCScanJobStatusHalted, "1"},
        {SCScanJobStatusError, "2"},
        {SCScanJobStatusFlatbedDone, "3"},
        {SCScanJobStatusFeederDone, "4"},
        {SCScanJobStatusAssistedDuplexFrontsDone, "5"},
        {SCScanJobStatusAssistedDuplexBacksDone, "6"},
        {SCScanJobStatusIdle, "7"},
    };
    for (const Status& c : statuses) {
        // The page count stays 3 for each row, so the status is the one value that varies. The
        // dictionary is owned by the caller.
        CFMutableDictionaryRef end = SCCreateJobEndDictionary(c.status, 3);
        CFPropertyListRef expected =
            Plist(std::string("<dict><key>Scan_Job_Status</key><integer>") + c.value +
                  "</integer><key>Scan_Page_Count</key><integer>3</integer></dict>");
        EXPECT_TRUE(CFEqual(end, expected)) << c.value;
        EXPECT_TRUE(IntegersOnly(end)) << c.value;
        CFRelease(expected);
        CFRelease(end);
    }
    // A count of -1 means that there is none: the key is left out altogether, not sent as -1.
    CFMutableDictionaryRef cancelled = SCCreateJobEndDictionary(SCScanJobStatusHalted, -1);
    CFPropertyListRef halted = Plist("<dict><key>Scan_Job_Status</key><integer>1</integer></dict>");
    EXPECT_TRUE(CFEqual(cancelled, halted));
    CFRelease(halted);
    CFRelease(cancelled);

    // Scan start results: "error" from every start call; "initiateScanError" and "deviceName" (when
    // there is a device) only from the one with the controller's own options.
    struct Start {
        // withUIKeys decides whether the last two entries may appear. The third row passes a
        // device name without it and gets "error" alone; the second allows them but has no device,
        // so "deviceName" is missing.
        bool error, withUIKeys, initiateScanError;
        CFStringRef deviceName;
        const char* expected;
    } starts[] = {
        {true, true, false, CFSTR("Office"),
         "<dict><key>error</key><true/><key>initiateScanError</key><false/><key>deviceName</key>"
         "<string>Office</string></dict>"},
        {false, true, true, nullptr,
         "<dict><key>error</key><false/><key>initiateScanError</key><true/></dict>"},
        {false, false, false, CFSTR("Office"), "<dict><key>error</key><false/></dict>"},
        {true, false, true, nullptr, "<dict><key>error</key><true/></dict>"},
    };
    for (const Start& c : starts) {
        CFMutableDictionaryRef result =
            SCCreateScanStartResult(c.error, c.withUIKeys, c.initiateScanError, c.deviceName);
        CFPropertyListRef expected = Plist(c.expected);
        // Equality of the whole dictionary also shows that no unexpected key was added.
        EXPECT_TRUE(CFEqual(result, expected)) << c.expected;
        CFRelease(expected);
        CFRelease(result);
    }

    // The keys of the page and page item dictionaries and of the preset report, by their names.
    struct Key {
        // Hosts read these dictionaries by the text of the key, so the text is pinned here and not
        // just the constant.
        CFStringRef key;
        const char* name;
    } keys[] = {
        {kSCScanImageFilePath, "SCAN_IMAGE_FILE_PATH"},
        {kSCOriginalImage, "OriginalImage"},
        {kSCScanType, "ScanType"},
        {kSCImageAnalysisData, "ImageAnalysisData"},
        {kSCImageRemoveBackground, "ImageRemoveBackground"},
        {kSCOriginalImagePath, "OriginalImagePath"},
        {kSCToggleBackgroundImagePath, "ToggleBackgroundImagePath"},
        {kSCCropBoundInfo, "CropBoundInfo"},
        {kSCTransparentOriginalImage, "TransparentOriginalImage"},
        {kSCTransparentOriginalImageURL, "TransparentOriginalImageURL"},
        {kSCCropBoundRect, "rect3D"},
        {kSCCropBoundMinAngle, "minAngle"},
        {kSCRawPageImagePath, "imagePath"},
        {kSCCurrentPresetScanSource, "ScanSource"},
        {kSCCurrentPresetResolution, "ScanResolution"},
        {kSCCurrentPresetScanMode, "ScanMode"},
        {kSCCurrentPresetOptimization, "Optimization"},
        {kSCCurrentPresetOrientation, "Orientation"},
        {kSCCurrentPresetPaperSize, "PaperSize"},
    };
    for (const Key& c : keys) {
        EXPECT_EQ(UTF8(c.key), c.name);
    }

    // Optional messages go only to a host that answers them.
    NSRef<Host*> host = NSRef<Host*>::adopt(Host::alloc());
    // The answer tells whether the message was sent; the next check reads the effect at once, so
    // delivery must happen within the call.
    EXPECT_TRUE(
        SCSendIfAnswered(NSId(host.get()), sel_registerName("deviceModelDidChange:"), CFSTR("QV 500")));
    EXPECT_EQ(host->changed, "QV 500");
    // A selector the host does not answer gives false and no exception, and so does a null host in
    // the line below.
    EXPECT_FALSE(SCSendIfAnswered(NSId(host.get()), sel_registerName("frameSizeDidChange:"), nullptr));
    EXPECT_FALSE(SCSendIfAnswered(nullptr, sel_registerName("deviceModelDidChange:"), nullptr));

    // The host objects are kept, not copied.
    NSRef<SCScanController*> controller = NSRef<SCScanController*>::adopt(SCScanController::alloc());
    // The count is taken after the host's earlier uses, so the difference below comes from
    // setDelegate alone.
    CFIndex before = host->retainCount();
    controller->setDelegate(NSId(host.get()));
    EXPECT_EQ(controller->delegate(), NSId(host.get()));
    // Exactly one more reference: the controller keeps the host alive while it is the delegate.
    EXPECT_EQ(host->retainCount(), before + 1);
    // Setting null gives that reference up again; without this the host would outlive its last
    // user.
    controller->setDelegate(nullptr);
    EXPECT_EQ(host->retainCount(), before);
}

} // namespace
