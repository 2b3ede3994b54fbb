/*
 * Drives a single Wi-Fi device through QVWiFiDevice: it reads the device's state, scans, joins a
 * named network, and reports through STKWirelessNetwork_WSOW records and CFErrors. The initialiser
 * picks the device and fixes the version flags, so it has to run before the other instance
 * methods; those that use the device test for a null pointer first. Network data goes from a
 * QVWiFiNetwork through the version-dependent code tables into an Info dictionary, and the record
 * is built from that. Result codes go through mapErrorCodeFromCoreWLAN, where an empty reference
 * means there is nothing to report.
 */
#include <wirelink/STKWifiNetworkInterface_WSOW.h>

#include "WirelinkValues.h"

#include <installerplugin/STKLog.h>

#include <wlan/QVWiFiDevice.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSRunLoop.h>
#include <foundation/QVClock.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace wirelink;

// The errors created in this domain carry the codes 1 to 5 that errorCodeOf hands out, not the
// layer's negative results.
const CFStringRef kSTKWirelessErrorDomain = CFSTR("kWirelessErrorDomain");

namespace {

// The wait after an association, the time a join may take, and the least time an attempt takes (a scan
// that NetworkManager answers at once from its last results must not make the attempts spin).
constexpr double kSettle = 5.0;
// Upper bound of one pass in RunUntil, so a 5 second settle is made of at least about ten passes
// on an idle thread.
constexpr double kSettleStep = 0.5;
// Checked only after an attempt has finished, so an attempt begun at 29 seconds may carry the
// whole call past the limit.
constexpr double kJoinLimit = 30.0;
constexpr double kLeastAttempt = 1.0;

// The layer's results the tables name.
constexpr int kResultNotFound = -3900;
// Has no case of its own in errorCodeOf and so becomes the default 2. The methods here also pass
// it themselves when there is no device.
constexpr int kResultFailed = -3902;
constexpr int kResultTimedOut = -3905;
constexpr int kResultKeyRefused = -3912;
constexpr int kResultKeyInvalid = -3924;
constexpr int kResultPowerOff = -3930;

// The information dictionary of a network and the record made from it.
class Info {
public:
    Info()
        : d_(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks)) {}
    ~Info() { CFRelease(d_); }
    // A copy would hold the same dictionary pointer, and the two destructors would release it
    // twice.
    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;
    // A null value is skipped, because a dictionary with the CFType callbacks cannot hold one. The
    // key then stays absent, which initWithNetworkInfo treats as "not known".
    void set(CFStringRef key, CFTypeRef value) {
        if (value != nullptr) {
            CFDictionarySetValue(d_, key, value);
        }
    }
    CFDictionaryRef get() const { return d_; }
    // Hands out the reference from alloc, so the caller must adopt it or release it. The record
    // picks its values out during init and keeps no link to the dictionary, which may go away
    // right after.
    STKWirelessNetwork_WSOW* record() const {
        return static_cast<STKWirelessNetwork_WSOW*>(
            STKWirelessNetwork_WSOW::alloc()->initWithNetworkInfo(d_));
    }

private:
    CFMutableDictionaryRef d_;
};

// Runs the current run loop until the time; a run loop with nothing to serve (a worker thread's)
// waits out the step instead of spinning.
void RunUntil(CFAbsoluteTime end) {
    // Goes by the clock instead of counting steps, since the run loop can return early after
    // serving a source. An end time already past returns at once.
    while (NSDate::timeIntervalSinceReferenceDate() < end) {
        // One pool for each pass, so the dates made here do not pile up over a long wait.
        NSAutoreleasePool pool;
        double left = end - NSDate::timeIntervalSinceReferenceDate();
        // The last pass is shortened to what is left: with 0.2 seconds to go the step is 0.2, not
        // 0.5.
        double step = left < kSettleStep ? left : kSettleStep;
        if (!NSRunLoop::currentRunLoop()->runModeBeforeDate(kCFRunLoopDefaultMode,
                                                            NSDate::dateWithTimeIntervalSinceNow(step))) {
            QVClock::current().sleep(step);
        }
    }
}

} // namespace

const NSClass& STKWifiNetworkInterface_WSOW::classObject() {
    static const NSClass c =
        NSClass::make<STKWifiNetworkInterface_WSOW, NSObject>("STKWifiNetworkInterface_WSOW");
    return c;
}

STKWifiNetworkInterface_WSOW::STKWifiNetworkInterface_WSOW() = default;
STKWifiNetworkInterface_WSOW::~STKWifiNetworkInterface_WSOW() = default;

STKWifiNetworkInterface_WSOW* STKWifiNetworkInterface_WSOW::init() {
    return initWithSystemVersion(STKSystemVersion::current());
}

// Uses the first interface the layer lists and keeps it only if it is valid. In every other case
// mCWLANInterface stays null and the object is still returned, so a successful init does not mean
// there is a device.
STKWifiNetworkInterface_WSOW* STKWifiNetworkInterface_WSOW::initWithSystemVersion(const STKSystemVersion& v) {
    mIsOSVersionSnowLeopard = v.isSnowLeopard();
    mIsOSVersionLionOrAbove = v.isLionOrAbove();
    if (hasWiFiLayer()) {
        std::vector<std::string> names = QVWiFiDevice::interfaceNames();
        if (!names.empty()) {
            auto device = std::make_unique<QVWiFiDevice>(names.front());
            if (device->isValid()) {
                mCWLANInterface = std::move(device);
            }
        }
    }
    return this;
}

// Null means the system is older than 10.6, while an empty array means that no interface was
// found. The array is autoreleased, so the caller needs a pool and must retain it to keep it.
CFArrayRef STKWifiNetworkInterface_WSOW::supportedAirportInterfaces() {
    if (!STKSystemVersion::current().atLeast(10, 6)) {
        return nullptr;
    }
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& n : QVWiFiDevice::interfaceNames()) {
        CFArrayAppendValue(names, String(n));
    }
    return static_cast<CFArrayRef>(CFAutorelease(names));
}

bool STKWifiNetworkInterface_WSOW::supportsAirportInterface() {
    // Only a bool leaves this method, so the array of names can go with this local pool.
    NSAutoreleasePool pool;
    CFArrayRef names = supportedAirportInterfaces();
    return names != nullptr && CFArrayGetCount(names) > 0;
}

bool STKWifiNetworkInterface_WSOW::isAirportOn() {
    return hasWiFiLayer() && mCWLANInterface && mCWLANInterface->powerOn();
}

// A missing layer or device counts as inactive. This is not the opposite of isAirportConnected: a
// state that is neither inactive nor running makes both methods return false.
bool STKWifiNetworkInterface_WSOW::isAirportInactive() {
    bool inactive =
        !hasWiFiLayer() || !mCWLANInterface || mCWLANInterface->interfaceState() == kQVWiFiStateInactive;
    Log("isAirportConnected: %d", inactive ? 0 : 1);
    return inactive;
}

bool STKWifiNetworkInterface_WSOW::isAirportConnected() {
    bool connected =
        hasWiFiLayer() && mCWLANInterface && mCWLANInterface->interfaceState() == kQVWiFiStateRunning;
    Log("isAirportConnected: %d", connected ? 1 : 0);
    return connected;
}

// Codes 0 to 3 mean the same in both numberings, while 4 to 7 are shifted. For example, 5 is
// WPA_Enterprise from Lion on but WPA2_Enterprise before it. The value must therefore come from
// QVWiFiSecurityModeValue called with the same lionOrAbove flag.
CFStringRef STKWifiNetworkInterface_WSOW::securityModeText(int value, bool snowLeopard, bool lionOrAbove) {
    switch (value) {
    case 0:
        return CFSTR("None");
    case 1:
        return CFSTR("WEP");
    case 2:
    case 3:
        return CFSTR("WPA_PSK");
    default:
        break;
    }
    if (lionOrAbove) {
        switch (value) {
        case 4:
            return CFSTR("DynamicWEP");
        case 5:
            return CFSTR("WPA_Enterprise");
        case 6:
            return CFSTR("WPA2_Enterprise");
        case 7:
            return CFSTR("WPS");
        default:
            return CFSTR("Unknown");
        }
    }
    (void)snowLeopard;
    switch (value) {
    case 4:
        return CFSTR("WPA_Enterprise");
    case 5:
        return CFSTR("WPA2_Enterprise");
    case 6:
        return CFSTR("WPS");
    case 7:
        return CFSTR("DynamicWEP");
    default:
        return CFSTR("Unknown");
    }
}

// Has to stay in step with securityModeText, so that one kind of security gets one number under
// either numbering. WPA_Enterprise is 5 from Lion on and 4 before it, and both give 4 here;
// WPA2_Enterprise is 6 or 5, and both give 5. Dynamic WEP, WPS and unknown codes share 7.
int STKWifiNetworkInterface_WSOW::encryptionTypeValue(int value, bool snowLeopard, bool lionOrAbove) {
    (void)snowLeopard;
    switch (value) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
    case 3:
        return 6;
    case 4:
        return lionOrAbove ? 7 : 4;
    case 5:
        return lionOrAbove ? 4 : 5;
    case 6:
        return lionOrAbove ? 5 : 7;
    default:
        return 7;
    }
}

CFStringRef STKWifiNetworkInterface_WSOW::getSecurityModeFromCoreWLAN(int value) const {
    return securityModeText(value, mIsOSVersionSnowLeopard, mIsOSVersionLionOrAbove);
}

int STKWifiNetworkInterface_WSOW::getEncryptionTypeFromCoreWLAN(int value) const {
    return encryptionTypeValue(value, mIsOSVersionSnowLeopard, mIsOSVersionLionOrAbove);
}

CFStringRef STKWifiNetworkInterface_WSOW::getCommunicationModeFromCoreWLAN(int value) {
    switch (value) {
    case 0:
        return CFSTR("Infrastructure");
    case 1:
        return CFSTR("Adhoc");
    case 2:
        return CFSTR("Access Point");
    case 3:
        return CFSTR("Monitor Mode");
    default:
        return CFSTR("Unknown");
    }
}

// Folds the layer's results into the codes of this error domain, with 0 for no error. A power-off
// result counts as an error only while the radio is really off: -3930 gives 4 with powerOn false
// and 0 with it true. Results without a case give 2.
int STKWifiNetworkInterface_WSOW::errorCodeOf(int code, bool powerOn) {
    switch (code) {
    case 0:
        return 0;
    case kResultNotFound:
        return 1;
    case kResultTimedOut:
        return 3;
    case kResultKeyRefused:
    case kResultKeyInvalid:
        return 5;
    case kResultPowerOff:
        return powerOn ? 0 : 4;
    default:
        return 2;
    }
}

NSRef<CFErrorRef> STKWifiNetworkInterface_WSOW::mapErrorCodeFromCoreWLAN(int code) {
    // The radio is queried only for the power-off result, the one case where errorCodeOf looks at
    // powerOn.
    int mapped = errorCodeOf(code, code == kResultPowerOff && isAirportOn());
    return mapped == 0 ? NSRef<CFErrorRef>()
                       : NSRef<CFErrorRef>::adopt(CreateError(kSTKWirelessErrorDomain, mapped));
}

// Builds a record for the network the device is on now. It holds no RSSI, so rssi and
// signalStrength stay unset. Without the Wi-Fi layer both the error and the record are empty, so
// callers have to test the record too.
NSRef<CFErrorRef>
STKWifiNetworkInterface_WSOW::systemAssociatedNetworkInformation(NSRef<STKWirelessNetwork_WSOW*>& record) {
    NSAutoreleasePool pool;
    // Cleared first, so that no early return leaves the caller with a record from a previous call.
    record = nullptr;
    if (!hasWiFiLayer()) {
        return {};
    }
    Info info;
    QVWiFiNetwork now;
    bool joined = mCWLANInterface && mCWLANInterface->currentNetwork(now);
    if (joined) {
        info.set(kSTKNetworkInfoSSID, String(now.ssid));
        info.set(kSTKNetworkInfoChannelCount, Number(static_cast<long>(now.channel)));
        int value = QVWiFiSecurityModeValue(now.security, mIsOSVersionLionOrAbove);
        info.set(kSTKNetworkInfoEncryptionType,
                 Number(static_cast<long>(getEncryptionTypeFromCoreWLAN(value))));
        info.set(kSTKNetworkInfoSecurityType, getSecurityModeFromCoreWLAN(value));
        info.set(kSTKNetworkInfoIsAdHoc, now.opMode == kQVWiFiOpModeIBSS ? kCFBooleanTrue : kCFBooleanFalse);
        info.set(kSTKNetworkInfoCommunicationMode, getCommunicationModeFromCoreWLAN(now.opMode));
    }
    CFStringRef ssid = StringAt(info.get(), kSTKNetworkInfoSSID);
    // Not being joined also ends here, because the dictionary is then still empty. The error is 2
    // with the radio on and 4 with it off.
    if (ssid == nullptr || CFStringGetLength(ssid) == 0 ||
        StringAt(info.get(), kSTKNetworkInfoSecurityType) == nullptr) {
        return mapErrorCodeFromCoreWLAN(isAirportOn() ? kResultFailed : kResultPowerOff);
    }
    record = NSRef<STKWirelessNetwork_WSOW*>::adopt(info.record());
    return {};
}

// Repeats disassociate, scan, associate and verify until the device reports the wanted SSID or the
// time limit has passed. It blocks the calling thread but serves its run loop during the waits.
// Success is an empty error, which is also what comes back when there is no Wi-Fi layer. A missing
// or empty SSID gives error 1 before the device is touched.
NSRef<CFErrorRef> STKWifiNetworkInterface_WSOW::connectToWirelessNetwork(id network) {
    NSAutoreleasePool pool;
    if (!hasWiFiLayer()) {
        return {};
    }
    CFStringRef wanted = STKNetworkSSIDOf(network);
    if (wanted == nullptr || CFStringGetLength(wanted) == 0) {
        return NSRef<CFErrorRef>::adopt(CreateError(kSTKWirelessErrorDomain, 1));
    }
    CFStringRef password = STKNetworkPasswordOf(network);
    // The overwriting sits in a destructor so that the many returns below need no code for it. The
    // name key refers to this text and is valid only as long as held is.
    struct Wiped {
        std::string text;
        ~Wiped() { std::fill(text.begin(), text.end(), '\0'); }
    } held{UTF8(password)};
    const std::string& key = held.text;
    // An empty password is treated like none: associate then gets a null key instead of an empty
    // one.
    bool withKey = password != nullptr && CFStringGetLength(password) > 0;
    if (!mCWLANInterface) {
        return mapErrorCodeFromCoreWLAN(kResultFailed);
    }
    CFAbsoluteTime deadline = NSDate::timeIntervalSinceReferenceDate() + kJoinLimit;
    NSRef<CFErrorRef> error;
    for (int attempt = 1;; ++attempt) {
        // Drained after each attempt. The strings wanted and password were fetched outside it,
        // under the method's own pool, and so stay valid through all attempts.
        NSAutoreleasePool attemptPool;
        CFAbsoluteTime started = NSDate::timeIntervalSinceReferenceDate();
        error = nullptr;
        // Leaves the present network first, so that the check further down cannot succeed on a
        // connection from before this attempt.
        mCWLANInterface->disassociate();
        Log("Connecting to wireless network [%@] Attempt# [%d]", wanted, attempt);
        std::vector<QVWiFiNetwork> scanned;
        int scanResult = mCWLANInterface->scan(nullptr, scanned);
        // A scan that fails ends the whole call at once. Only a network that is not found, a
        // failed association or a wrong SSID leads to another attempt.
        if (NSRef<CFErrorRef> scanError = mapErrorCodeFromCoreWLAN(scanResult)) {
            return scanError;
        }
        // Points into scanned, so the vector must not change before associate has used it. The
        // first network with the wanted name wins, even if several share it.
        const QVWiFiNetwork* match = nullptr;
        for (size_t i = 0; i < scanned.size(); ++i) {
            CFStringRef name = String(scanned[i].ssid);
            if (CFEqual(name, wanted)) {
                Log("\tDiscovered Network at index %d is %@..MATCH FOUND!", static_cast<int>(i), name);
                match = &scanned[i];
                break;
            }
            Log("\tDiscovered Network at index %d is %@..NO MATCH", static_cast<int>(i), name);
        }
        bool check = false;
        if (match == nullptr) {
            Log("\tThe required network %@ was not found in the list of discovered networks..so we will try "
                "once again",
                wanted);
            error = NSRef<CFErrorRef>::adopt(CreateError(kSTKWirelessErrorDomain, 1));
        } else {
            int joined = mCWLANInterface->associate(*match, withKey ? &key : nullptr);
            if (joined == kQVWiFiOK) {
                // The SSID is read only after this wait, which gives the association time to
                // settle.
                RunUntil(NSDate::timeIntervalSinceReferenceDate() + kSettle);
                check = true;
            } else {
                error = mapErrorCodeFromCoreWLAN(joined);
                // An association result that maps to no error, such as power-off while the radio
                // is on, is not taken as success: the SSID check below decides.
                check = !error;
            }
        }
        if (check) {
            QVWiFiNetwork now;
            CFStringRef current = mCWLANInterface->currentNetwork(now) ? String(now.ssid) : nullptr;
            // A second device object, made without a name, serves only the log line. The decision
            // below rests on current alone.
            QVWiFiDevice fresh;
            QVWiFiNetwork viaFresh;
            Log("[mCWLANInterface ssid]: %@", current);
            Log("[[CWInterface interface] ssid]: %@",
                fresh.currentNetwork(viaFresh) ? String(viaFresh.ssid) : nullptr);
            if (current != nullptr && CFEqual(current, wanted)) {
                return {};
            }
            error = NSRef<CFErrorRef>::adopt(CreateError(kSTKWirelessErrorDomain, 2));
            Log("Connected wireless network is [%@]. Retry connecting to [%@]", current, wanted);
        }
        // Each attempt that gets here has set error, so leaving the loop returns the reason of the
        // last one.
        if (NSDate::timeIntervalSinceReferenceDate() >= deadline) {
            break;
        }
        // Counted from the start of the attempt: one that took 0.3 seconds waits another 0.7, and
        // one that took longer goes on at once.
        RunUntil(started + kLeastAttempt);
    }
    Log("Timeout searcing Wireless network [%@]", wanted);
    return error;
}

// Scans for one name and fills the record only when exactly one network comes back. With none or
// several the scan result is mapped instead, and if that was 0 both the error and the record are
// empty. Callers must test the record, not just the error.
NSRef<CFErrorRef> STKWifiNetworkInterface_WSOW::getWirelessNetwork(NSRef<STKWirelessNetwork_WSOW*>& record,
                                                                   CFStringRef ssid) {
    NSAutoreleasePool pool;
    record = nullptr;
    if (ssid == nullptr || CFStringGetLength(ssid) == 0 || !hasWiFiLayer()) {
        return {};
    }
    if (!mCWLANInterface) {
        return mapErrorCodeFromCoreWLAN(kResultFailed);
    }
    std::string name = UTF8(ssid);
    std::vector<QVWiFiNetwork> found;
    int result = mCWLANInterface->scan(&name, found);
    if (found.size() != 1) {
        return mapErrorCodeFromCoreWLAN(result);
    }
    const QVWiFiNetwork& n = found.front();
    int value = QVWiFiSecurityModeValue(n.security, mIsOSVersionLionOrAbove);
    Info info;
    info.set(kSTKNetworkInfoSSID, String(n.ssid));
    info.set(kSTKNetworkInfoSecurityType, getSecurityModeFromCoreWLAN(value));
    info.set(kSTKNetworkInfoCommunicationMode, n.ibss ? CFSTR("Adhoc") : CFSTR("Infrastructure"));
    info.set(kSTKNetworkInfoEncryptionType, Number(static_cast<long>(getEncryptionTypeFromCoreWLAN(value))));
    info.set(kSTKNetworkInfoChannelCount, Number(static_cast<long>(n.channel)));
    info.set(kSTKNetworkInfoRSSI, Number(static_cast<long>(n.rssi)));
    record = NSRef<STKWirelessNetwork_WSOW*>::adopt(info.record());
    return {};
}

// The caller gets its array before any work is done, and records are added to that same array
// later. Each early return therefore still leaves a valid, empty list.
NSRef<CFErrorRef> STKWifiNetworkInterface_WSOW::getWirelessNetworkList(CFArrayRef* list) {
    CFMutableArrayRef records = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (list != nullptr) {
        *list = static_cast<CFArrayRef>(CFAutorelease(CFRetain(records))); // in the caller's pool
    }
    NSRef<CFMutableArrayRef> keep = NSRef<CFMutableArrayRef>::adopt(records);
    // Opened only after the array was autoreleased above. Were it opened earlier, the array would
    // go into this pool and could be gone when the caller reads it.
    NSAutoreleasePool pool;
    if (!hasWiFiLayer()) {
        return {};
    }
    if (!mCWLANInterface) {
        return mapErrorCodeFromCoreWLAN(kResultFailed);
    }
    std::vector<QVWiFiNetwork> found;
    int result = mCWLANInterface->scan(nullptr, found);
    // Holds the raw dictionaries for the log line only; the caller gets the records.
    CFMutableArrayRef infos = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    NSRef<CFMutableArrayRef> keepInfos = NSRef<CFMutableArrayRef>::adopt(infos);
    for (const QVWiFiNetwork& n : found) {
        int value = QVWiFiSecurityModeValue(n.security, mIsOSVersionLionOrAbove);
        Info info;
        info.set(kSTKNetworkInfoSSID, String(n.ssid));
        info.set(kSTKNetworkInfoSecurityType, getSecurityModeFromCoreWLAN(value));
        info.set(kSTKNetworkInfoRSSI, Number(static_cast<long>(n.rssi)));
        info.set(kSTKNetworkInfoChannelCount, Number(static_cast<long>(n.channel)));
        info.set(kSTKNetworkInfoEncryptionType,
                 Number(static_cast<long>(getEncryptionTypeFromCoreWLAN(value))));
        info.set(kSTKNetworkInfoIsAdHoc, n.ibss ? kCFBooleanTrue : kCFBooleanFalse);
        info.set(kSTKNetworkInfoCommunicationMode, getCommunicationModeFromCoreWLAN(n.opMode));
        CFArrayAppendValue(infos, info.get());
        STKWirelessNetwork_WSOW* record = info.record();
        CFArrayAppendValue(records, NSId(record));
        // The array has retained the record, so the reference from alloc is given up here;
        // otherwise each record would leak.
        record->release();
    }
    Log("Array of available network list (using CoreWLAN): %@", infos);
    // The scan result matters only when nothing was found. Networks that did arrive are returned
    // without an error, whatever the result says.
    if (found.empty()) {
        return mapErrorCodeFromCoreWLAN(result);
    }
    return {};
}
