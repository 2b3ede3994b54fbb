// Presets from property lists and from the framework's preset resource.

#include <capturekit/SCMFramework.h>
#include <capturekit/SCMPresetFactory.h>

#include "SCMSupport.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSLocale.h>

#include <vector>

// Builds presets from dictionaries and reads the framework's own ones from its QVPresets resource.
// standardPreset and defaultQVPresets both fetch entries through presetResource, pass them to
// scanPresetFromPropertyList and then replace the names. The two keys here exist only in the
// input: the one that fits the user's measurement system becomes the preset's crop size.
const CFStringRef kSCMPresetMetricCropSize = CFSTR("metricCropSize");
const CFStringRef kSCMPresetUSCropSize = CFSTR("USCropSize");

const NSClass& SCMPresetFactory::classObject() {
    static const NSClass c = NSClass::make<SCMPresetFactory, NSObject>("SCMPresetFactory");
    return c;
}
QV_REGISTER_CLASS(SCMPresetFactory);

// Returns an autoreleased preset, or null for a null or empty dictionary or an object of another
// type. Settings that the dictionary lacks keep the values from init.
SCMPreset* SCMPresetFactory::scanPresetFromPropertyList(CFDictionaryRef dictionary) const {
    if (dictionary == nullptr || CFGetTypeID(dictionary) != CFDictionaryGetTypeID() ||
        CFDictionaryGetCount(dictionary) == 0) {
        return nullptr;
    }
    SCMPreset* preset = NSAutorelease(SCMPreset::alloc()->init());
    CFIndex n = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    // Fills both arrays in the same order, so keys[i] belongs to values[i]. The references are
    // borrowed and hold only as long as the dictionary does.
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        auto key = static_cast<CFStringRef>(keys[i]);
        if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) {
            continue;
        }
        // Either key leads to the same lookup, so it does not matter which comes first. If only
        // USCropSize is there and the user is metric, the crop size becomes null.
        if (CFEqual(key, kSCMPresetMetricCropSize) || CFEqual(key, kSCMPresetUSCropSize)) {
            // The crop size of the user's measurement system; none when the dictionary lacks it.
            CFTypeRef chosen = CFDictionaryGetValue(dictionary, IsMetric() ? kSCMPresetMetricCropSize
                                                                           : kSCMPresetUSCropSize);
            preset->setCropSize(chosen != nullptr && CFGetTypeID(chosen) == CFStringGetTypeID()
                                    ? static_cast<CFStringRef>(chosen)
                                    : nullptr);
            continue;
        }
        // Keys of other versions or other parts name nothing here and leave the preset alone.
        preset->setValueForKey(key, values[i]);
    }
    return preset;
}

// Reads the file anew on each call. The result is autoreleased, and null when the bundle, the
// resource or its dictionary is not there.
CFDictionaryRef SCMPresetFactory::presetResource() const {
    CFBundleRef bundle = SCMFrameworkBundle();
    if (bundle == nullptr) {
        return nullptr;
    }
    CFURLRef url = CFBundleCopyResourceURL(bundle, CFSTR("QVPresets"), CFSTR("plist"), nullptr);
    if (url == nullptr) {
        return nullptr;
    }
    CFDictionaryRef plist = qv::scm::CopyDictionaryAtURL(url);
    CFRelease(url);
    return plist ? static_cast<CFDictionaryRef>(CFAutorelease(plist)) : nullptr;
}

// Null when the resource has no dictionary under StandardPreset or that dictionary is empty. The
// localized name replaces whatever name the entry has.
SCMPreset* SCMPresetFactory::standardPreset() const {
    CFDictionaryRef resource = presetResource();
    CFTypeRef entry = resource ? CFDictionaryGetValue(resource, CFSTR("StandardPreset")) : nullptr;
    if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    SCMPreset* preset = scanPresetFromPropertyList(static_cast<CFDictionaryRef>(entry));
    if (preset != nullptr) {
        preset->setName(SCMLocalizedString(CFSTR("STANDARD_PRESET"), CFSTR("")));
    }
    return preset;
}

// The result is an autoreleased array and not null: without entries it is empty.
CFArrayRef SCMPresetFactory::defaultQVPresets() const {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFAutorelease(out);
    CFDictionaryRef resource = presetResource();
    CFArrayRef entries = qv::scm::ArrayFor(resource, CFSTR("DefaultPresets"));
    if (entries == nullptr) {
        return out;
    }
    struct Builtin {
        CFStringRef resourceName;
        CFStringRef name;
    } builtins[] = {
        {CFSTR("PICTURES"), kSCMPresetPicturesName},
        {CFSTR("DOCUMENTS"), kSCMPresetDocumentsName},
        {CFSTR("3D_OBJECT"), kSCMPreset3DObjectName},
    };
    for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
        SCMPreset* preset = scanPresetFromPropertyList(qv::scm::DictionaryFor(entries, i));
        // An entry that gives no preset is left out, so positions here may differ from those in
        // the resource.
        if (preset == nullptr) {
            continue;
        }
        CFStringRef name = preset->name();
        CFStringRef builtinName = nullptr;
        for (const Builtin& b : builtins) {
            // An entry named PICTURES, for example, leaves here as kSCMPresetPicturesName.
            if (name != nullptr && CFEqual(name, b.resourceName)) {
                builtinName = b.name;
            }
        }
        if (builtinName != nullptr) {
            preset->setName(builtinName);
        } else if (name != nullptr) {
            // Other names serve as keys for the localized text; a preset without a name stays
            // without one.
            preset->setName(SCMLocalizedString(name, CFSTR("")));
        }
        // The array retains the preset, which is otherwise only autoreleased.
        CFArrayAppendValue(out, NSId(preset));
    }
    return out;
}
