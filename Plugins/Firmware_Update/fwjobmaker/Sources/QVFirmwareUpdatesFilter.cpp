// The choice of the firmware for a device.

#include "QVFirmwareUpdatesFilter.h"
#include "QVFUJCActivityLogger.h"
#include "QVFUJCFirmwareCompare.h"
#include "QVFUJCTrevixUtilities.h"
#include "QVJCDeviceFirmwareExtractor.h"

#include <fwcommon/FUFormats.h>
#include <fwcommon/FUTrevixAccess.h>

#include <qvdevicemodel/ADMCoreFactory.h>

#include <foundation/NSAutoreleasePool.h>

using Log = QVFUJCActivityLogger;

const NSClass& QVFirmwareUpdatesFilter::classObject() {
    static const NSClass c = NSClass::make<QVFirmwareUpdatesFilter, NSObject>("QVFirmwareUpdatesFilter");
    return c;
}
QV_REGISTER_CLASS(QVFirmwareUpdatesFilter);

namespace {

// Reads a string without taking ownership. A null dictionary, a missing key and a value of another
// type all give null, so callers need no type check of their own.
CFStringRef Text(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFArrayRef Array(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

// Accepts a boolean or a number, as property lists may hold either: true and 1 count as yes; 0, a
// missing key and the string "YES" count as no.
bool Yes(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    if (v == nullptr) {
        return false;
    }
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    int n = 0;
    return CFGetTypeID(v) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, &n) && n != 0;
}

// Tests by equality, not identity, so a separately created string with the same text matches. A
// null list or value is simply not contained.
bool Contains(CFArrayRef a, CFStringRef value) {
    return a != nullptr && value != nullptr &&
           CFArrayContainsValue(a, CFRangeMake(0, CFArrayGetCount(a)), value);
}

// The caller owns the result. The code alone carries the meaning.
CFErrorRef Error(int32_t code) {
    return CFErrorCreate(nullptr, CFSTR(""), code, nullptr);
}

} // namespace

QVFirmwareUpdatesFilter* QVFirmwareUpdatesFilter::initWithFirmwareUpdates(CFArrayRef firmwares) {
    firmwares_ = firmwares;
    return this;
}

// Unlike a lookup that answers null, this gives an empty array when nothing matches or no list was
// set, so the caller can count it directly. Entries that are not dictionaries are skipped.
CFArrayRef QVFirmwareUpdatesFilter::availableFirmwaresForDevice(CFStringRef modelName) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFAutorelease(out);
    for (CFIndex i = 0; firmwares_ && i < CFArrayGetCount(firmwares_.get()); ++i) {
        CFTypeRef f = CFArrayGetValueAtIndex(firmwares_.get(), i);
        if (f != nullptr && CFGetTypeID(f) == CFDictionaryGetTypeID() &&
            Contains(Array(static_cast<CFDictionaryRef>(f), kModelNameKey), modelName)) {
            CFArrayAppendValue(out, f);
        }
    }
    return out;
}

// Applies the cheap test on the connection first and asks the device only when the firmware
// restricts its model ids and the job does not know the id yet.
bool QVFirmwareUpdatesFilter::isCompatibleUpdate(CFDictionaryRef firmware, CFMutableDictionaryRef job,
                                                 CFErrorRef* error) {
    // The error is created and not autoreleased, so it survives this pool, and the job keeps the
    // model id.
    NSAutoreleasePool pool;
    if (error != nullptr) {
        *error = nullptr;
    }
    if (Yes(firmware, kFwRequiresManualTransferToReflashModeKey)) {
        // Such firmware goes only over USB, where the device can be found again in reflash mode.
        int type = 0;
        // A missing or non-numeric connection type counts as not USB and refuses the firmware. No
        // error is set: it is merely unsuitable, and the caller tries the next candidate.
        CFTypeRef t = CFDictionaryGetValue(job, kTvxConnectionType);
        if (t == nullptr || CFGetTypeID(t) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(t), kCFNumberIntType, &type) ||
            type != kTvxConnectionUSB) {
            return false;
        }
    }
    // Firmware without a list of model ids fits every device of its model name.
    CFArrayRef ids = Array(firmware, kModelIDKey);
    if (ids == nullptr || CFArrayGetCount(ids) == 0) {
        return true;
    }
    CFStringRef modelID = Text(job, kModelIDKey);
    if (modelID == nullptr) {
        CFStringRef uri = Text(job, kTvxDeviceURI);
        NSRef<ADMServiceInfoImp*> info =
            NSRef<ADMServiceInfoImp*>::adopt(ADMCoreFactory::newServiceInfoWithURI(uri));
        // Located first, then asked: a first isReachable only tells whether it could be located.
        if (!info || info->device() == nullptr || !info->isReachable()) {
            if (error != nullptr) {
                *error = Error(kFUDeviceOffline);
            }
            // False with an error means that the device did not answer, which ends the caller's
            // whole search, unlike the plain false of an unsuitable firmware.
            return false;
        }
        NSRef<ADMStatusFactory*> factory =
            NSRef<ADMStatusFactory*>::adopt(ADMCoreFactory::newStatusFactory());
        auto* status = NSObjectCast<ADMDeviceStatus>(
            factory->interfaceForProtocol(&ADMDeviceStatus::protocol(), info.get()));
        modelID = status ? status->productNumber() : nullptr;
        Log::WriteNSStringToLog("Model Id: [%@] for device: [%@]", modelID, uri);
        if (modelID == nullptr) {
            return false;
        }
    }
    if (!Contains(ids, modelID)) {
        return false;
    }
    // Stored only on a match. Later candidates then find the id in the job and need not ask the
    // device again.
    CFDictionarySetValue(job, kModelIDKey, modelID);
    return true;
}

// Works on a copy of the device's information, completing it step by step: model name, model id,
// firmware version, patch version. Each value is read from the device only when it is absent and a
// candidate needs it. The best approved candidate is then attached to the job.
CFDictionaryRef QVFirmwareUpdatesFilter::updateForDeviceWithInfo(CFDictionaryRef device, bool allowDowngrade,
                                                                 NSLock* lock, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    if (device == nullptr) {
        if (error != nullptr) {
            *error = Error(kFUNoFirmwareBundle);
        }
        return nullptr;
    }
    CFMutableDictionaryRef job = CFDictionaryCreateMutableCopy(nullptr, 0, device);
    CFAutorelease(job);
    // Holds the reason to report if no candidate is chosen. It starts as "no bundle" and changes
    // when a candidate is refused as not newer or is accepted.
    int32_t status = kFUNoFirmwareBundle;
    NSRef<CFDictionaryRef> best;
    // The single exit once the job exists. Success needs a chosen firmware and returns an
    // immutable copy of the job; any other code is logged with the device and handed out as the
    // error.
    auto end = [&](int32_t code) -> CFDictionaryRef {
        if (code == kFUSuccess && best) {
            CFDictionarySetValue(job, kFirmwareDetails, best.get());
            return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, job)));
        }
        if (code == kFUSuccess) {
            code = kFUNoFirmwareBundle;
        }
        if (error != nullptr) {
            *error = Error(code);
        }
        Log::WriteNSStringToLog("Device : %@\nerror: %d\n", Text(job, kTvxDeviceURI), static_cast<int>(code));
        return nullptr;
    };

    if (Text(job, kTvxModelName) == nullptr) {
        // The device's information, under the shared lock.
        if (lock != nullptr) {
            lock->lock();
        }
        // A plug-in name supplied by the caller is dropped, so it cannot remain in use when no
        // candidate is found.
        CFDictionaryRemoveValue(job, kTvxPluginName);
        CFArrayRef candidates = QVFUJCTrevixUtilities::getCandidatePluginsForService(
            kTvxGetDeviceInformation, kTvxServiceDeviceManagement, job);
        if (candidates != nullptr && CFArrayGetCount(candidates) > 0) {
            CFDictionarySetValue(
                job, kTvxPluginName,
                fwaccess::LastComponent(static_cast<CFStringRef>(CFArrayGetValueAtIndex(candidates, 0))));
        }
        int result = QVTrevix::executeService(kTvxGetDeviceInformation, kTvxServiceDeviceManagement, job,
                                              nullptr, nullptr);
        // Released before the result is examined, so every return below happens without the lock.
        // It also has to be free for the version readers, which are given the same lock later.
        if (lock != nullptr) {
            lock->unlock();
        }
        if (result != kTvxSuccess) {
            Log::WriteNSStringToLog("Offline device.");
            return end(kFUDeviceOffline);
        }
        if (Text(job, kTvxModelName) == nullptr) {
            return end(kFUNoFirmwareBundle);
        }
    }
    CFStringRef model = Text(job, kTvxModelName);
    Log::WriteNSStringToLog("Looking for Fw bundle for device : [%@].", model);
    CFArrayRef candidates = availableFirmwaresForDevice(model);
    Log::WriteNSStringToLog("Available Firmwares for device: [%@] :\n%@\n", model, candidates);
    if (CFArrayGetCount(candidates) == 0) {
        return end(kFUNoFirmwareBundle);
    }
    CFStringRef uri = Text(job, kTvxDeviceURI);
    for (CFIndex i = 0; i < CFArrayGetCount(candidates); ++i) {
        // The pool ends with each candidate. Returning from inside the loop is possible only for
        // failures, which give null; the successful job is autoreleased and is therefore made
        // after the loop, outside this pool.
        NSAutoreleasePool pool;
        NSRef<CFDictionaryRef> candidate =
            static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(candidates, i));
        CFErrorRef failure = nullptr;
        if (!isCompatibleUpdate(candidate.get(), job, &failure)) {
            if (failure != nullptr) {
                int32_t code = static_cast<int32_t>(CFErrorGetCode(failure));
                CFRelease(failure);
                Log::WriteNSStringToLog("Offline device.");
                return end(code);
            }
            continue;
        }
        CFTypeRef typeValue = CFDictionaryGetValue(candidate.get(), kFwType);
        int type = 0;
        if (typeValue == nullptr || CFGetTypeID(typeValue) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(typeValue), kCFNumberIntType, &type)) {
            continue;
        }
        CFStringRef version = Text(job, kFwVersionKey);
        // Read once, for the first candidate that gets this far, and then kept in the job. A
        // version that cannot be read ends the search, because no candidate could be compared with
        // the device.
        if (version == nullptr) {
            CFStringRef read = QVJCDeviceFirmwareExtractor::copyFirmwareVersionForDeviceWithURI(uri, lock);
            if (read == nullptr) {
                Log::WriteNSStringToLog("Failed to get the firmware version for %@", uri);
                return end(kFUVersionUnreadable);
            }
            CFDictionarySetValue(job, kFwVersionKey, read);
            CFRelease(read);
            // Fetched again from the job, which now holds the string, since the local reference
            // has been released.
            version = Text(job, kFwVersionKey);
        }
        if (type == kFwTypePatch && Text(job, kPatchVersionKey) == nullptr) {
            CFStringRef read =
                QVJCDeviceFirmwareExtractor::copyFirmwarePatchVersionForDeviceWithURI(uri, lock);
            if (read == nullptr) {
                Log::WriteNSStringToLog("Failed to get the firmware patch version for %@", uri);
                return end(kFUVersionUnreadable);
            }
            CFDictionarySetValue(job, kPatchVersionKey, read);
            CFRelease(read);
        } else if (type == kFwTypeEndsAfterTransfer) {
            // Such a candidate takes over the device's own version before it is compared. This is
            // done in a copy, as the original dictionary belongs to the shared firmware list; the
            // copy is also what ends up in the job.
            CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, candidate.get());
            CFDictionarySetValue(copy, kFwVersionKey, version);
            candidate = NSRef<CFDictionaryRef>::adopt(copy);
        }
        // Strictly greater, so of two candidates that compare equal the one earlier in the list
        // stays.
        bool better = !best || QVFUJCFirmwareCompare::compareFirmware(candidate.get(), best.get()) > 0;
        if (!better) {
            continue;
        }
        // If the scripts order versions by number, a device at 1.2 with candidates 1.1, 1.4 and
        // 1.3 goes like this: 1.1 is not newer, 1.4 is approved and becomes the best, and 1.3
        // loses to it before reaching this test. With downgrades allowed the device's version is
        // not compared, but approval is still required.
        if (!allowDowngrade && QVFUJCFirmwareCompare::compareFirmware(candidate.get(), job) <= 0) {
            // Only an approval result of exactly 1 accepts a candidate; after any other result the
            // best one and the status stay as they were.
            status = kFUNoNewerFirmware;
        } else if (QVFirmwareApprove::approveFirmware(candidate.get(), job) == 1) {
            best = candidate;
            status = kFUSuccess;
        }
    }
    return end(status);
}
