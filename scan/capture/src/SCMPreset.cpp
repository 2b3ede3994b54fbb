// The scan preset and its property-list form.

#include <capturekit/SCMPreset.h>

#include <foundation/NSDate.h>

// Holds the settings of a scan and turns them into a property-list dictionary and back.
// propertyListRepresentation writes the settings under the keys below, and setValueForKey takes
// them back one at a time, storing a value only when its type fits. The two have to stay in step:
// a new setting needs a key, a place in both methods and a line in copy.
const CFStringRef kSCMPresetName = CFSTR("name");
const CFStringRef kSCMPresetScanMode = CFSTR("scanMode");
const CFStringRef kSCMPresetScanResolution = CFSTR("scanResolution");
const CFStringRef kSCMPresetOrientation = CFSTR("orientation");
const CFStringRef kSCMPresetScanOptimization = CFSTR("scanOptimization");
const CFStringRef kSCMPresetADFPaperBinding = CFSTR("adfPaperBinding");
const CFStringRef kSCMPresetCreationDate = CFSTR("creationDate");
const CFStringRef kSCMPresetCropSize = CFSTR("cropSize");
const CFStringRef kSCMPresetScanSource = CFSTR("scanSource");
const CFStringRef kSCMPresetScanType = CFSTR("scanType");
const CFStringRef kSCMPresetShouldStraightenSkewedPages = CFSTR("shouldStraightenSkewedPages");
const CFStringRef kSCMPresetShouldRemoveBackground = CFSTR("shouldRemoveBackground");

// SCMPresetFactory::defaultQVPresets gives these names to the presets it knows, in place of the
// names in the resource.
const CFStringRef kSCMPresetPicturesName = CFSTR("_SCAN_PRESET_PICTURES_");
const CFStringRef kSCMPresetDocumentsName = CFSTR("_SCAN_PRESET_DOCUMENTS");
const CFStringRef kSCMPreset3DObjectName = CFSTR("_SCAN_PRESET_3D_OBJECT");

// The size that init sets, and the one written out when cropSize_ is null.
const CFStringRef kSCMCropSizeNone = CFSTR("{0, 0}");
const CFStringRef kSCMCropSizeItemBounds = CFSTR("{1, 1}");

namespace {

void SetInt(CFMutableDictionaryRef d, CFStringRef key, SInt32 v) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
    CFDictionarySetValue(d, key, n);
    // The dictionary holds its own reference, so the one from CFNumberCreate is given back.
    CFRelease(n);
}

// A number or a boolean as a 64-bit integer (fractions cut, as key-value coding does).
bool IntegerOf(CFTypeRef value, SInt64& out) {
    if (value == nullptr) {
        return false;
    }
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        out = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
        return true;
    }
    if (CFGetTypeID(value) != CFNumberGetTypeID()) {
        return false;
    }
    auto n = static_cast<CFNumberRef>(value);
    if (CFNumberIsFloatType(n)) {
        double d = 0;
        CFNumberGetValue(n, kCFNumberDoubleType, &d);
        // The bounds lie just inside the 64-bit range of about 9.223e18, since casting a double
        // beyond it is undefined. The test is negated so that NaN, for which both comparisons are
        // false, is refused as well.
        if (!(d > -9.2e18 && d < 9.2e18)) {
            return false;
        }
        // The cast cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
        out = static_cast<SInt64>(d);
        return true;
    }
    return CFNumberGetValue(n, kCFNumberSInt64Type, &out);
}

} // namespace

const NSClass& SCMPreset::classObject() {
    static const NSClass c = NSClass::make<SCMPreset, NSObject>("SCMPreset");
    return c;
}
QV_REGISTER_CLASS(SCMPreset);

// The creation date is the moment of this call, and the name stays unset.
SCMPreset* SCMPreset::init() {
    creationDate_ = NSDate::date();
    cropSize_ = kSCMCropSizeNone;
    return this;
}

// The caller owns the copy. Its creation date is the one init has just given it, not that of the
// original.
SCMPreset* SCMPreset::copy() const {
    SCMPreset* p = SCMPreset::alloc()->init();
    if (name_) {
        p->name_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name_));
    }
    if (cropSize_) {
        p->cropSize_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, cropSize_));
    } else {
        // init has set a size already, so a null one must be carried over by hand. A null name
        // needs no such step.
        p->cropSize_ = nullptr;
    }
    p->scanMode_ = scanMode_;
    p->scanResolution_ = scanResolution_;
    p->orientation_ = orientation_;
    p->scanOptimization_ = scanOptimization_;
    p->adfPaperBinding_ = adfPaperBinding_;
    p->scanSource_ = scanSource_;
    p->scanType_ = scanType_;
    p->shouldStraightenSkewedPages_ = shouldStraightenSkewedPages_;
    p->shouldRemoveBackground_ = shouldRemoveBackground_;
    return p;
}

// The caller owns the dictionary. Only the name can be missing from it; a null date is written as
// now and a null crop size as kSCMCropSizeNone.
CFMutableDictionaryRef SCMPreset::propertyListRepresentation() const {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 12, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    if (name_) {
        CFDictionarySetValue(d, kSCMPresetName, name_);
    }
    SetInt(d, kSCMPresetScanMode, scanMode_);
    SetInt(d, kSCMPresetScanResolution, static_cast<SInt32>(scanResolution_));
    SetInt(d, kSCMPresetOrientation, orientation_);
    SetInt(d, kSCMPresetScanOptimization, scanOptimization_);
    SetInt(d, kSCMPresetADFPaperBinding, adfPaperBinding_);
    CFDictionarySetValue(d, kSCMPresetCreationDate, creationDate_ ? creationDate_.get() : NSDate::date());
    CFDictionarySetValue(d, kSCMPresetCropSize, cropSize_ ? cropSize_.get() : kSCMCropSizeNone);
    SetInt(d, kSCMPresetScanSource, scanSource_);
    SetInt(d, kSCMPresetScanType, scanType_);
    // Flags are written as booleans; setValueForKey reads them through IntegerOf and so accepts
    // numbers too.
    CFDictionarySetValue(d, kSCMPresetShouldStraightenSkewedPages,
                         shouldStraightenSkewedPages_ ? kCFBooleanTrue : kCFBooleanFalse);
    CFDictionarySetValue(d, kSCMPresetShouldRemoveBackground,
                         shouldRemoveBackground_ ? kCFBooleanTrue : kCFBooleanFalse);
    return d;
}

// Returns true only when a value was stored. A null argument, an unknown key or a value of the
// wrong type gives false and leaves the preset as it was.
bool SCMPreset::setValueForKey(CFStringRef key, CFTypeRef value) {
    // Must come first, because CFEqual and CFGetTypeID may not be given null.
    if (key == nullptr || value == nullptr) {
        return false;
    }
    auto isString = [&] { return CFGetTypeID(value) == CFStringGetTypeID(); };
    if (CFEqual(key, kSCMPresetName) || CFEqual(key, kSCMPresetCropSize)) {
        if (!isString()) {
            return false;
        }
        (CFEqual(key, kSCMPresetName) ? name_ : cropSize_) = static_cast<CFStringRef>(value);
        return true;
    }
    if (CFEqual(key, kSCMPresetCreationDate)) {
        if (CFGetTypeID(value) != CFDateGetTypeID()) {
            return false;
        }
        creationDate_ = static_cast<CFDateRef>(value);
        return true;
    }
    struct IntKey {
        CFStringRef key;
        // A pointer to a member, so one loop can serve all the 32-bit settings; another such
        // setting needs just a row in the table below.
        SInt32 SCMPreset::*field;
    };
    static const IntKey ints[] = {
        {kSCMPresetScanMode, &SCMPreset::scanMode_},
        {kSCMPresetOrientation, &SCMPreset::orientation_},
        {kSCMPresetScanOptimization, &SCMPreset::scanOptimization_},
        {kSCMPresetADFPaperBinding, &SCMPreset::adfPaperBinding_},
        {kSCMPresetScanSource, &SCMPreset::scanSource_},
        {kSCMPresetScanType, &SCMPreset::scanType_},
    };
    SInt64 n = 0;
    for (const IntKey& k : ints) {
        if (CFEqual(key, k.key)) {
            if (!IntegerOf(value, n)) {
                return false;
            }
            this->*k.field = static_cast<SInt32>(n);
            return true;
        }
    }
    // Kept out of the table because its field is 64 bits wide and unsigned.
    if (CFEqual(key, kSCMPresetScanResolution)) {
        if (!IntegerOf(value, n)) {
            return false;
        }
        scanResolution_ = static_cast<UInt64>(n);
        return true;
    }
    if (CFEqual(key, kSCMPresetShouldStraightenSkewedPages) ||
        CFEqual(key, kSCMPresetShouldRemoveBackground)) {
        // Any number but 0 turns the flag on. Fractions are cut first, so 0.5 becomes 0 and turns
        // it off.
        if (!IntegerOf(value, n)) {
            return false;
        }
        (CFEqual(key, kSCMPresetShouldStraightenSkewedPages) ? shouldStraightenSkewedPages_
                                                             : shouldRemoveBackground_) = n != 0;
        return true;
    }
    return false;
}
