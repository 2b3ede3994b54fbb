// The update job executor.

#include "QVUpdateJobExecutor.h"
#include "ActivityLogger.h"
#include "QVDeviceFirmwareExtractor.h"
#include "QVFileDownloader.h"
#include "QVFileUtilities.h"
#include "QVFirmwareCompare.h"
#include "QVTrevixUtilities.h"

#include <fwcommon/FUClock.h>
#include <fwcommon/FUFormats.h>
#include <fwcommon/FUTrevixAccess.h>

#include <qvdevicemodel/ADMCoreFactory.h>

#include <devicemodel/DMConstants.h>

#include <codesign/QVCodeSign.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSRunLoop.h>

#include <corefoundation/CFBundle.h>

#include <openssl/evp.h>

#include <string>
#include <sys/stat.h>

using Log = ActivityLogger;

namespace {

// The image's SHA-256, kept in the file information of a download beside the image's path.
const CFStringRef kFwFileSHA256Key = CFSTR("FirmwareFileSHA256");

// The value is borrowed from the dictionary. A null dictionary, a missing key and a value that is
// not a string all give null, so callers test for null alone.
CFStringRef Text(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

// Tells "not given" apart from NO: the return value says whether the key holds a boolean or a
// number, and *value is written only then. A number counts as YES unless it is 0. A string counts
// as not given.
bool Flag(CFDictionaryRef d, CFStringRef key, bool* value) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    if (v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID()) {
        *value = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
        return true;
    }
    int n = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, &n)) {
        *value = n != 0;
        return true;
    }
    return false;
}

// Takes a flag that is not given as NO.
bool Yes(CFDictionaryRef d, CFStringRef key) {
    bool v = false;
    return Flag(d, key, &v) && v;
}

// Accepts a number or its text, so 15 and "15" both give 15. The fallback covers a missing key or
// a value of another type, but not bad text: atoll makes "abc" 0, which callers have to handle as
// a value.
long long Integer(CFDictionaryRef d, CFStringRef key, long long fallback) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    long long n = fallback;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongLongType, &n);
    } else if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID()) {
        n = std::atoll(qv::cf::UTF8(static_cast<CFStringRef>(v)).c_str());
    }
    return n;
}

// stat follows symbolic links, so a link to a file passes. A folder, a path that does not exist
// and a null path do not.
bool IsRegularFile(CFStringRef path) {
    struct stat st {};
    return path != nullptr && stat(qv::cf::UTF8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lower-case hexadecimal SHA-256 of the bytes (autoreleased).
CFStringRef SHA256Of(CFDataRef data) {
    // The buffer has room for the longest digest OpenSSL makes. SHA-256 fills 32 bytes of it and
    // sets length to that, which gives 64 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)), digest, &length,
               EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first: 0xA7 gives 10, then 7, so "a7".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, out.c_str(), kCFStringEncodingUTF8)));
}

// The firmware bundle's signature (its file information may have been written since).
bool BundleVerifies(CFStringRef bundlePath) {
    // Without a bundle path there is no signature to check, which counts as a failure and not as a
    // pass.
    if (bundlePath == nullptr) {
        return false;
    }
    QVCodeSignResult r = QVCodeSignVerifyFolder(qv::cf::UTF8(bundlePath), QVCodeSignMakerIdentityPath(),
                                                {"Contents/Resources/firmwarefileinfo.plist"});
    if (!r.valid()) {
        Log::WriteNSStringToLog("Code signature verification failed (%d, %s): %@ %s",
                                static_cast<int>(r.status), QVCodeSignStatusText(r.status), bundlePath,
                                r.path.c_str());
    }
    return r.valid();
}

// Whether the device answers now. A service info's first isReachable only locates its device (YES when
// one could be made, which a device of the IP connection always can), so it is located first and then
// asked.
bool DeviceAnswers(ADMServiceInfoImp* info) {
    // Null counts as no answer. The first wait in run() takes that as the device being off, the
    // second as the device not being back yet.
    if (info == nullptr || info->device() == nullptr) {
        return false;
    }
    return info->isReachable();
}

// The caller owns the result, and the dictionary retains its keys and values. Callers here either
// hand it to CFAutorelease at once or return it as their own copy.
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

// The object is built once, on the first call. The selector strings are the contract with the
// callers: the update callback's name has to stay the same as in the QV_SEL given to the update
// service, and the discovery names are those by which the discovery's messages reach this class.
const NSClass& QVUpdateJobExecutor::classObject() {
    static const NSClass c =
        NSClass::make<QVUpdateJobExecutor, NSObject>("QVUpdateJobExecutor")
            .method<&QVUpdateJobExecutor::init>("init")
            .method<&QVUpdateJobExecutor::discoveryWillStart>("discoveryWillStart:")
            .method<&QVUpdateJobExecutor::discoveryDidStop>("discoveryDidStop:")
            .method<&QVUpdateJobExecutor::discoveryDidNotDiscover>("discovery:didNotDiscover:")
            .method<&QVUpdateJobExecutor::discoveryDidFindService>("discovery:didFindService:")
            .method<&QVUpdateJobExecutor::discoveryDidRemoveService>("discovery:didRemoveService:")
            .method<&QVUpdateJobExecutor::deviceUpdateCallback>(
                "deviceUpdateCallbackWithCategory:service:statusInfo:");
    return c;
}
QV_REGISTER_CLASS(QVUpdateJobExecutor);

// Keeps the reflash mode address for the object's whole life. enterReflashMode() puts it in the
// place of the job's address, and transferFirmware() sends the image to it.
QVUpdateJobExecutor* QVUpdateJobExecutor::init() {
    reflashDeviceURI_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, kReflashDeviceURI));
    Log::WriteNSStringToLog("Firmware eXecutor initialized....\n");
    return this;
}

// A discovery that is still running has this object as its delegate, so it is stopped and detached
// before the object goes.
QVUpdateJobExecutor::~QVUpdateJobExecutor() {
    stopDiscovery();
}

void QVUpdateJobExecutor::test() {
    Log::WriteNSStringToLog("testing eX...3");
}

// Checks the selector once, here, so that notify() can call it without asking again. A rejected or
// null delegate also removes the one set before.
void QVUpdateJobExecutor::setDelegate(NSObject* delegate) {
    Log::WriteNSStringToLog("someone is setting the delegate...\n");
    if (delegate != nullptr && delegate->respondsToSelector(QV_SEL("executionDidProgress:"))) {
        Log::WriteNSStringToLog("Delegate approved....\n");
        delegate_ = delegate;
    } else {
        Log::WriteNSStringToLog("Delegate rejected as it does not respond to executionDidProgress: ....\n");
        delegate_ = nullptr;
    }
}

// Turns the result of a device service into the job's own codes, which run() compares with
// kFUSuccess and executeJob() reports at the end. It is called for success as well, and then it
// replaces an earlier code.
void QVUpdateJobExecutor::setLastErrorCode(int serviceResult) {
    lastError_ = FUResultForServiceResult(serviceResult);
}

// ---- notices ----

CFStringRef QVUpdateJobExecutor::localized(CFStringRef key) {
    // English texts for when the bundle has no translation. The formats take an amount, its unit,
    // the total and its unit, in that order, as amountTitle() passes them.
    static const struct {
        CFStringRef key, english;
    } kEnglish[] = {
        {CFSTR("FIRMWARE_RETRIEVE_JOB_TITLE"), CFSTR("Retrieving the firmware...")},
        {CFSTR("FIRMWARE_DOWNLOAD_JOB_TITLE"), CFSTR("Downloading the firmware...")},
        {CFSTR("FIRMWARE_DOWNLOAD_PROGRESS_MESSAGE"), CFSTR("Downloaded %.2f %@ of %.2f %@")},
        {CFSTR("FIRMWARE_TRANSFER_PROGRESS_MESSAGE"), CFSTR("Sent %.2f %@ of %.2f %@ to the device")},
        {CFSTR("FIRMWARE_TRANSFER_COMPLETE_MESSAGE"), CFSTR("The firmware was sent to the device.")},
        {CFSTR("DEVICE_FLASHING_JOB_TITLE"), CFSTR("The device is updating its firmware...")},
        {CFSTR("FIRMWARE_VERIFICATION_JOB_TITLE"), CFSTR("Verifying the firmware of the device...")},
    };
    // A key that is not in the table stands for itself, so the result is not null.
    CFStringRef english = key;
    for (const auto& e : kEnglish) {
        if (CFEqual(e.key, key)) {
            english = e.english;
        }
    }
    // Asks for the bundle of this class and not the main bundle, since the code runs as a plug-in
    // inside another program and its texts are in its own bundle.
    CFBundleRef own = NSBundleForClass(&classObject());
    CFStringRef text = own ? CFBundleCopyLocalizedString(own, key, english, nullptr) : nullptr;
    if (text == nullptr) {
        return english;
    }
    return static_cast<CFStringRef>(CFAutorelease(text));
}

// Scales the two amounts separately, each to its own unit: 1536 of 5242880 becomes "1.50 KB of
// 5.00 MB". The result is autoreleased.
CFStringRef QVUpdateJobExecutor::amountTitle(CFStringRef formatKey, double done, double total) {
    static const CFStringRef kUnits[] = {CFSTR("Bytes"), CFSTR("KB"), CFSTR("MB"),
                                         CFSTR("GB"),    CFSTR("TB"), CFSTR("PB")};
    auto scaled = [&](double amount, CFStringRef* unit) {
        int divisions = 0;
        // Exactly 1024 is not divided and shows as 1024.00 Bytes. The limit of 5 divisions is the
        // last index of kUnits, so a huge amount stays in PB and does not run past the table.
        while (amount > 1024 && divisions < 5) {
            amount /= 1024;
            ++divisions;
        }
        *unit = kUnits[divisions];
        return amount;
    };
    CFStringRef doneUnit = nullptr, totalUnit = nullptr;
    double d = scaled(done, &doneUnit), t = scaled(total, &totalUnit);
    CFStringRef format = localized(formatKey);
    // The format is the bundle's own text, made for exactly these four arguments.
    if (CFStringFind(format, CFSTR("%@"), 0).location == kCFNotFound) {
        // A text without any %@, such as a bare key, does not fit the four arguments, so a plain
        // format is used in its place.
        format = CFSTR("%.2f %@ of %.2f %@");
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, format, d, doneUnit, t, totalUnit)));
}

// The caller keeps ownership of the dictionary. Without a delegate the notice is dropped and the
// job goes on. The pool frees what the delegate autoreleases, which matters because the waiting
// loops send notices over and over.
void QVUpdateJobExecutor::notify(CFDictionaryRef progress) {
    NSAutoreleasePool pool;
    if (delegate_ == nullptr) {
        Log::WriteNSStringToLog("No delegate has been set.\n");
        return;
    }
    delegate_->performSelector(QV_SEL("executionDidProgress:"), progress);
}

// Callers pass -1 for progress when a step has no percentage to show, and the download step passes
// 1 for showCancel. The localized title is autoreleased into the pool here, and the dictionary is
// released after the delegate has had it.
void QVUpdateJobExecutor::sendStep(CFStringRef titleKey, int progress, int showCancel) {
    NSAutoreleasePool pool;
    CFDictionaryRef d = FUCreateStepProgress(localized(titleKey), progress, showCancel);
    notify(d);
    CFRelease(d);
}

// Used for requests to the host during the job and for the job's final status. deviceDetails may
// be null.
void QVUpdateJobExecutor::sendHostAction(int32_t status, CFDictionaryRef deviceDetails) {
    CFDictionaryRef d = FUCreateHostAction(status, deviceDetails);
    notify(d);
    CFRelease(d);
}

// ---- the job ----

bool QVUpdateJobExecutor::executeJob(CFDictionaryRef job) {
    // Runs one job from a clean state and ends with one host action that carries lastError_,
    // whichever way run() came back. The return value is run()'s own: whether the update is known
    // to have succeeded.
    NSAutoreleasePool pool;
    Log::WriteNSStringToLog("Finally eXecuting the job...\n");
    Log::WriteNSStringToLog("inJobInfo =%@", job);
    // Clears what the last job left, so that the object can be used again. firmwareInfo_ points
    // into the dictionary held by jobInfo_, so the two go together.
    jobInfo_ = nullptr;
    firmwareInfo_ = nullptr;
    deviceURI_ = nullptr;
    image_ = nullptr;
    serviceInfo_ = nullptr;
    // Cleared at the start, so a cancel counts only if it comes while the job is running.
    cancelJob_ = false;
    deviceCameOnline_ = false;
    lastError_ = 0;
    passedValidation_ = false;
    bool verified = run(job);
    if (passedValidation_) {
        Log::WriteNSStringToLog("Terminate device discovery");
    }
    // run() has many early returns, so the discovery is ended here for all of them. When it has
    // been stopped already this does nothing.
    stopDiscovery();
    NSRef<CFDictionaryRef> details;
    // serviceInfo_ is set only when the discovery finds the device in reflash mode. Jobs that did
    // not go that way report no device details.
    if (serviceInfo_) {
        details = NSRef<CFDictionaryRef>::adopt(copyDeviceDetailsAfterUpdate());
    }
    sendHostAction(lastError_.load(), details.get());
    return verified;
}

// Goes through the job in order: check it, get the image, switch to reflash mode if needed, send
// the image, wait for the device to go off and come back, then read its version. A step that fails
// puts its reason in lastError_ and ends the job with false.
bool QVUpdateJobExecutor::run(CFDictionaryRef job) {
    if (job == nullptr || CFDictionaryGetCount(job) == 0) {
        lastError_ = kFUEmptyJob;
        return false;
    }
    CFStringRef uri = Text(job, kTvxDeviceURI);
    if (uri == nullptr) {
        // Nothing to run it on.
        lastError_ = kFUEmptyJob;
        return false;
    }
    // Held apart from the job because enterReflashMode() replaces it for a time. The job's copy
    // keeps the original, which is read again once the device has flashed.
    deviceURI_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, uri));
    jobInfo_ = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, job));
    // Borrowed from jobInfo_, so it is valid only as long as that copy is held. A value of another
    // type counts as missing, and the job is refused.
    CFTypeRef details = CFDictionaryGetValue(jobInfo_.get(), kFirmwareDetails);
    firmwareInfo_ = details && CFGetTypeID(details) == CFDictionaryGetTypeID()
                        ? static_cast<CFDictionaryRef>(details)
                        : nullptr;
    if (firmwareInfo_ == nullptr) {
        lastError_ = kFUEmptyJob;
        jobInfo_ = nullptr;
        return false;
    }

    // Validation.
    bool allow = false;
    bool allowGiven = Flag(jobInfo_.get(), kAllowFirmwareDegarding, &allow);
    if (allowGiven) {
        Log::WriteNSStringToLog("Allow Firmware Degarding DATA set....\n");
    }
    // Only a flag that is both given and YES skips the comparison. A flag given as NO is treated
    // like one that is absent.
    if (allowGiven && allow) {
        Log::WriteNSStringToLog("And it allows :)\n");
    } else {
        int8_t result = QVFirmwareCompare::compareFirmware(firmwareInfo_, jobInfo_.get());
        Log::WriteNSStringToLog("Validating the update job....\nComparision result : [%d].\n",
                                static_cast<int>(result));
        // The cast folds two tests into one. A result of 0 or 1 goes on; -1 becomes 255 and is
        // refused together with everything above 1.
        if (static_cast<uint8_t>(result) > 1) {
            Log::WriteNSStringToLog("Firmware is being downgraded.\n");
            lastError_ = kFUDowngradeRefused;
            return false;
        }
        Log::WriteNSStringToLog("Firmware is being upgraded.\n");
    }
    passedValidation_ = true;
    Log::WriteNSStringToLog("Initiating device discovery...\n");
    Log::WriteNSStringToLog("Verifying device state...");
    Log::WriteNSStringToLog("Device is idle, we can now flash the firmware");

    // Reports through two members, and both are needed: a file in the bundle that cannot be read
    // leaves lastError_ at success with no image. An error that is already set is kept, as it says
    // more.
    getFirmwareImage();
    if (lastError_.load() != kFUSuccess || !image_) {
        if (lastError_.load() == kFUSuccess) {
            lastError_ = kFUEmptyJob; // an empty or unreadable image
        }
        Log::WriteNSStringToLog("Error in reading firmware data.");
        return false;
    }
    // Returns at once when the firmware needs no help to reach reflash mode. Otherwise it leaves
    // deviceURI_ at the reflash address, which the first wait below then asks.
    enterReflashMode();
    if (lastError_.load() != kFUSuccess) {
        return false;
    }
    Log::WriteNSStringToLog("Now the big one...\nStarting Fw dump...\n");
    // deviceUpdateCallback() ignores calls while this is set, so it has to be clear before the
    // transfer, or no progress would be shown.
    isTransferring_ = false;
    lastError_ = transferFirmware();
    Log::WriteNSStringToLog("Completed Firmware dumping...With Error =%d\n",
                            static_cast<int>(lastError_.load()));
    // Two cases end here: a failed transfer, and a firmware type for which nothing follows the
    // transfer. The error code tells them apart in the return value. A job that gives no type
    // counts as a full update and goes on.
    if (lastError_.load() != kFUSuccess ||
        Integer(firmwareInfo_, kFwType, kFwTypeFull) == kFwTypeEndsAfterTransfer) {
        Log::WriteNSStringToLog("Could not transfer device to reflash mode");
        // A job that ends with the transfer has done all it can once the image is in.
        return lastError_.load() == kFUSuccess;
    }
    Log::WriteNSStringToLog("No Error... Firmware update will start soon...");
    sendStep(CFSTR("DEVICE_FLASHING_JOB_TITLE"), -1);
    FUClock& clock = FUCurrentClock();
    long long minutes = Integer(firmwareInfo_, kFwUpdateTimeOutInMinKey, kFwDefaultUpdateTimeOutInMinutes);
    // Catches zero, negative numbers and text that is not a number, which Integer() reads as 0.
    // Without this the deadline would have passed before the first wait.
    if (minutes <= 0) {
        minutes = kFwDefaultUpdateTimeOutInMinutes;
    }
    // In seconds on the clock's scale: 15 minutes gives now + 900. The same deadline serves for
    // going off, coming back and reading the version, so time spent in one stage is gone for the
    // next.
    double deadline = clock.now() + static_cast<double>(minutes) * 60.0;
    Log::WriteNSStringToLog("%@", deviceURI_.get());
    lastError_ = 0;

    // The device goes off to flash the image.
    Log::WriteNSStringToLog("Wait until the device turns OFF...");
    // The device has to be seen off first. If the job went straight to waiting for it online, a
    // device that had not yet begun to flash would answer, and its old version would be read.
    for (;;) {
        if (clock.now() > deadline) {
            lastError_ = kFUTimedOut;
            Log::WriteNSStringToLog("Operation timed out... :(");
            return false;
        }
        Log::WriteNSStringToLog("Waiting for the firmware to reflash...");
        clock.runLoopPause(0.5);
        NSAutoreleasePool pool;
        // Made anew on each pass, so that the device is located again and no earlier state is
        // asked. The pool above frees each pass's temporary objects, which would otherwise pile up
        // for the whole wait.
        NSRef<ADMServiceInfoImp*> info =
            NSRef<ADMServiceInfoImp*>::adopt(ADMCoreFactory::newServiceInfoWithURI(deviceURI_.get()));
        if (!DeviceAnswers(info.get())) {
            Log::WriteNSStringToLog("Target device turned off. :)");
            break;
        }
    }

    // And comes back.
    bool manualRestart = Yes(firmwareInfo_, kFwRequiresManualRestartAfterReflashKey);
    // Back to the job's own address, since enterReflashMode() may have left the reflash one here.
    // The version is read from this address too. The text cannot be null, as it was checked at the
    // start.
    deviceURI_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, Text(jobInfo_.get(), kTvxDeviceURI)));
    // The discovery sets this flag when it finds the device in reflash mode. Left set, it would
    // skip the loop below.
    deviceCameOnline_ = false;
    NSRef<ADMServiceInfoImp*> info =
        NSRef<ADMServiceInfoImp*>::adopt(ADMCoreFactory::newServiceInfoWithURI(deviceURI_.get()));
    // Asks about twice a second until the device answers. When the user has to restart the device,
    // the request is sent again on each pass and the deadline is not looked at, since the time
    // depends on the user.
    while (!deviceCameOnline_) {
        if (manualRestart) {
            sendHostAction(kFURestartByUser);
            Log::WriteNSStringToLog("Waiting for the user to restart the device...");
        } else if (clock.now() > deadline) {
            lastError_ = kFUTimedOut;
            Log::WriteNSStringToLog("Operation timed out... :(");
            return false;
        } else {
            Log::WriteNSStringToLog("Waiting for device to come online...");
        }
        clock.runLoopPause(0.5);
        if (DeviceAnswers(info.get())) {
            Log::WriteNSStringToLog("Device came online. [%@]", deviceURI_.get());
            deviceCameOnline_ = true;
        }
    }
    Log::WriteNSStringToLog("Wow!!!!!!!!! Device is in normal mode...");
    return verifyFirmwareWithTimeoutDate(deadline);
}

// ---- the image ----

bool QVUpdateJobExecutor::readImageFile(CFStringRef path) {
    // Replaces image_ in either case, with null when the file cannot be read. Only null counts as
    // a failure here; empty data is turned away at the end of getFirmwareImage().
    sendStep(CFSTR("FIRMWARE_RETRIEVE_JOB_TITLE"), -1);
    CFDataRef data = NSFileManager::defaultManager().contentsAtPath(path);
    image_ = data;
    return data != nullptr;
}

// Looks for the image in three places in turn: the file inside the bundle, checked by the bundle's
// signature; a file from an earlier download, checked by the SHA-256 stored with it; and a new
// download, checked by its MD5. The outcome is in image_ and lastError_.
void QVUpdateJobExecutor::getFirmwareImage() {
    NSAutoreleasePool pool;
    CFStringRef bundlePath = Text(firmwareInfo_, kFwBundlePathKey);
    CFStringRef inBundle = Text(firmwareInfo_, kFwFilePathKey);
    if (IsRegularFile(inBundle)) {
        // An image inside its bundle is as its signature has it.
        if (!BundleVerifies(bundlePath)) {
            lastError_ = kFUChecksumMismatch;
            return;
        }
        // The result is not needed: if reading fails, image_ is null and run() gives the job its
        // error code.
        readImageFile(inBundle);
    } else {
        CFStringRef infoPath =
            bundlePath
                ? static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(
                      nullptr, nullptr, CFSTR("%@/Contents/Resources/firmwarefileinfo.plist"), bundlePath)))
                : nullptr;
        // The file information says where to download from, so without it there is no image to be
        // had.
        if (bundlePath == nullptr || !NSFileManager::defaultManager().fileExistsAtPath(infoPath)) {
            lastError_ = kFUEmptyJob;
            return;
        }
        NSRef<CFDictionaryRef> read = NSRef<CFDictionaryRef>::adopt(FUCopyFileInfo(bundlePath));
        // A mutable copy, because a successful download adds the image's path and digest to it. If
        // the information cannot be read, the dictionary is empty and downloadFirmwareImage()
        // refuses it as incomplete.
        NSRef<CFMutableDictionaryRef> fileInfo = NSRef<CFMutableDictionaryRef>::adopt(
            read ? CFDictionaryCreateMutableCopy(nullptr, 0, read.get()) : NewDictionary());
        CFStringRef earlier = Text(fileInfo.get(), kFwFilePathKey);
        if (IsRegularFile(earlier)) {
            // Left by an earlier download: it must still be what was downloaded and checked then.
            if (!readImageFile(earlier)) {
                lastError_ = kFUDownloadFailed;
                return;
            }
            // The digest is taken from the bytes already in memory, which are the ones that will
            // be sent, so a later change to the file has no effect. A path stored without a digest
            // counts as a mismatch.
            CFStringRef expected = Text(fileInfo.get(), kFwFileSHA256Key);
            if (expected == nullptr || !FUChecksumsMatch(expected, SHA256Of(image_.get()))) {
                Log::WriteNSStringToLog("The downloaded firmware changed since it was checked: %@", earlier);
                image_ = nullptr;
                lastError_ = kFUChecksumMismatch;
                return;
            }
        } else {
            downloadFirmwareImage(fileInfo.get(), bundlePath);
            if (lastError_.load() != kFUSuccess) {
                image_ = nullptr;
                return;
            }
        }
    }
    Log::WriteNSStringToLog("pFirmwareData(NSData) : [%ld].",
                            image_ ? static_cast<long>(CFDataGetLength(image_.get())) : 0L);
    // Makes an empty image the same as none, so that run() has one case to test and does not send
    // zero bytes to the device.
    if (image_ && CFDataGetLength(image_.get()) == 0) {
        image_ = nullptr;
    }
}

// Downloads the archive, checks it, unpacks it and loads the image. A wrong checksum from a cached
// download gets a second attempt without the cache; other failures end it at once. On success
// image_ is set and fileInfo, with the image's path and digest, is written to the bundle for the
// next job.
void QVUpdateJobExecutor::downloadFirmwareImage(CFMutableDictionaryRef fileInfo, CFStringRef bundlePath) {
    long long size = Integer(fileInfo, kFwFileSizeKey, 0);
    CFStringRef urlText = Text(fileInfo, kFwFileUrlKey);
    CFStringRef checksum = Text(fileInfo, kFwFileMd5ChecksumKey);
    // The size is the divisor of the percentage below, so 0 is refused along with a missing
    // address or checksum.
    if (urlText == nullptr || checksum == nullptr || size == 0) {
        lastError_ = kFUDownloadInfoIncomplete;
        return;
    }
    // Null for text that is not a valid URL. No downloader is made then, and the attempt ends as a
    // failed download.
    NSRef<CFURLRef> url = NSRef<CFURLRef>::adopt(CFURLCreateWithString(nullptr, urlText, nullptr));
    lastError_ = 0;
    sendStep(CFSTR("FIRMWARE_DOWNLOAD_JOB_TITLE"), -1, 1);
    bool useCache = true;
    FUClock& clock = FUCurrentClock();
    for (int attempt = 0; attempt < 2; ++attempt) {
        NSAutoreleasePool pool;
        NSRef<QVFileDownloader*> downloader = NSRef<QVFileDownloader*>::adopt(
            url ? QVFileDownloader::alloc()->initWithUrl(url.get()) : nullptr);
        if (!downloader) {
            lastError_ = kFUDownloadFailed;
            return;
        }
        downloader->setUsesCache(useCache);
        Log::WriteNSStringToLog("Total bytes: %u", static_cast<unsigned>(size));
        auto progress = [&]() {
            double done = downloader->downloadedDataLength();
            // With 300 of 1200 bytes this is 25. The size comes from the file information and not
            // from the server, so the value can pass 100, which the test below allows for.
            int percent = static_cast<int>(done * 100 / static_cast<double>(size));
            CFStringRef title =
                amountTitle(CFSTR("FIRMWARE_DOWNLOAD_PROGRESS_MESSAGE"), done, static_cast<double>(size));
            // From 100 percent on, the notice shows no percentage and no cancel button, as what
            // remains has no measurable progress.
            CFDictionaryRef d =
                percent >= 100 ? FUCreateStepProgress(title, -1, 0) : FUCreateStepProgress(title, percent);
            notify(d);
            CFRelease(d);
        };
        bool reachable = downloader->isURLHostReachable();
        if (reachable) {
            downloader->startDownload();
            while (downloader->isDownloading()) {
                // A cancel is only passed on here. The loop still runs until the downloader says
                // it has stopped, and the result is judged afterwards.
                if (cancelJob_.load()) {
                    downloader->cancelDownload();
                }
                Log::WriteNSStringToLog("Downloading...");
                Log::WriteNSStringToLog("Bytes done: %u", downloader->downloadedDataLength());
                progress();
                clock.runLoopPause(0.1);
            }
            // The last notice in the loop may be older than the last bytes, so one more shows the
            // final amount.
            progress();
        }
        CFErrorRef error = reachable ? downloader->lastError() : nullptr;
        if (cancelJob_.load() || error != nullptr || !reachable) {
            Log::WriteNSStringToLog("Download Failure. Some issues connecting to update server.");
            // A host that cannot be reached was never asked for the file, so there is no error
            // object, and this code stands in for it.
            CFIndex code = error ? CFErrorGetCode(error) : kFUDownloadHostUnreachable;
            // The cancel comes first, so a user who stopped the download is not told of the
            // connection error it may have caused.
            if (cancelJob_.load() || code == kFUDownloadCancelled) {
                lastError_ = kFUCancelled;
            } else if (code == kFUDownloadHostUnreachable) {
                lastError_ = kFUServerUnreachable;
            } else if (code == kFUDownloadNotConnected) {
                // With nothing received there was no connection at all. After some bytes the
                // connection was lost on the way, which is reported as a failed download.
                lastError_ = downloader->downloadedDataLength() == 0 ? kFUNotConnected : kFUDownloadFailed;
            } else {
                lastError_ = kFUDownloadFailed;
            }
            return;
        }
        CFStringRef path = downloader->filePath();
        Log::WriteNSStringToLog("Firmware downloaded to path: %@", path);
        CFStringRef md5 = downloader->md5Checksum();
        // Checked before unpacking, so an archive that does not match is not opened.
        if (FUChecksumsMatch(md5, checksum)) {
            Log::WriteNSStringToLog("Firmware Checksum verified.");
            sendStep(CFSTR("FIRMWARE_RETRIEVE_JOB_TITLE"), -1);
            CFStringRef folder = QVFileUtilities::extractFile(path);
            CFStringRef image = nullptr;
            if (folder != nullptr) {
                CFStringRef base = fwaccess::LastComponent(path);
                // Searched from the end, so only the last extension goes: "fw_2.10.zip" gives
                // "fw_2.10".
                CFRange dot = CFStringFind(base, CFSTR("."), kCFCompareBackwards);
                CFStringRef stem = dot.location == kCFNotFound
                                       ? base
                                       : static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithSubstring(
                                             nullptr, base, CFRangeMake(0, dot.location))));
                // The file named like the archive is preferred. The extensions are tried in the
                // order given, and only until a regular file is found, so a folder with the
                // archive's name does not end the search.
                image = QVFileUtilities::pathForFileWithName(stem, folder);
                for (CFStringRef ext : {CFSTR("ful"), CFSTR("rfu"), CFSTR("acl"), CFSTR("fhx")}) {
                    if (image == nullptr || !IsRegularFile(image)) {
                        image = QVFileUtilities::pathForFileWithExtension(ext, folder);
                    }
                }
            }
            // Unpacking can take a while, so a cancel made during it is honoured here, before the
            // image is loaded and recorded.
            if (cancelJob_.load()) {
                lastError_ = kFUCancelled;
                return;
            }
            if (image == nullptr || !IsRegularFile(image) || !readImageFile(image)) {
                lastError_ = kFUDownloadFailed;
                image_ = nullptr;
                return;
            }
            // With the path and the digest stored, the next job for this bundle can use the file
            // without a download. The two belong together: getFirmwareImage() refuses a path that
            // has no digest.
            CFDictionarySetValue(fileInfo, kFwFilePathKey, image);
            CFDictionarySetValue(fileInfo, kFwFileSHA256Key, SHA256Of(image_.get()));
            // A failed write is only logged. This job has its image in memory, and a later one has
            // to download again.
            if (!FUWriteFileInfo(bundlePath, fileInfo)) {
                Log::WriteNSStringToLog("Could not write the file information of %@", bundlePath);
            }
            return;
        }
        Log::WriteNSStringToLog("Download failure. Checksum verification failed");
        Log::WriteNSStringToLog("Expected checksum: %@", checksum);
        Log::WriteNSStringToLog("Downloaded file's checksum: %@", md5);
        // This copy was fetched without the cache, so another attempt would have no better source.
        if (!downloader->usesCache()) {
            lastError_ = kFUChecksumMismatch;
            return;
        }
        // From the download cache: once more, fetched afresh.
        sendStep(CFSTR("FIRMWARE_DOWNLOAD_JOB_TITLE"), -1, 1);
        useCache = false;
    }
    lastError_ = kFUChecksumMismatch;
}

// ---- reflash mode ----

void QVUpdateJobExecutor::enterReflashMode() {
    // Sends the reflash command, if there is one, then waits up to 30 seconds for the device to
    // show up at the reflash address. Failure is left in lastError_. On the way through,
    // deviceURI_ becomes the reflash address, and run() sets it back later.
    NSAutoreleasePool pool;
    // For such firmware nothing changes: deviceURI_ stays the job's address, and
    // transferFirmware() tests the same key to choose its way.
    if (!Yes(firmwareInfo_, kFwRequiresManualTransferToReflashModeKey)) {
        Log::WriteNSStringToLog("Fw is capable of driving the device to reflash mode.");
        return;
    }
    Log::WriteNSStringToLog("Fw is incapable of driving the device to reflash mode.");
    CFStringRef commandPath = Text(firmwareInfo_, kFwReflashCmdPathKey);
    Log::WriteNSStringToLog("Reflash command path = %@", commandPath);
    CFDataRef command = commandPath ? NSFileManager::defaultManager().contentsAtPath(commandPath) : nullptr;
    Log::WriteNSStringToLog("reflash command = %@", command);
    // Without a command the wait below still takes place, so a device that gets into reflash mode
    // by other means is found too.
    if (command != nullptr) {
        CFMutableDictionaryRef params = NewDictionary();
        CFAutorelease(params);
        CFDictionarySetValue(params, kTvxKeyUpdateDataToDownload, command);
        CFDictionarySetValue(params, kTvxDeviceURI, deviceURI_.get());
        // One dictionary goes through both services: the information service first, then the
        // update service, which gets the command as the data to send. Each time the plug-in is
        // resolved before the service is run.
        FUResolvePlugin<QVTrevixUtilities, Log>(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, params,
                                                lock_.get());
        int result = QVTrevix::executeService(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, params,
                                              nullptr, nullptr);
        if (result != kTvxSuccess) {
            Log::WriteNSStringToLog("Failed to get Trevix device: %d", result);
            setLastErrorCode(result);
            return;
        }
        FUResolvePlugin<QVTrevixUtilities, Log>(kTvxUpdateDevice, kTvxServiceDeviceUpdate, params,
                                                lock_.get());
        result = QVTrevix::executeService(kTvxUpdateDevice, kTvxServiceDeviceUpdate, params, this,
                                          QV_SEL("deviceUpdateCallbackWithCategory:service:statusInfo:"));
        if (result != kTvxSuccess) {
            setLastErrorCode(result);
            return;
        }
    }
    FUClock& clock = FUCurrentClock();
    double deadline = clock.now() + 30.0;
    // The address and the cleared flag have to be in place before the discovery starts, because
    // discoveryDidFindService() compares what it finds with deviceURI_ and sets the flag on a
    // match.
    deviceURI_ = reflashDeviceURI_;
    deviceCameOnline_ = false;
    discovery_ = NSRef<ADMDataChannelFactory*>::adopt(ADMCoreFactory::newDataChannelFactory());
    discovery_->setDelegate(this);
    discovery_->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    CFStringRef types[] = {kUSBConnectionType, kRendezvousConnectionType};
    CFStringRef channels[] = {kDMPrintChannelName};
    // The counts 2 and 1 are the lengths of the two arrays above and have to change with them.
    CFArrayRef typeList =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(types), 2, &kCFTypeArrayCallBacks);
    CFArrayRef channelList =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(channels), 1, &kCFTypeArrayCallBacks);
    discovery_->scheduleDiscoveryForConnectionTypes(typeList, channelList);
    CFRelease(typeList);
    CFRelease(channelList);
    Log::WriteNSStringToLog("Discovery Started successfuly");
    Log::WriteNSStringToLog("Waiting for device to go to reflash mode.");
    bool timedOut = false;
    // The discovery is scheduled in this thread's run loop, and its messages set the flag. The
    // pause therefore has to be one of the run loop; a plain sleep would keep the messages from
    // arriving.
    while (!deviceCameOnline_) {
        if (clock.now() > deadline) {
            lastError_ = kFUTimedOut;
            Log::WriteNSStringToLog("Operation timed out... :(");
            timedOut = true;
            break;
        }
        Log::WriteNSStringToLog("Waiting for device to go to reflash mode....");
        clock.runLoopPause(0.5);
    }
    // Needed after a timeout as well as after success. The device's service info, if found, stays
    // in serviceInfo_ for the final report.
    stopDiscovery();
    if (!timedOut) {
        Log::WriteNSStringToLog("Wow!!!!!!!!! Device is in reflash mode....");
    }
}

// May be called at any time, and a second call does nothing. It uses the current run loop, so it
// has to run on the thread that started the discovery, or the removal would be from the wrong
// loop.
void QVUpdateJobExecutor::stopDiscovery() {
    if (!discovery_) {
        return;
    }
    // The local reference keeps the discovery alive to the end of the method, while the member is
    // cleared first. A call that comes back here during stop() then finds nothing left to do.
    NSRef<ADMDataChannelFactory*> d = discovery_;
    discovery_ = nullptr;
    d->stop();
    d->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    // Cleared after stop(), so that a message about the stop can still reach this object, and
    // before the object can go away.
    d->setDelegate(nullptr);
    // Its engine and message queue hold each other until the discovery is invalidated.
    d->invalidate();
}

void QVUpdateJobExecutor::discoveryWillStart(id) {
    Log::WriteNSStringToLog("discoveryWillStart");
}

void QVUpdateJobExecutor::discoveryDidStop(id discovery) {
    Log::WriteNSStringToLog("discoveryDidStop called");
    if (auto* d = NSObjectCast<ADMDataChannelFactory>(discovery)) {
        d->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    }
}

void QVUpdateJobExecutor::discoveryDidNotDiscover(id discovery, id error) {
    if (auto* d = NSObjectCast<ADMDataChannelFactory>(discovery)) {
        d->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    }
    Log::WriteNSStringToLog("didNotDiscover :aLastError =%@", error);
}

// Ends the wait of enterReflashMode() when the service found is at deviceURI_, which is the
// reflash address at that time. Upper and lower case are taken as equal. Other devices, and
// services without an address, are logged and passed over.
void QVUpdateJobExecutor::discoveryDidFindService(id, id service) {
    ADMServiceInfo* info = DMServiceInfo(service);
    CFStringRef found = info ? info->uri() : nullptr;
    Log::WriteNSStringToLog(" Device connected : %@", found);
    if (found != nullptr && deviceURI_ &&
        CFStringCompare(found, deviceURI_.get(), kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
        deviceCameOnline_ = true;
        // Kept after the discovery has ended: executeJob() reads the device details from it for
        // the final notice.
        serviceInfo_ = NSRef<ADMServiceInfoImp*>::adopt(ADMCoreFactory::newServiceInfoWithURI(found));
    }
}

void QVUpdateJobExecutor::discoveryDidRemoveService(id, id service) {
    ADMServiceInfo* info = DMServiceInfo(service);
    Log::WriteNSStringToLog("Device disconnected : %@", info ? info->uri() : nullptr);
}

// The caller owns the result, which is not autoreleased and so outlives the pool here. Null means
// that no device was found in reflash mode.
CFDictionaryRef QVUpdateJobExecutor::copyDeviceDetailsAfterUpdate() {
    NSAutoreleasePool pool;
    CFStringRef uri = serviceInfo_ ? serviceInfo_->uri() : nullptr;
    if (uri == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef details = NewDictionary();
    CFDictionarySetValue(details, kTvxDeviceURI, uri);
    FUResolvePlugin<QVTrevixUtilities, Log>(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, details,
                                            lock_.get());
    // The service's result is not looked at: if it fails, the dictionary still has the device's
    // address to report.
    QVTrevix::executeService(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, details, nullptr,
                             nullptr);
    return details;
}

// ---- the transfer ----

int32_t QVUpdateJobExecutor::transferFirmware() {
    // Sends image_ through the update service and returns the job's code for the outcome, which is
    // also in lastError_. Only the way the parameters are made depends on whether the device was
    // put into reflash mode.
    NSAutoreleasePool pool;
    Log::WriteNSStringToLog("Transfering Firmware...");
    if (!image_) {
        Log::WriteNSStringToLog("Could not find the Fw... Error: %d\n", static_cast<int>(lastError_.load()));
        return lastError_.load();
    }
    CFMutableDictionaryRef params = nullptr;
    int result = kTvxSuccess;
    if (Yes(firmwareInfo_, kFwRequiresManualTransferToReflashModeKey)) {
        Log::WriteNSStringToLog("Device is in reflash mode");
        // Starts from the job so that its other entries reach the service. The address is replaced
        // and the job's device entry taken out, so that the service works on the device in reflash
        // mode. The information service is not asked in this case.
        params = CFDictionaryCreateMutableCopy(nullptr, 0, jobInfo_.get());
        CFAutorelease(params);
        CFDictionarySetValue(params, kTvxDeviceURI, reflashDeviceURI_.get());
        CFDictionaryRemoveValue(params, kFirmwareDetails);
        CFDictionaryRemoveValue(params, kTvxDevice);
        Log::WriteNSStringToLog("%@", params);
    } else {
        Log::WriteNSStringToLog("Device not in reflash mode");
        // In normal mode the parameters start with the address alone and are passed to the
        // information service first. If that fails, the image is not sent.
        params = NewDictionary();
        CFAutorelease(params);
        CFDictionarySetValue(params, kTvxDeviceURI, deviceURI_.get());
        FUResolvePlugin<QVTrevixUtilities, Log>(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, params,
                                                lock_.get());
        result = QVTrevix::executeService(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, params,
                                          nullptr, nullptr);
    }
    if (result != kTvxSuccess) {
        Log::WriteNSStringToLog("Failed to get Trevix device");
    } else {
        Log::WriteNSStringToLog("Updating device firmware");
        CFDictionarySetValue(params, kTvxKeyUpdateDataToDownload, image_.get());
        FUResolvePlugin<QVTrevixUtilities, Log>(kTvxUpdateDevice, kTvxServiceDeviceUpdate, params,
                                                lock_.get());
        // This object and the selector are given for progress; the service reports through
        // deviceUpdateCallback(), which was registered under that name.
        result = QVTrevix::executeService(kTvxUpdateDevice, kTvxServiceDeviceUpdate, params, this,
                                          QV_SEL("deviceUpdateCallbackWithCategory:service:statusInfo:"));
        Log::WriteNSStringToLog("Firmware Update Job Completed...");
    }
    Log::WriteNSStringToLog("Firmware download completed with status [%d]", result);
    // result is from whichever service ran last, so a failure to get the device information is
    // reported the same way as a failed update.
    setLastErrorCode(result);
    return lastError_.load();
}

void QVUpdateJobExecutor::deviceUpdateCallback(id, id, id statusInfo) {
    // A report that arrives while another is being handled is dropped, so notices do not nest. The
    // next report has newer numbers anyway.
    if (isTransferring_) {
        Log::WriteNSStringToLog("No delegate has been set.\n");
        return;
    }
    if (delegate_ == nullptr) {
        return;
    }
    // Set only after the delegate test, so that the early return does not leave it set and block
    // later reports.
    isTransferring_ = true;
    NSAutoreleasePool pool;
    auto status = statusInfo && CFGetTypeID(statusInfo) == CFDictionaryGetTypeID()
                      ? static_cast<CFDictionaryRef>(statusInfo)
                      : nullptr;
    long long length = Integer(status, kTvxFirmwareDataLength, 0);
    long long written = Integer(status, kTvxBytesWritten, 0);
    Log::WriteNSStringToLog("Update the status...");
    // With bytes written counted from 0, this also keeps a length of 0 out of the division. 512000
    // of 2048000 gives 25 percent and "500.00 KB of 1.95 MB".
    if (written < length) {
        int percent = static_cast<int>(static_cast<double>(written) * 100.0 / static_cast<double>(length));
        CFDictionaryRef d =
            FUCreateStepProgress(amountTitle(CFSTR("FIRMWARE_TRANSFER_PROGRESS_MESSAGE"),
                                             static_cast<double>(written), static_cast<double>(length)),
                                 percent);
        notify(d);
        CFRelease(d);
    } else {
        sendStep(CFSTR("FIRMWARE_TRANSFER_COMPLETE_MESSAGE"), 100);
    }
    isTransferring_ = false;
}

// ---- the version afterwards ----

bool QVUpdateJobExecutor::verifyFirmwareWithTimeoutDate(double deadline) {
    // Reads the version from the device until it answers or the deadline passes, then compares it
    // with the one the job promised. True is the only result that means the update took; otherwise
    // lastError_ says whether it was time or the version.
    NSAutoreleasePool pool;
    sendHostAction(kFUVerificationStarts);
    sendStep(CFSTR("FIRMWARE_VERIFICATION_JOB_TITLE"), -1);
    Log::WriteNSStringToLog("m_pFirmwareBundleInfo : [%@].", firmwareInfo_);
    long long type = Integer(firmwareInfo_, kFwType, kFwTypeFull);
    FUClock& clock = FUCurrentClock();
    NSRef<CFStringRef> value;
    // A device that has just restarted may answer before it can give its version, so a null value
    // means another try half a second later, not a failure.
    while (clock.now() <= deadline) {
        if (type == kFwTypePatch) {
            Log::WriteNSStringToLog(
                "The update is a patch. Hence getting the patch number from the device.\n");
            value =
                NSRef<CFStringRef>::adopt(QVDeviceFirmwareExtractor::copyFirmwarePatchVersionForDeviceWithURI(
                    deviceURI_.get(), lock_.get()));
        } else {
            Log::WriteNSStringToLog(
                "The update is NOT a patch. Hence getting the Firmware number from the device.\n");
            value = NSRef<CFStringRef>::adopt(QVDeviceFirmwareExtractor::copyFirmwareVersionForDeviceWithURI(
                deviceURI_.get(), lock_.get()));
        }
        if (value) {
            break;
        }
        clock.runLoopPause(0.5);
    }
    Log::WriteNSStringToLog("Going for a Fw comparision(?)....\n");
    // No version was read in time. This is reported as a timeout and not as a wrong version, since
    // nothing was compared.
    if (!value) {
        lastError_ = kFUTimedOut;
        Log::WriteNSStringToLog("Timeout... :(");
        return false;
    }
    Log::WriteNSStringToLog(
        "Humm... got the Fw from device... the final step... Verifying the device firmware....\n");
    Log::WriteNSStringToLog("Device firmware version: %@\n", value.get());
    clock.runLoopPause(2.0);
    // Chosen by the same type as in the loop, so that a patch number is compared with a patch
    // number and a firmware version with a firmware version. If the job names none, the result is
    // a mismatch.
    CFStringRef expected = Text(firmwareInfo_, type == kFwTypePatch ? kPatchVersionKey : kFwVersionKey);
    // By the versions' numbers: "2.10" is "2.10.0".
    if (expected != nullptr && FUCompareVersions(value.get(), expected) == 0) {
        Log::WriteNSStringToLog("Firmware matched :)).\n");
        return true;
    }
    Log::WriteNSStringToLog("something went wrong :((. Firmware match was not found.");
    lastError_ = kFUVersionMismatch;
    return false;
}
