// The shared formats of the firmware update.

#include <fwcommon/FUFormats.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Defines the dictionary keys and fixed names of the firmware update, with the functions that
// build, check, read and write the dictionaries using them. Download details travel as a
// dictionary of URL, size and MD5 checksum: FUCreateFileInfo builds it, FUWriteFileInfo stores it
// as a property list inside the firmware bundle, FUCopyFileInfo reads it back, and
// FUIsFileInfoComplete decides whether it holds enough to use. Two further builders make job
// messages, told apart by kJobActionRequired. The functions keep no state between calls, and the
// caller releases the dictionaries they return.
const CFStringRef kFwBundleExtension = CFSTR("QvFirmware");
const CFStringRef kFwDetailsInfoKey = CFSTR("QV Firmware Details");
const CFStringRef kFwDefaultReflashCmdName = CFSTR("reflash.udw");
const CFStringRef kFwDefaultCompareCmdName = CFSTR("defaultFwCompare");
const CFStringRef kFwFileInfoName = CFSTR("firmwarefileinfo.plist");

const CFStringRef kModelNameKey = CFSTR("ModelName");
const CFStringRef kModelIDKey = CFSTR("ModelID");
const CFStringRef kFwDownloadIDKey = CFSTR("FwDownloadID");
const CFStringRef kFwVersionKey = CFSTR("FwVersion");
const CFStringRef kPatchVersionKey = CFSTR("PatchVersion");
const CFStringRef kFwType = CFSTR("Firmware Type");
const CFStringRef kFwFileKey = CFSTR("FirmwareFile");
const CFStringRef kFwReflashCmdKey = CFSTR("FwReflashCmd");
const CFStringRef kFwCompareCmdKey = CFSTR("FwCompareCmd");
const CFStringRef kIsCriticalUpdateKey = CFSTR("IsCritical");
const CFStringRef kFwReleaseNoteKey = CFSTR("FirmwareReleaseNote");
const CFStringRef kFwRequiresManualTransferToReflashModeKey = CFSTR("RequiresManualTransferToReflashMode");
const CFStringRef kFwRequiresManualRestartAfterReflashKey = CFSTR("RequiresManualRestartAfterReflash");
const CFStringRef kFwUpdateTimeOutInMinKey = CFSTR("FirmwareUpdateTimeOut_InMinutes");
const CFStringRef kURLToOpenAfterReflash = CFSTR("URLToOpen");
const CFStringRef kFwReflashCmdPathKey = CFSTR("FwReflashCmdPath");
const CFStringRef kFwCompareCmdPathKey = CFSTR("FwCompareCmdPath");
const CFStringRef kFwFilePathKey = CFSTR("FirmwareFilePath");
const CFStringRef kFwBundlePathKey = CFSTR("FirmwareBundlePath");

const CFStringRef kFwFileUrlKey = CFSTR("FirmwareFileUrl");
const CFStringRef kFwFileSizeKey = CFSTR("FirmwareFileSize");
const CFStringRef kFwFileMd5ChecksumKey = CFSTR("FirmwareFileMD5Checksum");

// Same text as kFwDetailsInfoKey, so both constants reach the same dictionary entry; changing one
// alone would split them.
const CFStringRef kFirmwareDetails = CFSTR("QV Firmware Details");
const CFStringRef kAllowFirmwareDegarding = CFSTR("Allow Downgrading Firmware");

const CFStringRef kJobActionRequired = CFSTR("Job Requires Host Action");
const CFStringRef kJobTitleKey = CFSTR("Job Title");
const CFStringRef kJobProgressKey = CFSTR("Job Progress");
const CFStringRef kJobShowCancelButtonKey = CFSTR("Job Show Cancel");
const CFStringRef kJobStatusKey = CFSTR("Job Status Info");
const CFStringRef kDeviceInfoKey = CFSTR("Device Details");
const CFStringRef kJobStatusMessageKey = CFSTR("Job Status Message");

const CFStringRef kReflashDeviceURI = CFSTR("usb://Quorvane/qv%20reflash?serial=000000000011");

namespace {

// The type is tested before the cast, so a null, a number or an empty string read from a property
// list is refused.
bool IsText(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() &&
           CFStringGetLength(static_cast<CFStringRef>(v)) > 0;
}

// The path lasts until the surrounding pool drains, so both callers open a pool first. Bundle
// /a/B.QvFirmware gives /a/B.QvFirmware/Contents/Resources/firmwarefileinfo.plist.
CFStringRef FileInfoPath(CFStringRef bundlePath) { // autoreleased
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(
        nullptr, nullptr, CFSTR("%@/Contents/Resources/%@"), bundlePath, kFwFileInfoName)));
}

void SetNumber(CFMutableDictionaryRef d, CFStringRef key, long long value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongLongType, &value);
    CFDictionarySetValue(d, key, n);
    // The dictionary has retained the number, so the local reference can go.
    CFRelease(n);
}

} // namespace

// A result without a case of its own becomes kFUTimedOut: 9000 is reported as busy, but 9001 as a
// timeout.
int32_t FUResultForServiceResult(int serviceResult) {
    switch (serviceResult) {
    case 0:
        return kFUSuccess;
    case 9000:
        return kFUDeviceBusy;
    case -998:
        return kFUDeviceOffline;
    default:
        return kFUTimedOut;
    }
}

// Compares the exact text, not a numeric value: "2.0" is accepted, while "2" and "2.0.0" are not.
bool FUIsSupportedBundleVersion(CFStringRef bundleVersion) {
    return bundleVersion != nullptr && CFGetTypeID(bundleVersion) == CFStringGetTypeID() &&
           (CFEqual(bundleVersion, CFSTR("1.0")) || CFEqual(bundleVersion, CFSTR("2.0")));
}

bool FUIsSafeBundleFileName(CFTypeRef name) {
    if (!IsText(name)) {
        return false;
    }
    std::string s = qv::cf::UTF8(static_cast<CFStringRef>(name));
    // The name must stay a single path component. The test for two dots looks anywhere in the
    // text, so "a..b" is refused as well, and a NUL is refused because C file calls would end the
    // name there.
    return s.find('/') == std::string::npos && s.find("..") == std::string::npos &&
           s.find('\0') == std::string::npos;
}

// A null URL or checksum leaves its key out rather than failing; FUIsFileInfoComplete later
// refuses such a dictionary.
CFDictionaryRef FUCreateFileInfo(CFStringRef imageURL, uint64_t size, CFStringRef md5Checksum) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    if (imageURL != nullptr) {
        CFDictionarySetValue(d, kFwFileUrlKey, imageURL);
    }
    SetNumber(d, kFwFileSizeKey, static_cast<long long>(size));
    if (md5Checksum != nullptr) {
        CFDictionarySetValue(d, kFwFileMd5ChecksumKey, md5Checksum);
    }
    return d;
}

// Returns null for a null path, an unreadable or unparsable file, or a property list whose root is
// not a dictionary. The parsed list is owned by the caller and outlives the local pool.
CFDictionaryRef FUCopyFileInfo(CFStringRef bundlePath) {
    if (bundlePath == nullptr) {
        return nullptr;
    }
    NSAutoreleasePool pool;
    CFDataRef data = NSFileManager::defaultManager().contentsAtPath(FileInfoPath(bundlePath));
    CFPropertyListRef list =
        data ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr)
             : nullptr;
    if (list != nullptr && CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        CFRelease(list);
        list = nullptr;
    }
    return static_cast<CFDictionaryRef>(list);
}

// Writes to a temporary file beside the target and renames it into place, so a reader finds either
// the old contents or the complete new ones. A dictionary holding values a property list cannot
// store fails before any file is touched.
bool FUWriteFileInfo(CFStringRef bundlePath, CFDictionaryRef fileInfo) {
    if (bundlePath == nullptr || fileInfo == nullptr) {
        return false;
    }
    NSAutoreleasePool pool;
    CFDataRef data = CFPropertyListCreateData(nullptr, fileInfo, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (data == nullptr) {
        return false;
    }
    std::string path = qv::cf::UTF8(FileInfoPath(bundlePath));
    std::string tmp = path + ".XXXXXX";
    // mkstemp replaces the six X characters in tmp itself, which is why rename and unlink below
    // use that string.
    int fd = mkstemp(tmp.data());
    bool ok = fd >= 0;
    const UInt8* bytes = CFDataGetBytePtr(data);
    size_t left = static_cast<size_t>(CFDataGetLength(data));
    // A write may take fewer bytes than asked, so the loop moves on by what was written and stops
    // on zero or an error.
    while (ok && left > 0) {
        ssize_t n = ::write(fd, bytes, left);
        ok = n > 0;
        if (ok) {
            bytes += n;
            left -= static_cast<size_t>(n);
        }
    }
    CFRelease(data);
    if (fd >= 0) {
        // mkstemp creates the file for its owner only, so the mode is widened to let others read
        // it. Syncing before the rename puts the contents on disk before the final name points to
        // them.
        ok = fchmod(fd, 0644) == 0 && fsync(fd) == 0 && ok;
        // The close stands before the earlier result in the expression, so the descriptor is
        // closed even after a failed write.
        ok = ::close(fd) == 0 && ok;
        ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) {
            ::unlink(tmp.c_str());
        }
    }
    return ok;
}

// Missing or empty checksums do not match, not even each other. Letter case is ignored, so "A1F"
// equals "a1f", but spaces are not trimmed.
bool FUChecksumsMatch(CFTypeRef a, CFTypeRef b) {
    if (!IsText(a) || !IsText(b)) {
        return false;
    }
    std::string x = qv::cf::UTF8(a), y = qv::cf::UTF8(b);
    if (x.size() != y.size()) {
        return false;
    }
    // Folds only A to Z, which keeps the comparison independent of the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < x.size(); ++i) {
        if (lower(x[i]) != lower(y[i])) {
            return false;
        }
    }
    return true;
}

bool FUIsFileInfoComplete(CFDictionaryRef fileInfo) {
    if (fileInfo == nullptr) {
        return false;
    }
    CFTypeRef url = CFDictionaryGetValue(fileInfo, kFwFileUrlKey);
    CFTypeRef size = CFDictionaryGetValue(fileInfo, kFwFileSizeKey);
    // Stays 0 when the size is absent or not a number, and then fails the test for a positive size
    // below.
    long long bytes = 0;
    if (size != nullptr && CFGetTypeID(size) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(size), kCFNumberLongLongType, &bytes);
    }
    // Only the presence of "://" is asked of the URL, so a plain path such as /tmp/fw is refused.
    // The checksum needs to be non-empty text; its form is not checked.
    return IsText(url) &&
           CFStringFind(static_cast<CFStringRef>(url), CFSTR("://"), 0).location != kCFNotFound &&
           bytes > 0 && IsText(CFDictionaryGetValue(fileInfo, kFwFileMd5ChecksumKey));
}

// showCancel has three states: negative leaves the key out, 0 stores false and a positive value
// stores true.
CFDictionaryRef FUCreateStepProgress(CFStringRef title, int progress, int showCancel) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kJobActionRequired, kCFBooleanFalse);
    if (title != nullptr) {
        CFDictionarySetValue(d, kJobTitleKey, title);
    }
    SetNumber(d, kJobProgressKey, progress);
    if (showCancel >= 0) {
        CFDictionarySetValue(d, kJobShowCancelButtonKey, showCancel ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return d;
}

// The counterpart of FUCreateStepProgress: the true flag marks a message the host must act on, and
// it carries a status code instead of a title and progress.
CFDictionaryRef FUCreateHostAction(int32_t status, CFDictionaryRef deviceDetails) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kJobActionRequired, kCFBooleanTrue);
    SetNumber(d, kJobStatusKey, status);
    if (deviceDetails != nullptr) {
        CFDictionarySetValue(d, kDeviceInfoKey, deviceDetails);
    }
    return d;
}
