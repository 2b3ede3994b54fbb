// The model information of one model name.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMModelInfoManager.h>
#include <devicemodel/DMConstants.h>

#include "DMSupport.h"

#include <string>
#include <vector>

using qv::dm::AutoString;
using qv::dm::Lowercased;
using qv::dm::UTF8;

namespace {

// The type callbacks retain keys and values and compare keys by content, so two string objects
// with the same text reach the same entry. The caller owns the result.
CFMutableDictionaryRef NewDictionary(CFIndex capacity) {
    return CFDictionaryCreateMutable(nullptr, capacity, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

CFStringRef NameProperty(ADMInfo* info) {
    return info ? qv::dm::StringFor(info->properties(), kDMName) : nullptr;
}

// The text before the first occurrence of cut (any case), or all of it.
CFStringRef CutBefore(CFStringRef s, CFStringRef cut) {
    // "Abc (2)" cut at " (" gives "Abc"; a match at position 0 gives an empty string. The result
    // is either s itself or an autoreleased string, so the caller must not release it.
    CFRange r = CFStringFind(s, cut, kCFCompareCaseInsensitive);
    if (r.location == kCFNotFound) {
        return s;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithSubstring(nullptr, s, CFRangeMake(0, r.location))));
}

} // namespace

const NSProtocol& ADMModelInfo::protocol() {
    static const NSProtocol p(
        "ADMModelInfo", {},
        {"modelName", "vendorName", "familyName", "pathToIcon", "utilityName", "utilitySignature",
         "modelCodeName", "modelId", "infoForPath:inTable:", "valueForInfoPath:inTable:",
         "functionalInfo:connectionType:", "availableFunctionalInterfacesForServiceName:",
         "availableProtocolsForFunctionalInterface:", "transportInfo"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMModelInfo, ADMModelInfo::protocol());

const NSProtocol& ADMCoreModelInfo::protocol() {
    static const NSProtocol p("ADMCoreModelInfo", {},
                              {"information", "infoFromTable:", "functionalInterfaceInfoWithName:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMCoreModelInfo, ADMCoreModelInfo::protocol());

const NSClass& ADMModelInfoImp::classObject() {
    // The method is entered here because initWithModelName registers it as an observer by
    // selector; the text must stay the same in both places.
    static const NSClass c = NSClass::make<ADMModelInfoImp, NSObject>("ADMModelInfoImp")
                                 .conformsTo(ADMModelInfo::protocol())
                                 .conformsTo(ADMCoreModelInfo::protocol())
                                 .method<&ADMModelInfoImp::tableLocationDidChange>("tableLocationDidChange:");
    return c;
}
QV_REGISTER_CLASS(ADMModelInfoImp);

ADMModelInfoImp* ADMModelInfoImp::initWithModelName(CFStringRef name) {
    // As with other failed inits, the receiver is released and the caller has to use the returned
    // pointer.
    if (name == nullptr) {
        release();
        return nullptr;
    }
    modelName_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name));
    modelInfoCache_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(2));
    functionalInfoCache_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(2));
    // Registered last, since a notification can arrive from another thread as soon as this
    // returns, and the handler for it reads modelInfoCache_.
    NSNotificationCenter::defaultCenter()->addObserver(
        this, QV_SEL("tableLocationDidChange:"), kDMModelInfoTableLocationDidChangeNotification, nullptr);
    // Tells the destructor that there is an observer to remove; after a failed init there is none.
    observing_ = true;
    return this;
}

// Observation ends before the cache is emptied, so no new notification is directed at an object
// that is being torn down. After a failed init both conditions are false and nothing is given
// back.
ADMModelInfoImp::~ADMModelInfoImp() {
    if (observing_) {
        NSNotificationCenter::defaultCenter()->removeObserver(this);
    }
    if (modelInfoCache_) {
        relinquishModelInfoHandlers();
    }
}

// Turns a device name into the name its description file goes by. "qv Abc 10_BT (2)" becomes "Abc
// 10_BT (2)", then "Abc 10_BT", then "Abc 10". The first "qv " is removed wherever it stands, not
// just at the front, and all three searches ignore case.
CFStringRef ADMModelInfoImp::normalizeModelName(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    CFStringRef s = name;
    CFRange maker = CFStringFind(s, CFSTR("qv "), kCFCompareCaseInsensitive);
    if (maker.location != kCFNotFound) {
        CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
        CFStringDelete(m, maker);
        // The mutable copy is autoreleased because s is reassigned below and nothing else would
        // release it.
        s = static_cast<CFStringRef>(CFAutorelease(m));
    }
    s = CutBefore(s, CFSTR(" ("));
    s = CutBefore(s, CFSTR("_BT"));
    // A copy is returned even if nothing was cut, so the result does not depend on how long the
    // caller's string lives or whether it is changed.
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateCopy(nullptr, s)));
}

// Each cache entry stands for one use acquired in infoFromTable. The entries are moved to held and
// removed under the lock; the uses are given back after it, so the manager's work, which may free
// handlers and their parents, runs without lock_.
void ADMModelInfoImp::relinquishModelInfoHandlers() {
    std::vector<NSRef<id>> held;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        CFIndex n = CFDictionaryGetCount(modelInfoCache_);
        std::vector<const void*> handlers(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(modelInfoCache_, nullptr, handlers.data());
        for (const void* h : handlers) {
            held.emplace_back(static_cast<id>(h));
        }
        CFDictionaryRemoveAllValues(modelInfoCache_);
    }
    for (auto& h : held) {
        ADMPrivateModelInfoManager::sharedManager()->relinquishModelInfoHandler(DMHandler(h));
    }
}

// Only the entry of the changed table is dropped. information_ and functionalInfoCache_ can stay:
// they come from the private table, and registerTable refuses its key.
void ADMModelInfoImp::tableLocationDidChange(NSNotification* notification) {
    CFDictionaryRef info = notification ? notification->userInfo() : nullptr;
    CFStringRef table = qv::dm::StringFor(info, kDMModelInfoChangedTableKey);
    if (table == nullptr) {
        return;
    }
    NSRef<id> dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The cache may hold the last reference this object knows of, so the handler is held in
        // dropped before its entry is removed.
        dropped = CFDictionaryGetValue(modelInfoCache_, table);
        CFDictionaryRemoveValue(modelInfoCache_, table);
    }
    // The file's use is given back, so that it is read again from the new place once no one uses it.
    if (dropped) {
        ADMPrivateModelInfoManager::sharedManager()->relinquishModelInfoHandler(DMHandler(dropped));
    }
}

// Finds the tree for this model in a table: first the cached handler, then a list of file names
// from the most specific to the default. The first file that yields a root wins, and its handler
// stays cached with one use. Locks are taken in the order lock_, the build lock inside info(), the
// manager's lock; new code should not reverse this.
ADMInfo* ADMModelInfoImp::infoFromTable(CFStringRef table) {
    // The reserved key is refused by its text, so callers reach the private table only by passing
    // the constant kDMFTableName.
    if (table == nullptr || CFEqual(table, kDMFKey)) {
        return nullptr;
    }
    ADMPrivateModelInfoManager* manager = ADMPrivateModelInfoManager::sharedManager();
    // information() and functionalInfo() come here with lock_ already held, so it has to be
    // recursive.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The private table is the framework's own constant; another string of the same text is a table name.
    CFStringRef key = table == kDMFTableName ? kDMFKey : table;
    if (ADMModelInfoHandler* cached = DMHandler(CFDictionaryGetValue(modelInfoCache_, key))) {
        if (ADMInfo* info = cached->info()) {
            return info;
        }
        // Keeps the handler alive between the removal of its entry and the moment its use is given
        // back.
        NSRef<id> stale(DMHandlerObject(cached));
        CFDictionaryRemoveValue(modelInfoCache_, key);
        manager->relinquishModelInfoHandler(cached);
    }
    std::string n = UTF8(normalizeModelName(modelName_));
    std::vector<std::string> candidates;
    if (key == kDMFKey) {
        // In the private table the family's file stands between the model's own and the default,
        // so a model without a file gets its family's data if the family is known.
        candidates.push_back("ModelName/" + n);
        CFStringRef family = manager->familyNameForModel(AutoString(n));
        if (family != nullptr) {
            candidates.push_back("FamilyName/" + UTF8(family));
        }
        candidates.push_back("ModelName/Default");
    } else {
        // For the model "qv Abc 10_BT" the files tried are "Abc 10", "Default", "ModelName/Abc 10"
        // and "ModelName/Default", in this order. A plain "Default" therefore wins over a file in
        // the ModelName folder.
        candidates = {n, "Default", "ModelName/" + n, "ModelName/Default"};
    }
    for (const std::string& candidate : candidates) {
        // A handler that comes back carries one use. Either the cache keeps that use, or it is
        // given back below before the next name is tried; leaving the loop any other way would
        // keep the file in the manager's cache.
        ADMModelInfoHandler* handler = manager->acquireModelInfoHandlerForFile(AutoString(candidate), key);
        if (handler == nullptr) {
            continue;
        }
        if (ADMInfo* info = handler->info()) {
            CFDictionarySetValue(modelInfoCache_, key, DMHandlerObject(handler));
            return info;
        }
        manager->relinquishModelInfoHandler(handler);
    }
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("errors"), CFSTR("ModelInfo: not found %@ model info for device '%@'"), key,
               modelName_.get());
    }
    return nullptr;
}

// A path that matches several nodes gives them all, in the array the root returns; null means that
// no tree was found or that the root itself answered null.
CFArrayRef ADMModelInfoImp::infoForPath(CFStringRef path, CFStringRef table) {
    ADMInfo* root = infoFromTable(table);
    return root ? root->infoForPath(path) : nullptr;
}

// Takes the first match and ignores the rest. The count is checked because reading index 0 of an
// empty array is not allowed.
id ADMModelInfoImp::valueForInfoPath(CFStringRef path, CFStringRef table) {
    CFArrayRef found = infoForPath(path, table);
    ADMInfo* first = found && CFArrayGetCount(found) > 0 ? DMInfo(CFArrayGetValueAtIndex(found, 0)) : nullptr;
    return first ? first->value() : nullptr;
}

// Looks up the node that the text getters below read from and keeps it once found. A missing node
// is not remembered, so the next call searches again.
ADMInfo* ADMModelInfoImp::information() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!information_) {
        ADMInfo* root = infoFromTable(kDMFTableName);
        information_ = DMInfoObject(root ? root->infoNamed(kDMInformationKey) : nullptr);
    }
    return DMInfo(information_.get());
}

// Shared by the getters below, which differ only in the key. Null covers three cases alike: no
// tree, no information node, or no entry for the key.
CFStringRef ADMModelInfoImp::informationText(CFStringRef key) {
    ADMInfo* info = information();
    ADMInfo* node = info ? info->infoNamed(key) : nullptr;
    return node ? node->stringValue() : nullptr;
}

CFStringRef ADMModelInfoImp::vendorName() {
    return informationText(kDMVendorNameKey);
}
// Read from the model's own description. The family used in infoFromTable to choose a file comes
// from the manager instead, since at that point no description has been loaded.
CFStringRef ADMModelInfoImp::familyName() {
    return informationText(kDMFamilyKey);
}
CFStringRef ADMModelInfoImp::pathToIcon() {
    return informationText(kDMPathToIconKey);
}
CFStringRef ADMModelInfoImp::utilityName() {
    return informationText(kDMUtilityNameKey);
}
CFStringRef ADMModelInfoImp::utilitySignature() {
    return informationText(kDMUtilitySignatureKey);
}
CFStringRef ADMModelInfoImp::modelCodeName() {
    return informationText(kDMModelCodeNameKey);
}
CFStringRef ADMModelInfoImp::modelId() {
    return informationText(kDMModelIdKey);
}

// Uses the last two parts of a dotted name: "x.y.Abc.Def" looks for the class "abc" and inside it
// the interface "def". Anything before them is ignored, and a name without a dot gives null.
ADMInfo* ADMModelInfoImp::functionalInterfaceInfoWithName(CFStringRef name) {
    CFArrayRef parts = qv::dm::Split(name, CFSTR("."));
    CFIndex n = parts ? CFArrayGetCount(parts) : 0;
    if (n < 2) {
        return nullptr;
    }
    CFStringRef deviceClass = Lowercased(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, n - 2)));
    CFStringRef interface = Lowercased(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, n - 1)));
    ADMInfo* root = infoFromTable(kDMFTableName);
    ADMInfo* cls = root ? root->infoNamedWithPropertyValue(kDMDeviceClassKey, deviceClass, kDMName) : nullptr;
    return cls ? cls->infoNamedWithPropertyValue(kDMFunctionalInterface, interface, kDMName) : nullptr;
}

// Results are kept in two levels, by name and then by connection type. The name is used as the
// caller wrote it, so two spellings that differ in case get separate entries although the search
// below lowercases both.
ADMFunctionalInfo* ADMModelInfoImp::functionalInfo(CFStringRef name, CFStringRef connectionType) {
    if (name == nullptr || connectionType == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto byType = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFDictionaryGetValue(functionalInfoCache_, name)));
    if (auto* cached = byType ? NSObjectCast<ADMFunctionalInfo>(CFDictionaryGetValue(byType, connectionType))
                              : nullptr) {
        return cached;
    }
    // The lookup happens under lock_, so two threads asking for the same pair cannot both create
    // an object.
    ADMInfo* node = functionalInterfaceInfoWithName(name);
    ADMFunctionalInfo* made = node ? ADMFunctionalInfo::alloc()->initWithInfo(node, connectionType) : nullptr;
    if (made == nullptr) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"),
                   CFSTR("ModelInfo: the model info file of device '%@' doesn't contain the functional info "
                         "'%@' for "
                         "'%@' connection"),
                   modelName_.get(), name, connectionType);
        }
        return nullptr;
    }
    // The inner dictionary is created only after an object exists, so a failed lookup leaves no
    // empty entry and is tried afresh next time.
    if (byType == nullptr) {
        byType = NewDictionary(4);
        CFDictionarySetValue(functionalInfoCache_, name, byType);
        // functionalInfoCache_ has retained the dictionary, so byType remains valid after this
        // release.
        CFRelease(byType);
    }
    CFDictionarySetValue(byType, connectionType, NSId(made));
    // From here the cache's reference keeps the object alive; the caller gets a pointer it does
    // not own.
    made->release();
    return made;
}

// Lists the interface names under the one device class that matches the service. An empty list is
// reported as null, so callers need not test the count.
CFArrayRef ADMModelInfoImp::availableFunctionalInterfacesForServiceName(CFStringRef serviceName) {
    ADMInfo* root = serviceName ? infoFromTable(kDMFTableName) : nullptr;
    ADMInfo* cls = root
                       ? root->infoNamedWithPropertyValue(kDMDeviceClassKey, Lowercased(serviceName), kDMName)
                       : nullptr;
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    NSUInteger n = cls ? cls->count() : 0;
    for (NSUInteger i = 0; i < n; ++i) {
        // An index that gives no info, or an info without a name, is skipped and does not end the
        // loop.
        if (CFStringRef name = NameProperty(cls->infoNamedAtIndex(kDMFunctionalInterface, i))) {
            CFArrayAppendValue(names, name);
        }
    }
    if (CFArrayGetCount(names) == 0) {
        CFRelease(names);
        if (DMIsLoggingEnabled()) {
            DMFLog(
                CFSTR("debug"),
                CFSTR(
                    "ModelInfo: the model info file of device '%@' doesn't contain functional interfaces for "
                    "'%@' service"),
                modelName_.get(), serviceName);
        }
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(names));
}

// Searches all device classes, not one, since the caller gives just the interface. The name is
// matched whole, so a dotted name as functionalInterfaceInfoWithName takes it is not split here. A
// protocol listed under two classes appears twice in the result.
CFArrayRef ADMModelInfoImp::availableProtocolsForFunctionalInterface(CFStringRef interfaceName) {
    ADMInfo* root = interfaceName ? infoFromTable(kDMFTableName) : nullptr;
    CFArrayRef all = root ? root->allInfos() : nullptr;
    CFStringRef wanted = Lowercased(interfaceName);
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; all != nullptr && i < CFArrayGetCount(all); ++i) {
        ADMInfo* cls = DMInfo(CFArrayGetValueAtIndex(all, i));
        // The root also holds other kinds of infos; only device classes can contain interfaces.
        // The name is checked for null before CFEqual sees it.
        if (cls == nullptr || cls->name() == nullptr || !CFEqual(cls->name(), kDMDeviceClassKey)) {
            continue;
        }
        ADMInfo* interface = cls->infoNamedWithPropertyValue(kDMFunctionalInterface, wanted, kDMName);
        ADMInfo* services = interface ? interface->infoNamed(kDMServiceListKey) : nullptr;
        CFArrayRef list = services ? services->allInfos() : nullptr;
        for (CFIndex j = 0; list != nullptr && j < CFArrayGetCount(list); ++j) {
            if (CFStringRef name = NameProperty(DMInfo(CFArrayGetValueAtIndex(list, j)))) {
                CFArrayAppendValue(names, name);
            }
        }
    }
    // As above, nothing found becomes null; the array was created before the search and has to be
    // released on this way out.
    if (CFArrayGetCount(names) == 0) {
        CFRelease(names);
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"),
                   CFSTR("ModelInfo: the functional interface '%@' of device '%@' doesn't contain available "
                         "protocols"),
                   interfaceName, modelName_.get());
        }
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(names));
}

// Unlike functionalInfo(), nothing is cached: each call that finds the node makes a new
// autoreleased object, so callers should not compare results by pointer.
ADMTransportInfo* ADMModelInfoImp::transportInfo() {
    ADMInfo* root = infoFromTable(kDMFTableName);
    ADMInfo* transport = root ? root->infoNamed(kDMTransportKey) : nullptr;
    return transport ? NSAutorelease(ADMTransportInfo::alloc()->initWithInfo(transport)) : nullptr;
}
