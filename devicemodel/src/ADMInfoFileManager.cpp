// Stored file names of the model database and its family list.

#include <devicemodel/ADMInfoFileManager.h>
#include <devicemodel/ADMLogger.h>
#include <devicemodel/DMExtensions.h>

#include <foundation/NSFileManager.h>

#include "DMSupport.h"

using qv::dm::AutoString;
using qv::dm::Lowercased;
using qv::dm::UTF8;

const NSClass& ADMInfoFileManager::classObject() {
    static const NSClass c = NSClass::make<ADMInfoFileManager, NSObject>("ADMInfoFileManager");
    return c;
}
QV_REGISTER_CLASS(ADMInfoFileManager);

// A null path is allowed: pathToFiles_ then stays null, and pathToFamily and familyList have no
// folder to work with, while single names can still be converted. The path is copied, so a mutable
// string passed in can change later without effect here.
ADMInfoFileManager* ADMInfoFileManager::initWithPathToFiles(CFStringRef path) {
    secureData_ = NSRef<ADMSecureData*>::adopt(ADMSecureData::alloc()->init());
    pathToFiles_ = path ? NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, path)) : nullptr;
    fileNameCache_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 10, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return this;
}

// Turns one path step into its stored name: the UTF-8 bytes are enciphered with kDMNameCipher and
// the result is written as hexadecimal text. Null or empty steps give null. The lock has to be
// recursive, because familyList calls pathToFamily, which calls this method, each taking lock_
// again on the same thread.
CFStringRef ADMInfoFileManager::nameStepForStep(CFStringRef step) {
    if (step == nullptr || CFStringGetLength(step) == 0) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (auto cached = static_cast<CFStringRef>(CFDictionaryGetValue(fileNameCache_, step))) {
        // The caller gets a reference of its own, so the string stays valid even if the cache goes
        // away with the manager.
        return static_cast<CFStringRef>(CFAutorelease(CFRetain(cached)));
    }
    std::string bytes = UTF8(step);
    CFDataRef enciphered =
        secureData_->encryptData(qv::dm::AutoData(bytes.data(), bytes.size()), kDMNameCipher);
    CFStringRef stored = enciphered ? com_qv_dmf_hexadecimalRepresentationString(enciphered) : nullptr;
    // Only a usable name is cached. A failed attempt leaves no entry, so the same step is tried
    // again at the next call, for instance once a key has been set.
    if (stored != nullptr && CFStringGetLength(stored) > 0) {
        CFDictionarySetValue(fileNameCache_, step, stored);
        return stored;
    }
    return nullptr;
}

// Works step by step, so the folder structure stays visible in the result: "Models/ABC" is lowered
// to "models/abc", "models" and "abc" are converted separately, and the two stored names are
// joined with "/" again. Lower-casing first makes the spelling of the request irrelevant.
CFStringRef ADMInfoFileManager::realFileNameForFile(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    CFStringRef lower = Lowercased(name);
    CFArrayRef steps = qv::dm::Split(lower, CFSTR("/"));
    CFMutableArrayRef stored = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(steps); ++i) {
        CFStringRef step = nameStepForStep(static_cast<CFStringRef>(CFArrayGetValueAtIndex(steps, i)));
        // Steps for which nameStepForStep gives null, empty ones among them, are left out of the
        // result.
        if (step != nullptr) {
            CFArrayAppendValue(stored, step);
        }
    }
    CFStringRef joined = nullptr;
    if (CFArrayGetCount(stored) > 0) {
        joined = static_cast<CFStringRef>(
            CFAutorelease(CFStringCreateByCombiningStrings(nullptr, stored, CFSTR("/"))));
    }
    CFRelease(stored);
    if (joined == nullptr && DMIsLoggingEnabled()) {
        DMFLog(CFSTR("errors"), CFSTR("ModelInfo: unknown real file name for file with name '%@'."), lower);
    }
    return joined;
}

CFStringRef ADMInfoFileManager::pathToFamily() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!pathToFamily_ && pathToFiles_) {
        // Made when first needed, so that a key setting that comes later still gives the folder.
        CFStringRef step = nameStepForStep(Lowercased(CFSTR("FamilyName")));
        if (step != nullptr) {
            // The folder is <pathToFiles_>/DMF/<stored name of "familyname">, with the name
            // lowered just as realFileNameForFile lowers its steps. It is kept once made; while
            // the step is null nothing is kept.
            pathToFamily_ = AutoString(UTF8(pathToFiles_) + "/DMF/" + UTF8(step));
        }
    }
    return pathToFamily_ ? static_cast<CFStringRef>(CFAutorelease(CFRetain(pathToFamily_.get()))) : nullptr;
}

// Goes the opposite way to nameStepForStep: each directory entry is read as hexadecimal,
// deciphered and taken as UTF-8. Entries that fail at one of these stages are skipped, so foreign
// files in the folder do no harm to the list. The result is never null, which familyNameForModel
// relies on when it counts the entries.
CFArrayRef ADMInfoFileManager::familyList() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (familyList_) {
        return familyList_;
    }
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFStringRef folder = pathToFamily();
    CFArrayRef entries = folder ? NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder) : nullptr;
    for (CFIndex i = 0; entries != nullptr && i < CFArrayGetCount(entries); ++i) {
        auto entry = static_cast<CFStringRef>(CFArrayGetValueAtIndex(entries, i));
        CFDataRef stored = com_qv_dmf_dataFromHexadecimalRepresentation(entry);
        CFDataRef plain = stored ? secureData_->decryptData(stored, kDMNameCipher) : nullptr;
        if (plain == nullptr) {
            continue;
        }
        CFStringRef family = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(plain), CFDataGetLength(plain),
                                                     kCFStringEncodingUTF8, false);
        if (family != nullptr) {
            CFArrayAppendValue(list, family);
            CFRelease(family);
        }
    }
    if (folder == nullptr) {
        // No name key yet: nothing is kept, so that the list is read once the folder can be named.
        return static_cast<CFArrayRef>(CFAutorelease(list));
    }
    // The array's creation reference passes to familyList_. From here on the folder is not read
    // again, even if it had no entries.
    familyList_ = NSRef<CFArrayRef>::adopt(list);
    return familyList_;
}

CFStringRef ADMInfoFileManager::familyNameForModel(CFStringRef model) {
    if (model == nullptr) {
        return nullptr;
    }
    CFStringRef lower = Lowercased(model);
    CFArrayRef families = familyList();
    for (CFIndex i = 0; i < CFArrayGetCount(families); ++i) {
        auto family = static_cast<CFStringRef>(CFArrayGetValueAtIndex(families, i));
        // The first match wins, so if several families fit a model, the order of the directory
        // listing decides.
        if (qv::dm::ContainsCaseless(lower, family)) {
            return static_cast<CFStringRef>(CFAutorelease(CFRetain(family)));
        }
    }
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("debug"), CFSTR("ModelInfo: unknown family name of device '%@'"), model);
    }
    return nullptr;
}
