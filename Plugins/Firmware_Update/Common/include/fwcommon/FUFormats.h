#pragma once
// The formats the firmware update shares: the firmware bundle ("NAME.QvFirmware": Contents/Info.plist
// with "CFBundleVersion" and "QV Firmware Details", Contents/Resources/ with the image, the reflash
// command, the compare and approve script, the release note and, for a bundle from the catalogue,
// "firmwarefileinfo.plist"), the firmware info dictionary, the file information of a download, the
// update job and progress dictionaries and the firmware update result codes. Both engine bundles and
// the pages use these names with these values.

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

// ---- the bundle ----
extern const CFStringRef kFwBundleExtension;       // "QvFirmware"
extern const CFStringRef kFwDetailsInfoKey;        // "QV Firmware Details", in Contents/Info.plist
extern const CFStringRef kFwDefaultReflashCmdName; // "reflash.udw"
extern const CFStringRef kFwDefaultCompareCmdName; // "defaultFwCompare"
extern const CFStringRef kFwFileInfoName;          // "firmwarefileinfo.plist"

// ---- the firmware info dictionary ----
extern const CFStringRef kModelNameKey;                             // "ModelName": array of texts
extern const CFStringRef kModelIDKey;                               // "ModelID": array (empty or absent: any)
extern const CFStringRef kFwDownloadIDKey;                          // "FwDownloadID"
extern const CFStringRef kFwVersionKey;                             // "FwVersion"
extern const CFStringRef kPatchVersionKey;                          // "PatchVersion"
extern const CFStringRef kFwType;                                   // "Firmware Type": number
extern const CFStringRef kFwFileKey;                                // "FirmwareFile"
extern const CFStringRef kFwReflashCmdKey;                          // "FwReflashCmd"
extern const CFStringRef kFwCompareCmdKey;                          // "FwCompareCmd"
extern const CFStringRef kIsCriticalUpdateKey;                      // "IsCritical"
extern const CFStringRef kFwReleaseNoteKey;                         // "FirmwareReleaseNote"
extern const CFStringRef kFwRequiresManualTransferToReflashModeKey; // "RequiresManualTransferToReflashMode"
extern const CFStringRef kFwRequiresManualRestartAfterReflashKey;   // "RequiresManualRestartAfterReflash"
extern const CFStringRef kFwUpdateTimeOutInMinKey;                  // "FirmwareUpdateTimeOut_InMinutes"
extern const CFStringRef kURLToOpenAfterReflash;                    // "URLToOpen"
extern const CFStringRef kFwReflashCmdPathKey;                      // "FwReflashCmdPath" (added)
extern const CFStringRef kFwCompareCmdPathKey;                      // "FwCompareCmdPath" (added)
extern const CFStringRef kFwFilePathKey;                            // "FirmwareFilePath" (added)
extern const CFStringRef kFwBundlePathKey;                          // "FirmwareBundlePath" (added)

// "Firmware Type" values.
enum : int {
    kFwTypeFull = 1,  // also what an absent type counts as where one is needed
    kFwTypePatch = 2, // versions compared and verified on the patch version
    kFwTypeEndsAfterTransfer = 3,
};
// The default of "FirmwareUpdateTimeOut_InMinutes".
constexpr int kFwDefaultUpdateTimeOutInMinutes = 21;

// ---- "firmwarefileinfo.plist" ----
extern const CFStringRef kFwFileUrlKey;         // "FirmwareFileUrl": absolute URL of the image archive
extern const CFStringRef kFwFileSizeKey;        // "FirmwareFileSize": its size in bytes
extern const CFStringRef kFwFileMd5ChecksumKey; // "FirmwareFileMD5Checksum": lower-case hexadecimal
// (kFwFilePathKey: the unpacked image, added after a good download.)

// ---- the update job dictionary: the device's information plus ----
extern const CFStringRef kFirmwareDetails;        // "QV Firmware Details": the chosen firmware info
extern const CFStringRef kAllowFirmwareDegarding; // "Allow Downgrading Firmware": boolean

// ---- the progress dictionary ----
extern const CFStringRef kJobActionRequired;      // "Job Requires Host Action"
extern const CFStringRef kJobTitleKey;            // "Job Title"
extern const CFStringRef kJobProgressKey;         // "Job Progress": 0 to 100, -1 indeterminate
extern const CFStringRef kJobShowCancelButtonKey; // "Job Show Cancel"
extern const CFStringRef kJobStatusKey;           // "Job Status Info"
extern const CFStringRef kDeviceInfoKey;          // "Device Details"
extern const CFStringRef kJobStatusMessageKey;    // "Job Status Message" (the pages' own)

// The USB device a device becomes in reflash mode.
extern const CFStringRef kReflashDeviceURI; // "usb://Quorvane/qv%20reflash?serial=000000000011"

// ---- firmware update result codes ----
enum : int32_t {
    kFUSuccess = 0,
    kFUDeviceOffline = -12000,
    kFUVersionUnreadable = -11999,
    kFUDeviceNotFound = -11998, // the pages' own; never from the engine
    kFUVersionMismatch = -11997,
    kFUTimedOut = -11996, // also a failed device-services call
    kFUEmptyJob = -11995,
    kFUDownloadInfoIncomplete = -11994,
    kFUNoNewerFirmware = -11993,
    kFUNoFirmwareBundle = -11992,
    kFUVerificationStarts = -11991,
    kFURestartByUser = -11990,
    kFUDowngradeRefused = -11989,
    kFUDeviceBusy = -11987,
    kFUChecksumMismatch = -11986,
    kFUDownloadFailed = -11985,
    kFUCancelled = -11984,
    kFUNotConnected = -11983,
    kFUServerUnreachable = -11982,
};

// A device-services result as a firmware update result: 0 stays 0, busy (9000) is kFUDeviceBusy,
// off line (-998) kFUDeviceOffline, anything else kFUTimedOut.
int32_t FUResultForServiceResult(int serviceResult);

// "1.0" and "2.0" are the bundle versions the engine reads.
bool FUIsSupportedBundleVersion(CFStringRef bundleVersion);

// A file name that the bundle names for one of its files (image, reflash command, script, release
// note): a non-empty text that leads nowhere else (no "/", no "..").
bool FUIsSafeBundleFileName(CFTypeRef name);

// Two checksums (hexadecimal digits) are the same: equal texts, letter case aside. False when either
// is missing or not text.
bool FUChecksumsMatch(CFTypeRef a, CFTypeRef b);

// ---- "firmwarefileinfo.plist" of a bundle ----
// A new file information dictionary (owned by the caller).
CFDictionaryRef FUCreateFileInfo(CFStringRef imageURL, uint64_t size, CFStringRef md5Checksum);
// The bundle's file information (owned by the caller), or null when it has none or it is no dictionary.
CFDictionaryRef FUCopyFileInfo(CFStringRef bundlePath);
// Written whole or not at all (a temporary file renamed over it); false when it could not be.
bool FUWriteFileInfo(CFStringRef bundlePath, CFDictionaryRef fileInfo);
// It names an absolute URL, a size other than 0 and a checksum.
bool FUIsFileInfoComplete(CFDictionaryRef fileInfo);

// ---- progress dictionaries (owned by the caller) ----
// A step with a title: progress 0 to 100 or -1; showCancel 0 or 1, or -1 for no "Job Show Cancel".
CFDictionaryRef FUCreateStepProgress(CFStringRef title, int progress, int showCancel = -1);
// A host action with its status, and the device's information after the update when given.
CFDictionaryRef FUCreateHostAction(int32_t status, CFDictionaryRef deviceDetails = nullptr);
