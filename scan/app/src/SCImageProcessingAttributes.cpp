// Colour settings in one dictionary; each setter registers the value before it for undo.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCImageProcessingAttributes.h>

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CoreFoundation.h>

#include <vector>

// Keeps an image's colour, background and crop settings in one CoreFoundation dictionary and
// offers them as observable properties. The six colour setters share setColour, which registers
// the current value with the host's undo manager and then wraps the store or removal of the new
// one in change notifications. The colour getters go through number, so a missing entry reads as
// its default, while the shouldApply tests use outsideBand to see whether a stored value leaves
// the neutral range. Background removal has its own path: undo first, then the store, then the
// host's operation. Crop settings and the bulk load register no undo.
const CFStringRef kSCProcessingTint = CFSTR("CIRawImage_Tint");
// These strings are the dictionary keys themselves, and setImageProcessXmlRepresentation copies
// entries in under the keys they arrive with. Respelling one here would stop the getters from
// finding values saved under the present spelling.
const CFStringRef kSCProcessingTemperature = CFSTR("CIRawImage_Temprature");
const CFStringRef kSCProcessingSaturation = CFSTR("CIColorControls_Saturation");
const CFStringRef kSCProcessingContrast = CFSTR("CIColorControls_Contrast");
const CFStringRef kSCProcessingBrightness = CFSTR("CIColorControls_Brighness");
const CFStringRef kSCProcessingExposure = CFSTR("CIExposureAdjust");
const CFStringRef kSCProcessingRemoveBackground = CFSTR("Remove_Background");
const CFStringRef kSCProcessingCropAspectRatio = CFSTR("CropAspectRatio");
const CFStringRef kSCProcessingConstraintState = CFSTR("ConstraintState");

namespace {

// Signalled with each colour change besides the property's own key, so one observer can follow all
// six colours. Background and crop changes do not signal it.
const CFStringRef kChangedKey = CFSTR("attributesDidChange");

struct Colour {
    CFStringRef key;         // in the dictionary
    CFStringRef observedKey; // the property
    // Returned when the dictionary has no number under the key, and in that case also given to
    // undo as the old value.
    float fallback;
};
const Colour kTint{kSCProcessingTint, CFSTR("tintValue"), 0.0f};
const Colour kTemperature{kSCProcessingTemperature, CFSTR("tempratureValue"), 5733.5f};
const Colour kSaturation{kSCProcessingSaturation, CFSTR("saturationValue"), 1.0f};
const Colour kContrast{kSCProcessingContrast, CFSTR("contrastValue"), 0.0f};
const Colour kBrightness{kSCProcessingBrightness, CFSTR("brightnessValue"), 0.0f};
const Colour kExposure{kSCProcessingExposure, CFSTR("exposureValue"), 0.0f};

// Booleans pass too, because the flags are stored as CFBoolean while a loaded dictionary may hold
// a number for them. The null test comes first since CFGetTypeID needs an object.
bool IsNumber(CFTypeRef v) {
    return v != nullptr && (CFGetTypeID(v) == CFNumberGetTypeID() || CFGetTypeID(v) == CFBooleanGetTypeID());
}

// Null and other types give 0, so a missing entry reads like a false flag. Code that must tell
// absence from a real 0 has to ask IsNumber first.
float FloatOf(CFTypeRef v) {
    float f = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat32Type, &f);
    } else if (v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID()) {
        f = CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? 1 : 0;
    }
    return f;
}

// Null without a host; the setters then still make the change, just with no undo step.
NSUndoManager* Undo() {
    SCEditingHost* host = SCGetEditingHost();
    return host != nullptr ? host->editingUndoManager() : nullptr;
}

} // namespace

// The selectors that the setters pass to the undo manager are spelled exactly as in this table, so
// renaming a setter or adding an undoable one means changing both places.
const NSClass& SCImageProcessingAttributes::classObject() {
    static const NSClass c =
        NSClass::make<SCImageProcessingAttributes, NSObject>("SCImageProcessingAttributes")
            .method<&SCImageProcessingAttributes::setTintValue>("setTintValue:")
            .method<&SCImageProcessingAttributes::setTempratureValue>("setTempratureValue:")
            .method<&SCImageProcessingAttributes::setSaturationValue>("setSaturationValue:")
            .method<&SCImageProcessingAttributes::setContrastValue>("setContrastValue:")
            .method<&SCImageProcessingAttributes::setBrightnessValue>("setBrightnessValue:")
            .method<&SCImageProcessingAttributes::setExposureValue>("setExposureValue:")
            .method<&SCImageProcessingAttributes::setRemoveBackgroundState>("setRemoveBackgroundState:");
    return c;
}
QV_REGISTER_CLASS(SCImageProcessingAttributes);

SCImageProcessingAttributes::SCImageProcessingAttributes()
    : mImageProcessingAttributes(NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
          nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))) {}

// Returns either the object held by the dictionary or a new autoreleased one. The caller owns
// neither and must retain a result it needs beyond the next change or pool drain. A boolean under
// the key counts as absent here.
CFNumberRef SCImageProcessingAttributes::number(CFStringRef key, float fallback) const {
    CFTypeRef v = CFDictionaryGetValue(mImageProcessingAttributes, key);
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        return static_cast<CFNumberRef>(v);
    }
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberFloat32Type, &fallback)));
}

CFNumberRef SCImageProcessingAttributes::tintValue() const {
    return number(kTint.key, kTint.fallback);
}
CFNumberRef SCImageProcessingAttributes::tempratureValue() const {
    return number(kTemperature.key, kTemperature.fallback);
}
CFNumberRef SCImageProcessingAttributes::saturationValue() const {
    return number(kSaturation.key, kSaturation.fallback);
}
CFNumberRef SCImageProcessingAttributes::contrastValue() const {
    return number(kContrast.key, kContrast.fallback);
}
CFNumberRef SCImageProcessingAttributes::brightnessValue() const {
    return number(kBrightness.key, kBrightness.fallback);
}
CFNumberRef SCImageProcessingAttributes::exposureValue() const {
    return number(kExposure.key, kExposure.fallback);
}

void SCImageProcessingAttributes::setColour(CFStringRef key, CFStringRef observedKey, float fallback,
                                            CFNumberRef value, SEL setter, CFStringRef actionName) {
    // The old value must be read before the dictionary changes, or undo would bring back the new
    // one. Undoing calls the same setter, which registers the opposite step and so provides redo.
    // If tint is unset and becomes 5, undo stores an explicit 0.0 instead of removing the key;
    // shouldApplyTint is false either way, because 0.0 lies inside its band.
    if (NSUndoManager* undo = Undo()) {
        undo->registerUndoWithTarget(this, setter, number(key, fallback)); // the default included
        undo->setActionName(SCLocalizedString(actionName));
    }
    // Both announcements precede the store, while the old value can still be read, and they are
    // closed in reverse order so that the pairs nest.
    NSWillChangeValueForKey(this, kChangedKey);
    NSWillChangeValueForKey(this, observedKey);
    if (value != nullptr) {
        CFDictionarySetValue(mImageProcessingAttributes, key, value);
    } else {
        // Null means back to the default: without an entry the getter returns the fallback and
        // outsideBand returns false.
        CFDictionaryRemoveValue(mImageProcessingAttributes, key);
    }
    NSDidChangeValueForKey(this, observedKey);
    NSDidChangeValueForKey(this, kChangedKey);
}

void SCImageProcessingAttributes::setTintValue(CFNumberRef value) {
    setColour(kTint.key, kTint.observedKey, kTint.fallback, value, QV_SEL("setTintValue:"),
              CFSTR("HUE_CHANGE"));
}
void SCImageProcessingAttributes::setTempratureValue(CFNumberRef value) {
    setColour(kTemperature.key, kTemperature.observedKey, kTemperature.fallback, value,
              QV_SEL("setTempratureValue:"), CFSTR("TEMP_CHANGE"));
}
void SCImageProcessingAttributes::setSaturationValue(CFNumberRef value) {
    setColour(kSaturation.key, kSaturation.observedKey, kSaturation.fallback, value,
              QV_SEL("setSaturationValue:"), CFSTR("SATURATION_CHANGE"));
}
void SCImageProcessingAttributes::setContrastValue(CFNumberRef value) {
    setColour(kContrast.key, kContrast.observedKey, kContrast.fallback, value, QV_SEL("setContrastValue:"),
              CFSTR("CONTRAST_CHANGE"));
}
void SCImageProcessingAttributes::setBrightnessValue(CFNumberRef value) {
    setColour(kBrightness.key, kBrightness.observedKey, kBrightness.fallback, value,
              QV_SEL("setBrightnessValue:"), CFSTR("GAMA_CHANGE"));
}
void SCImageProcessingAttributes::setExposureValue(CFNumberRef value) {
    setColour(kExposure.key, kExposure.observedKey, kExposure.fallback, value, QV_SEL("setExposureValue:"),
              CFSTR("EXPOSURE_CHANGE"));
}

// The stored value as a 32-bit float, widened only for the comparison with the band's edges.
bool SCImageProcessingAttributes::outsideBand(CFStringRef key, double low, bool lowInclusive, double high,
                                              bool highInclusive) const {
    CFTypeRef v = CFDictionaryGetValue(mImageProcessingAttributes, key);
    // An absent setting is never applied. Without this test it would read as 0, and an unset
    // saturation would fall below its band, which starts at 0.99.
    if (!IsNumber(v)) {
        return false;
    }
    // The edges are doubles, so rounding to float can carry a value across one: a tint of -1.2
    // reads as about -1.20000005, which is below the edge and therefore outside.
    double d = static_cast<double>(FloatOf(v));
    // An edge belongs to the neutral range only if its flag is set. For contrast, -1.0 is inside
    // but 1.0 is outside, as its upper edge is exclusive.
    bool aboveLow = lowInclusive ? d >= low : d > low;
    bool belowHigh = highInclusive ? d <= high : d < high;
    return !(aboveLow && belowHigh);
}

bool SCImageProcessingAttributes::shouldApplyTint() const {
    return outsideBand(kTint.key, -1.2, true, 0.0, true);
}
bool SCImageProcessingAttributes::shouldApplyTemprature() const {
    // The default 5733.5 is exact as a float and equals the inclusive upper edge, so a stored
    // default is left alone, while 5700 or 5734 is applied.
    return outsideBand(kTemperature.key, 5733.45, true, 5733.5, true);
}
bool SCImageProcessingAttributes::shouldApplySaturation() const {
    return outsideBand(kSaturation.key, 0.99, true, 1.0, true);
}
bool SCImageProcessingAttributes::shouldApplyContrast() const {
    return outsideBand(kContrast.key, -1.0, true, 1.0, false);
}
bool SCImageProcessingAttributes::shouldApplyBrightness() const {
    return outsideBand(kBrightness.key, -0.004, true, 0.003676, true);
}
bool SCImageProcessingAttributes::shouldApplyExposure() const {
    // Lies evenly around the default 0: an exposure of 0.01 is ignored, 0.02 and -0.02 are
    // applied.
    return outsideBand(kExposure.key, -0.018383, false, 0.018383, false);
}

CFBooleanRef SCImageProcessingAttributes::removeBackgroundState() const {
    CFTypeRef v = CFDictionaryGetValue(mImageProcessingAttributes, kSCProcessingRemoveBackground);
    return IsNumber(v) && FloatOf(v) != 0 ? kCFBooleanTrue : kCFBooleanFalse;
}

void SCImageProcessingAttributes::setRemoveBackgroundState(CFTypeRef state) {
    // The host is handed this object below and its work may drop other references to it; this one
    // keeps the object alive until the method ends.
    NSRef<SCImageProcessingAttributes*> keep(this);
    if (NSUndoManager* undo = Undo()) {
        // Reads the state before it is overwritten, and names this method instead of
        // setRemoveBackGround so that undoing also runs the host's operation again.
        undo->registerUndoWithTarget(this, QV_SEL("setRemoveBackgroundState:"), removeBackgroundState());
        undo->setActionName(SCLocalizedString(CFSTR("UNDO_REMOVE_BACKGROUND")));
    }
    // Stored before the host is called, so the host finds the new state in the object it receives.
    setRemoveBackGround(state);
    if (SCEditingHost* host = SCGetEditingHost()) {
        host->performRemoveBackgroundOperationForAttributes(this);
    }
}

// Stores and notifies only, with no undo step and no host work. A nonzero number or true becomes
// true; null, zero and other types become false, so the entry is a boolean whatever the caller
// passed.
void SCImageProcessingAttributes::setRemoveBackGround(CFTypeRef state) {
    NSWillChangeValueForKey(this, CFSTR("removeBackgroundState"));
    CFDictionarySetValue(mImageProcessingAttributes, kSCProcessingRemoveBackground,
                         IsNumber(state) && FloatOf(state) != 0 ? kCFBooleanTrue : kCFBooleanFalse);
    NSDidChangeValueForKey(this, CFSTR("removeBackgroundState"));
}

// Gives 0 when no ratio is stored.
float SCImageProcessingAttributes::cropAspectRatio() const {
    return FloatOf(CFDictionaryGetValue(mImageProcessingAttributes, kSCProcessingCropAspectRatio));
}

void SCImageProcessingAttributes::setCropAspectRatio(float ratio) {
    NSWillChangeValueForKey(this, CFSTR("cropAspectRatio"));
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat32Type, &ratio);
    CFDictionarySetValue(mImageProcessingAttributes, kSCProcessingCropAspectRatio, n);
    // The dictionary holds its own reference through the CFType callbacks, so the one from
    // CFNumberCreate is given up here to avoid a leak.
    CFRelease(n);
    NSDidChangeValueForKey(this, CFSTR("cropAspectRatio"));
}

bool SCImageProcessingAttributes::constrainedToAspectRatio() const {
    return FloatOf(CFDictionaryGetValue(mImageProcessingAttributes, kSCProcessingConstraintState)) != 0;
}

void SCImageProcessingAttributes::setConstrainedToAspectRatio(bool constrained) {
    NSWillChangeValueForKey(this, CFSTR("constrainedToAspectRatio"));
    CFDictionarySetValue(mImageProcessingAttributes, kSCProcessingConstraintState,
                         constrained ? kCFBooleanTrue : kCFBooleanFalse);
    NSDidChangeValueForKey(this, CFSTR("constrainedToAspectRatio"));
}

// Replaces the whole content: colours missing from the argument return to their defaults, and an
// empty dictionary clears everything. Entries are copied without a type check, so the readers have
// to keep checking types themselves. Neither undo nor observers are told.
void SCImageProcessingAttributes::setImageProcessXmlRepresentation(CFDictionaryRef dictionary) {
    // The object's own dictionary must be turned away, because the clearing below would empty the
    // source before it is read.
    if (dictionary == nullptr || dictionary == mImageProcessingAttributes.get()) {
        return;
    }
    CFDictionaryRemoveAllValues(mImageProcessingAttributes);
    CFIndex n = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFDictionarySetValue(mImageProcessingAttributes, keys[static_cast<size_t>(i)],
                             values[static_cast<size_t>(i)]);
    }
}

// The caller owns this string and must release it, unlike the values from the getters.
CFStringRef SCImageProcessingAttributes::copyDescription() const {
    return CFCopyDescription(mImageProcessingAttributes);
}

// Matches property names such as tintValue, not dictionary keys. An unset colour gives its default
// instead of null; names other than the six colours and removeBackgroundState, the crop properties
// among them, give null.
id SCImageProcessingAttributes::valueForKey(CFStringRef key) {
    for (const Colour* c : {&kTint, &kTemperature, &kSaturation, &kContrast, &kBrightness, &kExposure}) {
        if (CFEqual(key, c->observedKey)) {
            return number(c->key, c->fallback);
        }
    }
    if (CFEqual(key, CFSTR("removeBackgroundState"))) {
        return removeBackgroundState();
    }
    return nullptr;
}
