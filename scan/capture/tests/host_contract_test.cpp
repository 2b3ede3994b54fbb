// The host contract: protocols by name, the framework's errors and their alerts, the dictionaries,
// the string table and optional messages.

#include "capturekit_test_util.h"

#include <capturekit/SCHostContract.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCScanController.h>

#include <foundation/NSAutoreleasePool.h>

namespace {

using qvtest::Str;
using qvtest::UTF8;

class Host : public NSObject {
    QV_OBJECT_CLASS(Host)
public:
    void deviceModelDidChange(CFStringRef name) { changed = UTF8(name); }
    std::string changed;
};

const NSClass& Host::classObject() {
    static const NSClass c = NSClass::make<Host, NSObject>("ContractTestHost")
                                 .method<&Host::deviceModelDidChange>("deviceModelDidChange:");
    return c;
}

TEST(HostContract, ErrorsAndTheirAlerts) {
    NSAutoreleasePool pool;
    EXPECT_EQ(UTF8(SCMErrorDomain()), "com.qv.scan.capturekit");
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
        CFErrorRef e = c.domain ? CFErrorCreate(nullptr, c.domain, c.code, nullptr) : SCMCreateError(c.code);
        CFStringRef message = nullptr, text = nullptr;
        EXPECT_EQ(SCAlertKeysForError(e, &message, &text), c.alert) << c.code;
        EXPECT_EQ(message ? UTF8(message) : "", c.message ? c.message : "") << c.code;
        EXPECT_EQ(text ? UTF8(text) : "", c.text ? c.text : "") << c.code;
        if (c.domain == nullptr) {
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
        std::string text = UTF8(SCMLocalizedString(Str(key), CFSTR("")));
        EXPECT_NE(text, key) << key;
        EXPECT_FALSE(text.empty()) << key;
    }
    // A key the table lacks: the caller's default, else the key.
    EXPECT_EQ(UTF8(SCMLocalizedString(CFSTR("NO_SUCH_KEY"), CFSTR("fallback"))), "fallback");
    EXPECT_EQ(UTF8(SCMLocalizedString(CFSTR("NO_SUCH_KEY"), CFSTR(""))), "NO_SUCH_KEY");
}

TEST(HostContract, ProtocolsDictionariesAndOptionalMessages) {
    NSAutoreleasePool pool;
    const NSProtocol* updates = objc_getProtocol("ScanUpdatesDelegate");
    ASSERT_NE(updates, nullptr);
    EXPECT_TRUE(updates->requiredInstanceMethods().empty());
    EXPECT_EQ(updates->optionalInstanceMethods().size(), 5u);
    const NSProtocol* device = objc_getProtocol("DeviceUpdateDelegate");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->hasRequiredInstanceMethod(sel_registerName("didChangeDeviceModalName:deviceName:")));
    ASSERT_NE(objc_getProtocol("ScanPreviewView"), nullptr);
    EXPECT_EQ(objc_getProtocol("ScanPreviewView")->requiredInstanceMethods().size(), 3u);

    CFMutableDictionaryRef end = SCCreateJobEndDictionary(SCScanJobStatusFeederDone, 3);
    long status = 0, pages = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(end, CFSTR("Scan_Job_Status"))),
                     kCFNumberLongType, &status);
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(end, CFSTR("Scan_Page_Count"))),
                     kCFNumberLongType, &pages);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(pages, 3);
    CFRelease(end);
    CFMutableDictionaryRef cancelled = SCCreateJobEndDictionary(SCScanJobStatusHalted, -1);
    EXPECT_EQ(CFDictionaryGetCount(cancelled), 1);
    CFRelease(cancelled);

    CFMutableDictionaryRef result = SCCreateScanStartResult(true, true, false, CFSTR("Office"));
    EXPECT_EQ(CFDictionaryGetValue(result, CFSTR("error")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(result, CFSTR("initiateScanError")), kCFBooleanFalse);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(result, CFSTR("deviceName")), CFSTR("Office")));
    CFRelease(result);
    CFMutableDictionaryRef plain = SCCreateScanStartResult(false, false, false, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(plain), 1);
    CFRelease(plain);

    NSRef<Host*> host = NSRef<Host*>::adopt(Host::alloc());
    EXPECT_TRUE(
        SCSendIfAnswered(NSId(host.get()), sel_registerName("deviceModelDidChange:"), CFSTR("QV 500")));
    EXPECT_EQ(host->changed, "QV 500");
    EXPECT_FALSE(SCSendIfAnswered(NSId(host.get()), sel_registerName("frameSizeDidChange:"), nullptr));
    EXPECT_FALSE(SCSendIfAnswered(nullptr, sel_registerName("deviceModelDidChange:"), nullptr));

    // The host objects are kept, not copied.
    NSRef<SCScanController*> controller = NSRef<SCScanController*>::adopt(SCScanController::alloc());
    CFIndex before = host->retainCount();
    controller->setDelegate(NSId(host.get()));
    EXPECT_EQ(controller->delegate(), NSId(host.get()));
    EXPECT_EQ(host->retainCount(), before + 1);
    controller->setDelegate(nullptr);
    EXPECT_EQ(host->retainCount(), before);
}

} // namespace
