// The default scan device: a hand-over entry for this host, the stored default, or a print queue.

#include <capturekit/SCMDeviceOperations.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCMPreferenceStore.h>

#include "SCMDeviceSupport.h"
#include "SCMSupport.h"

#include <foundation/NSFileManager.h>

#include <cups/cups.h>

#include <unistd.h>

using namespace qv::scm;

namespace {

// setDefaultDevice writes the archived device under this key and defaultDeviceForScan reads it
// back.
const CFStringRef kScanDeviceKey = CFSTR("ScanDevice");

bool HasPrefix(const std::string& s, const char* p) {
    // With position 0, rfind can match only at the start, so the rest of the string is not
    // searched.
    return s.rfind(p, 0) == 0;
}

std::string LowerCase(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The "devices" entries of a module's model list (owned by the caller), or null.
CFDictionaryRef CopyModelList(const char* module) {
    std::string path = UTF8(SCDeviceDefaults::localLibraryFolder()) + "/Image Capture/Devices/" + module +
                       "/Contents/Resources/DeviceInfo.plist";
    NSRef<CFDictionaryRef> file;
    file = decltype(file)::adopt(CopyPropertyListFile(path));
    CFTypeRef devices = file.get() ? CFDictionaryGetValue(file.get(), CFSTR("devices")) : nullptr;
    // A missing, mistyped or empty list gives null, so a caller that gets a list can count on at
    // least one entry.
    if (devices == nullptr || CFGetTypeID(devices) != CFDictionaryGetTypeID() ||
        CFDictionaryGetCount(static_cast<CFDictionaryRef>(devices)) == 0) {
        return nullptr;
    }
    // The dictionary is borrowed from file, which is released on return, so it needs a reference
    // of its own.
    return static_cast<CFDictionaryRef>(CFRetain(devices));
}

} // namespace

const NSClass& SCDeviceDefaults::classObject() {
    static const NSClass c = NSClass::make<SCDeviceDefaults, NSObject>("SCDeviceDefaults")
                                 .method<&SCDeviceDefaults::didFindDevice>("didFindDevice:forScanDevice:")
                                 .conformsTo(QVDeviceDiscoveryUpdatesProtocol());
    return c;
}
QV_REGISTER_CLASS(SCDeviceDefaults);

SCDeviceDefaults::~SCDeviceDefaults() {
    // The operation has this object as its delegate, so it is halted and detached before the
    // object goes away.
    if (discovery_.get() != nullptr) {
        discovery_->haltOperation();
        discovery_->setDelegate(nullptr);
    }
}

CFStringRef SCDeviceDefaults::handOverFilePath() {
    return AutoString(UTF8(SCMConfigFolder()) + "/com.qv.workflow.scaneditparameters.plist");
}

CFStringRef SCDeviceDefaults::localLibraryFolder() {
    CFArrayRef paths = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSLocalDomainMask, true);
    return paths && CFArrayGetCount(paths) > 0 ? static_cast<CFStringRef>(CFArrayGetValueAtIndex(paths, 0))
                                               : CFSTR("");
}

// Tries the hand-over entry, then the stored record, then the print queues. Null does not always
// mean that there is no device: defaultScanner may have started a discovery whose result reaches
// the delegate later, through didFindDevice.
SCScanDevice* SCDeviceDefaults::defaultDeviceForScan() {
    std::string handOver = UTF8(handOverFilePath());
    if (access(handOver.c_str(), F_OK) == 0) {
        NSRef<CFDictionaryRef> file;
        file = decltype(file)::adopt(CopyPropertyListFile(handOver));
        CFBundleRef main = CFBundleGetMainBundle();
        CFStringRef host = main ? CFBundleGetIdentifier(main) : nullptr;
        CFTypeRef entry = file.get() && host ? CFDictionaryGetValue(file.get(), host) : nullptr;
        if (entry != nullptr && CFGetTypeID(entry) == CFDictionaryGetTypeID()) {
            CFDictionaryRef e = static_cast<CFDictionaryRef>(entry);
            // A hand-over is used once. The file is deleted only after an entry for this host is
            // found, and the values read below come from the copy in memory.
            unlink(handOver.c_str());
            SCScanDevice* device = NSAutorelease(SCScanDevice::alloc()->init());
            CFStringRef model = StringFor(e, CFSTR("modelName"));
            CFStringRef name = StringFor(e, CFSTR("deviceName"));
            device->setModelName(model);
            device->setDeviceName(name ? name : model);
            device->setUri(StringFor(e, CFSTR("deviceURI")));
            return device;
        }
    }
    if (SCMPreferenceStore::exists()) {
        NSRef<CFMutableDictionaryRef> prefs;
        prefs = decltype(prefs)::adopt(SCMPreferenceStore::copyContents());
        CFTypeRef stored = CFDictionaryGetValue(prefs.get(), kScanDeviceKey);
        // A stored value of another type is passed over, and the search goes on to the print
        // queues.
        if (stored != nullptr && CFGetTypeID(stored) == CFDictionaryGetTypeID()) {
            SCScanDevice* device =
                NSAutorelease(SCScanDevice::alloc()->initWithArchive(static_cast<CFDictionaryRef>(stored)));
            // A record stored without a name to show goes by its model's.
            CFStringRef name = device->deviceName();
            if ((name == nullptr || CFStringGetLength(name) == 0) && device->modelName() != nullptr) {
                device->setDeviceName(device->modelName());
            }
            return device;
        }
    }
    return defaultScanner();
}

bool SCDeviceDefaults::setDefaultDevice(SCScanDevice* device) {
    if (device == nullptr || SCMPreferenceStore::path() == nullptr) {
        return false;
    }
    NSRef<CFMutableDictionaryRef> form;
    // The record is built before the store is touched, so a device that yields no property list
    // leaves the stored default as it was.
    form = decltype(form)::adopt(device->propertyListRepresentation());
    if (form.get() == nullptr) {
        return false;
    }
    return SCMPreferenceStore::update([&](CFMutableDictionaryRef prefs) {
        CFDictionarySetValue(prefs, kScanDeviceKey, form.get());
        return true;
    });
}

// Reduces the queue's model text to its bare name and looks for it inside the listed model names,
// ignoring case. For example, "QV Model 400-AirPrint" becomes "model 400", which is found in a
// listed "QV Model 400 Series". The test runs in that direction only: a listed name shorter than
// the text does not match.
bool SCDeviceDefaults::isScaningDevice(CFStringRef makeAndModel) {
    NSRef<CFDictionaryRef> newer, older;
    newer = decltype(newer)::adopt(CopyModelList("QV Scanner 3.app"));
    older = decltype(older)::adopt(CopyModelList("QVScanner.app"));
    NSRef<CFMutableDictionaryRef> models;
    if (newer.get() != nullptr || older.get() != nullptr) {
        models = decltype(models)::adopt(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks));
        for (CFDictionaryRef list : {newer.get(), older.get()}) { // the older module's entries win
            if (list == nullptr) {
                continue;
            }
            CFIndex n = CFDictionaryGetCount(list);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(list, keys.data(), values.data());
            for (CFIndex i = 0; i < n; ++i) {
                // Setting replaces an earlier value for the same key, so the order of the two
                // lists decides which entry stays. The merged dictionary retains what it is given.
                CFDictionarySetValue(models.get(), keys[static_cast<size_t>(i)],
                                     values[static_cast<size_t>(i)]);
            }
        }
    }
    if (models.get() == nullptr || makeAndModel == nullptr) {
        return false;
    }
    std::string text = UTF8(makeAndModel);
    if (HasPrefix(text, "QV")) {
        // Drops the two letters and the one character after them: "QV 5" leaves "5", while a text
        // of three characters or fewer leaves nothing and is rejected below.
        text = text.size() > 3 ? text.substr(3) : "";
    }
    const std::string suffix = "-AirPrint";
    // The length test must come first, as the unsigned subtraction would wrap for a text shorter
    // than the suffix. The comparison is case-sensitive because lowering happens later.
    if (text.size() >= suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        text.erase(text.size() - suffix.size());
    }
    if (text.empty()) {
        return false; // an empty text is in every name; it names no model
    }
    text = LowerCase(text);
    CFIndex n = CFDictionaryGetCount(models.get());
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(models.get(), keys.data(), values.data());
    for (const void* v : values) {
        CFDictionaryRef entry = static_cast<CFDictionaryRef>(v);
        if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
            continue;
        }
        CFStringRef model = StringFor(entry, CFSTR("modelName"));
        if (model != nullptr && LowerCase(UTF8(model)).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Picks a local print queue whose model is a known scanner, preferring the default queue. A USB or
// Bonjour queue is returned at once; one reached by network address starts a discovery and gives
// null for now.
SCScanDevice* SCDeviceDefaults::defaultScanner() {
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A count of zero is a failure only when CUPS also reports an error status; with no queues and
    // a good status, the code runs on and returns null at the end.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return nullptr;
    }
    auto isRemote = [](cups_dest_t* d) {
        const char* type = cupsGetOption("printer-type", d->num_options, d->options);
        // The option is a bit mask written as decimal text: "6" has the remote bit (2) set, "4"
        // does not. A queue without the option counts as local.
        return type != nullptr && (std::strtol(type, nullptr, 10) & CUPS_PRINTER_REMOTE) != 0;
    };
    auto model = [](cups_dest_t* d) {
        const char* m = cupsGetOption("printer-make-and-model", d->num_options, d->options);
        return AutoString(m ? m : "");
    };
    cups_dest_t* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        cups_dest_t* d = &dests[i];
        // Destinations with an instance name are saved option sets of a queue, so they are
        // skipped. isScaningDevice stands last because each call reads the model lists from disk.
        if (d->instance == nullptr && !isRemote(d) && d->is_default && isScaningDevice(model(d))) {
            chosen = d;
        }
    }
    // Runs only if the default queue did not qualify, and stops at the first queue that does.
    for (int i = 0; i < count && chosen == nullptr; ++i) {
        cups_dest_t* d = &dests[i];
        if (d->instance == nullptr && !isRemote(d) && isScaningDevice(model(d))) {
            chosen = d;
        }
    }
    SCScanDevice* device = nullptr;
    if (chosen != nullptr) {
        device = NSAutorelease(SCScanDevice::alloc()->init());
        const char* uri = cupsGetOption("device-uri", chosen->num_options, chosen->options);
        // Copied because the option text belongs to dests, which is freed before the return.
        std::string u = uri ? uri : "";
        std::string lower = LowerCase(u);
        device->setDeviceName(AutoString(chosen->name));
        device->setModelName(model(chosen));
        device->setUri(AutoString(u));
        // The URI scheme decides the type, compared in lower case while the device keeps the URI
        // as CUPS gave it.
        device->setConnectionType(HasPrefix(lower, "usb") ? CFSTR("USB")
                                  : HasPrefix(lower, "dnssd") || HasPrefix(lower, "mdns")
                                      ? CFSTR("Rendezvous")
                                      : CFSTR(""));
        int zero = 0;
        NSRef<CFNumberRef> state;
        state = decltype(state)::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &zero));
        device->setState(state.get());
        // These are prefix tests, so "ipp" covers "ipps" as well.
        if (HasPrefix(lower, "ipp") || HasPrefix(lower, "lpd") || HasPrefix(lower, "socket")) {
            // Reached by address: look for its scanner among the live devices first.
            if (discovery_.get() != nullptr) {
                // An earlier search is stopped and detached before its reference is replaced, so
                // that it does not report alongside the new one.
                discovery_->haltOperation();
                discovery_->setDelegate(nullptr);
            }
            discovery_ = decltype(discovery_)::adopt(QVDeviceDiscoveryOperation::alloc());
            // The delegate and the device are set before execution starts, so that even an
            // immediate report has somewhere to go.
            discovery_->setDelegate(NSId(this));
            discovery_->setDevice(device);
            discovery_->executeOperation();
            // The caller gets null now, and the record is handed over from didFindDevice once its
            // live device turns up.
            device = nullptr;
        }
    }
    cupsFreeDests(count, dests);
    return device;
}

// Finishes what defaultScanner began: ties the live device to the scan record and passes the
// record to the delegate. A report in which either object is null or of another class is dropped.
void SCDeviceDefaults::didFindDevice(id icDevice, id scanDevice) {
    SCScanDevice* record = NSObjectCast<SCScanDevice>(scanDevice);
    ICDevice* found = NSObjectCast<ICDevice>(icDevice);
    if (record == nullptr || found == nullptr) {
        return;
    }
    record->setIcDeviceRep(found);
    NSObject* d = NSObjectCast<NSObject>(delegate_);
    // The selector is optional for the delegate; without it the record still keeps its live
    // device, but no one is told.
    if (d != nullptr && d->respondsToSelector(QV_SEL("didSelectScanDevice:"))) {
        d->performSelector(QV_SEL("didSelectScanDevice:"), NSId(record));
    }
}
