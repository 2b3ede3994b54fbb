// The crop pane: the size menu and its ratios, the hold check box, the custom size fields and their
// formatter, and the controls handed on to the scan window controller.

#include <scandesk/SCCollapsibleBox.h>
#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCScanWindowLink.h>

#include "SCPaneText.h"

#include <foundation/NSLocale.h>
#include <foundation/NSNotificationCenter.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Runs the crop pane: it turns the chosen menu size, orientation or typed custom size into an
// aspect ratio and hands that to the image-processing attributes. User choices and attribute
// changes meet in updateCropSizeForConstraint, which updates the ratio, the check marks and the
// selected size together. The selected size must still be the old one when acceptsCustomSize is
// called, because the custom strip is shown or hidden by comparing old with new. The pop-up
// borrows one of two prepared menus and can be empty when nothing is selected, so item lookups may
// give null.
constexpr double kStripHeight = 34;

// The string belongs to the autorelease pool: callers do not release it, and must retain it to
// keep it longer.
CFStringRef Autoreleased(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// The whole part of "%f".
std::string WholePart(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    std::string s = text;
    return s.substr(0, s.find('.'));
}

// Reads leading digits and stops at the first other character: "12a" gives 12, while "", "a" and
// "-5" give 0. Callers therefore treat 0 as no usable size. There is no overflow check; the
// formatter's limit of four digits keeps field input small.
long long WholeNumber(CFStringRef s) {
    std::string t = qv::cf::UTF8(s);
    long long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') {
            break;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

// Only the quotient of the two sides is used, so the unit does not matter. The entries for 10x15,
// 13x18 and 20x25 reuse inch proportions: 10x15 gives 4 / 6 = 0.667.
struct FixedSize {
    int32_t tag;
    double shortSide, longSide;
};
// Inches; the portrait ratio is short / long.
constexpr FixedSize kFixedSizes[] = {
    {SCCropSize4x6, 4, 6},       {SCCropSize5x7, 5, 7},      {SCCropSize8x10, 8, 10},
    {SCCropSizeLetter, 8.5, 11}, {SCCropSizeLegal, 8.5, 14}, {SCCropSize10x15, 4, 6},
    {SCCropSize13x18, 5, 7},     {SCCropSize6x8, 6, 8},      {SCCropSize20x25, 8, 10},
    {SCCropSizeA4, 8.3, 11.7},   {SCCropSizeA5, 5.8, 8.3},
};

// Null means the tag is not a fixed size, as for Original, Square, Custom and the two
// orientations.
const FixedSize* FixedSizeOf(NSInteger tag) {
    for (const auto& f : kFixedSizes) {
        if (f.tag == tag) {
            return &f;
        }
    }
    return nullptr;
}

// The first selected item's extent, turned a quarter for orientations 6 and 8.
bool FirstSelectedExtent(NSSize& extent, SCSelectedItemFacts* factsOut = nullptr) {
    SCScanWindowLink* link = SCGetScanWindowLink();
    SCSelectedItemFacts facts;
    if (link->selectedItemCount() == 0 || !link->selectedItem(0, facts)) {
        return false;
    }
    extent = facts.extent;
    if (facts.orientation == 6 || facts.orientation == 8) {
        std::swap(extent.width, extent.height);
    }
    if (factsOut != nullptr) {
        *factsOut = facts;
    }
    return true;
}

// The caller receives the reference from alloc and has to adopt it.
NSButton* MakeButton(NSRect frame, CFStringRef title, NSButtonType type) {
    NSButton* b = NSButton::alloc()->initWithFrame(frame);
    b->setButtonType(type);
    b->setTitle(title);
    return b;
}

} // namespace

// ---- SCNumberFormatter ----
const NSClass& SCNumberFormatter::classObject() {
    static const NSClass c = NSClass::make<SCNumberFormatter, NSFormatter>("SCNumberFormatter");
    return c;
}
QV_REGISTER_CLASS(SCNumberFormatter);

SCNumberFormatter* SCNumberFormatter::init() {
    // Four digits allow custom sizes up to 9999.
    mMaximumDigit = 4;
    return this;
}

// Gives null for anything that is not a number. The narrowing to int loses nothing for values
// within the four-digit limit.
CFStringRef SCNumberFormatter::stringForObjectValue(id value) {
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
        return nullptr;
    }
    long long v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &v);
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
    return Autoreleased(text);
}

// Stores a number even when it returns false: "12345" is cut to "1234" and yields 1234 with false,
// and empty text yields 0 with false. The number is held by mInputValue, which the next call
// replaces, so a caller that needs it longer must retain it.
bool SCNumberFormatter::getObjectValue(id* value, CFStringRef string, CFStringRef*) {
    mInputValue = NSRef<CFNumberRef>();
    std::string text = qv::cf::UTF8(string);
    bool ok = true;
    long long number = 0;
    if (text.empty()) {
        ok = false;
    } else {
        if (static_cast<long long>(text.size()) > mMaximumDigit) {
            text = text.substr(0, static_cast<size_t>(std::max(0LL, mMaximumDigit)));
            ok = false;
        }
        NSRef<CFStringRef> cut = NSRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
        number = WholeNumber(cut);
    }
    mInputValue = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongLongType, &number));
    if (value != nullptr) {
        *value = mInputValue.get();
    }
    return ok;
}

// Checks text while it is being typed. A character that is not a digit is refused without a
// replacement; text that is only too long is refused with one, so "12345" offers "1234".
bool SCNumberFormatter::isPartialStringValid(CFStringRef partial, CFStringRef* newString, CFStringRef*) {
    std::string text = qv::cf::UTF8(partial);
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    if (static_cast<long long>(text.size()) <= mMaximumDigit) {
        return true;
    }
    // Kept in a member because newString receives a bare pointer, which must outlive this call.
    mReplacement = NSRef<CFStringRef>::adopt(CFStringCreateWithCString(
        nullptr, text.substr(0, static_cast<size_t>(std::max(0LL, mMaximumDigit))).c_str(),
        kCFStringEncodingUTF8));
    if (newString != nullptr) {
        *newString = mReplacement.get();
    }
    return false;
}

// ---- SCCropSettingsController ----
const NSClass& SCCropSettingsController::classObject() {
    static const NSClass c =
        NSClass::make<SCCropSettingsController, NSObject>("SCCropSettingsController")
            .method<&SCCropSettingsController::changeAspectRatio>("changeAspectRatio:")
            .method<&SCCropSettingsController::toggleConstrainState>("toggleConstrainState:")
            .method<&SCCropSettingsController::cropSwitchButtonClicked>("cropSwitchButtonClicked:")
            .method<&SCCropSettingsController::controlTextDidBeginEditing>("controlTextDidBeginEditing:")
            .method<&SCCropSettingsController::controlTextDidEndEditing>("controlTextDidEndEditing:")
            .method<&SCCropSettingsController::validateMenuItem>("validateMenuItem:");
    return c;
}

SCCropSettingsController::SCCropSettingsController() = default;

// The lock is held during loadCropSettingsNib and is not recursive, so nothing called from there
// may ask for this shared pane.
SCCropSettingsController* SCCropSettingsController::defaultCropSettingsController() {
    static std::mutex lock;
    static SCCropSettingsController* pane = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (pane == nullptr) {
        pane = new SCCropSettingsController(); // kept for the life of the process
        pane->mImageEditingAttributes = NSRef<SCImageEditingAttributes*>();
        pane->loadCropSettingsNib();
    }
    return pane;
}

// Creates the controls, then the strip, then the menus, and calls awakeFromNib last, since that
// fills the pop-up from the finished menus.
void SCCropSettingsController::loadCropSettingsNib() {
    // The pane is a box of the side bar: its header above the controls.
    SCCollapsibleBox* view = SCCollapsibleBox::alloc()->initWithFrame(
        NSMakeRect(0, 0, 236, 170 + SCCollapsibleBox::kHeaderHeight));
    view->setTitle(SCLocalizedString(CFSTR("CROP")));
    view->awakeFromNib();
    mCropView = NSRef<SCCollapsibleBox*>::adopt(view);

    mCropSwitch = NSRef<NSButton*>::adopt(
        MakeButton(NSMakeRect(10, 138, 216, 22), SCLocalizedString(CFSTR("CROP_MANUALLY")), NSSwitchButton));
    mCropSwitch->setState(NSOnState);
    mCropRectSelector = NSRef<NSPopUpButton*>::adopt(
        NSPopUpButton::alloc()->initWithFrame(NSMakeRect(10, 104, 216, 28), false));
    mCropConstraintMarker = NSRef<NSButton*>::adopt(
        MakeButton(NSMakeRect(10, 76, 216, 22), SCLocalizedString(CFSTR("CROP_CONSTRAIN")), NSSwitchButton));
    mResetButton = NSRef<NSButton*>::adopt(
        MakeButton(NSMakeRect(8, 10, 70, 28), SCLocalizedString(CFSTR("Reset")), NSMomentaryPushInButton));
    mCropCancelButton = NSRef<NSButton*>::adopt(
        MakeButton(NSMakeRect(82, 10, 70, 28), SCLocalizedString(CFSTR("Cancel")), NSMomentaryPushInButton));
    mApplyButton = NSRef<NSButton*>::adopt(
        MakeButton(NSMakeRect(156, 10, 72, 28), SCLocalizedString(CFSTR("Apply")), NSMomentaryPushInButton));
    for (NSView* v :
         {static_cast<NSView*>(mCropSwitch.get()), static_cast<NSView*>(mCropRectSelector.get()),
          static_cast<NSView*>(mCropConstraintMarker.get()), static_cast<NSView*>(mResetButton.get()),
          static_cast<NSView*>(mCropCancelButton.get()), static_cast<NSView*>(mApplyButton.get())}) {
        view->addSubview(v);
    }

    // The custom size strip, shown only for the custom size.
    NSView* strip = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 236, kStripHeight));
    mAuxillaryView = NSRef<NSView*>::adopt(strip);
    mCustomWidth = NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 4, 90, 26)));
    mCustomHeight =
        NSRef<NSTextField*>::adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(136, 4, 90, 26)));
    NSTextField* by = NSTextField::labelWithString(CFSTR("x"));
    by->setFrame(NSMakeRect(112, 8, 16, 18));
    strip->addSubview(mCustomWidth);
    strip->addSubview(by);
    strip->addSubview(mCustomHeight);
    // Each field gets a formatter of its own, because a formatter stores its last value and
    // replacement text.
    for (NSTextField* f : {mCustomWidth.get(), mCustomHeight.get()}) {
        NSRef<SCNumberFormatter*> formatter =
            NSRef<SCNumberFormatter*>::adopt(SCNumberFormatter::alloc()->init());
        f->setFormatter(formatter);
        // "0" counts as not filled in: WholeNumber gives 0 and no ratio is made from it.
        f->setStringValue(CFSTR("0"));
    }

    // The two size menus.
    auto makeMenu = [this](std::initializer_list<std::pair<int32_t, const char*>> items) {
        NSMenu* menu = NSMenu::alloc();
        for (const auto& [tag, title] : items) {
            // Tag 0 stands for a separator in these lists. The rest of the class uses 0 for no
            // selection, so a real size must not have that tag.
            if (tag == 0) {
                menu->addItem(NSMenuItem::separatorItem());
                continue;
            }
            NSMenuItem* item = NSMenuItem::alloc()->initWithTitle(Autoreleased(title),
                                                                  QV_SEL("changeAspectRatio:"), CFSTR(""));
            item->setTag(tag);
            item->setTarget(NSId(this));
            menu->addItem(item);
            // Gives up the reference from alloc; the menu holds its own.
            item->release();
        }
        return NSRef<NSMenu*>::adopt(menu);
    };
    mUSUnitMenu = makeMenu({{SCCropSizeOriginal, "%@ x %@ (Original)"},
                            {SCCropSizeSquare, "Square"},
                            {SCCropSizeCustom, "Custom"},
                            {0, nullptr},
                            {SCCropSize4x6, "4 x 6 in"},
                            {SCCropSize5x7, "5 x 7 in"},
                            {SCCropSize8x10, "8 x 10 in"},
                            {SCCropSizeLetter, "Letter"},
                            {SCCropSizeLegal, "Legal"},
                            {0, nullptr},
                            {SCCropOrientationPortrait, "Portrait"},
                            {SCCropOrientationLandscape, "Landscape"}});
    mMetricUnitMenu = makeMenu({{SCCropSizeOriginal, "W x H (Original)"},
                                {SCCropSizeSquare, "Square"},
                                {SCCropSizeCustom, "Custom"},
                                {0, nullptr},
                                {SCCropSize10x15, "10 x 15 cm"},
                                {SCCropSize13x18, "13 x 18 cm"},
                                {SCCropSize6x8, "15 x 20 cm"},
                                {SCCropSize20x25, "20 x 25 cm"},
                                {SCCropSizeA4, "A4"},
                                {SCCropSizeA5, "A5"},
                                {0, nullptr},
                                {SCCropOrientationPortrait, "Portrait"},
                                {SCCropOrientationLandscape, "Landscape"}});

    // Saved before initProperties overwrites the title with real numbers. Later fills start from
    // this text, since a filled title has no placeholders left.
    mUSOriginalFormat = NSRef<CFStringRef>(mUSUnitMenu->itemAtIndex(0)->title());
    mCropRectSelector->setTarget(NSId(this));
    mCropRectSelector->setAction(QV_SEL("changeAspectRatio:"));
    mCropConstraintMarker->setTarget(NSId(this));
    mCropConstraintMarker->setAction(QV_SEL("toggleConstrainState:"));
    mCropSwitch->setTarget(NSId(this));
    mCropSwitch->setAction(QV_SEL("cropSwitchButtonClicked:"));
    awakeFromNib();
}

// Sets the starting state. The image size of 0 x 0 makes the Original ratio 0 until a real size is
// set.
void SCCropSettingsController::awakeFromNib() {
    mCropTitleTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_CROP")));
    mOriginalOrSelectedItemTooltip =
        NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_ORIGINAL_OR_SELECTED_ITEM")));
    mConstrainTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_CONSTRAIN")));
    mCropRectSelector->setToolTip(mOriginalOrSelectedItemTooltip);
    mCropConstraintMarker->setToolTip(mConstrainTooltip);
    mCurrentImageSize = NSMakeSize(0, 0);
    mImageSelectionChanged = false;
    mIsEnableConstrainControls = true;
    // The null object means end-of-editing notifications are not limited to one sender. The
    // handler allows for this by reading both custom fields itself instead of using the
    // notification.
    NSNotificationCenter::defaultCenter()->addObserver(this, QV_SEL("controlTextDidEndEditing:"),
                                                       NSControlTextDidEndEditingNotification, nullptr);
    initProperties();
}

// Looks in the menu now shown, so the result is null for a size of the other unit system or while
// the pop-up is empty.
NSMenuItem* SCCropSettingsController::itemWithTag(NSInteger tag) const {
    NSInteger i = mCropRectSelector->indexOfItemWithTag(tag);
    return i >= 0 ? mCropRectSelector->itemAtIndex(i) : nullptr;
}

// Rebuilds the pop-up for the first selected item, writing its size into the first menu entry: an
// extent of 2550 x 3300 gives "2550 x 3300 (Original)" in the US menu. The orientation is
// forgotten, so the next fixed size takes it from the image.
void SCCropSettingsController::initProperties() {
    // The pop-up shows one of the two size menus itself: emptying it must not empty them.
    NSRef<NSMenu*> empty = NSRef<NSMenu*>::adopt(NSMenu::alloc());
    mCropRectSelector->setMenu(empty);
    mConstrainType = 0;
    NSSize extent;
    if (!FirstSelectedExtent(extent)) {
        return; // nothing selected: the pop-up stays empty
    }
    std::string w = WholePart(extent.width);
    std::string h = WholePart(extent.height);
    NSMenu* menu = IsMetric() ? mMetricUnitMenu.get() : mUSUnitMenu.get();
    NSMenuItem* first = menu->itemAtIndex(0);
    std::string title;
    if (IsMetric()) {
        title = SCFillFormat(CFSTR("W x H (Original)"), "%@ x %@ (Original)", w, h);
    } else {
        title = SCFillFormat(nullptr, qv::cf::UTF8(mUSOriginalFormat).c_str(), w, h);
    }
    first->setTitle(Autoreleased(title));
    mCropRectSelector->setMenu(menu);
    // Putting in another menu can lose the selection, so the remembered size is selected again.
    if (mSelectedCropSize != 0) {
        mCropRectSelector->selectItemWithTag(mSelectedCropSize);
    }
}

void SCCropSettingsController::setDelegate(NSObject* delegate) {
    mDelegate = NSRef<NSObject*>(delegate);
}

// With no orientation set it leaves the check marks alone; clearing them is done by
// clearOrientation in updateCropSizeForConstraint. Otherwise one item is checked and the other
// unchecked.
void SCCropSettingsController::setOrientationChecks() {
    NSMenuItem* portrait = itemWithTag(SCCropOrientationPortrait);
    NSMenuItem* landscape = itemWithTag(SCCropOrientationLandscape);
    if (mConstrainType == 0) {
        return;
    }
    if (portrait != nullptr) {
        portrait->setState(mConstrainType == SCCropOrientationPortrait ? NSOnState : NSOffState);
    }
    if (landscape != nullptr) {
        landscape->setState(mConstrainType == SCCropOrientationLandscape ? NSOnState : NSOffState);
    }
}

// Turns a portrait size to suit a wide image: for an image of 3300 x 2550, 4 x 6 becomes 6 x 4.
// Tall and square images keep the size as given.
NSSize SCCropSettingsController::constraintSizeForLandscapeImage(NSSize size) const {
    bool imageWide = mCurrentImageSize.width > mCurrentImageSize.height;
    if (imageWide && size.height > size.width) {
        return NSMakeSize(size.height, size.width);
    }
    return size;
}

// Applies a menu tag. Every branch that selects a new size calls acceptsCustomSize before storing
// it, because that call compares against the old selection. The pop-up must already show the new
// size, since the strip's direction is read from it.
void SCCropSettingsController::updateCropSizeForConstraint(NSInteger tag) {
    // The old size loses its check mark while mSelectedCropSize still names it. If the same size
    // is chosen again, the mark returns at the end.
    if (mSelectedCropSize != 0 && mSelectedCropSize != SCCropOrientationPortrait &&
        mSelectedCropSize != SCCropOrientationLandscape) {
        if (NSMenuItem* previous = itemWithTag(mSelectedCropSize)) {
            previous->setState(NSOffState);
        }
    }
    // Original, Square and Custom have no orientation of their own. Type 0 also makes the next
    // fixed size choose its orientation from the image.
    auto clearOrientation = [this] {
        mConstrainType = 0;
        for (NSInteger t : {SCCropOrientationPortrait, SCCropOrientationLandscape}) {
            if (NSMenuItem* item = itemWithTag(t)) {
                item->setState(NSOffState);
            }
        }
    };
    if (tag == SCCropSizeOriginal) {
        // A height of 0 gives ratio 0 instead of a division by zero.
        mAspectRatio = mCurrentImageSize.height != 0 ? mCurrentImageSize.width / mCurrentImageSize.height : 0;
        acceptsCustomSize(false);
        mSelectedCropSize = SCCropSizeOriginal;
        clearOrientation();
    } else if (tag == SCCropSizeSquare) {
        mAspectRatio = 1.0;
        acceptsCustomSize(false);
        mSelectedCropSize = SCCropSizeSquare;
        clearOrientation();
    } else if (tag == SCCropSizeCustom) {
        bool on = mCropConstraintMarker->state() == NSOnState;
        mCustomWidth->setEnabled(on);
        mCustomHeight->setEnabled(on);
        long long w = WholeNumber(mCustomWidth->stringValue());
        long long h = WholeNumber(mCustomHeight->stringValue());
        // 16 and 9 give 1.78. If either field is 0 the earlier ratio stays, and Apply is disabled
        // while the ratio is being held.
        if (w != 0 && h != 0) {
            mAspectRatio = static_cast<float>(w) / static_cast<float>(h);
        } else if (on) {
            shouldEnableApplyButton(false);
        }
        acceptsCustomSize(true);
        mSelectedCropSize = SCCropSizeCustom;
        clearOrientation();
    } else if (const FixedSize* f = FixedSizeOf(tag)) {
        // An orientation already in force carries over to the next fixed size: going from
        // landscape 4 x 6 to 5 x 7 gives 7 / 5 = 1.4.
        if (mConstrainType == SCCropOrientationLandscape) {
            mAspectRatio = f->longSide / f->shortSide;
        } else if (mConstrainType == SCCropOrientationPortrait) {
            mAspectRatio = f->shortSide / f->longSide;
        } else {
            // With no orientation yet, the image decides: Letter on a wide image becomes 11 x 8.5,
            // ratio 1.29, and sets landscape; on a tall one it is 0.77 and sets portrait.
            NSSize s = constraintSizeForLandscapeImage(NSMakeSize(f->shortSide, f->longSide));
            mAspectRatio = s.width / s.height;
            mConstrainType = mAspectRatio > 1.0 ? SCCropOrientationLandscape : SCCropOrientationPortrait;
        }
        acceptsCustomSize(false);
        mSelectedCropSize = static_cast<int32_t>(tag);
    } else if (tag == SCCropOrientationPortrait || tag == SCCropOrientationLandscape) {
        int32_t other =
            tag == SCCropOrientationPortrait ? SCCropOrientationLandscape : SCCropOrientationPortrait;
        // Inverted only when the orientation really flips, so choosing Landscape twice does not
        // turn 1.5 back into 0.667.
        if (mConstrainType == other) {
            mAspectRatio = 1 / mAspectRatio;
        }
        mConstrainType = static_cast<int32_t>(tag);
        // The user's click left the pop-up on the orientation item. The size is selected again so
        // that the pop-up goes on showing a size.
        mCropRectSelector->selectItemWithTag(mSelectedCropSize);
        if (NSMenuItem* item = itemWithTag(tag)) {
            item->setState(NSOnState);
        }
        acceptsCustomSize(false);
    } else {
        // An unknown tag, including 0 for no selection, ends here, before a ratio is handed on.
        return;
    }
    if (mImageProcessingAttributes) {
        mImageProcessingAttributes->setCropAspectRatio(static_cast<float>(mAspectRatio));
    }
    setOrientationChecks();
    if (mSelectedCropSize != 0) {
        if (NSMenuItem* item = itemWithTag(mSelectedCropSize)) {
            item->setState(NSOnState);
        }
    }
}

// Choosing from the menu also turns the hold check box on. That comes first because the custom
// branch reads the box to decide whether its fields are enabled.
void SCCropSettingsController::changeAspectRatio(NSObject*) {
    checkConstraintValue();
    NSMenuItem* selected = mCropRectSelector->selectedItem();
    updateCropSizeForConstraint(selected != nullptr ? selected->tag() : 0);
}

// Orientation items are disabled for Original, Square and Custom, which have no orientation to
// flip.
bool SCCropSettingsController::validateMenuItem(NSMenuItem* item) {
    if (item->tag() == SCCropOrientationPortrait || item->tag() == SCCropOrientationLandscape) {
        NSMenuItem* selected = mCropRectSelector->selectedItem();
        NSInteger t = selected != nullptr ? selected->tag() : 0;
        return t != SCCropSizeOriginal && t != SCCropSizeSquare && t != SCCropSizeCustom;
    }
    return true;
}

// Also called directly by the two check methods below. A sender that is not a button falls back to
// the check box itself, and a mixed state changes nothing.
void SCCropSettingsController::toggleConstrainState(NSObject* sender) {
    auto* box = NSObjectCast<NSButton>(NSId(sender));
    NSInteger state = box != nullptr ? box->state() : mCropConstraintMarker->state();
    if (state == NSMixedState) {
        return;
    }
    bool on = state == NSOnState;
    if (mImageProcessingAttributes) {
        mImageProcessingAttributes->setConstrainedToAspectRatio(on);
    }
    if (mSelectedCropSize == SCCropSizeCustom) {
        mCustomWidth->setEnabled(on);
        mCustomHeight->setEnabled(on);
        shouldEnableApplyButton(true);
    }
}

void SCCropSettingsController::checkConstraintValue() {
    if (mCropConstraintMarker->state() == NSOffState) {
        // Setting the state does not inform the attributes or the custom fields, so the action is
        // called by hand. The state goes first because the action reads it back.
        mCropConstraintMarker->setState(NSOnState);
        toggleConstrainState(mCropConstraintMarker);
    }
}

// Counterpart of checkConstraintValue. Both act only on a real change, so repeated calls do not
// write to the attributes again.
void SCCropSettingsController::uncheckConstrainValue() {
    if (mCropConstraintMarker->state() == NSOnState) {
        mCropConstraintMarker->setState(NSOffState);
        toggleConstrainState(mCropConstraintMarker);
    }
}

void SCCropSettingsController::controlTextDidBeginEditing(NSNotification*) {
    mIsCustomTextFeildEditing = true;
}

// Hands the typed ratio straight to the attributes once both fields are at least 1: 1920 and 1080
// give 1.78, with the hold switched on. If either is 0, the attributes are left alone and Apply is
// disabled.
void SCCropSettingsController::controlTextDidEndEditing(NSNotification*) {
    long long w = WholeNumber(mCustomWidth->stringValue());
    long long h = WholeNumber(mCustomHeight->stringValue());
    if (w >= 1 && h >= 1 && mImageProcessingAttributes) {
        mImageProcessingAttributes->setConstrainedToAspectRatio(true);
        mImageProcessingAttributes->setCropAspectRatio(static_cast<float>(w) / static_cast<float>(h));
    }
    shouldEnableApplyButton(w != 0 && h != 0);
    mIsCustomTextFeildEditing = false;
}

// True reports the command as handled, so Tab does not leave a field that is still empty.
bool SCCropSettingsController::controlTextViewDoCommandBySelector(NSTextField* control, SEL command) {
    return command == QV_SEL("insertTab:") && CFStringGetLength(control->stringValue()) == 0;
}

// Accepts the cases where SCNumberFormatter::getObjectValue returns false, such as an emptied
// field.
bool SCCropSettingsController::controlDidFailToFormatString(NSTextField*, CFStringRef, CFStringRef) {
    return true; // taken as typed
}

void SCCropSettingsController::cropSwitchButtonClicked(NSObject* sender) {
    // The delegate must use this exact spelling, with three s; a delegate without the method is
    // passed over. The pane itself does nothing further with the click.
    SEL sel = QV_SEL("performCropProcesss:");
    if (mDelegate && mDelegate->respondsToSelector(sel)) {
        mDelegate->performSelector(sel, NSId(sender));
    }
}

void SCCropSettingsController::shouldEnableApplyButton(bool flag) {
    mApplyButton->setEnabled(flag);
}

// Toggles the strip only when the change enters or leaves Custom, so repeated calls with the same
// selection do not grow or shrink the box again. It relies on mSelectedCropSize still holding the
// previous size.
void SCCropSettingsController::acceptsCustomSize(bool flag) {
    bool wasCustom = mSelectedCropSize == SCCropSizeCustom;
    if ((flag && !wasCustom) || (!flag && wasCustom)) {
        toggleStateOfView(mCropView);
    }
}

void SCCropSettingsController::toggleStateOfView(NSView* view) {
    NSMenuItem* selected = mCropRectSelector->selectedItem();
    bool custom = selected != nullptr && selected->tag() == SCCropSizeCustom;
    // The direction comes from the pop-up, not from the caller: on Custom the box grows by 34, on
    // anything else it shrinks by 34.
    double growth = custom ? kStripHeight : -kStripHeight;
    NSRect target = view->frame();
    target.size.height += growth;
    NSView* parent = view->superview();
    // Keep the top edge (the layer's views are not flipped).
    target.origin.y -= static_cast<float>(growth);
    (void)parent;
    animateViewAndSiblings(view, target);
}

// Sets the frames at once, in an order that matters: siblings, then the box, then its contents,
// then the strip. The old frame is read first because both the shift and the growth are measured
// from it.
void SCCropSettingsController::animateViewAndSiblings(NSView* view, NSRect target) {
    NSRect old = view->frame();
    double shift = target.origin.y - old.origin.y;
    if (NSView* parent = view->superview()) {
        for (const auto& sibling : parent->subviews()) {
            // Only siblings below the box move, by the same amount as its lower edge. Those above
            // are unaffected, since the top edge stays put.
            if (sibling.get() != view && sibling->frame().origin.y < old.origin.y) {
                NSRect f = sibling->frame();
                f.origin.y += shift;
                sibling->setFrame(f);
            }
        }
    }
    double growth = target.size.height - old.size.height;
    view->setFrame(target);
    // The controls under the pane's top keep their place on screen; the buttons stay at its bottom.
    for (const auto& sub : view->subviews()) {
        NSView* v = sub.get();
        // The buttons keep their distance from the bottom edge. The strip is skipped because it is
        // placed separately below.
        if (v == mResetButton.get() || v == mApplyButton.get() || v == mCropCancelButton.get() ||
            v == mAuxillaryView.get()) {
            continue;
        }
        NSRect f = v->frame();
        f.origin.y += growth;
        // Raising the origin by the growth cancels the lowering of the box: with growth 34 the
        // hold check box goes from 76 to 110 inside a box that sits 34 lower.
        v->setFrame(f);
    }
    if (growth > 0) {
        // Read after the loop so that the strip follows the moved check box: 110 - 34 - 2 puts it
        // at 74, between the check box and the buttons.
        NSRect menu = mCropConstraintMarker->frame();
        mAuxillaryView->setFrame(
            NSMakeRect(0, menu.origin.y - kStripHeight - 2, view->frame().size.width, kStripHeight));
        view->addSubview(mAuxillaryView);
        bool on = mCropConstraintMarker->state() == NSOnState;
        mCustomWidth->setDelegate(NSId(this));
        mCustomHeight->setDelegate(NSId(this));
        mCustomWidth->setEnabled(on);
        mCustomHeight->setEnabled(on);
    } else if (mAuxillaryView->superview() != nullptr) {
        mAuxillaryView->removeFromSuperview();
    }
}

// Shows the given size in the first menu entry, marked as original when it equals the selected
// item's extent.
void SCCropSettingsController::updateMenuItemWithImageSize(NSSize size) {
    NSSize extent;
    SCSelectedItemFacts facts;
    if (!FirstSelectedExtent(extent, &facts)) {
        return;
    }
    double w = std::round(size.width);
    double h = std::round(size.height);
    std::string resolution = qv::cf::UTF8(facts.resolution);
    // Only the part before the first space is read as a number, so a text such as "600 dpi" counts
    // as 600.
    resolution = resolution.substr(0, resolution.find(' '));
    if (std::atof(resolution.c_str()) > 300) {
        // One factor scales both sides, and the extent too, so that the comparison below is made
        // at the same scale.
        double k = facts.resizeHFactor;
        w *= k;
        h *= k;
        extent.width *= k;
        extent.height *= k;
    }
    std::string wt = WholePart(w);
    std::string ht = WholePart(h);
    std::string title = (w == extent.width && h == extent.height)
                            ? SCFillFormat(CFSTR("W x H (Original)"), "%@ x %@ (Original)", wt, ht)
                            : SCFillFormat(nullptr, "%@ x %@", wt, ht);
    // The pop-up is empty when initProperties found no selected item, and then there is no entry
    // to rename. The entry belongs to the prepared menu, so the title stays until it is next
    // rewritten.
    if (mCropRectSelector->numberOfItems() > 0) {
        mCropRectSelector->itemAtIndex(0)->setTitle(Autoreleased(title));
        mCropRectSelector->setMenu(mCropRectSelector->menu());
    }
}

// Brings new attributes in line with the pane. With null the controls stay as they are, and later
// changes are not passed on because each use checks for attributes.
void SCCropSettingsController::setImageProcessingAttributes(SCImageProcessingAttributes* attributes) {
    mImageProcessingAttributes = NSRef<SCImageProcessingAttributes*>(attributes);
    if (attributes == nullptr) {
        return;
    }
    // Only a starting value: the update below replaces it when the selected size yields a ratio of
    // its own, and otherwise builds on it.
    mAspectRatio = attributes->cropAspectRatio();
    NSMenuItem* selected = mCropRectSelector->selectedItem();
    updateCropSizeForConstraint(selected != nullptr ? selected->tag() : 0);
    // The check box wins over whatever hold setting the new attributes brought with them.
    attributes->setConstrainedToAspectRatio(mCropConstraintMarker->state() == NSOnState);
}

// Applies the selected size again for a new image, once per change: the flag is cleared at the
// end, so further calls do nothing until it is set again.
void SCCropSettingsController::updateCropSizeOnImageSelectionChange() {
    if (!mImageSelectionChanged) {
        return;
    }
    NSMenuItem* selected = mCropRectSelector->selectedItem();
    updateCropSizeForConstraint(selected != nullptr ? selected->tag() : 0);
    mImageSelectionChanged = false;
}

// Follows a quarter turn by inverting the ratio: 4 x 6 goes from 0.667 to 1.5 and from portrait to
// landscape. A ratio of 0 stays 0 to avoid a division by zero.
void SCCropSettingsController::updateCropSizeOnImageRotation() {
    if (mAspectRatio != 0) {
        mAspectRatio = 1 / mAspectRatio;
    }
    if (mImageProcessingAttributes) {
        mImageProcessingAttributes->setCropAspectRatio(static_cast<float>(mAspectRatio));
    }
    mConstrainType = mAspectRatio > 1.0 ? SCCropOrientationLandscape : SCCropOrientationPortrait;
    if (mSelectedCropSize == SCCropSizeOriginal || mSelectedCropSize == SCCropSizeSquare ||
        mSelectedCropSize == SCCropSizeCustom) {
        // These sizes carry no orientation, so the one just derived from the ratio is dropped.
        mConstrainType = 0;
    } else {
        setOrientationChecks();
    }
    if (NSMenuItem* item = itemWithTag(mSelectedCropSize)) {
        item->setState(NSOnState);
    }
}

// Goes straight to updateCropSizeForConstraint, because changeAspectRatio would check the hold box
// again. The pop-up is switched first, since the strip's removal reads its selection.
void SCCropSettingsController::selectOriginalCropImageSize() {
    mCropRectSelector->selectItemWithTag(SCCropSizeOriginal);
    uncheckConstrainValue();
    updateCropSizeForConstraint(SCCropSizeOriginal);
    resetCustomSizeValues();
}

// Returns both fields to their starting text, so the old custom size does not produce a ratio the
// next time Custom is chosen.
void SCCropSettingsController::resetCustomSizeValues() {
    if (WholeNumber(mCustomWidth->stringValue()) != 0 || WholeNumber(mCustomHeight->stringValue()) != 0) {
        mCustomWidth->setStringValue(CFSTR("0"));
        mCustomHeight->setStringValue(CFSTR("0"));
    }
}
