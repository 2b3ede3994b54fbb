#pragma once
// A firmware bundle's own judgement of firmware versions, written once for the classes that carry it
// under their own names: its compare script answers whether one firmware is newer than another (exit
// status 1 newer, 0 the same, 255 older), and the same script with the verb "approve" whether the
// update may be applied (only 1 approves). Statuses are read as signed 8-bit numbers.
//
//     class Name : public NSObject, public TFirmwareCompare<Accessor, Logger, kFUScriptCompare> {...};
//
// A script runs only from a firmware bundle whose code signature verifies against the maker's signing
// identity, directly (no shell) with its argument vector, a clean environment, no input and a time
// limit (FUScriptTimeLimitSeconds on the engine's clock). Where no script can run, a comparison falls
// back to the versions' numeric components and an approval is refused.

#include <fwcommon/FUActivityLogger.h>
#include <fwcommon/FUFormats.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSObject.h>

#include <corefoundation/CFBundle.h>

#include <cstdint>

enum FUScriptVerb { kFUScriptCompare, kFUScriptApprove };

// How long a compare or approve script may run.
constexpr double FUScriptTimeLimitSeconds = 60.0;

// -1, 0 or 1 as version a is older than, the same as or newer than b, by numeric components ("2.10" is
// newer than "2.9", "2.1" and "2.1.0" are the same); parts that are not digits compare as text.
// A missing version is older than any other.
int FUCompareVersions(CFStringRef a, CFStringRef b);

struct FUScriptOutcome {
    bool ran = false;      // it started and ended by itself within its time limit
    bool refused = false;  // its bundle's signature did not verify (or it lies in no bundle)
    bool timedOut = false; // it was stopped at its time limit
    int8_t status = 0;     // its exit status, as a signed 8-bit number
};

// Runs the script of a firmware bundle ("<bundle>.QvFirmware/Contents/Resources/<file>") with the
// arguments; the bundle is verified first. arguments: texts.
FUScriptOutcome FURunBundleScript(CFStringRef scriptPath, CFArrayRef arguments, double limitSeconds);

template <class Accessor, class Log, FUScriptVerb Verb> class TFirmwareCompare {
public:
    // A and B: firmware info or update job dictionaries.
    static int8_t compareFirmware(CFDictionaryRef a, CFDictionaryRef b) { return judge(a, b); }
    static int8_t approveFirmware(CFDictionaryRef a, CFDictionaryRef b) { return judge(a, b); }
    static int8_t compareFirmwareBundle(CFBundleRef a, CFBundleRef b) { return bundles(a, b); }
    static int8_t approveFirmwareBundle(CFBundleRef a, CFBundleRef b) { return bundles(a, b); }
    static int8_t compareFirmwareBundleAtPath(CFStringRef a, CFStringRef b) { return paths(a, b); }
    static int8_t approveFirmwareBundleAtPath(CFStringRef a, CFStringRef b) { return paths(a, b); }

private:
    static CFStringRef Text(CFDictionaryRef d, CFStringRef key) {
        CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
        return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
    }
    static bool Type(CFDictionaryRef d, int* type) {
        CFTypeRef v = d ? CFDictionaryGetValue(d, kFwType) : nullptr;
        if (v == nullptr || CFGetTypeID(v) != CFNumberGetTypeID()) {
            return false;
        }
        return CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, type);
    }

    static int8_t judge(CFDictionaryRef a, CFDictionaryRef b) {
        NSAutoreleasePool pool;
        if constexpr (Verb == kFUScriptCompare) {
            Log::WriteNSStringToLog("QVFirmwareCompare module is performing a firmware comparison.\n");
        } else {
            Log::WriteNSStringToLog("QVFirmwareApprove module is performing a firmware approval check.\n");
        }
        int type = kFwTypeFull;
        CFStringRef versionA = nullptr, versionB = nullptr, patchA = nullptr, patchB = nullptr;
        if (a != nullptr) {
            if (!Type(a, &type)) {
                Type(b, &type);
            }
            if (type == kFwTypePatch) {
                patchA = Text(a, kPatchVersionKey);
                Log::WriteNSStringToLog("Patch[1] : [%@].", patchA);
            }
            versionA = Text(a, kFwVersionKey);
            Log::WriteNSStringToLog("Firmware[1] : [%@].", versionA);
        }
        if (b != nullptr) {
            if (type == kFwTypePatch) {
                patchB = Text(b, kPatchVersionKey);
                Log::WriteNSStringToLog("Patch[2] : [%@].", patchB);
            }
            versionB = Text(b, kFwVersionKey);
            Log::WriteNSStringToLog("Firmware[2] : [%@].", versionB);
        }
        if (versionA == nullptr || versionB == nullptr) {
            return versionA != nullptr ? 1 : versionB != nullptr ? -1 : 0;
        }
        CFStringRef script = Text(a, kFwCompareCmdPathKey);
        if (script == nullptr) {
            script = Text(b, kFwCompareCmdPathKey);
        }
        if (script == nullptr) {
            return 0;
        }
        Log::WriteNSStringToLog("Executing script at path : [%@].", script);
        CFMutableArrayRef args = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFAutorelease(args);
        CFArrayAppendValue(args, Verb == kFUScriptCompare ? CFSTR("compare") : CFSTR("approve"));
        CFStringRef typeText = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d"), type);
        CFArrayAppendValue(args, typeText);
        CFRelease(typeText);
        CFArrayAppendValue(args, versionA);
        CFArrayAppendValue(args, versionB);
        if (patchA != nullptr) {
            CFArrayAppendValue(args, patchA);
            if (patchB != nullptr) {
                CFArrayAppendValue(args, patchB);
            }
        }
        Log::WriteNSStringToLog("Script parameters = %@", args);
        FUScriptOutcome outcome = FURunBundleScript(script, args, FUScriptTimeLimitSeconds);
        if (outcome.ran) {
            Log::WriteNSStringToLog("Script returned : [%d].", static_cast<int>(outcome.status));
            return outcome.status;
        }
        if (outcome.refused) {
            Log::WriteNSStringToLog("Refused to run a script of a firmware bundle that is not signed by the "
                                    "maker: [%@].",
                                    script);
        } else if (outcome.timedOut) {
            Log::WriteNSStringToLog("Script stopped at its time limit: [%@].", script);
        } else if constexpr (Verb == kFUScriptCompare) {
            Log::WriteNSStringToLog("Script is not executable. Please provide executable permission.");
        } else {
            Log::WriteNSStringToLog("Script could not be started: [%@].", script);
        }
        if constexpr (Verb == kFUScriptCompare) {
            int byVersion = FUCompareVersions(versionA, versionB);
            if (byVersion == 0 && type == kFwTypePatch) {
                byVersion = FUCompareVersions(patchA, patchB);
            }
            Log::WriteNSStringToLog("Versions compared by their numbers : [%d].", byVersion);
            return static_cast<int8_t>(byVersion);
        } else {
            return 0;
        }
    }

    static int8_t bundles(CFBundleRef a, CFBundleRef b) {
        NSAutoreleasePool pool;
        NSRef<Accessor*> accessor = NSRef<Accessor*>::adopt(Accessor::alloc()->init());
        accessor->setBundle(a);
        NSRef<CFDictionaryRef> infoA = NSRef<CFDictionaryRef>::adopt(accessor->copyFwInfo());
        accessor->setBundle(b);
        NSRef<CFDictionaryRef> infoB = NSRef<CFDictionaryRef>::adopt(accessor->copyFwInfo());
        return judge(infoA.get(), infoB.get());
    }
    static int8_t paths(CFStringRef a, CFStringRef b) {
        NSAutoreleasePool pool;
        NSRef<Accessor*> accessor = NSRef<Accessor*>::adopt(Accessor::alloc()->init());
        accessor->setBundleAtPath(a);
        NSRef<CFDictionaryRef> infoA = NSRef<CFDictionaryRef>::adopt(accessor->copyFwInfo());
        accessor->setBundleAtPath(b);
        NSRef<CFDictionaryRef> infoB = NSRef<CFDictionaryRef>::adopt(accessor->copyFwInfo());
        return judge(infoA.get(), infoB.get());
    }
};
