// The user's presets in the preferences file.

#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/SCMPresetStoreManager.h>

#include "SCMSupport.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>

#include <cerrno>
#include <cmath>
#include <mutex>

// Keeps the user's scan presets as a list of dictionaries under one key of the preferences. Each
// operation runs as a block given to SCMPreferenceStore::update; a change copies the stored array,
// finds an entry by name, edits the copy and puts it back. The block returns false where it left
// the preferences untouched. An entry is identified by its name, and creation dates in whole
// seconds keep a stale object from deleting a newer save. init must run before presets are listed,
// since it makes the factory that turns dictionaries into presets.
const CFStringRef kSCMUserPresetsKey = CFSTR("UserPresets");

namespace {

// Guards gAllocated, so two threads calling alloc at once cannot both get a manager.
std::mutex gAllocLock;
bool gAllocated = false;

// Now, as the file keeps dates: whole seconds.
CFDateRef StoredNow() {
    // Rounding down here and in Seconds puts both dates compared by deletePreset on the same
    // scale: 1000.8 becomes 1000.
    double t = std::floor(NSDate::timeIntervalSinceReferenceDate());
    return NSDate::dateWithTimeIntervalSinceReferenceDate(t);
}

double Seconds(CFDateRef d) {
    return std::floor(CFDateGetAbsoluteTime(d));
}

// The stored list as a new mutable array (empty when missing or no array).
CFMutableArrayRef CopyStoredArray(CFDictionaryRef prefs) {
    // A value of another type counts as no list, so the next store replaces it with an array. The
    // caller owns the result and must release it.
    CFArrayRef stored = qv::scm::ArrayFor(prefs, kSCMUserPresetsKey);
    return stored ? CFArrayCreateMutableCopy(nullptr, 0, stored)
                  : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

CFIndex IndexOfName(CFArrayRef entries, CFStringRef name) {
    // CFEqual must not be given null, so a missing name simply matches nothing.
    if (name == nullptr) {
        return kCFNotFound;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
        // An entry that is no dictionary or has no string name is passed over, because the helpers
        // yield null for it. The first of two equal names wins.
        CFStringRef entryName = qv::scm::StringFor(qv::scm::DictionaryFor(entries, i), kSCMPresetName);
        if (entryName != nullptr && CFEqual(entryName, name)) {
            return i;
        }
    }
    return kCFNotFound;
}

void StoreArray(CFMutableDictionaryRef prefs, CFArrayRef entries) {
    CFDictionarySetValue(prefs, kSCMUserPresetsKey, entries);
}

// The preset's form under name, dated date (owned by the caller).
CFMutableDictionaryRef FormOf(SCMPreset* preset, CFStringRef name, CFDateRef date) {
    // Name and date are set on the form alone; the preset object stays as it was. The callers
    // check the name for null first.
    CFMutableDictionaryRef form = preset->propertyListRepresentation();
    CFDictionarySetValue(form, kSCMPresetName, name);
    CFDictionarySetValue(form, kSCMPresetCreationDate, date);
    return form;
}

bool Refuse(CFErrorRef* error) {
    // A caller that passed an error pointer gets EINVAL with the preferences path, and owns that
    // error object.
    if (error != nullptr) {
        *error = qv::scm::CreatePOSIXError(EINVAL, qv::scm::UTF8(SCMPreferenceStore::path()));
    }
    return false;
}

} // namespace

const NSClass& SCMPresetStoreManager::classObject() {
    static const NSClass c = NSClass::make<SCMPresetStoreManager, NSObject>("SCMPresetStoreManager");
    return c;
}
QV_REGISTER_CLASS(SCMPresetStoreManager);

SCMPresetStoreManager* SCMPresetStoreManager::alloc() {
    std::lock_guard<std::mutex> guard(gAllocLock);
    // The first call gets the one manager of the process; later calls get null, as the flag is not
    // reset here.
    if (gAllocated) {
        return nullptr;
    }
    gAllocated = true;
    return new SCMPresetStoreManager();
}

SCMPresetStoreManager* SCMPresetStoreManager::sharedPresetStoreManger() {
    // Runs once, on the first call. If alloc has already given its manager to another caller, the
    // null result is kept.
    static SCMPresetStoreManager* shared = [] {
        SCMPresetStoreManager* m = alloc();
        return m ? m->init() : nullptr;
    }();
    return shared;
}

SCMPresetStoreManager* SCMPresetStoreManager::init() {
    presetFactory_ = NSRef<SCMPresetFactory*>::adopt(SCMPresetFactory::alloc());
    return this;
}

SCMPreset* SCMPresetStoreManager::standardPreset() const {
    return presetFactory_->standardPreset();
}

CFArrayRef SCMPresetStoreManager::availablePresets() {
    CFMutableArrayRef presets = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFAutorelease(presets);
    SCMPresetFactory* factory = presetFactory_;
    SCMPreferenceStore::update([&](CFMutableDictionaryRef prefs) {
        // Starting from an empty list avoids duplicates should the block run more than once.
        CFArrayRemoveAllValues(presets);
        // The key alone decides: after the last preset is deleted an empty list remains under it,
        // so the defaults do not come back.
        if (CFDictionaryContainsKey(prefs, kSCMUserPresetsKey)) {
            CFArrayRef stored = qv::scm::ArrayFor(prefs, kSCMUserPresetsKey);
            for (CFIndex i = 0; stored != nullptr && i < CFArrayGetCount(stored); ++i) {
                if (SCMPreset* p = factory->scanPresetFromPropertyList(qv::scm::DictionaryFor(stored, i))) {
                    CFArrayAppendValue(presets, NSId(p));
                }
            }
            return false;
        }
        // First use (or the list was removed): the default presets become the user's.
        CFArrayRef defaults = factory->defaultQVPresets();
        CFMutableArrayRef forms = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0; i < CFArrayGetCount(defaults); ++i) {
            auto* p = NSObjectCast<SCMPreset>(CFArrayGetValueAtIndex(defaults, i));
            CFMutableDictionaryRef form = p->propertyListRepresentation();
            CFArrayAppendValue(forms, form);
            CFRelease(form);
            // This first call returns the default objects themselves; later calls build presets
            // from the stored forms.
            CFArrayAppendValue(presets, NSId(p));
        }
        StoreArray(prefs, forms);
        CFRelease(forms);
        return true;
    });
    return presets;
}

bool SCMPresetStoreManager::savePreset(SCMPreset* preset, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    if (preset == nullptr || preset->name() == nullptr) {
        return Refuse(error);
    }
    // Taken once, before the block, so the stored entry and the object end up with the same date.
    NSRef<CFDateRef> date(StoredNow());
    bool ok = SCMPreferenceStore::update(
        [&](CFMutableDictionaryRef prefs) {
            CFMutableArrayRef entries = CopyStoredArray(prefs);
            CFMutableDictionaryRef form = FormOf(preset, preset->name(), date);
            CFIndex at = IndexOfName(entries, preset->name());
            if (at == kCFNotFound) {
                CFArrayAppendValue(entries, form);
            } else {
                // Replacing in place keeps the entry's position and avoids a second entry of the
                // same name.
                CFArraySetValueAtIndex(entries, at, form);
            }
            CFRelease(form);
            StoreArray(prefs, entries);
            CFRelease(entries);
            return true;
        },
        error);
    if (ok) {
        // The object now carries what was stored, so that its own later delete is not refused.
        preset->setCreationDate(date);
    }
    return ok;
}

bool SCMPresetStoreManager::savePresetAs(SCMPreset* preset, CFStringRef newName, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    if (preset == nullptr || newName == nullptr) {
        return Refuse(error);
    }
    NSRef<CFDateRef> date(StoredNow());
    return SCMPreferenceStore::update(
        [&](CFMutableDictionaryRef prefs) {
            CFMutableArrayRef entries = CopyStoredArray(prefs);
            // The entry gets newName and a fresh date, while the object passed in keeps its own
            // name and date.
            CFMutableDictionaryRef form = FormOf(preset, newName, date);
            CFIndex at = IndexOfName(entries, newName);
            if (at == kCFNotFound) {
                CFArrayAppendValue(entries, form);
            } else {
                CFArraySetValueAtIndex(entries, at, form);
            }
            CFRelease(form);
            StoreArray(prefs, entries);
            CFRelease(entries);
            return true;
        },
        error);
}

bool SCMPresetStoreManager::renamePresetAs(SCMPreset* preset, CFStringRef newName, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    if (preset == nullptr || newName == nullptr) {
        return Refuse(error);
    }
    NSRef<CFDateRef> date(StoredNow());
    return SCMPreferenceStore::update(
        [&](CFMutableDictionaryRef prefs) {
            CFMutableArrayRef entries = CopyStoredArray(prefs);
            CFMutableDictionaryRef form = FormOf(preset, newName, date);
            CFIndex target = IndexOfName(entries, newName);
            if (target != kCFNotFound) {
                CFArraySetValueAtIndex(entries, target, form);
                CFIndex own = IndexOfName(entries, preset->name());
                if (own != kCFNotFound) {
                    CFArrayRemoveValueAtIndex(entries, own);
                }
            } else {
                // The new name is unused here, so the entry under the old name is overwritten in
                // its slot and keeps its place in the list.
                CFIndex own = IndexOfName(entries, preset->name());
                if (own != kCFNotFound) {
                    CFArraySetValueAtIndex(entries, own, form);
                }
            }
            CFRelease(form);
            StoreArray(prefs, entries);
            CFRelease(entries);
            return true;
        },
        error);
}

bool SCMPresetStoreManager::deletePreset(SCMPreset* preset) {
    if (preset == nullptr) {
        return false;
    }
    bool allowed = true;
    bool ok = SCMPreferenceStore::update([&](CFMutableDictionaryRef prefs) {
        CFMutableArrayRef entries = CopyStoredArray(prefs);
        CFIndex at = IndexOfName(entries, preset->name());
        if (at == kCFNotFound) {
            CFRelease(entries);
            return false;
        }
        // IndexOfName matched a name inside this entry, so it is known to be a dictionary.
        CFTypeRef stored = CFDictionaryGetValue(qv::scm::DictionaryFor(entries, at), kSCMPresetCreationDate);
        // An object dated 1000 against a stored 1005 is refused, while 1005.7 against 1005 passes,
        // as both round down to 1005. A missing date on either side skips the check.
        if (stored != nullptr && CFGetTypeID(stored) == CFDateGetTypeID() &&
            preset->creationDate() != nullptr &&
            Seconds(preset->creationDate()) < Seconds(static_cast<CFDateRef>(stored))) {
            allowed = false; // saved again after this object was read
            CFRelease(entries);
            return false;
        }
        CFArrayRemoveValueAtIndex(entries, at);
        StoreArray(prefs, entries);
        CFRelease(entries);
        return true;
    });
    // A refused delete is reported as false whatever update returned.
    return allowed && ok;
}
