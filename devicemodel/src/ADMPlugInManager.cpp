// The plug-in manager: implementor classes by protocol from the framework's plug-in bundles.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMExtensions.h>
#include <devicemodel/DMUtilities.h>

#include <foundation/NSBundle.h>
#include <foundation/NSFileManager.h>

#include "DMSettings.h"
#include "DMSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using qv::dm::AutoString;
using qv::dm::StringFor;
using qv::dm::UTF8;

namespace {

// The class's synchronisation, the implementor cache and the bundles loaded so far (kept for the
// process, as their code stays loaded).
struct ManagerState {
    // Recursive because its holders call each other: sharedManager takes it and init takes it
    // again, as does LoadBundle when called from an implementor search.
    std::recursive_mutex lock;
    // Not a counted reference; the manager's destructor clears it.
    ADMPlugInManager* shared = nullptr;
    // Regular and mock results share this map, under keys of the forms RegularKey and MockKey
    // build. Failed searches are not stored.
    std::map<std::string, const NSClass*> implementors;
    NSRef<CFMutableArrayRef> loadedBundles;
};

ManagerState& State() {
    // Allocated once and never deleted, so it can still be used while static objects are destroyed
    // at exit.
    static auto* state = new ManagerState();
    return *state;
}

// Null when the dictionary is null, the key is absent or the value has another type, so a
// malformed Info dictionary reads like one with a missing entry.
CFDictionaryRef DictionaryFor(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v)
                                                                     : nullptr;
}

// Splits at the dots and reads the leading digits of each piece: 10.4.11 gives 10, 4, 11, and
// 10..2b gives 10, 0, 2, as an empty piece counts as 0. Reading stops after 64 pieces.
std::vector<long> VersionParts(CFStringRef version) {
    std::vector<long> parts;
    std::string text = UTF8(version);
    size_t start = 0;
    for (int guard = 0; guard < 64 && start <= text.size(); ++guard) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        parts.push_back(std::strtol(part.c_str(), nullptr, 10));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts;
}

// <0, 0, >0 as a is below, equal to or above b; missing parts count as 0.
int CompareVersions(CFStringRef a, CFStringRef b) {
    std::vector<long> x = VersionParts(a), y = VersionParts(b);
    // Numbers are compared, not characters, so 10.10 is above 10.9, and 10.4 equals 10.4.0.
    for (size_t i = 0; i < x.size() || i < y.size(); ++i) {
        long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
    return 0;
}

std::string RegularKey(const NSProtocol* protocol, CFDictionaryRef matching) {
    CFStringRef printed = CFCopyDescription(matching);
    uint32_t hash = static_cast<uint32_t>(CFHash(printed));
    CFRelease(printed);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", hash);
    return std::string(protocol->name()) + "_" + hex;
}

// registerMockImplementors stores entries under this form of key and mockImplementorForProtocol
// looks them up, so both sides must keep to it; an example is demo_ADMIOProvider.
std::string MockKey(CFStringRef scheme, const char* protocolName) {
    return UTF8(scheme) + "_" + protocolName;
}

// Conforming to the protocol is not enough; instances must also answer initWithServiceInfo:.
bool IsMockInterfaceClass(const NSClass* cls) {
    return cls != nullptr && cls->conformsToProtocol(&ADMInterface::protocol()) &&
           cls->instancesRespondToSelector(QV_SEL("initWithServiceInfo:"));
}

bool IsMockIOProviderClass(const NSClass* cls) {
    return cls != nullptr && cls->conformsToProtocol(&ADMIOProvider::protocol());
}

// Loads the bundle's code once; the bundle is kept so that its code stays.
bool LoadBundle(CFBundleRef bundle) {
    // Code that was loaded earlier counts as success, and the bundle is not added to loadedBundles
    // here.
    if (CFBundleIsExecutableLoaded(bundle)) {
        return true;
    }
    CFErrorRef error = nullptr;
    if (!CFBundleLoadExecutableAndReturnError(bundle, &error)) {
        if (DMIsLoggingEnabled()) {
            CFURLRef url = CFBundleCopyBundleURL(bundle);
            CFStringRef reason = error ? CFErrorCopyDescription(error) : nullptr;
            DMFLog(CFSTR("debug"), CFSTR("PlugInManager: cannot load plug-in '%@' (%@)"),
                   qv::dm::PathOfURL(url), reason);
            NSRelease(reason);
            CFRelease(url);
        }
        // The error comes back with a reference the caller has to release.
        NSRelease(error);
        return false;
    }
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.loadedBundles) {
        s.loadedBundles =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    }
    // The load above does not take this lock, so two callers can both get here with one bundle;
    // the test keeps it from being listed twice.
    if (!CFArrayContainsValue(s.loadedBundles, CFRangeMake(0, CFArrayGetCount(s.loadedBundles)), bundle)) {
        CFArrayAppendValue(s.loadedBundles, bundle);
    }
    return true;
}

const NSClass* ClassNamed(CFStringRef name) {
    return name ? NSClassFromString(name) : nullptr;
}

} // namespace

const NSClass& ADMPlugInManager::classObject() {
    static const NSClass c = NSClass::make<ADMPlugInManager, NSObject>("ADMPlugInManager");
    return c;
}
QV_REGISTER_CLASS(ADMPlugInManager);

// The caller gets the shared pointer without a reference of its own.
ADMPlugInManager* ADMPlugInManager::sharedManager() {
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.shared == nullptr) {
        alloc()->init(); // becomes the shared manager and keeps its one reference
    }
    return s.shared;
}

// The first manager to be initialised becomes the shared one. A later one gives up its own
// reference and returns the existing manager with an added one, so callers must go on with the
// result and not with the object they allocated.
ADMPlugInManager* ADMPlugInManager::init() {
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.shared != nullptr && s.shared != this) {
        ADMPlugInManager* existing = s.shared;
        existing->retain();
        release();
        return existing;
    }
    s.shared = this;
    return this;
}

ADMPlugInManager::~ADMPlugInManager() {
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // A surplus manager released by init also passes through here and must leave the shared
    // pointer alone.
    if (s.shared == this) {
        s.shared = nullptr;
    }
}

// The presence of the key decides, whatever its value; mockImplementorForProtocol then asks for a
// usable scheme.
bool ADMPlugInManager::isMockPlugInRequested(CFDictionaryRef matching) const {
    return matching != nullptr && CFDictionaryContainsKey(matching, kDMMockScheme);
}

// Chooses one of two separate searches, with no fallback: a mock request that finds nothing gives
// null, not the regular class.
const NSClass* ADMPlugInManager::implementorForProtocol(const NSProtocol* protocol,
                                                        CFDictionaryRef matching) {
    if (protocol == nullptr || matching == nullptr) {
        return nullptr;
    }
    return isMockPlugInRequested(matching) ? mockImplementorForProtocol(protocol, matching)
                                           : regularImplementorForProtocol(protocol, matching);
}

CFStringRef ADMPlugInManager::plugInsPath() const {
    CFBundleRef framework = qv::dm::FrameworkBundle();
    CFURLRef url = framework ? CFBundleCopyBuiltInPlugInsURL(framework) : nullptr;
    CFStringRef path = qv::dm::PathOfURL(url);
    NSRelease(url);
    return path;
}

// Uses the first local caches folder: /Library/Caches would give /Library/Caches/DMF/MockPlugIns.
// Null when the search finds none.
CFStringRef ADMPlugInManager::mockPlugInsPath() const {
    CFArrayRef caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSLocalDomainMask, true);
    if (caches == nullptr || CFArrayGetCount(caches) == 0) {
        return nullptr;
    }
    return AutoString(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(caches, 0))) + "/DMF/MockPlugIns");
}

bool ADMPlugInManager::allowedBySystemVersion(CFDictionaryRef plugInInfo) const {
    return allowedBySystemVersion(plugInInfo, DMGetLocalSysVersionString());
}

// The lower bound is inclusive and the upper one exclusive: with 10.5 and 10.6, versions 10.5 and
// 10.5.8 pass while 10.4.11 and 10.6 do not. LSMinimumSystemVersion counts only if
// kDMSystemVersionEqualOrAbove gives no string.
bool ADMPlugInManager::allowedBySystemVersion(CFDictionaryRef plugInInfo, CFStringRef systemVersion) {
    CFStringRef lowest = StringFor(plugInInfo, kDMSystemVersionEqualOrAbove);
    if (lowest == nullptr) {
        lowest = StringFor(plugInInfo, CFSTR("LSMinimumSystemVersion"));
    }
    CFStringRef below = StringFor(plugInInfo, kDMSystemVersionBelow);
    // With a bound but no known system version the plug-in is refused; without bounds the version
    // does not matter.
    if ((lowest != nullptr || below != nullptr) && systemVersion == nullptr) {
        return false;
    }
    if (lowest != nullptr && CompareVersions(systemVersion, lowest) < 0) {
        return false;
    }
    return below == nullptr || CompareVersions(systemVersion, below) < 0;
}

// Goes by the bundles' Info dictionaries and leaves the loading of code to LoadBundle. The result
// is either null or holds at least one bundle, in the order of the folder listing.
CFArrayRef ADMPlugInManager::pluginsFromBaseDir(CFStringRef folder, CFDictionaryRef matching) {
    bool isFolder = false;
    if (folder == nullptr || !NSFileManager::defaultManager().fileExistsAtPath(folder, &isFolder) ||
        !isFolder) {
        return nullptr;
    }
    CFURLRef folderURL = CFURLCreateWithFileSystemPath(nullptr, folder, kCFURLPOSIXPathStyle, true);
    CFStringRef why = nullptr;
    // Checked before the folder is listed. A refused folder ends the search as if it held no
    // plug-ins, and the reason goes to the log if logging is on.
    bool trusted = QVBundleFolderIsTrustedForCode(folderURL, &why);
    CFRelease(folderURL);
    if (!trusted) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("warnings"), CFSTR("PlugInManager: plug-in folder '%@' is not used: %@"), folder,
                   why);
        }
        NSRelease(why);
        return nullptr;
    }
    CFArrayRef entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    CFMutableArrayRef found = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::string base = UTF8(folder);
    for (CFIndex i = 0; entries != nullptr && i < CFArrayGetCount(entries); ++i) {
        CFStringRef path =
            AutoString(base + "/" + UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(entries, i))));
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
        // An entry from which no bundle can be made is skipped without ending the search.
        if (bundle == nullptr) {
            continue;
        }
        CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
        if (info != nullptr && allowedBySystemVersion(info) &&
            com_qv_dmf_containsObjectsFromDictionary(info, matching)) {
            CFArrayAppendValue(found, bundle);
        }
        CFRelease(bundle);
    }
    if (CFArrayGetCount(found) == 0) {
        CFRelease(found);
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(found));
}

CFStringRef ADMPlugInManager::implementorNameForProtocolRegular(const NSProtocol* protocol,
                                                                CFDictionaryRef plugInInfo) {
    CFDictionaryRef map = DictionaryFor(plugInInfo, kDMPlugInProtocol2ImplementorMap);
    return protocol ? StringFor(map, NSStringFromProtocol(protocol)) : nullptr;
}

// The I/O provider is named directly in the Info dictionary, while other protocols are looked up
// in the factory dictionaries. If factories A and B both name a class for the protocol, the one
// from A is returned.
CFStringRef ADMPlugInManager::implementorNameForProtocolMock(const NSProtocol* protocol,
                                                             CFDictionaryRef plugInInfo) {
    if (protocol == nullptr) {
        return nullptr;
    }
    if (protocol_isEqual(protocol, &ADMIOProvider::protocol())) {
        return StringFor(plugInInfo, kDMMockIOProvider);
    }
    CFDictionaryRef factories = DictionaryFor(plugInInfo, kDMMockFactories);
    if (factories == nullptr) {
        return nullptr;
    }
    // The factory dictionaries in the order of their keys, so that the first one is always the same.
    CFIndex n = CFDictionaryGetCount(factories);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(factories, keys.data(), values.data());
    std::vector<std::pair<std::string, CFDictionaryRef>> ordered;
    for (CFIndex i = 0; i < n; ++i) {
        if (values[i] != nullptr && CFGetTypeID(values[i]) == CFDictionaryGetTypeID() &&
            CFGetTypeID(keys[i]) == CFStringGetTypeID()) {
            ordered.emplace_back(UTF8(static_cast<CFStringRef>(keys[i])),
                                 static_cast<CFDictionaryRef>(values[i]));
        }
    }
    std::sort(ordered.begin(), ordered.end(), [](auto& a, auto& b) { return a.first < b.first; });
    CFStringRef protocolName = NSStringFromProtocol(protocol);
    for (auto& entry : ordered) {
        if (CFStringRef name = StringFor(entry.second, protocolName)) {
            return name;
        }
    }
    return nullptr;
}

// Returns a cached class or goes through the matching bundles until one yields a class. A failed
// search is not remembered, so the next call reads the folder again and can find a plug-in added
// since.
const NSClass* ADMPlugInManager::regularImplementorForProtocol(const NSProtocol* protocol,
                                                               CFDictionaryRef matching) {
    if (protocol == nullptr || matching == nullptr) {
        return nullptr;
    }
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Releases the bundle array on return; the class stays valid because LoadBundle keeps the
    // bundles it loads.
    NSAutoreleasePool pool;
    std::string key = RegularKey(protocol, matching);
    if (auto it = s.implementors.find(key); it != s.implementors.end()) {
        return it->second;
    }
    CFArrayRef bundles = pluginsFromBaseDir(plugInsPath(), matching);
    for (CFIndex i = 0; bundles != nullptr && i < CFArrayGetCount(bundles); ++i) {
        auto bundle = static_cast<CFBundleRef>(const_cast<void*>(CFArrayGetValueAtIndex(bundles, i)));
        CFStringRef name = implementorNameForProtocolRegular(protocol, CFBundleGetInfoDictionary(bundle));
        // The name is tested first, so a bundle without an entry for this protocol is not loaded
        // by this search.
        if (name == nullptr || !LoadBundle(bundle)) {
            continue;
        }
        // Looked up after loading, since the bundle's code brings the class. If the class is
        // missing, the search goes on with the next bundle.
        if (const NSClass* cls = ClassNamed(name)) {
            s.implementors[key] = cls;
            return cls;
        }
    }
    return nullptr;
}

// Works like the regular search, with these differences: the cache key holds the scheme, the
// setting must be on before a folder is searched, and the class must pass a check of its kind.
const NSClass* ADMPlugInManager::mockImplementorForProtocol(const NSProtocol* protocol,
                                                            CFDictionaryRef matching) {
    CFStringRef scheme = StringFor(matching, kDMMockScheme);
    if (protocol == nullptr || scheme == nullptr) {
        return nullptr;
    }
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    NSAutoreleasePool pool;
    std::string key = MockKey(scheme, protocol->name());
    // Comes before the setting test, so classes entered by registerMockImplementors are found
    // without a folder search, whatever the setting.
    if (auto it = s.implementors.find(key); it != s.implementors.end()) {
        return it->second;
    }
    if (!qv::dm::SettingIsOn(qv::dm::kDMMockPlugInsSetting)) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"),
                   CFSTR("PlugInManager: mock plug-ins are off; none is looked for scheme '%@'"), scheme);
        }
        return nullptr;
    }
    CFArrayRef bundles = pluginsFromBaseDir(mockPlugInsPath(), matching);
    for (CFIndex i = 0; bundles != nullptr && i < CFArrayGetCount(bundles); ++i) {
        auto bundle = static_cast<CFBundleRef>(const_cast<void*>(CFArrayGetValueAtIndex(bundles, i)));
        CFStringRef name = implementorNameForProtocolMock(protocol, CFBundleGetInfoDictionary(bundle));
        if (name == nullptr || !LoadBundle(bundle)) {
            continue;
        }
        const NSClass* cls = ClassNamed(name);
        // A class of another kind is neither cached nor returned, though its bundle remains
        // loaded.
        if (IsMockIOProviderClass(cls) || IsMockInterfaceClass(cls)) {
            s.implementors[key] = cls;
            return cls;
        }
    }
    return nullptr;
}

// Loads each suitable bundle, not just the first, and returns true if at least one is loaded,
// counting those loaded before. The implementor cache is not filled here.
bool ADMPlugInManager::loadPlugInFromBaseDir(CFStringRef folder, CFDictionaryRef matching) {
    NSAutoreleasePool pool;
    bool mock = isMockPlugInRequested(matching);
    CFArrayRef bundles = pluginsFromBaseDir(folder, matching);
    bool loaded = false;
    for (CFIndex i = 0; bundles != nullptr && i < CFArrayGetCount(bundles); ++i) {
        auto bundle = static_cast<CFBundleRef>(const_cast<void*>(CFArrayGetValueAtIndex(bundles, i)));
        CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
        // A mock request takes just the bundles that have entries for both a scheme and an I/O
        // provider.
        if (mock && (!CFDictionaryContainsKey(info, kDMMockScheme) ||
                     !CFDictionaryContainsKey(info, kDMMockIOProvider))) {
            continue;
        }
        // LoadBundle stands first so that it is called for each bundle; the other way round, the
        // first success would skip the rest.
        loaded = LoadBundle(bundle) || loaded;
    }
    return loaded;
}

// A mock request loads nothing while the mock setting is off, and it does not fall back to the
// regular folder.
bool ADMPlugInManager::loadPlugInMatching(CFDictionaryRef matching) {
    NSAutoreleasePool pool;
    if (isMockPlugInRequested(matching)) {
        if (!qv::dm::SettingIsOn(qv::dm::kDMMockPlugInsSetting)) {
            if (DMIsLoggingEnabled()) {
                DMFLog(CFSTR("debug"),
                       CFSTR("PlugInManager: mock plug-ins are off; none is loaded for scheme '%@'"),
                       StringFor(matching, kDMMockScheme));
            }
            return false;
        }
        return loadPlugInFromBaseDir(mockPlugInsPath(), matching);
    }
    return loadPlugInFromBaseDir(plugInsPath(), matching);
}

// Searches the plug-ins folder inside the bundle that holds the class, instead of the framework's
// own.
bool ADMPlugInManager::loadPlugInForClass(const NSClass* cls, CFDictionaryRef matching) {
    CFBundleRef bundle = cls ? NSBundleForClass(cls) : nullptr;
    if (bundle == nullptr) {
        return false;
    }
    NSAutoreleasePool pool;
    CFURLRef url = CFBundleCopyBuiltInPlugInsURL(bundle);
    CFStringRef folder = qv::dm::PathOfURL(url);
    NSRelease(url);
    return loadPlugInFromBaseDir(folder, matching);
}

// Enters classes from a mock plug-in's Info dictionary straight into the cache. No bundle is
// loaded, so the classes must already be available by name. Without a scheme and a conforming
// provider nothing is entered, not even the factories.
void ADMPlugInManager::registerMockImplementors(CFDictionaryRef plugInInfo) {
    CFStringRef scheme = StringFor(plugInInfo, kDMMockScheme);
    const NSClass* provider = ClassNamed(StringFor(plugInInfo, kDMMockIOProvider));
    if (scheme == nullptr || !IsMockIOProviderClass(provider)) {
        return;
    }
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Replaces an earlier provider for the scheme. The literal has to equal the protocol's name,
    // from which the lookup builds its key.
    s.implementors[MockKey(scheme, "ADMIOProvider")] = provider;
    CFDictionaryRef factories = DictionaryFor(plugInInfo, kDMMockFactories);
    CFIndex n = factories ? CFDictionaryGetCount(factories) : 0;
    std::vector<const void*> values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(factories, nullptr, values.data());
    }
    for (const void* value : values) {
        if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
            continue;
        }
        auto factory = static_cast<CFDictionaryRef>(value);
        CFIndex m = CFDictionaryGetCount(factory);
        std::vector<const void*> names(static_cast<size_t>(m)), classes(static_cast<size_t>(m));
        CFDictionaryGetKeysAndValues(factory, names.data(), classes.data());
        for (CFIndex i = 0; i < m; ++i) {
            if (CFGetTypeID(names[i]) != CFStringGetTypeID() ||
                CFGetTypeID(classes[i]) != CFStringGetTypeID()) {
                continue;
            }
            const NSClass* cls = ClassNamed(static_cast<CFStringRef>(classes[i]));
            // A name that resolves to no class or to one of another kind is skipped without
            // affecting the others.
            if (IsMockInterfaceClass(cls)) {
                // Same form as MockKey, so an entry for ADMInterface under the scheme demo is
                // stored as demo_ADMInterface.
                s.implementors[UTF8(scheme) + "_" + UTF8(static_cast<CFStringRef>(names[i]))] = cls;
            }
        }
    }
}

void ADMPlugInManager::unregisterMockImplementorsForScheme(CFStringRef scheme) {
    // An empty prefix would match each key and clear the whole map, regular implementors included.
    if (scheme == nullptr || CFStringGetLength(scheme) == 0) {
        return;
    }
    std::string prefix = UTF8(qv::dm::Lowercased(scheme));
    ManagerState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (auto it = s.implementors.begin(); it != s.implementors.end();) {
        // erase returns the iterator after the removed entry, so the loop header does not advance.
        it = it->first.compare(0, prefix.size(), prefix) == 0 ? s.implementors.erase(it) : std::next(it);
    }
}
