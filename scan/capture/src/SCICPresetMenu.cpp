// The scan-settings panel's crop sizes, size estimate, last-used settings and preset menu, and the
// dialog that asks for a preset's name.

#include <capturekit/SCICPresetUIController.h>

#include <capturekit/SCMFramework.h>
#include <capturekit/SCMPresetStoreManager.h>

#include "SCICPresetPanelSupport.h"
#include "SCMSupport.h"

#include <foundation/NSCharacterSet.h>
#include <foundation/NSLocale.h>
#include <foundation/NSNotificationCenter.h>

#include <QLineEdit>

#include <cmath>
#include <vector>

using namespace qv::panel;

namespace {

// Runs the crop-size menu, the size estimate, the preset menu and the dialog that names a preset.
// Crop items come from two lists paired by index, one of names and one of size strings. Preset
// items come from the store between two fixed entries at the top and four commands at the end.
// Choosing a preset makes its item current, updates the panel, limits the crop sizes, refreshes
// the estimate and then informs host and owner. Changes reach the store first, and a failure is
// shown in an alert.
CFDictionaryRef CropResource() {
    // Loaded on first use. A failed load is remembered as null too, so the lists then stay empty
    // for the rest of the process.
    static CFDictionaryRef resource = [] {
        CFDictionaryRef d = nullptr;
        if (CFBundleRef b = SCMFrameworkBundle()) {
            if (CFURLRef url = CFBundleCopyResourceURL(b, CFSTR("Crop"), CFSTR("plist"), nullptr)) {
                d = qv::scm::CopyDictionaryAtURL(url);
                CFRelease(url);
            }
        }
        return d; // kept for the process
    }();
    return resource;
}

// Each level is checked for its type, so a missing or malformed entry gives an empty array instead
// of null. The caller owns the result in both cases.
CFArrayRef SizeList(CFStringRef outer, CFStringRef inner) {
    CFDictionaryRef r = CropResource();
    auto d = r ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(r, outer)) : nullptr;
    auto a = d && CFGetTypeID(d) == CFDictionaryGetTypeID()
                 ? static_cast<CFArrayRef>(CFDictionaryGetValue(d, inner))
                 : nullptr;
    if (a != nullptr && CFGetTypeID(a) == CFArrayGetTypeID()) {
        return CFArrayCreateCopy(nullptr, a);
    }
    return CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
}

CFArrayRef Names(std::initializer_list<CFStringRef> keys) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFStringRef k : keys) {
        CFArrayAppendValue(a, L(k));
    }
    return a;
}

// Entry i of one list belongs to entry i of the other. Dividers take up a place in both.
struct CropLists {
    NSRef<CFArrayRef> names;
    NSRef<CFArrayRef> sizes;
};

// The lists of the measurement system now in force, the names cut to the names that have a size.
CropLists CurrentLists() {
    // The unit system is asked for on each call, so a change takes effect the next time a menu is
    // rebuilt or searched.
    bool metric = IsMetric();
    CropLists l;
    l.names = NSRef<CFArrayRef>::adopt(metric ? SCICPresetUIController::metricPaperSizeNamesForCrop()
                                              : SCICPresetUIController::USPaperSizeNamesForCrop());
    l.sizes = NSRef<CFArrayRef>::adopt(metric ? SCICPresetUIController::metricPaperSizeForCrop()
                                              : SCICPresetUIController::USPaperSizeForCrop());
    return l;
}

CFIndex Count(CFArrayRef a) {
    return a != nullptr ? CFArrayGetCount(a) : 0;
}

// Accepts any index: a failed search gives -1, which returns null here. paperSizesLesser relies on
// this.
CFStringRef StringAt(CFArrayRef a, CFIndex i) {
    if (i < 0 || i >= Count(a)) {
        return nullptr;
    }
    auto s = static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i));
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? s : nullptr;
}

bool IsDivider(CFStringRef name) {
    return name != nullptr && CFEqual(name, L(CFSTR("DIVIDER")));
}

// A size of 1 by 1 is a marker for cropping to the item's bounds, not a measurement.
bool IsItemBounds(NSSize s) {
    return s.width == 1 && s.height == 1;
}

} // namespace

// ---- crop sizes

CFArrayRef SCICPresetUIController::metricPaperSizeForCrop() {
    return SizeList(CFSTR("metricPaperSizePropertyList"), CFSTR("metricPaperSizeForCrop"));
}
CFArrayRef SCICPresetUIController::USPaperSizeForCrop() {
    return SizeList(CFSTR("usPaperSizePropertyList"), CFSTR("usPaperSizeForCrop"));
}
CFArrayRef SCICPresetUIController::metricPaperSizeNamesForCrop() {
    // The order must follow the size list in the property list, as the two are joined by index:
    // "15_X_10" is entry 3 and takes size 3. A new name needs a size in the same place.
    return Names({CFSTR("NONE"), CFSTR("ITEM_BOUNDS"), CFSTR("DIVIDER"), CFSTR("15_X_10"), CFSTR("18_x_13"),
                  CFSTR("23_x_15"), CFSTR("25_x_20"), CFSTR("DIVIDER"), CFSTR("A4"), CFSTR("A5")});
}
CFArrayRef SCICPresetUIController::USPaperSizeNamesForCrop() {
    return Names({CFSTR("NONE"), CFSTR("ITEM_BOUNDS"), CFSTR("DIVIDER"), CFSTR("FOUR_BY_SIX"),
                  CFSTR("FIVE_BY_SEVEN"), CFSTR("EIGHT_BY_TEN"), CFSTR("DIVIDER"), CFSTR("US_LETTER"),
                  CFSTR("US_LEGAL")});
}

// Rounds halves upward through floor: 8.27 with one decimal becomes 82.7, then 83.2, then 83,
// giving 8.3. A negative half also goes up, so -1.25 becomes -1.2.
float SCICPresetUIController::Round(float value, unsigned decimals) {
    float p = std::pow(10.0f, static_cast<float>(decimals));
    float product = value * p;
    return static_cast<float>(std::floor(static_cast<double>(product) + 0.5) / static_cast<double>(p));
}

// True when either side is larger than the scan area. Rounding to one decimal absorbs small
// differences: an area of 8.27 by 11.69 counts as 8.3 by 11.7, so a sheet of 8.3 by 11.7 still
// fits. A sheet of 8.5 by 14 does not.
bool SCICPresetUIController::isPaperSizeGreater(NSSize size) const {
    float w = Round(static_cast<float>(size.width), 1);
    float h = Round(static_cast<float>(size.height), 1);
    float dw = Round(static_cast<float>(mScanSize_.width), 1);
    float dh = Round(static_cast<float>(mScanSize_.height), 1);
    return w > dw || h > dh;
}

// Appends to the menu without clearing it and lists sizes whatever the scan area. updatedCropSize
// is the variant that starts afresh and leaves out sizes that do not fit.
void SCICPresetUIController::configureCropPaperSizes() {
    CropLists l = CurrentLists();
    // A name without a size (a short or missing resource) is not listed.
    for (CFIndex i = 0; i < Count(l.names) && i < Count(l.sizes); ++i) {
        CFStringRef name = StringAt(l.names, i);
        if (IsDivider(name)) {
            mCropSizes_->menu()->addItem(NSMenuItem::separatorItem());
        } else if (CFStringRef size = StringAt(l.sizes, i)) {
            auto item =
                NSRef<NSMenuItem*>::adopt(NSMenuItem::alloc()->initWithTitle(name, nullptr, CFSTR("")));
            item->setRepresentedObject(size);
            mCropSizes_->menu()->addItem(item);
        }
    }
}

void SCICPresetUIController::updatedCropSize() {
    mCropSizes_->removeAllItems();
    CropLists l = CurrentLists();
    for (CFIndex i = 0; i < Count(l.names) && i < Count(l.sizes); ++i) {
        CFStringRef name = StringAt(l.names, i);
        CFStringRef size = StringAt(l.sizes, i);
        if (IsDivider(name)) {
            mCropSizes_->menu()->addItem(NSMenuItem::separatorItem());
        } else if (size != nullptr && !isPaperSizeGreater(NSSizeFromString(size)) && !IsDivider(size)) {
            auto item =
                NSRef<NSMenuItem*>::adopt(NSMenuItem::alloc()->initWithTitle(name, nullptr, CFSTR("")));
            item->setRepresentedObject(size);
            mCropSizes_->menu()->addItem(item);
        }
    }
    // Leaves the menu with a selection whenever it has items, as other methods read the chosen
    // size from it.
    if (mCropSizes_->selectedItem() == nullptr && mCropSizes_->numberOfItems() > 0) {
        mCropSizes_->selectItemAtIndex(0);
    }
}

void SCICPresetUIController::updateTheCropPaperSizes() {
    // Taken before the rebuild, which removes the item that holds the text.
    NSRef<CFStringRef> remembered = cropSelectedSizeText();
    updatedCropSize();
    SCMPreset* preset = mCurrentSelectedPresetMenuItem_
                            ? NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject())
                            : nullptr;
    // Tries to bring the earlier choice back. If that size no longer fits the scan area,
    // updatedCropSizeWithPreset moves to a smaller one.
    if (preset != nullptr && remembered) {
        updatedCropSizeWithPreset(preset->name(), remembered, preset);
    }
    NSInteger i = mCropSizes_->indexOfSelectedItem();
    // The stored index is unsigned, so the -1 for no selection becomes 0.
    setSelectedCropIndex(i >= 0 ? static_cast<NSUInteger>(i) : 0);
}

void SCICPresetUIController::setCropSize(SCMPreset* preset) {
    if (preset != nullptr) {
        updatedCropSizeWithPreset(preset->name(), preset->cropSize(), preset);
    }
}

// Works only if the name given is the preset's own. A size text found in the current lists selects
// the item with exactly that text. A text from the other unit system, or a size the scan area
// ruled out, has no such item and goes to paperSizesLesser.
void SCICPresetUIController::updatedCropSizeWithPreset(CFStringRef name, CFStringRef paperSize,
                                                       SCMPreset* preset) {
    if (preset == nullptr || name == nullptr || preset->name() == nullptr || !CFEqual(preset->name(), name)) {
        return;
    }
    CropLists l = CurrentLists();
    NSSize size = NSSizeFromString(paperSize);
    if (paperSize != nullptr && CFArrayContainsValue(l.sizes, CFRangeMake(0, Count(l.sizes)), paperSize)) {
        for (const auto& item : mCropSizes_->itemArray()) {
            if (CFStringRef t = ItemSizeText(item); t != nullptr && CFEqual(t, paperSize)) {
                mCropSizes_->selectItem(item);
                return;
            }
        }
    }
    paperSizesLesser(size, l.names, l.sizes);
}

// Picks the last item, in menu order, that is smaller than the wanted size in width or height; it
// does not look for the nearest area. For 8.5 by 11 with items 4 by 6, 5 by 7, 8 by 10 and 8.5 by
// 14, it picks 8 by 10, since 8.5 by 14 is smaller in neither direction. With no such item it
// picks the first.
void SCICPresetUIController::paperSizesLesser(NSSize size, CFArrayRef names, CFArrayRef sizes) {
    NSInteger found = -1;
    for (NSInteger i = 0; i < mCropSizes_->numberOfItems(); ++i) {
        NSMenuItem* item = mCropSizes_->itemAtIndex(i);
        if (CFStringGetLength(item->title()) == 0) {
            continue;
        }
        // The title leads back to the place in the name list, and that place to the size text. A
        // title that is not in the list yields null and is passed over.
        CFIndex at = CFArrayGetFirstIndexOfValue(names, CFRangeMake(0, Count(names)), item->title());
        CFStringRef text = StringAt(sizes, at);
        if (text == nullptr) {
            continue;
        }
        NSSize s = NSSizeFromString(text);
        if (s.width < size.width || s.height < size.height) {
            found = i;
        }
    }
    mCropSizes_->selectItemAtIndex(found >= 0 ? found : 0);
}

NSMenuItem* SCICPresetUIController::cropItemWithPaperSize(NSSize size) const {
    for (const auto& item : mCropSizes_->itemArray()) {
        if (ItemSizeText(item) != nullptr && SameSize(ItemSize(item), size)) {
            return item;
        }
    }
    return nullptr;
}

NSSize SCICPresetUIController::cropSizeOnDeviceNotFound() const {
    CropLists l = CurrentLists();
    NSSize kept{0, 0};
    for (CFIndex i = 1; i < Count(l.names) && i < Count(l.sizes); ++i) {
        if (IsDivider(StringAt(l.names, i))) {
            continue;
        }
        NSSize s = NSSizeFromString(StringAt(l.sizes, i));
        if (s.width > kept.width || s.height > kept.height) {
            kept = s;
        }
    }
    return kept;
}

CFStringRef SCICPresetUIController::cropSelectedSizeText() const {
    return mCropSizes_ != nullptr ? ItemSizeText(mCropSizes_->selectedItem()) : nullptr;
}

NSSize SCICPresetUIController::cropSelectedSize() const {
    CFStringRef t = cropSelectedSizeText();
    return t != nullptr ? NSSizeFromString(t) : NSSize{0, 0};
}

NSSize SCICPresetUIController::sizeOfCropItemTitled(CFStringRef title) const {
    NSMenuItem* item = mCropSizes_ != nullptr ? mCropSizes_->itemWithTitle(title) : nullptr;
    return ItemSize(item);
}

CFStringRef SCICPresetUIController::actualCropSize() const {
    return cropSelectedSizeText();
}

// Returns the item's title, whereas actualCropSize returns the size text, so the two cannot be
// compared. The index refers to the menu as it stood when it was stored.
CFStringRef SCICPresetUIController::initialCropSize() const {
    NSMenuItem* item = mCropSizes_->itemAtIndex(static_cast<NSInteger>(mSelectedCropIndex_));
    return item != nullptr ? item->title() : nullptr;
}

void SCICPresetUIController::selectCropItem(NSMenuItem* item) {
    mCropSizes_->selectItem(item);
}

// Enables every item, then narrows the choice by content type, paper source and resolution in that
// order. When a step disables the selected item it selects a replacement, and the next step starts
// from that, so the selection is read again in between.
void SCICPresetUIController::validateCropValues() {
    if (!mCurrentSelectedPresetMenuItem_ ||
        NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject()) == nullptr) {
        return;
    }
    // The crop may change here: the estimate follows whatever is chosen in the end.
    struct EstimateAfter {
        // A destructor covers every way out from here on, including the early return for scan type
        // 3.
        SCICPresetUIController* panel;
        ~EstimateAfter() { panel->updateEstimatedSize(); }
    } estimate{this};
    SCMPreset* s = activePresetForLastUsedSettings();
    UInt64 r = s->scanResolution();
    SInt32 m = s->scanMode();
    NSMenuItem* c = mCropSizes_->selectedItem();
    const auto& items = mCropSizes_->itemArray();
    // Limits from an earlier pass must not linger, because the steps below only switch items off.
    for (const auto& item : items) {
        item->setEnabled(true);
    }
    auto disabled = [&](NSMenuItem* item) { return item != nullptr && !item->isEnabled(); };
    auto sized = [](NSMenuItem* item) { return ItemSizeText(item) != nullptr; };
    // 2. Content type.
    switch (s->scanType()) {
    case 0:
    // Types 0 and 2 cannot crop to item bounds. If that was selected, type 0 falls back to the 0
    // by 0 item, which means no crop, and type 2 to the last real size in the menu.
    case 2: {
        for (const auto& item : items) {
            if (sized(item) && IsItemBounds(ItemSize(item))) {
                item->setEnabled(false);
            }
        }
        if (disabled(c)) {
            if (s->scanType() == 0) {
                selectCropItem(cropItemWithPaperSize(NSSize{0, 0}));
            } else {
                NSMenuItem* last = nullptr;
                for (const auto& item : items) {
                    if (sized(item) && !IsItemBounds(ItemSize(item))) {
                        last = item;
                    }
                }
                selectCropItem(last);
            }
        }
        break;
    }
    // Type 3 allows nothing but item bounds. It returns at once, so the paper source and
    // resolution limits are not applied to it.
    case 3: {
        NSMenuItem* bounds = nullptr;
        for (const auto& item : items) {
            bool keep = sized(item) && IsItemBounds(ItemSize(item));
            item->setEnabled(keep);
            if (keep && bounds == nullptr) {
                bounds = item;
            }
        }
        selectCropItem(bounds);
        return;
    }
    default:
        break;
    }
    c = mCropSizes_->selectedItem();
    // 3. The feeder takes the three paper sizes (and no crop) only.
    if (s->scanSource() == 2 || s->scanSource() == 0) {
        NSMenuItem* lastPaper = nullptr;
        for (const auto& item : items) {
            NSSize z = ItemSize(item);
            bool paper = sized(item) &&
                         (SameSize(z, {8.3, 11.7}) || SameSize(z, {8.5, 11.0}) || SameSize(z, {8.5, 14.0}));
            // A width of 0 is the no-crop entry and stays available next to the three paper sizes.
            bool keep = paper || (sized(item) && z.width == 0);
            if (!keep) {
                item->setEnabled(false);
            }
            if (paper) {
                lastPaper = item;
            }
        }
        if (disabled(c)) {
            // Without any of the three sizes the whole area is scanned.
            selectCropItem(lastPaper != nullptr ? lastPaper : cropItemWithPaperSize(NSSize{0, 0}));
        }
    }
    c = mCropSizes_->selectedItem();
    // 4. Resolution limits.
    if (r >= 4800 || (m == 1 && r >= 600)) {
        for (const auto& item : items) {
            NSSize z = ItemSize(item);
            // Both sides must exceed the limit, so 4 by 6 itself stays enabled. The 0 by 0 entry
            // stays too, and estimatedScanSizeInMB then counts it as 4 by 6.
            if (sized(item) && z.width > 4.0 && z.height > 6.0) {
                item->setEnabled(false);
                // Compared with the selection read before the loop, so the replacement is chosen
                // only for the item that was selected at the start.
                if (item.get() == c) {
                    selectCropItem(cropItemWithPaperSize(NSSize{4, 6}));
                }
            }
        }
    } else if (r >= 2400) {
        bool metric = IsMetric();
        for (const auto& item : items) {
            NSSize z = ItemSize(item);
            // The US width test includes 8.5: a sheet of 8.5 by 14 is as wide as 8.5 by 11 and
            // would slip past a strict comparison. The metric test leaves 8.3 by 11.7 itself
            // enabled.
            bool over = metric ? (z.width > 8.3 && z.height > 11.7) : (z.width >= 8.5 && z.height > 11.0);
            if (sized(item) && over) {
                item->setEnabled(false);
                if (item.get() == c) {
                    selectCropItem(cropItemWithPaperSize(metric ? NSSize{8.3, 11.7} : NSSize{8.5, 11.0}));
                }
            }
        }
    }
}

// ---- estimate and last-used settings

namespace {

// An unknown mode gives 0 bits, which makes the whole estimate 0.
int BitsPerPixel(SInt32 mode) {
    switch (mode) {
    case 0:
        return 24;
    case 1:
        return 48;
    case 2:
        return 8;
    case 3:
        return 1;
    case 4:
        return 16;
    default:
        return 0;
    }
}

CFStringRef Format(CFStringRef format, double value) {
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, format, value)));
}

} // namespace

// Multiplies the pixels of both sides by the bits per pixel and divides by 8388608, the bits in a
// megabyte of 1024 times 1024 bytes. At 300 dots per inch, 8.5 by 11 in mode 0 is 2550 times 3300
// pixels at 24 bits, about 24.08 MB. Without a current preset the answer is 0.
double SCICPresetUIController::estimatedScanSizeInMB() {
    if (!mCurrentSelectedPresetMenuItem_ ||
        NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject()) == nullptr) {
        return 0;
    }
    SCMPreset* s = activePresetForLastUsedSettings();
    if (s == nullptr) {
        return 0;
    }
    double r = static_cast<double>(s->scanResolution());
    NSSize area = NSSizeFromString(s->cropSize());
    // No crop means the whole scan area, or a named paper size while the area is unknown. At high
    // resolution that area is replaced by the largest size allowed.
    if (SizeIsZero(area)) {
        bool metric = IsMetric();
        area = !SizeIsZero(mScanSize_) ? mScanSize_
                                       : sizeOfCropItemTitled(L(metric ? CFSTR("A4") : CFSTR("US Letter")));
        // These thresholds repeat those in validateCropValues; if one place changes, the other has
        // to follow.
        if (r >= 4800 || (s->scanMode() == 1 && r >= 600)) {
            area = NSSize{4, 6};
        } else if (r >= 2400) {
            area = metric ? NSSize{8.3, 11.7} : NSSize{8.5, 11.0};
        }
    }
    return (r * area.height) * (r * area.width) * BitsPerPixel(s->scanMode()) / 8388608.0;
}

void SCICPresetUIController::updateEstimatedSize() {
    double e = estimatedScanSizeInMB();
    // Text and colour switch at different points. The text turns to gigabytes from 1000 MB, so
    // 1000 is shown as about 0.98, while red starts only above 1024.
    bool red = e > 1024;
    CFStringRef text = e >= 1000 ? Format(L(CFSTR("ESTIMATED_SIZE_IN_GB")), e / 1024)
                                 : Format(L(CFSTR("ESTIMATED_SIZE")), e);
    // A crop to item bounds has its own text without a figure, so the warning colour is dropped as
    // well.
    if (mCropSizes_ != nullptr && IsItemBounds(cropSelectedSize())) {
        text = L(CFSTR("ESTIMATED_SIZE_FOR_ITEM_BOUNDS"));
        red = false;
    }
    mEstimatedSizeRed_ = red;
    if (mEstimatedSizeTxt_ != nullptr) {
        mEstimatedSizeTxt_->setTextColor(red ? 1 : 0, 0, 0, 1);
    }
    setEstimatedSize(text);
}

// Copies the settings but not the name, so the target keeps its identity. A new preset setting has
// to be added here, or saving and the last-used entry will lose it. Does nothing if either preset
// is null.
void SCICPresetUIController::saveUpdatePresets(SCMPreset* t, SCMPreset* s) {
    if (t == nullptr || s == nullptr) {
        return;
    }
    t->setScanMode(s->scanMode());
    t->setScanResolution(s->scanResolution());
    t->setOrientation(s->orientation());
    t->setScanOptimization(s->scanOptimization());
    t->setAdfPaperBinding(s->adfPaperBinding());
    t->setCreationDate(s->creationDate());
    t->setCropSize(s->cropSize());
    t->setScanSource(s->scanSource());
    t->setScanType(s->scanType());
    t->setShouldStraightenSkewedPages(s->shouldStraightenSkewedPages());
    t->setShouldRemoveBackground(s->shouldRemoveBackground());
}

void SCICPresetUIController::setLastUsedPresetSetting(SCMPreset* preset) {
    saveUpdatePresets(mLastUsedPresetSetting_, preset);
}

void SCICPresetUIController::saveLastUsedSettings() {
    NSMenuItem* item = mPresetPopUp_->itemWithTitle(L(CFSTR("LAST_USED_SETTINGS")));
    auto* preset = item != nullptr ? NSObjectCast<SCMPreset>(item->representedObject()) : nullptr;
    if (preset == nullptr) {
        return;
    }
    // The stored name is the fixed key, not the translated title, so rebuildPresetMenuFromStore
    // recognises the entry in any language.
    preset->setName(CFSTR("LAST_USED_SETTINGS"));
    CFErrorRef error = nullptr;
    if (!SCMPresetStoreManager::sharedPresetStoreManger()->savePreset(preset, &error)) {
        reportStoreFailure(CFSTR("LAST_USED_SETTINGS"), error);
    }
    // The error belongs to this method. It is released only after reportStoreFailure has read its
    // description.
    if (error != nullptr) {
        CFRelease(error);
    }
}

void SCICPresetUIController::changeToLastUsedSetting(SCMPreset* preset) {
    setIsConfigured(true);
    // The values are copied into the last-used preset before its item becomes current, so the
    // update that follows shows the new settings. A null preset leaves the old values there but
    // still switches to that item.
    setLastUsedPresetSetting(preset);
    mCurrentSelectedPresetMenuItem_ = mPresetPopUp_->itemWithTitle(L(CFSTR("LAST_USED_SETTINGS")));
    updateUIOnPresetChange();
    if (preset != nullptr) {
        updateUIForScanSource(preset->scanSource());
    }
}

// ---- preset menu

CFStringRef SCICPresetUIController::displayNameForPreset(SCMPreset* preset) {
    CFStringRef name = preset != nullptr ? preset->name() : nullptr;
    if (name == nullptr) {
        return CFSTR("");
    }
    // Built-in presets are stored under fixed names and shown under translated ones. Any other
    // name was typed by a person and is shown unchanged; a missing name gives an empty title.
    if (CFEqual(name, CFSTR("LAST_USED_SETTINGS"))) {
        return L(CFSTR("LAST_USED_SETTINGS"));
    }
    if (CFEqual(name, kSCMPresetPicturesName)) {
        return L(CFSTR("PICTURES"));
    }
    if (CFEqual(name, kSCMPresetDocumentsName)) {
        return L(CFSTR("DOCUMENTS"));
    }
    if (CFEqual(name, kSCMPreset3DObjectName)) {
        return L(CFSTR("3D_OBJECT"));
    }
    return name;
}

void SCICPresetUIController::initializePreset() {
    setPreset();
    presetChanged(NSId(mPresetPopUp_));
}

// Fills the menu once: as soon as an item is current, later calls return at once. initializePreset
// can therefore be repeated and then only applies the current selection again.
void SCICPresetUIController::setPreset() {
    if (mCurrentSelectedPresetMenuItem_) {
        return;
    }
    rebuildPresetMenuFromStore();
    mCurrentSelectedPresetMenuItem_ = mPresetPopUp_->selectedItem();
    // Item 1 is the last-used entry in every menu that rebuildPresetMenuFromStore makes. Its
    // preset may be the stored one that took the place of the earlier object.
    mLastUsedPresetSetting_ = NSObjectCast<SCMPreset>(mPresetPopUp_->itemAtIndex(1)->representedObject());
    deleteSeparatorItem();
}

// Builds the fixed order: standard at 0, last used at 1, a separator, the stored presets, a second
// separator and four commands. With two stored presets they sit at 3 and 4, the separator at 5 and
// the commands at 6 to 9. Other methods rely on these places.
void SCICPresetUIController::rebuildPresetMenuFromStore() {
    SCMPresetStoreManager* store = SCMPresetStoreManager::sharedPresetStoreManger();
    mPresetPopUp_->removeAllItems();
    SCMPreset* standard = store->standardPreset();
    mPresetPopUp_->addItemWithTitle(L(CFSTR("STANDARD_PRESET")));
    mPresetPopUp_->lastItem()->setRepresentedObject(NSId(standard));
    mPresetPopUp_->addItemWithTitle(L(CFSTR("LAST_USED_SETTINGS")));
    NSMenuItem* lastUsed = mPresetPopUp_->lastItem();
    lastUsed->setRepresentedObject(NSId(mLastUsedPresetSetting_.get()));
    mPresetPopUp_->menu()->addItem(NSMenuItem::separatorItem());
    bool storedLastUsed = false;
    CFArrayRef presets = store->availablePresets();
    for (CFIndex i = 0; presets != nullptr && i < CFArrayGetCount(presets); ++i) {
        auto* p = NSObjectCast<SCMPreset>(CFArrayGetValueAtIndex(presets, i));
        if (p == nullptr) {
            continue;
        }
        if (p->name() != nullptr && CFEqual(p->name(), CFSTR("LAST_USED_SETTINGS"))) {
            // A stored last-used preset replaces the object on item 1 and gets no row of its own.
            lastUsed->setRepresentedObject(NSId(p));
            storedLastUsed = true;
            continue;
        }
        auto item = NSRef<NSMenuItem*>::adopt(
            NSMenuItem::alloc()->initWithTitle(displayNameForPreset(p), nullptr, CFSTR("")));
        item->setRepresentedObject(NSId(p));
        mPresetPopUp_->menu()->addItem(item);
    }
    // Nothing has been stored as last used yet, so that entry starts with the standard preset's
    // values.
    if (!storedLastUsed) {
        saveUpdatePresets(NSObjectCast<SCMPreset>(lastUsed->representedObject()), standard);
    }
    mPresetPopUp_->menu()->addItem(NSMenuItem::separatorItem());
    struct Command {
        CFStringRef key;
        SEL action;
    };
    for (Command c :
         {Command{CFSTR("SAVE"), QV_SEL("savePreset:")}, Command{CFSTR("SAVE_AS"), QV_SEL("savePresetAs:")},
          Command{CFSTR("RENAME"), QV_SEL("renamePreset:")},
          Command{CFSTR("DELETE"), QV_SEL("deletePreset:")}}) {
        auto item =
            NSRef<NSMenuItem*>::adopt(NSMenuItem::alloc()->initWithTitle(L(c.key), c.action, CFSTR("")));
        item->setTarget(NSId(this));
        mPresetPopUp_->menu()->addItem(item);
    }
    mPresetPopUp_->selectItemAtIndex(0);
}

void SCICPresetUIController::presetChanged(id) {
    NSMenuItem* selected = mPresetPopUp_->selectedItem();
    // Commands carry no preset; choosing one runs it and leaves the current item as it was.
    if (selected == nullptr || NSObjectCast<SCMPreset>(selected->representedObject()) == nullptr) {
        return;
    }
    // Has to come first: validateCropValues and the estimate look at the current item and do
    // nothing useful without it.
    mCurrentSelectedPresetMenuItem_ = selected;
    auto* preset = NSObjectCast<SCMPreset>(selected->representedObject());
    updateUIForScanSource(preset->scanSource());
    updateUIOnPresetChange();
    validateCropValues();
    updateEstimatedSize();
    // Read after validateCropValues, which may have moved the selection, so the host is told the
    // paper size really in force.
    CFStringRef paper = mCropSizes_->titleOfSelectedItem();
    const void* keys[] = {CFSTR("PaperSize")};
    // CFDictionaryCreate with these callbacks cannot take a null value, so an empty title stands
    // in for no selection.
    const void* values[] = {paper != nullptr ? paper : CFSTR("")};
    NSRef<CFDictionaryRef> d = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    sendToHost(QV_SEL("didCurrentPreset:"), d.get());
    if (SCMPreset* snap = activePresetForLastUsedSettings()) {
        validateOptimizationForSource(snap->scanSource());
    }
    sendToOwner(QV_SEL("didSelectPreset:"), NSId(preset));
    sendToHost(QV_SEL("presetDidChanged"), nullptr);
}

// Matches the displayed title, so built-in presets are found by their translated names. A match
// goes through presetChanged like a choice in the menu. Without one the selection stays and the
// result is false.
bool SCICPresetUIController::selectPresetWithName(CFStringRef name) {
    if (name == nullptr) {
        return false;
    }
    for (const auto& item : mPresetPopUp_->itemArray()) {
        auto* p = NSObjectCast<SCMPreset>(item->representedObject());
        if (p != nullptr && CFEqual(displayNameForPreset(p), name)) {
            mPresetPopUp_->selectItem(item);
            presetChanged(NSId(mPresetPopUp_));
            return true;
        }
    }
    return false;
}

void SCICPresetUIController::selectPreset(SCMPreset* preset) {
    if (preset != nullptr) {
        selectPresetWithName(preset->name());
    }
}

CFArrayRef SCICPresetUIController::availablePresets() const {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& item : mPresetPopUp_->itemArray()) {
        // Separators and commands carry no object and drop out; the standard and last-used presets
        // are included.
        if (item->representedObject() != nullptr) {
            CFArrayAppendValue(a, item->representedObject());
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

bool SCICPresetUIController::validateMenuItem(NSMenuItem* item) {
    SEL a = item->action();
    if (a == QV_SEL("savePreset:") || a == QV_SEL("renamePreset:") || a == QV_SEL("deletePreset:")) {
        // Items 0 and 1, the standard and last-used presets, cannot be overwritten, renamed or
        // deleted. Saving under a new name stays possible from any preset.
        return mPresetPopUp_->indexOfSelectedItem() >= 2;
    }
    return true;
}

// Takes in the command titles as well, so the name dialog also refuses a preset called like one of
// the commands.
CFArrayRef SCICPresetUIController::popUpTitles() const {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& item : mPresetPopUp_->itemArray()) {
        CFArrayAppendValue(a, item->title());
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

// Tries name-1, name-2 and so on until a title is free: if "Photo-1" is taken, the result is
// "Photo-2". The menu is finite, so the loop ends.
CFStringRef SCICPresetUIController::revisedStringForPresetWithName(CFStringRef name) const {
    CFArrayRef titles = popUpTitles();
    for (int n = 1;; ++n) {
        CFStringRef candidate = static_cast<CFStringRef>(
            CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@-%d"), name, n)));
        if (!CFArrayContainsValue(titles, CFRangeMake(0, CFArrayGetCount(titles)), candidate)) {
            return candidate;
        }
    }
}

// Undoes deleteSeparatorItem once a first preset has been added. The position four from the end
// lies just before the commands: with 8 items it is 4, right after the new preset at 3.
void SCICPresetUIController::addSeparatorItem() {
    int separators = 0;
    for (const auto& item : mPresetPopUp_->itemArray()) {
        separators += item->isSeparatorItem() ? 1 : 0;
    }
    if (separators == 1) {
        mPresetPopUp_->menu()->insertItem(NSMenuItem::separatorItem(), mPresetPopUp_->numberOfItems() - 4);
    }
}

// Separators next to each other at 2 and 3 mean there are no stored presets between them, so one
// is enough.
void SCICPresetUIController::deleteSeparatorItem() {
    NSMenuItem* a = mPresetPopUp_->itemAtIndex(2);
    NSMenuItem* b = mPresetPopUp_->itemAtIndex(3);
    if (a != nullptr && b != nullptr && a->isSeparatorItem() && b->isSeparatorItem()) {
        mPresetPopUp_->removeItemAtIndex(3);
    }
}

void SCICPresetUIController::reportStoreFailure(CFStringRef what, CFErrorRef error) {
    // The menu shows what the store holds; the person is told the change was not kept.
    NSRef<CFStringRef> reason;
    if (error != nullptr) {
        reason = NSRef<CFStringRef>::adopt(CFErrorCopyDescription(error));
    }
    lastStoreError_ = NSRef<CFStringRef>::adopt(
        CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@: %@"), what, reason ? reason.get() : CFSTR("")));
    auto* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(L(CFSTR("PRESET_STORE_ERROR")));
    alert->setInformativeText(lastStoreError_);
    alert->setAlertStyle(NSWarningAlertStyle);
    alert->addButtonWithTitle(L(CFSTR("OK")));
    // The alert can be reached through this member only while it is open; the text in
    // lastStoreError_ remains afterwards.
    lastAlert_ = alert;
    alert->runModal();
    lastAlert_ = nullptr;
}

void SCICPresetUIController::savePreset(id) {
    // Choosing a command moves the pop-up's selection onto the command itself, so the preset is
    // taken from the remembered item, which is selected again below.
    NSRef<NSMenuItem*> current = mCurrentSelectedPresetMenuItem_;
    auto* preset = current ? NSObjectCast<SCMPreset>(current->representedObject()) : nullptr;
    SCMPreset* snap = activePresetForLastUsedSettings();
    if (preset == nullptr || snap == nullptr) {
        return;
    }
    // The crop size is read from the menu, so the snapshot is given the size now on display before
    // it is stored.
    if (CFStringRef t = cropSelectedSizeText()) {
        snap->setCropSize(t);
    }
    CFErrorRef error = nullptr;
    bool saved = SCMPresetStoreManager::sharedPresetStoreManger()->savePreset(snap, &error);
    mPresetPopUp_->selectItem(current);
    if (saved) {
        // The preset behind the menu item changes only after the store has accepted the save; a
        // failure leaves it with its former values.
        saveUpdatePresets(preset, snap);
    } else {
        reportStoreFailure(displayNameForPreset(preset), error);
    }
    if (error != nullptr) {
        CFRelease(error);
    }
}

void SCICPresetUIController::savePresetAs(id) {
    NSRef<NSMenuItem*> current = mCurrentSelectedPresetMenuItem_;
    auto* preset = current ? NSObjectCast<SCMPreset>(current->representedObject()) : nullptr;
    if (preset == nullptr) {
        return;
    }
    SCMPresetTitleFetchWindowController* dialog = mPresetTitleFetchWC_;
    dialog->setOperation(0);
    dialog->setTitle(revisedStringForPresetWithName(displayNameForPreset(preset)));
    // The proposed name was made to be free, so OK can be enabled at once.
    dialog->setIsValid(true);
    dialog->setInvalidTitles(popUpTitles());
    mPresetPopUp_->selectItem(current);
    if (dialog->showPresetTitleFetchDialog() == 1) {
        NSInteger index = mPresetPopUp_->indexOfItem(current);
        // The new item goes right after the current one, but not above the stored presets: from
        // standard or last used the index is 2 plus 1, just below the first separator.
        index = (index < 2 ? 2 : index) + 1;
        mCropSizes_->selectItemAtIndex(static_cast<NSInteger>(mSelectedCropIndex_));
        NSRef<CFStringRef> title = dialog->title();
        auto fresh = NSRef<SCMPreset*>::adopt(preset->copy());
        fresh->setName(title);
        if (CFStringRef t = cropSelectedSizeText()) {
            fresh->setCropSize(t);
        }
        // The copy holds the preset's saved values, so the panel's present settings are laid over
        // it. The crop size was taken from the menu above, and the creation date stays as copied.
        if (SCMPreset* snap = activePresetForLastUsedSettings()) {
            fresh->setScanMode(snap->scanMode());
            fresh->setScanResolution(snap->scanResolution());
            fresh->setOrientation(snap->orientation());
            fresh->setScanOptimization(snap->scanOptimization());
            fresh->setAdfPaperBinding(snap->adfPaperBinding());
            fresh->setScanSource(snap->scanSource());
            fresh->setScanType(snap->scanType());
            fresh->setShouldStraightenSkewedPages(snap->shouldStraightenSkewedPages());
            fresh->setShouldRemoveBackground(snap->shouldRemoveBackground());
        }
        CFErrorRef error = nullptr;
        if (SCMPresetStoreManager::sharedPresetStoreManger()->savePresetAs(fresh, title, &error)) {
            auto item =
                NSRef<NSMenuItem*>::adopt(NSMenuItem::alloc()->initWithTitle(title, nullptr, CFSTR("")));
            item->setRepresentedObject(NSId(fresh.get()));
            mPresetPopUp_->menu()->insertItem(item, index);
            mPresetPopUp_->selectItem(item);
            // Makes the inserted item current and informs host and owner, as a choice by hand
            // would. It runs only once the store has taken the preset.
            presetChanged(NSId(mPresetPopUp_));
            addSeparatorItem();
        } else {
            reportStoreFailure(title, error);
        }
        if (error != nullptr) {
            CFRelease(error);
        }
    }
    sendToOwner(QV_SEL("availablePresetsUpdated"), nullptr);
}

void SCICPresetUIController::renamePreset(id) {
    NSRef<NSMenuItem*> current = mCurrentSelectedPresetMenuItem_;
    auto* preset = current ? NSObjectCast<SCMPreset>(current->representedObject()) : nullptr;
    if (preset == nullptr) {
        return;
    }
    SCMPresetTitleFetchWindowController* dialog = mPresetTitleFetchWC_;
    dialog->setOperation(1);
    dialog->setTitle(displayNameForPreset(preset));
    // The field opens with the present name, which is itself among the refused titles, so OK stays
    // off until the text is changed.
    dialog->setIsValid(false);
    dialog->setInvalidTitles(popUpTitles());
    mPresetPopUp_->selectItem(current);
    if (dialog->showPresetTitleFetchDialog() == 1) {
        NSRef<CFStringRef> title = dialog->title();
        CFErrorRef error = nullptr;
        // The store is asked while the preset still carries its old name; the object and the menu
        // title follow only on success.
        if (SCMPresetStoreManager::sharedPresetStoreManger()->renamePresetAs(preset, title, &error)) {
            preset->setName(title);
            current->setTitle(title);
            presetChanged(NSId(mPresetPopUp_));
        } else {
            reportStoreFailure(displayNameForPreset(preset), error);
        }
        if (error != nullptr) {
            CFRelease(error);
        }
    }
    sendToOwner(QV_SEL("availablePresetsUpdated"), nullptr);
}

void SCICPresetUIController::deletePreset(id) {
    NSRef<NSMenuItem*> current = mCurrentSelectedPresetMenuItem_;
    auto* preset = current ? NSObjectCast<SCMPreset>(current->representedObject()) : nullptr;
    if (preset == nullptr) {
        return;
    }
    // Deleting from the store and then from the menu may drop the last other references, so the
    // preset is held until the method ends.
    NSRef<SCMPreset*> keep(preset);
    if (SCMPresetStoreManager::sharedPresetStoreManger()->deletePreset(preset)) {
        NSInteger at = mPresetPopUp_->indexOfItemWithTitle(displayNameForPreset(preset));
        if (at >= 0) {
            mPresetPopUp_->removeItemAtIndex(at);
        }
        // Falls back to the standard preset, and presetChanged then replaces the current item,
        // which pointed to the removed entry.
        mPresetPopUp_->selectItemAtIndex(0);
        presetChanged(NSId(mPresetPopUp_));
    } else {
        // The store still holds it (saved again elsewhere, or the file could not be written).
        mPresetPopUp_->selectItem(current);
        reportStoreFailure(displayNameForPreset(preset), nullptr);
    }
    sendToOwner(QV_SEL("availablePresetsUpdated"), nullptr);
    // If the last stored preset has gone, the two separators now touch and one of them is taken
    // out.
    deleteSeparatorItem();
}

// ---- the name dialog

const NSClass& SCMPresetTitleFetchWindowController::classObject() {
    static const NSClass c =
        NSClass::make<SCMPresetTitleFetchWindowController, NSObject>("SCMPresetTitleFetchWindowController")
            .method<&SCMPresetTitleFetchWindowController::controlTextDidChange>("controlTextDidChange:")
            .method<&SCMPresetTitleFetchWindowController::onOk>("onOk:")
            .method<&SCMPresetTitleFetchWindowController::onCancel>("onCancel:");
    return c;
}
QV_REGISTER_CLASS(SCMPresetTitleFetchWindowController);

SCMPresetTitleFetchWindowController* SCMPresetTitleFetchWindowController::init() {
    return this;
}

SCMPresetTitleFetchWindowController::~SCMPresetTitleFetchWindowController() {
    // Takes the window off the screen in case it is still showing when its controller goes away.
    if (window_) {
        window_->orderOut(nullptr);
    }
}

// Adds 16 for the margins and steps up by 1 until at least 82. A fitted width of 40 gives 56 and
// ends at 82; 65.5 gives 81.5 and ends at 82.5, since fractions are kept.
double SCMPresetTitleFetchWindowController::cancelWidthForFittedWidth(double fitted) {
    double w = fitted + 16;
    while (w < 82) {
        w += 1;
    }
    return w;
}

void SCMPresetTitleFetchWindowController::build() {
    window_ = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 380, 130), NSTitledWindowMask, NSBackingStoreBuffered, false));
    NSView* content = window_->contentView();
    descriptionLabel_ = NSTextField::labelWithString(CFSTR(""));
    descriptionLabel_->setFrame(NSMakeRect(20, 92, 340, 22));
    content->addSubview(descriptionLabel_);
    field_ = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 58, 340, 24)));
    // As the field's delegate this object gets controlTextDidChange: on each edit, which is what
    // switches OK on and off.
    field_->setDelegate(NSId(this));
    content->addSubview(field_);
    ok_ = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(280, 12, 82, 32)));
    ok_->setKeyEquivalent(CFSTR("\r"));
    ok_->setTarget(NSId(this));
    ok_->setAction(QV_SEL("onOk:"));
    content->addSubview(ok_);
    cancel_ = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(190, 12, 82, 32)));
    cancel_->setKeyEquivalent(CFSTR("\033"));
    cancel_->setTarget(NSId(this));
    cancel_->setAction(QV_SEL("onCancel:"));
    content->addSubview(cancel_);
}

void SCMPresetTitleFetchWindowController::awakeFromNib() {
    // Creates the buttons that the lines below set titles and frames on, so it has to run first.
    build();
    window_->setTitle(CFSTR(""));
    cancelTitle_ = L(CFSTR("NO_SCANNER_CANCEL"));
    cancel_->setTitle(cancelTitle_);
    // The 16 taken off here is added back by cancelWidthForFittedWidth, so a size hint of 100 ends
    // as a width of 100.
    double fitted = cancel_->widget() != nullptr ? cancel_->widget()->sizeHint().width() - 16 : 40;
    double width = cancelWidthForFittedWidth(fitted);
    NSRect f = cancel_->frame();
    f.size.width = width;
    // Keeps Cancel's right edge against OK's left edge when a long translation widens it: with OK
    // at 280 and a width of 100, Cancel starts at 180.
    f.origin.x = ok_->frame().origin.x - width;
    cancel_->setFrame(f);
    okTitle_ = L(CFSTR("OK"));
    ok_->setTitle(okTitle_);
}

// The value is kept even before the button exists; showPresetTitleFetchDialog applies it again
// when the dialog opens.
void SCMPresetTitleFetchWindowController::setIsValid(bool v) {
    valid_ = v;
    if (ok_ != nullptr) {
        ok_->setEnabled(v);
    }
}

// Blocks until a button is pressed and returns 1 for OK and 0 for Cancel. The controls must exist,
// and operation, title, validity and refused titles should be set beforehand, as they carry over
// from the last use.
NSInteger SCMPresetTitleFetchWindowController::showPresetTitleFetchDialog() {
    if (operation_ == 1) {
        description_ = L(CFSTR("RENAME_PRESET_DESC"));
    } else if (operation_ == 0) {
        description_ = L(CFSTR("SAVE_AS_PRESET_DESC"));
    }
    descriptionLabel_->setStringValue(description_ ? description_.get() : CFSTR(""));
    field_->setStringValue(title_ ? title_.get() : CFSTR(""));
    setIsValid(valid_);
    window_->center();
    window_->makeKeyAndOrderFront(nullptr);
    if (auto* edit = qobject_cast<QLineEdit*>(field_->widget())) {
        // With the whole text selected, typing replaces the proposed name at once.
        edit->selectAll();
        edit->setFocus();
    }
    return NSApplication::sharedApplication()->runModalForWindow(window_);
}

// Keeps the title in step with the field and allows OK only for a name that is not refused and has
// at least one character other than white space. The comparison is exact, so "photo" is accepted
// beside "Photo".
void SCMPresetTitleFetchWindowController::controlTextDidChange(id) {
    CFStringRef text = field_->stringValue();
    title_ = text;
    bool taken = invalidTitles_ &&
                 CFArrayContainsValue(invalidTitles_, CFRangeMake(0, CFArrayGetCount(invalidTitles_)), text);
    // Starts as true, so an empty field, for which the loop never runs, counts as blank.
    bool blank = true;
    CFIndex n = text != nullptr ? CFStringGetLength(text) : 0;
    for (CFIndex i = 0; i < n && blank; ++i) {
        UniChar c = CFStringGetCharacterAtIndex(text, i);
        blank = NSCharacterSet::whitespaceCharacterSet()->characterIsMember(c);
    }
    setIsValid(!taken && !blank);
}

// Reads the field once more, so the caller finds the final text in title() after the modal loop
// has returned 1.
void SCMPresetTitleFetchWindowController::onOk(id) {
    title_ = field_->stringValue();
    NSApplication::sharedApplication()->stopModalWithCode(1);
    window_->orderOut(nullptr);
}

void SCMPresetTitleFetchWindowController::onCancel(id) {
    NSApplication::sharedApplication()->stopModalWithCode(0);
    window_->orderOut(nullptr);
}
