// The scan-settings panel: its widgets, wiring, value lists, snapshots, and the rules that tie the
// controls to each other and to the device's capabilities.

#include <capturekit/SCICPresetUIController.h>

#include <capturekit/SCMFramework.h>
#include <capturekit/SCMUtility.h>

#include "SCICPresetPanelSupport.h"

#include <foundation/NSLocale.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSValue.h>

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace qv::panel;

namespace qv::panel {

// The empty second text is the lookup's comment argument. The result is borrowed, so code that
// keeps it past the current pool must retain it, as the arrays and dictionaries here do.
CFStringRef L(CFStringRef key) {
    return SCMLocalizedString(key, CFSTR(""));
}

// CFNumberCreate copies the long out of the address it is given, so pointing at the parameter is
// fine. The autorelease balances the create, and callers must not release the result.
CFNumberRef Num(long value) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &value)));
}

// Takes an object of whatever type: null and anything that is not a CFNumber give the fallback.
// Callers can therefore pass entries of capability arrays without checking them first.
long IntValue(id number, long fallback) {
    if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID()) {
        return fallback;
    }
    long v = fallback;
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongType, &v);
    return v;
}

// A null array, a negative index and an index past the end all give the fallback, so the caller
// needs no bounds check. An entry that is not a number gives it too.
long IntAt(CFArrayRef array, CFIndex index, long fallback) {
    if (array == nullptr || index < 0 || index >= CFArrayGetCount(array)) {
        return fallback;
    }
    return IntValue(CFArrayGetValueAtIndex(array, index), fallback);
}

// Returns the first match when a value occurs twice. A null array fails the loop's condition at
// once and gives -1.
CFIndex IndexOfInt(CFArrayRef array, long value) {
    for (CFIndex i = 0; array != nullptr && i < CFArrayGetCount(array); ++i) {
        // The fallback is deliberately a different number, so an entry that is no number cannot
        // match. Looking for 1, a string in the array reads as 2 and is passed over.
        if (IntValue(CFArrayGetValueAtIndex(array, i), value + 1) == value) {
            return i;
        }
    }
    return -1;
}

// Both sides must be zero: a size of 0 by 5 does not count as zero.
bool SizeIsZero(NSSize s) {
    return s.width == 0 && s.height == 0;
}

bool SameSize(NSSize a, NSSize b) {
    return a.width == b.width && a.height == b.height;
}

// The represented object can be of another type or missing, so its type is checked before the
// cast. The text still belongs to the item and is not retained here.
CFStringRef ItemSizeText(NSMenuItem* item) {
    id o = item != nullptr ? item->representedObject() : nullptr;
    return o != nullptr && CFGetTypeID(o) == CFStringGetTypeID() ? static_cast<CFStringRef>(o) : nullptr;
}

// Parses the item's text with NSSizeFromString. Callers that must tell "no text" from a stored
// zero size have to ask ItemSizeText, since both give zero here.
NSSize ItemSize(NSMenuItem* item) {
    CFStringRef t = ItemSizeText(item);
    return t != nullptr ? NSSizeFromString(t) : NSSize{0, 0};
}

} // namespace qv::panel

namespace {

// Returns an array the caller owns and must CFRelease, unlike IntArray below. The valid... lists
// further down pass this ownership on to their callers.
CFArrayRef LocalisedList(std::initializer_list<CFStringRef> keys) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFStringRef k : keys) {
        CFArrayAppendValue(a, L(k));
    }
    return a;
}

// Autoreleased, so it can be passed straight into a setter such as setScanTypes without a release
// afterwards.
CFArrayRef IntArray(std::initializer_list<long> values) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (long v : values) {
        CFArrayAppendValue(a, Num(v));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

// Appends to what the controller already holds, so a list that is to be replaced must go through
// Empty first. A null array adds nothing.
void Fill(NSArrayController* c, CFArrayRef names) {
    for (CFIndex i = 0; names != nullptr && i < CFArrayGetCount(names); ++i) {
        c->addObject(CFArrayGetValueAtIndex(names, i));
    }
}

// Removes from the end, so no remaining entry changes its index while the loop runs.
void Empty(NSArrayController* c) {
    while (c->count() > 0) {
        c->removeObjectAtArrangedObjectIndex(c->count() - 1);
    }
}

// An out-of-range value gives an empty title instead of no title. The lists add one title per
// value, so title index and value index stay equal even for an unknown value.
CFStringRef NameAt(CFArrayRef names, long value) {
    if (names == nullptr || value < 0 || value >= CFArrayGetCount(names)) {
        return CFSTR("");
    }
    return static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, value));
}

// Keys that awakeFromNib loads into tooltips_. A key passed to tooltip() has to be listed here,
// otherwise the dictionary lookup gives null.
const CFStringRef kTooltipKeys[] = {
    CFSTR("TOOLTIP_SCANNER"),
    CFSTR("TOOLTIP_HIDE_PRESET"),
    CFSTR("TOOLTIP_PRESET"),
    CFSTR("TOOLTIP_TYPE"),
    CFSTR("TOOLTIP_ORIENTATION"),
    CFSTR("TOOLTIP_DUPLEX_FRONT_SIDE"),
    CFSTR("TOOLTIP_DUPLEX_TOP_BOUND"),
    CFSTR("TOOLTIP_DUPLEX_SIDE_BOUND"),
    CFSTR("TOOLTIP_MODE"),
    CFSTR("TOOLTIP_RESOLUTION"),
    CFSTR("TOOLTIP_CROP"),
    CFSTR("TOOLTIP_WARNING"),
    CFSTR("TOOLTIP_OPTIMIZE"),
    CFSTR("TOOLTIP_DESKEW"),
    CFSTR("TOOLTIP_BOTHSIDES"),
    CFSTR("TOOLTIP_BINDING"),
    CFSTR("TOOLTIP_EXTRACT"),
};

NSTextField* Label(NSView* parent, CFStringRef text, NSRect frame) {
    NSTextField* l = NSTextField::labelWithString(text);
    l->setFrame(frame);
    parent->addSubview(l);
    return l;
}

// A label of a form row: set right, against the control it names, away from the panel's edge.
NSTextField* FormLabel(NSView* parent, CFStringRef text, NSRect frame) {
    frame.origin.y -= 3; // the text on the line of the control's text
    NSTextField* l = Label(parent, text, frame);
    l->setAlignment(NSRightTextAlignment);
    return l;
}

// The false asks for a pop-up, not a pull-down, so the button shows the title of the selected
// item.
NSPopUpButton* PopUp(NSView* parent, NSRect frame) {
    NSPopUpButton* p = NSAutorelease(NSPopUpButton::alloc()->initWithFrame(frame, false));
    parent->addSubview(p);
    return p;
}

} // namespace

// The static local is built once, on the first call, and each later call returns the same object.
const NSClass& PresetMainView::classObject() {
    static const NSClass c = NSClass::make<PresetMainView, NSView>("PresetMainView");
    return c;
}
QV_REGISTER_CLASS(PresetMainView);
const NSClass& PresetSubView::classObject() {
    static const NSClass c = NSClass::make<PresetSubView, NSView>("PresetSubView");
    return c;
}
QV_REGISTER_CLASS(PresetSubView);

// Selectors are found by these names at run time. A method set as a control's action, or asked for
// with respondsToSelector, has to be listed with the exact text used in QV_SEL, colon included.
const NSClass& SCICPresetUIController::classObject() {
    static const NSClass c =
        NSClass::make<SCICPresetUIController, NSObject>("SCICPresetUIController")
            .method<&SCICPresetUIController::scanTypeChanged>("scanTypeChanged:")
            .method<&SCICPresetUIController::scanSourceChanged>("scanSourceChanged:")
            .method<&SCICPresetUIController::duplexBindButtonClicked>("duplexBindButtonClicked:")
            .method<&SCICPresetUIController::cropSizeChanged>("cropSizeChanged:")
            .method<&SCICPresetUIController::presetChanged>("presetChanged:")
            .method<&SCICPresetUIController::savePreset>("savePreset:")
            .method<&SCICPresetUIController::savePresetAs>("savePresetAs:")
            .method<&SCICPresetUIController::renamePreset>("renamePreset:")
            .method<&SCICPresetUIController::deletePreset>("deletePreset:")
            .method<&SCICPresetUIController::validateMenuItem>("validateMenuItem:")
            .method<&SCICPresetUIController::updateUIPresetProperties>("updateUIPresetProperties")
            .method<&SCICPresetUIController::initializePreset>("initializePreset")
            .method<&SCICPresetUIController::setIsConfigured>("setIsConfigured:")
            .method<&SCICPresetUIController::activePresetForLastUsedSettings>(
                "activePresetForLastUsedSettings")
            .method<&SCICPresetUIController::activePreset>("activePreset")
            .method<&SCICPresetUIController::actualCropSize>("actualCropSize");
    return c;
}
QV_REGISTER_CLASS(SCICPresetUIController);

// ---- life cycle

SCICPresetUIController* SCICPresetUIController::init() {
    // The preset for the last used settings exists from the start, before any panel is loaded, and
    // carries a localised name. adopt takes over the reference from alloc, so no release is
    // needed.
    auto* last = SCMPreset::alloc()->init();
    last->setName(L(CFSTR("LAST_USED_SETTINGS")));
    mLastUsedPresetSetting_ = NSRef<SCMPreset*>::adopt(last);
    // The list controllers are made here and not in loadNib, because the setters for modes, types,
    // resolutions and sources use them without a null check and the pop-ups are later bound to
    // them.
    for (auto* c : {&mScanMode_, &mScanResolutions_, &mOptimization_, &mADFScanningOptions_, &mScanSources_,
                    &mScanTypes_, &mOrientations_}) {
        *c = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
    }
    tooltips_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return this;
}

SCICPresetUIController::~SCICPresetUIController() {
    // observing_ is set by awakeFromNib once its registrations are made. A controller whose panel
    // was never loaded skips this block and does not remove observers that were never added.
    if (observing_) {
        for (NSArrayController* c : {mScanTypes_.get(), mScanResolutions_.get(), mScanMode_.get(),
                                     mOptimization_.get(), mScanSources_.get(), mADFScanningOptions_.get()}) {
            unobserve(c);
        }
        NSRemoveObserver(this, this, CFSTR("orientation"));
        NSRemoveObserver(this, this, CFSTR("selectedCropIndex"));
    }
    // The bindings are cut while the pop-ups and list controllers they connect still exist as
    // members.
    for (auto& b : bindings_) {
        b->unbind();
    }
    // Catches the registrations not removed one by one above: the orientation control, the
    // two-sided matrix and the state of each switch. Without it they could call back into a
    // destroyed object.
    NSRemoveAllObservationsBy(this);
    NSRemoveAllObservationsOf(this);
}

NSView* SCICPresetUIController::makeOptionView(int kind) {
    // 0 photo, 1 document, 2 document with two-sided scanning, 3 three-dimensional object.
    double h = kind == 2 ? 170 : 56;
    // The view has no parent yet. It is autoreleased and stays alive because awakeFromNib, called
    // at the end of loadNib, adds it to the presets box.
    NSView* v = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 380, h)));
    if (kind == 0 || kind == 1 || kind == 2) {
        NSButton* straighten = NSAutorelease(NSButton::alloc());
        straighten->setButtonType(NSSwitchButton);
        straighten->initWithFrame(NSMakeRect(110, 4, 260, 22));
        straighten->setTitle(L(CFSTR("STRAIGHTEN_SKEWED_PAGES_LABEL")));
        straighten->setToolTip(L(CFSTR("TOOLTIP_DESKEW")));
        v->addSubview(straighten);
        // Photo, document and two-sided views each have their own straighten switch for one shared
        // setting. The vector lets syncSwitches bring the three to the same state.
        straightenSwitches_.push_back(straighten);
    }
    if (kind == 0 || kind == 3) {
        NSButton* background = NSAutorelease(NSButton::alloc());
        background->setButtonType(NSSwitchButton);
        // In the photo view this switch sits above the straighten switch, at 28 against 4. In the
        // object view it is alone and takes the lower place.
        background->initWithFrame(NSMakeRect(110, kind == 0 ? 28 : 4, 260, 22));
        background->setTitle(L(CFSTR("REMOVE_BACKGROUND_LABEL")));
        background->setToolTip(L(CFSTR("TOOLTIP_EXTRACT")));
        v->addSubview(background);
        backgroundSwitches_.push_back(background);
    }
    if (kind == 1 || kind == 2) {
        // Each view that names the choice shows it (both follow the one list).
        FormLabel(v, L(CFSTR("OPTIMIZE_FOR_LABEL")), NSMakeRect(0, h - 28, 106, 22));
        NSPopUpButton* p = PopUp(v, NSMakeRect(110, h - 30, 200, 26));
        p->setToolTip(L(CFSTR("TOOLTIP_OPTIMIZE")));
        bindings_.push_back(
            NSRef<QVPopUpContentBinding*>::adopt(QVPopUpContentBinding::bind(p, mOptimization_)));
        // Only the pop-up of the document view is kept by name. setIsEnableOptimizeButton tests it
        // to see whether the panel is loaded and reaches the pop-ups themselves through bindings_.
        if (kind == 1) {
            optimizationPopUp_ = p;
        }
    }
    if (kind == 2) {
        // The three choices one under the other: their titles are long.
        FormLabel(v, L(CFSTR("SCAN_BOTH_SIDES_LABEL")), NSMakeRect(0, 112, 106, 22));
        // Three rows and one column. The row number is the value of the two-sided choice, in the
        // order of adfScanningOptions: 0 front only, 1 side bound, 2 top bound.
        mDuplexOrientationButton_ =
            NSAutorelease(NSMatrix::alloc()->initWithFrame(NSMakeRect(110, 68, 270, 66), 3, 1));
        CFArrayRef titles = adfScanningOptions();
        for (NSInteger c = 0; c < 3; ++c) {
            mDuplexOrientationButton_->cellAtRow(c, 0)->setTitle(NameAt(titles, c));
        }
        CFRelease(titles);
        v->addSubview(mDuplexOrientationButton_);
        FormLabel(v, L(CFSTR("BINDING_LABEL")), NSMakeRect(0, 38, 106, 22));
        mDuplexBinding_ = PopUp(v, NSMakeRect(110, 36, 220, 26));
        // The titles are placeholders that awakeFromNib replaces. The tags matter: 1 and 2 are the
        // rows for side bound and top bound, so a tag can be used directly as an index into
        // mADFScanningOptions_.
        mDuplexBinding_->addItemWithTitle(CFSTR("1"));
        mDuplexBinding_->lastItem()->setTag(1);
        mDuplexBinding_->addItemWithTitle(CFSTR("2"));
        mDuplexBinding_->lastItem()->setTag(2);
        mDuplexBinding_->setTarget(NSId(this));
        mDuplexBinding_->setAction(QV_SEL("duplexBindButtonClicked:"));
    }
    if (kind == 3) {
        Label(v, L(CFSTR("MORE_OPTIONS_LABEL")), NSMakeRect(20, 30, 200, 22));
    }
    // The switches get a target but no action here. Their changes reach the controller through the
    // "state" observations that awakeFromNib adds.
    for (NSButton* b : straightenSwitches_) {
        b->setTarget(NSId(this));
    }
    return v;
}

// Builds the widget tree in code, then hands over to awakeFromNib for titles, lists and
// observations. It runs once: a second call finds panelView_ set and returns.
void SCICPresetUIController::loadNib() {
    if (panelView_) {
        return;
    }
    // Head: scanner and presets, with the disclosure button; below, the presets box. The head and
    // the option area carry spare room (18 points above the head, 10 above and 30 below the box) that
    // a host laying them out itself may overlap. The box holds the rows without an option view and
    // grows with its container when one is shown below them; the head stays at the top.
    panelView_ = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 400, 358)));
    mainView_ = NSAutorelease(PresetMainView::alloc());
    mainView_->initWithFrame(NSMakeRect(0, 276, 400, 82));
    mainView_->setAutoresizingMask(NSViewMinYMargin);
    panelView_->addSubview(mainView_);
    mScannerLabel_ = FormLabel(mainView_, L(CFSTR("SCANNER_LABEL")), NSMakeRect(0, 36, 106, 22));
    // The disclosure button says what it does ("Show Details", "Hide Details") and takes the room
    // its longer title needs at the right end; the pop-ups end beside it.
    mDisclosureButton_ = NSAutorelease(NSButton::alloc());
    mDisclosureButton_->setButtonType(NSPushOnPushOffButton);
    mDisclosureButton_->initWithFrame(NSMakeRect(300, 6, 96, 26));
    mDisclosureButton_->setTitle(L(CFSTR("SHOW_DETAILS")));
    mDisclosureButton_->setAlternateTitle(L(CFSTR("HIDE_DETAILS")));
    mDisclosureButton_->setState(NSOnState);
    // 96 is the minimum width. Both titles are measured, so the button does not change its size
    // when it switches between them.
    double disclosureWidth = 96;
    if (QWidget* w = mDisclosureButton_->widget()) {
        QFontMetrics m(w->font());
        for (CFStringRef key : {CFSTR("SHOW_DETAILS"), CFSTR("HIDE_DETAILS")}) {
            double text = m.horizontalAdvance(QString::fromStdString(qv::cf::UTF8(L(key))));
            disclosureWidth = std::max(disclosureWidth, text + 28.0);
        }
    }
    mDisclosureButton_->setFrame(NSMakeRect(400 - 12 - disclosureWidth, 6, disclosureWidth, 26));
    // The pop-ups end 6 points before the button. With a text 90 wide the button is 118 wide and
    // starts at 270, and the pop-ups are 388 - 118 - 6 - 110 = 154 wide, so they end at 264.
    double popUpWidth = 400 - 12 - disclosureWidth - 6 - 110;
    mScannerPopup_ = PopUp(mainView_, NSMakeRect(110, 34, popUpWidth, 26));
    mPresetsLabel_ = FormLabel(mainView_, L(CFSTR("PRESETS_LABEL")), NSMakeRect(0, 8, 106, 22));
    mPresetPopUp_ = PopUp(mainView_, NSMakeRect(110, 6, popUpWidth, 26));
    mPresetPopUp_->setTarget(NSId(this));
    mPresetPopUp_->setAction(QV_SEL("presetChanged:"));
    mainView_->addSubview(mDisclosureButton_);
    // The head view gets pointers to its own children, which the controller has created and
    // placed.
    mainView_->deviceLabel = mScannerLabel_;
    mainView_->presetLabel = mPresetsLabel_;
    mainView_->presetButton = mPresetPopUp_;

    subView_ = NSAutorelease(PresetSubView::alloc());
    subView_->initWithFrame(NSMakeRect(0, 0, 400, 276));
    subView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    panelView_->addSubview(subView_);
    mPresetBoxView_ = NSAutorelease(NSBox::alloc()->initWithFrame(NSMakeRect(0, 30, 400, 236)));
    mPresetBoxView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    mPresetBoxView_->contentView()->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    subView_->addSubview(mPresetBoxView_);
    subView_->contentBox = mPresetBoxView_;
    NSView* box = mPresetBoxView_->contentView();
    struct Row {
        CFStringRef label;
        NSPopUpButton** popUp;
        NSArrayController* list;
        CFStringRef tip;
    };
    // Each entry holds the address of a member, not its value, because the pop-ups do not exist
    // yet. The first loop writes through that address and the second reads it.
    const Row rows[] = {
        {CFSTR("TYPE_LABEL"), &typePopUp_, mScanTypes_, CFSTR("TOOLTIP_TYPE")},
        {CFSTR("SOURCE_LABEL"), &sourcePopUp_, mScanSources_, nullptr},
        {CFSTR("MODE_LABEL"), &modePopUp_, mScanMode_, CFSTR("TOOLTIP_MODE")},
        {CFSTR("RESOLUTION_LABEL"), &resolutionPopUp_, mScanResolutions_, CFSTR("TOOLTIP_RESOLUTION")},
    };
    // The origin is at the bottom, so y falls by 30 for each row: type at 180, source 150, mode
    // 120, resolution 90. After the loop y is 60, the place of the orientation row.
    double y = 180;
    for (const Row& r : rows) {
        FormLabel(box, L(r.label), NSMakeRect(0, y + 2, 106, 22));
        *r.popUp = PopUp(box, NSMakeRect(110, y, 200, 26));
        // The source row has no tip in the table, as its text depends on the number of sources and
        // is set by awakeFromNib and setValidScanSources.
        if (r.tip != nullptr) {
            (*r.popUp)->setToolTip(L(r.tip));
        }
        y -= 30;
    }
    typePopUp_->setTarget(NSId(this));
    typePopUp_->setAction(QV_SEL("scanTypeChanged:"));
    sourcePopUp_->setTarget(NSId(this));
    sourcePopUp_->setAction(QV_SEL("scanSourceChanged:"));
    for (const Row& r : rows) {
        bindings_.push_back(
            NSRef<QVPopUpContentBinding*>::adopt(QVPopUpContentBinding::bind(*r.popUp, r.list)));
    }
    // y has already moved on to 60, so y + 32 = 92 puts the unit and the warning icon beside the
    // resolution pop-up at 90.
    Label(box, L(CFSTR("DPI_LABEL")), NSMakeRect(314, y + 32, 40, 22));
    mWarningIcon_ = NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(350, y + 32, 24, 24)));
    mWarningIcon_->setImage(NSImage::imageNamed(CFSTR("NSCaution")));
    mWarningIcon_->setHidden(true);
    box->addSubview(mWarningIcon_);
    FormLabel(box, L(CFSTR("ORIENTATION_LABEL")), NSMakeRect(0, y + 2, 106, 22));
    orientationControl_ =
        NSAutorelease(NSSegmentedControl::alloc()->initWithFrame(NSMakeRect(110, y, 200, 26)));
    box->addSubview(orientationControl_);
    y -= 30;
    FormLabel(box, L(CFSTR("CROP_TO_LABEL")), NSMakeRect(0, y + 2, 106, 22));
    mCropSizes_ = PopUp(box, NSMakeRect(110, y, 200, 26));
    mCropSizes_->setTarget(NSId(this));
    mCropSizes_->setAction(QV_SEL("cropSizeChanged:"));
    y -= 26;
    mEstimatedSizeTxt_ = Label(box, CFSTR(""), NSMakeRect(110, y, 280, 20));
    // Runs before the option views are added to the box, so they do not get this mask. A row added
    // to the box below this loop would miss it as well.
    for (const auto& row : box->subviews()) {
        row->setAutoresizingMask(NSViewMinYMargin); // the rows keep their place below the box's top
    }
    // The option views sit at the bottom of the box, one at a time, in the room the box grows by.
    mPhotoMoreOptionView_ = makeOptionView(0);
    mDocumentMoreOptionView_ = makeOptionView(1);
    mDuplexView_ = makeOptionView(2);
    mThreeDObjectMoreOptionView_ = makeOptionView(3);
    // There is no nib loader to call awakeFromNib for this window controller, so it is called by
    // hand after init.
    mPresetTitleFetchWC_ = NSRef<SCMPresetTitleFetchWindowController*>::adopt(
        SCMPresetTitleFetchWindowController::alloc()->init());
    mPresetTitleFetchWC_->awakeFromNib();
    // Must come last: awakeFromNib uses the pop-ups, the matrix, the option views and the switch
    // lists without checking them for null.
    awakeFromNib();
}

void SCICPresetUIController::awakeFromNib() {
    // 1. The binding items' titles; 2. orientations and optimisation names.
    CFArrayRef duplex = validDuplexOptions();
    // Item 0 gets the side-bound title and item 1 the top-bound title, matching tags 1 and 2 from
    // makeOptionView. Changing the order of validDuplexOptions would give the items the wrong
    // tags.
    mDuplexBinding_->itemAtIndex(0)->setTitle(NameAt(duplex, 0));
    mDuplexBinding_->itemAtIndex(1)->setTitle(NameAt(duplex, 1));
    CFRelease(duplex);
    CFArrayRef orientations = validScanOrientations();
    Fill(mOrientations_, orientations);
    orientationControl_->setSegmentCount(CFArrayGetCount(orientations));
    for (CFIndex i = 0; i < CFArrayGetCount(orientations); ++i) {
        orientationControl_->setLabel(NameAt(orientations, i), i);
    }
    CFRelease(orientations);
    // The segment is set before the observation is added, so showing the initial orientation does
    // not count as a change by the user.
    orientationControl_->setSelectedSegment(static_cast<NSInteger>(mOrientation_));
    NSAddObserver(orientationControl_, this, CFSTR("selectedSegment"), NSKeyValueObservingOptionNew, nullptr);
    CFArrayRef optimize = validScanOptimizeValues();
    Fill(mOptimization_, optimize);
    CFRelease(optimize);
    // 3. Every crop item.
    mCropSizes_->removeAllItems();
    configureCropPaperSizes();
    // 4. The eight observations.
    for (NSArrayController* c : {mScanTypes_.get(), mScanResolutions_.get(), mScanMode_.get(),
                                 mOptimization_.get(), mScanSources_.get()}) {
        observe(c);
    }
    NSAddObserver(this, this, CFSTR("orientation"), NSKeyValueObservingOptionNew, nullptr);
    NSAddObserver(this, this, CFSTR("selectedCropIndex"), NSKeyValueObservingOptionNew, nullptr);
    observe(mADFScanningOptions_);
    observing_ = true;
    // 5. Two-sided choices, and the matrix that shows them.
    CFArrayRef adf = adfScanningOptions();
    Fill(mADFScanningOptions_, adf);
    CFRelease(adf);
    // The two-sided list is already observed here. A change to index 0 therefore runs the reaction
    // that turns the binding pop-up off and shows its first item.
    mADFScanningOptions_->setSelectionIndex(0);
    mDuplexOrientationButton_->selectCellAtRow(0, 0);
    NSAddObserver(mDuplexOrientationButton_, this, CFSTR("selectedRow"), NSKeyValueObservingOptionNew,
                  nullptr);
    for (NSButton* b : straightenSwitches_) {
        NSAddObserver(b, this, CFSTR("state"), NSKeyValueObservingOptionNew, nullptr);
    }
    for (NSButton* b : backgroundSwitches_) {
        NSAddObserver(b, this, CFSTR("state"), NSKeyValueObservingOptionNew, nullptr);
    }
    // 6. Types (0, 2) and the automatic source.
    mScanTypeList_ = IntArray({0, 2});
    mScanSources_->addObject(L(CFSTR("SCAN_SOURCE_AUTOMATIC")));
    // 7. The crop check enables its items itself.
    mCropSizes_->setAutoenablesItems(false);
    // 8. Tooltips.
    for (CFStringRef key : kTooltipKeys) {
        CFDictionarySetValue(tooltips_, key, L(key));
    }
    mScannerPopup_->setToolTip(tooltip(CFSTR("TOOLTIP_SCANNER")));
    mDisclosureButton_->setToolTip(tooltip(CFSTR("TOOLTIP_HIDE_PRESET")));
    mPresetPopUp_->setToolTip(tooltip(CFSTR("TOOLTIP_PRESET")));
    orientationControl_->setToolTip(tooltip(CFSTR("TOOLTIP_ORIENTATION")));
    mCropSizes_->setToolTip(tooltip(CFSTR("TOOLTIP_CROP")));
    mWarningIcon_->setToolTip(tooltip(CFSTR("TOOLTIP_WARNING")));
    mDuplexBinding_->setToolTip(tooltip(CFSTR("TOOLTIP_BINDING")));
    // Rows follow adfScanningOptions: front side, side bound, top bound. kTooltipKeys names the
    // top-bound key before the side-bound one, so its order must not be used for the rows.
    mDuplexOrientationButton_->cellAtRow(0, 0)->setToolTip(tooltip(CFSTR("TOOLTIP_DUPLEX_FRONT_SIDE")));
    mDuplexOrientationButton_->cellAtRow(1, 0)->setToolTip(tooltip(CFSTR("TOOLTIP_DUPLEX_SIDE_BOUND")));
    mDuplexOrientationButton_->cellAtRow(2, 0)->setToolTip(tooltip(CFSTR("TOOLTIP_DUPLEX_TOP_BOUND")));
    mScanSourceToolTip_ = L(CFSTR("TOOLTIP_MULTIPLE_INPUT_SOURCE"));
    sourcePopUp_->setToolTip(mScanSourceToolTip_);
    // 9. The option views, hidden, in the presets box.
    for (NSView* v :
         {mPhotoMoreOptionView_, mDocumentMoreOptionView_, mDuplexView_, mThreeDObjectMoreOptionView_}) {
        // The four views share one place in the box and start hidden. updateMoreOptionView shows
        // the one that fits the scan type.
        mPresetBoxView_->addBoxSubview(v);
        v->setHidden(true);
    }
    // 11. All five controls enabled; 12. the automatic type.
    setEnabledStates(true, true, true, true, true);
    mScanTypes_->addObject(L(CFSTR("TYPE_AUTO")));
    // Gives the new switches the values of the two settings, which may have been set before the
    // panel was loaded.
    syncSwitches();
}

// Registers for the selection of a list controller, and unobserve is its counterpart. withOld asks
// for the previous value as well, though the callback does not read the change dictionary.
void SCICPresetUIController::observe(NSArrayController* c, bool withOld) {
    NSAddObserver(c, this, CFSTR("selectionIndex"),
                  NSKeyValueObservingOptionNew |
                      (withOld ? NSUInteger(NSKeyValueObservingOptionOld) : NSUInteger(0)),
                  nullptr);
}

void SCICPresetUIController::unobserve(NSArrayController* c) {
    NSRemoveObserver(c, this, CFSTR("selectionIndex"));
}

// ---- properties

void SCICPresetUIController::setOrientation(NSUInteger o) {
    // The write stands between the two calls so that observers read the new value through
    // valueForKey. They are told even when the orientation is the same as before.
    NSWillChangeValueForKey(this, CFSTR("orientation"));
    mOrientation_ = o;
    NSDidChangeValueForKey(this, CFSTR("orientation"));
    // Setting the segment triggers its own observation, which finds the segment equal to
    // mOrientation_ and stops. The comparison here avoids even that round when the control is
    // already right.
    if (orientationControl_ != nullptr &&
        orientationControl_->selectedSegment() != static_cast<NSInteger>(o)) {
        orientationControl_->setSelectedSegment(static_cast<NSInteger>(o));
    }
}

void SCICPresetUIController::setSelectedCropIndex(NSUInteger i) {
    // Notifies also when the index does not change, so the crop reaction can run again, for
    // instance after the crop items were rebuilt and the new item has the old index.
    NSWillChangeValueForKey(this, CFSTR("selectedCropIndex"));
    mSelectedCropIndex_ = i;
    NSDidChangeValueForKey(this, CFSTR("selectedCropIndex"));
}

// The setter may be called before the panel exists. The flag is then stored and there is no icon
// to show or hide.
void SCICPresetUIController::setShowResolutionWarning(bool v) {
    mResolutionWarning_ = v;
    if (mWarningIcon_ != nullptr) {
        mWarningIcon_->setHidden(!v);
    }
}

// A null text is stored as null but shown as an empty string.
void SCICPresetUIController::setEstimatedSize(CFStringRef s) {
    mEstimatedSize_ = s;
    if (mEstimatedSizeTxt_ != nullptr) {
        mEstimatedSizeTxt_->setStringValue(s != nullptr ? s : CFSTR(""));
    }
}

void SCICPresetUIController::setIsEnableOptimizeButton(bool v) {
    mIsEnableOptimizeButton_ = v;
    if (optimizationPopUp_ != nullptr) {
        // Two option views show the optimisation list. Going through the bindings that use
        // mOptimization_ finds both pop-ups and would find a further one without a change here.
        for (const auto& b : bindings_) {
            if (b->controller() == mOptimization_.get()) {
                b->popUp()->setEnabled(v);
            }
        }
    }
}

void SCICPresetUIController::setShouldStraightenSkewedPages(bool v) {
    mShouldStraightenSkewedPages_ = v;
    syncSwitches();
}

void SCICPresetUIController::setShouldRemoveBackground(bool v) {
    mShouldRemoveBackground_ = v;
    syncSwitches();
}

// Writes the two settings into each switch that shows them. Ticking "straighten" in the photo view
// thus ticks it in the document and two-sided views as well.
void SCICPresetUIController::syncSwitches() {
    if (syncing_) {
        return;
    }
    // setState causes a "state" notification. While this flag is set, observeValueForKeyPath
    // returns before it reads the switches, so a half-updated group cannot write an old value back
    // into the setting.
    syncing_ = true;
    for (NSButton* b : straightenSwitches_) {
        NSInteger want = mShouldStraightenSkewedPages_ ? NSOnState : NSOffState;
        if (b->state() != want) {
            b->setState(want);
        }
    }
    for (NSButton* b : backgroundSwitches_) {
        NSInteger want = mShouldRemoveBackground_ ? NSOnState : NSOffState;
        if (b->state() != want) {
            b->setState(want);
        }
    }
    syncing_ = false;
}

void SCICPresetUIController::setEnabledStates(bool source, bool orientation, bool resolution, bool mode,
                                              bool crop) {
    // The flags are kept even while there are no widgets. The type pop-up is not among them, so
    // the user can still leave the automatic type, which turns all five off.
    enabled_[0] = source;
    enabled_[1] = orientation;
    enabled_[2] = resolution;
    enabled_[3] = mode;
    enabled_[4] = crop;
    // Stands for the whole panel: loadNib creates the five controls in one run, so one that exists
    // means the others do too.
    if (sourcePopUp_ != nullptr) {
        sourcePopUp_->setEnabled(source);
        orientationControl_->setEnabled(orientation);
        resolutionPopUp_->setEnabled(resolution);
        modePopUp_->setEnabled(mode);
        mCropSizes_->setEnabled(crop);
    }
}

// Borrowed from tooltips_, and null for a key that is not in kTooltipKeys.
CFStringRef SCICPresetUIController::tooltip(CFStringRef key) const {
    return static_cast<CFStringRef>(CFDictionaryGetValue(tooltips_, key));
}

CFDictionaryRef SCICPresetUIController::deviceCapabilities() const {
    std::lock_guard<std::mutex> hold(capabilitiesLock_);
    // The dictionary is retained while the lock is held. A setDeviceCapabilities on another thread
    // can then drop the member without freeing what this caller is about to read.
    return NSAutorelease(NSRetain(mDeviceCapabilities_.get()));
}

void SCICPresetUIController::setDeviceCapabilities(CFDictionaryRef capabilities) {
    // Declared before the lock guard, so it is destroyed after the lock is released. The last
    // release of the previous dictionary, and whatever that frees, then runs outside the lock.
    NSRef<CFDictionaryRef> old;
    std::lock_guard<std::mutex> hold(capabilitiesLock_);
    old = mDeviceCapabilities_;
    mDeviceCapabilities_ = capabilities;
}

// Serves observers of the controller itself, which watch just these two keys. Another key gives
// null.
id SCICPresetUIController::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("orientation"))) {
        return Num(static_cast<long>(mOrientation_));
    }
    if (CFEqual(key, CFSTR("selectedCropIndex"))) {
        return Num(static_cast<long>(mSelectedCropIndex_));
    }
    return nullptr;
}

// ---- value lists

CFArrayRef SCICPresetUIController::validScanModes() {
    // The position of a name is the value that device lists and presets use: 0 standard colour, 1
    // optimum colour, 2 grayscale, 3 black and white, 4 optimum gray. Reordering would give stored
    // presets other modes. The caller releases the array.
    return LocalisedList({CFSTR("STANDARD_COLOR"), CFSTR("OPTIMUM_COLOR"), CFSTR("GRAYSCALE"),
                          CFSTR("BLACK_AND_WHITE"), CFSTR("OPTIMUM_GRAY")});
}
CFArrayRef SCICPresetUIController::validScanSources() {
    // Positions are the source values: 0 automatic, 1 glass, 2 document feeder.
    // updateUIForScanSource and validateOptimizationForSource test these numbers directly.
    return LocalisedList(
        {CFSTR("SCAN_SOURCE_AUTOMATIC"), CFSTR("SCAN_SOURCE_GLASS"), CFSTR("SCAN_SOURCE_ADF")});
}
CFArrayRef SCICPresetUIController::validScanTypes() {
    // Positions are the type values: 0 automatic, 1 picture, 2 document, 3 object. The title list
    // in scanTypeChanged and the cases of processScanTypeSelection depend on this order.
    return LocalisedList({CFSTR("TYPE_AUTO"), CFSTR("TYPE_PIC"), CFSTR("TYPE_DOC"), CFSTR("TYPE_3D")});
}
CFArrayRef SCICPresetUIController::validScanOrientations() {
    // Portrait is 0 and landscape 1, the same numbers as the segments of the control and the value
    // in mOrientation_.
    return LocalisedList({CFSTR("ORIENTATION_PORTRAIT"), CFSTR("ORIENTATION_LANDSCAPE")});
}
CFArrayRef SCICPresetUIController::validScanOptimizeValues() {
    // Index 0 is quality and 1 is speed. validateOptimizationForSource selects by these indexes,
    // and presets store the index as it is.
    return LocalisedList({CFSTR("IMAGE_QUALITY"), CFSTR("SCANNING_SPEED")});
}
CFArrayRef SCICPresetUIController::adfScanningOptions() {
    // 0 is one-sided, 1 side bound, 2 top bound. The matrix rows, the tags of the binding items
    // and the preset's paper binding all use these numbers.
    return LocalisedList(
        {CFSTR("FRONT_SIDE_ONLY"), CFSTR("BOTH_SIDES_SIDE_BOUND"), CFSTR("BOTH_SIDES_TOP_BOUND")});
}
CFArrayRef SCICPresetUIController::validDuplexOptions() {
    // Holds just the two-sided choices, so each position is one less than the matching value in
    // adfScanningOptions.
    return LocalisedList({CFSTR("SIDE_BOUND"), CFSTR("TOP_BOUND")});
}

CFStringRef SCICPresetUIController::localizedStringForString(CFStringRef key) {
    // An empty translation counts as missing and gives the key, so the caller does not show a
    // blank text. The result is borrowed in either case.
    CFStringRef text = L(key);
    return text != nullptr && CFStringGetLength(text) > 0 ? text : key;
}

// ---- owner and host

id SCICPresetUIController::host() const {
    // The host is the delegate of this controller's delegate. It is asked for on each call instead
    // of being stored, so a host set or replaced later is picked up.
    auto* owner = NSObjectCast<NSObject>(mDelegate_);
    if (owner == nullptr || !owner->respondsToSelector(QV_SEL("delegate"))) {
        return nullptr;
    }
    return owner->performSelector(QV_SEL("delegate"));
}

void SCICPresetUIController::sendToHost(SEL sel, id arg) {
    // Without a host nothing is sent. The argument count of the selector decides whether arg is
    // passed, so arg is ignored for a selector that takes none, such as updateActionPresetUI.
    if (id h = host()) {
        if (sel_getArgumentCount(sel) == 0) {
            QVSendIfAnswered(h, sel, {});
        } else {
            QVSendIfAnswered(h, sel, {arg});
        }
    }
}

void SCICPresetUIController::sendToOwner(SEL sel, id arg) {
    // Works like sendToHost, one step nearer: the receiver is the delegate itself and not the
    // delegate's delegate.
    if (mDelegate_ != nullptr) {
        if (sel_getArgumentCount(sel) == 0) {
            QVSendIfAnswered(mDelegate_, sel, {});
        } else {
            QVSendIfAnswered(mDelegate_, sel, {arg});
        }
    }
}

// ---- snapshots

SInt32 SCICPresetUIController::selectedValue(NSArrayController* c, CFArrayRef list, bool* found) const {
    // Turns the selected title into its device value through the parallel list: with {0, 2, 3} and
    // index 1 the result is 2. The result is 0 when nothing fits, which is also a valid value, so
    // callers must look at found.
    NSUInteger i = c->selectionIndex();
    *found = i != static_cast<NSUInteger>(NSNotFound) && list != nullptr &&
             static_cast<CFIndex>(i) < CFArrayGetCount(list);
    return *found ? static_cast<SInt32>(IntAt(list, static_cast<CFIndex>(i))) : 0;
}

SCMPreset* SCICPresetUIController::activePreset() {
    SCMPreset* base = mCurrentSelectedPresetMenuItem_
                          ? NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject())
                          : nullptr;
    if (base == nullptr) {
        return nullptr;
    }
    // The panel's settings go into a copy, so reading them does not change the preset in the menu.
    // A setting without a selection keeps the value copied from that preset.
    SCMPreset* p = NSAutorelease(base->copy());
    bool found = false;
    SInt32 mode = selectedValue(mScanMode_, mScanModeList_, &found);
    if (found) {
        p->setScanMode(mode);
    }
    // Unlike modes, types and sources, the resolution controller holds the numbers themselves, so
    // no parallel list is needed.
    NSUInteger r = mScanResolutions_->selectionIndex();
    if (r != static_cast<NSUInteger>(NSNotFound)) {
        p->setScanResolution(static_cast<UInt64>(IntValue(mScanResolutions_->objectAtIndex(r))));
    }
    p->setOrientation(static_cast<SInt32>(mOrientation_));
    // For optimisation and two-sided scanning the index is the value, because their lists are
    // fixed and do not depend on the device.
    if (mOptimization_->selectionIndex() != static_cast<NSUInteger>(NSNotFound)) {
        p->setScanOptimization(static_cast<SInt32>(mOptimization_->selectionIndex()));
    }
    if (mADFScanningOptions_->selectionIndex() != static_cast<NSUInteger>(NSNotFound)) {
        p->setAdfPaperBinding(static_cast<SInt32>(mADFScanningOptions_->selectionIndex()));
    }
    // Three sources in order: the size of the selected crop item, the controller's scan size, and
    // the standard paper of the region, A4 where metric units are used and US Letter elsewhere.
    NSSize crop = cropSelectedSize();
    if (CFStringRef text = cropSelectedSizeText(); text != nullptr && !SizeIsZero(crop)) {
        p->setCropSize(text);
    } else if (!SizeIsZero(mScanSize_)) {
        p->setCropSize(NSStringFromSize(mScanSize_));
    } else {
        NSSize fallback = sizeOfCropItemTitled(L(IsMetric() ? CFSTR("A4") : CFSTR("US Letter")));
        p->setCropSize(NSStringFromSize(fallback));
    }
    // Without a source list from a device the title index cannot be turned into a source, so the
    // result is 0, automatic.
    if (mScanSourceList_ && CFArrayGetCount(mScanSourceList_) > 0) {
        SInt32 source = selectedValue(mScanSources_, mScanSourceList_, &found);
        if (found) {
            p->setScanSource(source);
        }
    } else {
        p->setScanSource(0);
    }
    SInt32 type = selectedValue(mScanTypes_, mScanTypeList_, &found);
    if (found) {
        p->setScanType(type);
    }
    p->setShouldStraightenSkewedPages(mShouldStraightenSkewedPages_);
    p->setShouldRemoveBackground(mShouldRemoveBackground_);
    return p;
}

// Differs from activePreset in crop size and source. Where the panel has no definite value, it
// keeps what the selected preset says instead of a general default.
SCMPreset* SCICPresetUIController::activePresetForLastUsedSettings() {
    SCMPreset* base = mCurrentSelectedPresetMenuItem_
                          ? NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject())
                          : nullptr;
    if (base == nullptr) {
        return nullptr;
    }
    SCMPreset* p = activePreset();
    CFStringRef text = cropSelectedSizeText();
    if (text != nullptr) {
        // A size of 1 by 1 is a mark and not a real area. It is stored as kSCMCropSizeNone.
        p->setCropSize(SameSize(NSSizeFromString(text), NSSize{1, 1}) ? kSCMCropSizeNone : text);
    } else {
        p->setCropSize(base->cropSize());
    }
    if (!mScanSourceList_ || CFArrayGetCount(mScanSourceList_) == 0) {
        p->setScanSource(base->scanSource());
        // With no device list the panel may still show one source title. Its position among the
        // full names is the source value, so a glass title gives 1. An unknown title leaves the
        // preset's source in place.
        if (mScanSources_->count() > 0) {
            CFArrayRef names = validScanSources();
            CFIndex i = CFArrayGetFirstIndexOfValue(names, CFRangeMake(0, CFArrayGetCount(names)),
                                                    mScanSources_->objectAtIndex(0));
            CFRelease(names);
            if (i >= 0) {
                p->setScanSource(static_cast<SInt32>(i));
            }
        }
    }
    return p;
}

// ---- reactions

void SCICPresetUIController::observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef, void*) {
    // The panel's own widgets first: they stand for the bindings of the platform.
    if (orientationControl_ != nullptr && object == NSId(orientationControl_)) {
        NSInteger s = orientationControl_->selectedSegment();
        if (s >= 0 && static_cast<NSUInteger>(s) != mOrientation_) {
            setOrientation(static_cast<NSUInteger>(s));
        }
        return;
    }
    if (mDuplexOrientationButton_ != nullptr && object == NSId(mDuplexOrientationButton_)) {
        NSInteger c = mDuplexOrientationButton_->selectedRow();
        // The comparison ends the circle between matrix and list. Clicking row 2 sets index 2,
        // whose reaction selects row 2 again, and the matrix notification then finds both equal.
        if (c >= 0 && static_cast<NSUInteger>(c) != mADFScanningOptions_->selectionIndex()) {
            mADFScanningOptions_->setSelectionIndex(static_cast<NSUInteger>(c));
        }
        return;
    }
    // Changes that syncSwitches makes itself end here. The two branches above are outside this
    // guard, as they stop by comparing values.
    if (syncing_) {
        return;
    }
    for (NSButton* b : straightenSwitches_) {
        if (object == NSId(b)) {
            mShouldStraightenSkewedPages_ = b->state() == NSOnState;
            syncSwitches();
            return;
        }
    }
    for (NSButton* b : backgroundSwitches_) {
        if (object == NSId(b)) {
            mShouldRemoveBackground_ = b->state() == NSOnState;
            syncSwitches();
            return;
        }
    }

    NSRef<CFMutableDictionaryRef> dict = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Without a selection the key is left out of the dictionary, so the receiver must expect
    // missing entries.
    auto putSelected = [&](CFStringRef key, NSArrayController* c) {
        if (c->selectionIndex() != static_cast<NSUInteger>(NSNotFound)) {
            CFDictionarySetValue(dict, key, c->selectedObjects());
        }
    };
    // A null value cannot be stored in this dictionary, hence the empty string when no crop item
    // is selected.
    auto cropTitle = [&]() -> CFStringRef {
        CFStringRef t = mCropSizes_->titleOfSelectedItem();
        return t != nullptr ? t : CFSTR("");
    };
    // A new source is reported alone, without crop check or size estimate. Loading the lists for
    // that source is left to scanSourceChanged.
    if (object == NSId(mScanSources_.get())) {
        putSelected(CFSTR("ScanSource"), mScanSources_);
        sendToHost(QV_SEL("didCurrentPreset:"), dict.get());
        return;
    }
    if (object == NSId(mScanTypes_.get())) {
        processScanTypeSelection();
        return;
    }
    if (object == NSId(mADFScanningOptions_.get())) {
        // Brings the matrix and the binding pop-up in line with the list. One-sided turns the
        // pop-up off. With a feeder supported, choice 2 enables it and selects the item with tag
        // 2, top bound. Without support it stays disabled on its first item.
        NSUInteger sel = mADFScanningOptions_->selectionIndex();
        if (sel != static_cast<NSUInteger>(NSNotFound)) {
            mDuplexOrientationButton_->selectCellAtRow(static_cast<NSInteger>(sel), 0);
        }
        if (sel == 0) {
            mDuplexBinding_->setEnabled(false);
            mDuplexBinding_->selectItemAtIndex(0);
        } else {
            mDuplexBinding_->setEnabled(mIsAdfSupported_);
            if (mIsAdfSupported_) {
                mDuplexBinding_->selectItemWithTag(static_cast<NSInteger>(sel));
            } else {
                mDuplexBinding_->selectItemAtIndex(0);
            }
        }
        return;
    }
    bool selection = CFEqual(keyPath, CFSTR("selectionIndex"));
    if (selection) {
        NSUInteger r = mScanResolutions_->selectionIndex();
        if (r != static_cast<NSUInteger>(NSNotFound)) {
            // The warning starts above 600: a resolution of 600 shows none, 1200 does.
            setShowResolutionWarning(IntValue(mScanResolutions_->objectAtIndex(r)) > 600);
            putSelected(CFSTR("ScanResolution"), mScanResolutions_);
        }
        putSelected(CFSTR("ScanMode"), mScanMode_);
        validateCropValues();
        // Which optimisations are possible depends on the mode, so this check runs when the mode
        // was the sender. The selected index is turned into a source value through
        // mScanSourceList_, and a missing list gives 0.
        if (object == NSId(mScanMode_.get()) &&
            mScanMode_->selectionIndex() != static_cast<NSUInteger>(NSNotFound) &&
            mScanSources_->selectionIndex() != static_cast<NSUInteger>(NSNotFound)) {
            validateOptimizationForSource(static_cast<SInt32>(
                IntAt(mScanSourceList_, static_cast<CFIndex>(mScanSources_->selectionIndex()))));
        }
    } else if (CFEqual(keyPath, CFSTR("orientation"))) {
        putSelected(CFSTR("ScanResolution"), mScanResolutions_);
        putSelected(CFSTR("ScanMode"), mScanMode_);
        CFDictionarySetValue(dict, CFSTR("Orientation"), Num(static_cast<long>(mOrientation_)));
        CFDictionarySetValue(dict, CFSTR("PaperSize"), cropTitle());
        // Pictures and documents have separate portrait and landscape images, so a turn needs a
        // new one.
        updateScanTypeImage();
    } else if (CFEqual(keyPath, CFSTR("selectedCropIndex"))) {
        putSelected(CFSTR("ScanResolution"), mScanResolutions_);
        putSelected(CFSTR("ScanMode"), mScanMode_);
        CFDictionarySetValue(dict, CFSTR("Orientation"), Num(static_cast<long>(mOrientation_)));
        NSMenuItem* item = mCropSizes_->itemAtIndex(static_cast<NSInteger>(mSelectedCropIndex_));
        CFDictionarySetValue(dict, CFSTR("PaperSize"), item != nullptr ? item->title() : CFSTR(""));
    }
    // The rest of the dictionary is filled only for a host that answers this message. "PaperSize"
    // is written again here with the title the pop-up shows, which replaces the value from the
    // branches above.
    if (id h = host(); h != nullptr && NSObjectCast<NSObject>(h) != nullptr &&
                       NSObjectCast<NSObject>(h)->respondsToSelector(QV_SEL("didCurrentPreset:"))) {
        putSelected(CFSTR("ScanSource"), mScanSources_);
        putSelected(CFSTR("Optimization"), mOptimization_);
        CFDictionarySetValue(dict, CFSTR("PaperSize"), cropTitle());
        sendToHost(QV_SEL("didCurrentPreset:"), dict.get());
    }
    updateEstimatedSize();
}

// ---- replacing the lists

void SCICPresetUIController::setScanModes(CFArrayRef modes) {
    // The value is remembered and not the index, since the same mode may stand elsewhere in the
    // new list. It has to be read before the titles and the values are replaced.
    bool had = false;
    SInt32 remembered = selectedValue(mScanMode_, mScanModeList_, &had);
    // Emptying and refilling moves the selection. Without this pause the reactions would run while
    // titles and values do not match.
    unobserve(mScanMode_);
    Empty(mScanMode_);
    // mScanModeList_ and the titles must have the same length and order, because selectedValue
    // uses the index of one to read the other.
    mScanModeList_ = modes;
    CFArrayRef names = validScanModes();
    for (CFIndex i = 0; modes != nullptr && i < CFArrayGetCount(modes); ++i) {
        mScanMode_->addObject(NameAt(names, IntAt(modes, i)));
    }
    CFRelease(names);
    observe(mScanMode_);
    CFIndex at = had ? IndexOfInt(modes, remembered) : -1;
    CFIndex count = modes != nullptr ? CFArrayGetCount(modes) : 0;
    if (count > 0) {
        // Keeps the mode if the new list has it, else takes the last one. With grayscale (2)
        // selected and a new list {0, 1, 2} the target is 2, and with {0, 3} it is 1, black and
        // white.
        NSUInteger target = static_cast<NSUInteger>(at >= 0 ? at : count - 1);
        // Selecting the index that is already selected may bring no notification. Going through
        // "no selection" first makes sure that the reaction runs for the new list.
        if (mScanMode_->selectionIndex() == target) {
            mScanMode_->setSelectionIndex(static_cast<NSUInteger>(NSNotFound));
        }
        mScanMode_->setSelectionIndex(target);
    }
    updateEstimatedSize();
}

void SCICPresetUIController::setScanTypes(CFArrayRef types) {
    bool had = false;
    SInt32 remembered = selectedValue(mScanTypes_, mScanTypeList_, &had);
    unobserve(mScanTypes_);
    Empty(mScanTypes_);
    mScanTypeList_ = types;
    CFArrayRef names = validScanTypes();
    for (CFIndex i = 0; types != nullptr && i < CFArrayGetCount(types); ++i) {
        mScanTypes_->addObject(NameAt(names, IntAt(types, i)));
    }
    CFRelease(names);
    observe(mScanTypes_, true);
    // Follows setScanModes in keeping the selected value, but falls back to the first entry and
    // not the last, which is the automatic type in the lists used here.
    CFIndex at = had ? IndexOfInt(types, remembered) : -1;
    NSUInteger before = mScanTypes_->selectionIndex();
    NSUInteger target = static_cast<NSUInteger>(at >= 0 ? at : 0);
    if (types != nullptr && CFArrayGetCount(types) > 0) {
        mScanTypes_->setSelectionIndex(target);
    }
    bool found = false;
    // If type and index both stayed the same, the selection did not change and may send nothing.
    // The option view and enabled controls are then brought up to date by a direct call.
    if (at >= 0 && before == target && selectedValue(mScanTypes_, mScanTypeList_, &found) == remembered &&
        found) {
        processScanTypeSelection();
    }
}

void SCICPresetUIController::setValidScanResolutions(CFArrayRef resolutions) {
    // Keeps the chosen resolution by value as setScanModes does, and takes the last entry if it is
    // gone: 300 kept from {100, 300} in {150, 300, 600}, but 600 chosen if the new list is {150,
    // 600}.
    NSUInteger i = mScanResolutions_->selectionIndex();
    bool had = i != static_cast<NSUInteger>(NSNotFound) && i < mScanResolutions_->count();
    long remembered = had ? IntValue(mScanResolutions_->objectAtIndex(i)) : 0;
    unobserve(mScanResolutions_);
    Empty(mScanResolutions_);
    Fill(mScanResolutions_, resolutions);
    observe(mScanResolutions_);
    CFIndex at = had ? IndexOfInt(resolutions, remembered) : -1;
    CFIndex count = resolutions != nullptr ? CFArrayGetCount(resolutions) : 0;
    if (count > 0) {
        NSUInteger target = static_cast<NSUInteger>(at >= 0 ? at : count - 1);
        if (mScanResolutions_->selectionIndex() == target) {
            mScanResolutions_->setSelectionIndex(static_cast<NSUInteger>(NSNotFound));
        }
        mScanResolutions_->setSelectionIndex(target);
    }
}

void SCICPresetUIController::setValidScanSources(CFArrayRef sources) {
    CFIndex n = sources != nullptr ? CFArrayGetCount(sources) : 0;
    // With one source there is nothing to choose, so the tip changes to the text for a single
    // source. The text is kept even while there is no pop-up.
    mScanSourceToolTip_ =
        L(n > 1 ? CFSTR("TOOLTIP_MULTIPLE_INPUT_SOURCE") : CFSTR("TOOLTIP_SINGLE_INPUT_SOURCE"));
    if (sourcePopUp_ != nullptr) {
        sourcePopUp_->setToolTip(mScanSourceToolTip_);
    }
    // The observation stays on here, unlike in the other list setters, and no source is selected
    // afterwards. updateUIForScanSource picks the index once this call has returned.
    Empty(mScanSources_);
    CFArrayRef names = validScanSources();
    for (CFIndex i = 0; i < n; ++i) {
        mScanSources_->addObject(NameAt(names, IntAt(sources, i)));
    }
    CFRelease(names);
    mScanSourceList_ = sources;
}

void SCICPresetUIController::setCurrentScanSource(SInt32 source) {
    mCurrentScanSource_ = source;
    // Values outside 0 to 2 leave the selection alone, but they are still stored and passed to the
    // optimisation check.
    if (source >= 0 && source <= 2) {
        mScanSources_->setSelectionIndex(static_cast<NSUInteger>(source));
    }
    validateOptimizationForSource(source);
}

void SCICPresetUIController::scanSourceChanged(id) {
    NSUInteger i = mScanSources_->selectionIndex();
    // With nothing selected the source counts as 0, automatic.
    updateUIForScanSource(i == static_cast<NSUInteger>(NSNotFound) ? 0 : static_cast<SInt32>(i));
}

void SCICPresetUIController::resolutionADFLoaded(NSUInteger dpi) {
    // Finds the first entry equal to dpi, or else the first one greater in list order. In {100,
    // 200, 300}, 200 gives 200, 150 also gives 200, and 400 finds nothing and leaves the selection
    // as it was.
    NSUInteger equal = static_cast<NSUInteger>(NSNotFound);
    NSUInteger greater = static_cast<NSUInteger>(NSNotFound);
    for (NSUInteger i = 0; i < mScanResolutions_->count(); ++i) {
        long v = IntValue(mScanResolutions_->objectAtIndex(i));
        if (v == static_cast<long>(dpi) && equal == static_cast<NSUInteger>(NSNotFound)) {
            equal = i;
        }
        if (v > static_cast<long>(dpi) && greater == static_cast<NSUInteger>(NSNotFound)) {
            greater = i;
        }
    }
    NSUInteger pick = equal != static_cast<NSUInteger>(NSNotFound) ? equal : greater;
    if (pick != static_cast<NSUInteger>(NSNotFound)) {
        mScanResolutions_->setSelectionIndex(pick);
    }
    NSUInteger s = mScanResolutions_->selectionIndex();
    if (s != static_cast<NSUInteger>(NSNotFound)) {
        setShowResolutionWarning(IntValue(mScanResolutions_->objectAtIndex(s)) > 600);
    }
}

void SCICPresetUIController::updateUIPresetProperties() {
    SCMPreset* preset = mCurrentSelectedPresetMenuItem_
                            ? NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject())
                            : nullptr;
    if (preset != nullptr) {
        // The preset's source is just the starting point. When the device's list is known and a
        // source is selected, the user's choice wins, and source remains the fallback for an entry
        // that is not a number.
        SInt32 source = preset->scanSource();
        NSUInteger i = mScanSources_->selectionIndex();
        if (mScanSourceList_ && CFArrayGetCount(mScanSourceList_) > 0 &&
            i != static_cast<NSUInteger>(NSNotFound)) {
            source = static_cast<SInt32>(IntAt(mScanSourceList_, static_cast<CFIndex>(i), source));
        }
        updateUIForScanSource(source);
    }
    // Inside the scan application this message is not sent. Other hosts get it after the panel has
    // been brought up to date, and also when no preset is selected.
    if (!SCMUtility::isQVScanAppActive()) {
        sendToHost(QV_SEL("updateActionPresetUI"), nullptr);
    }
}

void SCICPresetUIController::updateUIForScanSource(SInt32 source) {
    // The dictionary is held for the whole method, since arrays and texts read from it below are
    // borrowed. Without capabilities the panel is left as it is.
    NSRef<CFDictionaryRef> caps = deviceCapabilities();
    if (!caps) {
        return;
    }
    // The glass serves source 1 and the feeder 0 and 2. If the device lacks the preferred unit the
    // other one is used, so a device with a glass alone still fills the lists when the preset asks
    // for the feeder.
    CFStringRef preferred = source == 1                    ? CFSTR("FlatBed")
                            : (source == 0 || source == 2) ? CFSTR("DocumentFeeder")
                                                           : CFSTR("FlatBed");
    CFStringRef fallback = source == 1 ? CFSTR("DocumentFeeder") : CFSTR("FlatBed");
    bool usedPreferred = CFDictionaryContainsKey(caps, preferred);
    auto unit =
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(caps, usedPreferred ? preferred : fallback));
    // Neither unit is present, or the entry has another type. The method leaves before the first
    // list is touched, so the panel is not half updated.
    if (unit == nullptr || CFGetTypeID(unit) != CFDictionaryGetTypeID()) {
        return;
    }
    CFStringRef usedKey = usedPreferred ? preferred : fallback;
    bool flatbedUsed = CFEqual(usedKey, CFSTR("FlatBed"));
    auto resolutions = static_cast<CFArrayRef>(CFDictionaryGetValue(unit, CFSTR("resolutions")));
    auto modes = static_cast<CFArrayRef>(CFDictionaryGetValue(unit, CFSTR("modes")));
    id duplexValue = CFDictionaryGetValue(unit, CFSTR("duplexSupported"));
    bool duplex = duplexValue != nullptr && CFGetTypeID(duplexValue) == CFBooleanGetTypeID() &&
                  CFBooleanGetValue(static_cast<CFBooleanRef>(duplexValue));
    auto sizeText = static_cast<CFStringRef>(CFDictionaryGetValue(unit, CFSTR("physicalSize")));
    auto sources = static_cast<CFArrayRef>(CFDictionaryGetValue(caps, CFSTR("supportedScanSources")));
    // 4. Content types: pictures only with a glass.
    bool hasGlass = IndexOfInt(sources, 1) >= 0;
    // Type 1, pictures, is left out for a device without a glass.
    setScanTypes(hasGlass ? IntArray({0, 1, 2, 3}) : IntArray({0, 2, 3}));
    // 5. Area, crop items, sources.
    setPhysicalSize(sizeText != nullptr && CFGetTypeID(sizeText) == CFStringGetTypeID()
                        ? NSSizeFromString(sizeText)
                        : NSSize{0, 0});
    updateTheCropPaperSizes();
    setValidScanSources(sources);
    // 6. The source index to select.
    CFIndex count = sources != nullptr ? CFArrayGetCount(sources) : 0;
    // index is a position in the source list and follows the unit actually used. Automatic with a
    // feeder and three sources gives 0. With two sources it gives 2, which is past the end and
    // becomes 0 below.
    long index = 0;
    if (source == 1) {
        index = flatbedUsed ? 1 : 2;
    } else if (source == 2) {
        index = !flatbedUsed ? 2 : 1;
    } else if (source == 0) {
        index = !flatbedUsed ? (count == 3 ? 0 : 2) : 1;
    }
    if (index >= count) {
        index = 0;
    }
    mScanSources_->setSelectionIndex(static_cast<NSUInteger>(index));
    // 7. Two-sided scanning.
    bool supported = duplex;
    // In the scan application a source other than index 1 counts as two-sided when the device has
    // a glass, even if the unit itself reports no duplex.
    if (SCMUtility::isQVScanAppActive() && index != 1 && !duplex) {
        supported = hasGlass;
    }
    setIsDuplexerSupported(supported);
    // 8. Resolutions and modes, keeping the crop size.
    setValidScanResolutions(resolutions);
    // Held by a reference because setting the modes runs the crop check. If another crop item is
    // selected afterwards, the item with the old size is looked up and selected again.
    NSRef<CFStringRef> remembered = cropSelectedSizeText();
    setScanModes(modes);
    if (remembered && (cropSelectedSizeText() == nullptr || !CFEqual(cropSelectedSizeText(), remembered))) {
        if (NSMenuItem* item = cropItemWithPaperSize(NSSizeFromString(remembered))) {
            mCropSizes_->selectItem(item);
            // The pop-up and the observed index are separate, so both must be set. This call also
            // tells the observers of selectedCropIndex.
            setSelectedCropIndex(static_cast<NSUInteger>(mCropSizes_->indexOfItem(item)));
        }
    }
    // 9. The binding pop-up.
    NSUInteger choice = mADFScanningOptions_->selectionIndex();
    if (!supported) {
        mDuplexBinding_->setEnabled(false);
        mDuplexBinding_->selectItemAtIndex(0);
    } else {
        // The pop-up is usable just for a two-sided choice. Tags equal the choice, so 1 selects
        // side bound and 2 top bound.
        mDuplexBinding_->setEnabled(choice != 0);
        if (choice == 0 || choice == static_cast<NSUInteger>(NSNotFound)) {
            mDuplexBinding_->selectItemAtIndex(0);
        } else {
            mDuplexBinding_->selectItemWithTag(static_cast<NSInteger>(choice));
        }
    }
    // 10, 11.
    validateOptimizationForSource(static_cast<SInt32>(index));
    validateCropValues();
    // setScanTypes ran before two-sided support was set. Running the type's rules again lets the
    // option view be chosen with the new support.
    if (mScanTypes_->selectionIndex() == 2 || index != 1) {
        processScanTypeSelection();
    }
}

void SCICPresetUIController::updateUIOnPresetChange() {
    SCMPreset* preset = mCurrentSelectedPresetMenuItem_
                            ? NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject())
                            : nullptr;
    if (preset == nullptr) {
        return;
    }
    // A configured panel holds the device's lists and selects the preset's values in them.
    // Otherwise there are no device lists to search, and the lists for mode, resolution and source
    // are cut down to the preset's own value.
    bool configured = isConfigured();
    CFArrayRef modeNames = validScanModes();
    // 1. Mode.
    if (!configured) {
        Empty(mScanMode_);
        setScanModes(IntArray({preset->scanMode()}));
    } else {
        // The controller holds titles, so the preset's mode is searched by its title. If the
        // device does not offer that mode, the selection stays as it was.
        CFStringRef name = NameAt(modeNames, preset->scanMode());
        for (NSUInteger i = 0; i < mScanMode_->count(); ++i) {
            if (CFEqual(mScanMode_->objectAtIndex(i), name)) {
                mScanMode_->setSelectionIndex(i);
                break;
            }
        }
    }
    CFRelease(modeNames);
    // 2. Resolution.
    long dpi = static_cast<long>(preset->scanResolution());
    if (!configured) {
        setValidScanResolutions(IntArray({dpi}));
    } else {
        NSUInteger pick = static_cast<NSUInteger>(NSNotFound);
        for (NSUInteger i = 0; i < mScanResolutions_->count(); ++i) {
            if (IntValue(mScanResolutions_->objectAtIndex(i)) == dpi) {
                pick = i;
                break;
            }
        }
        // Without an exact match the search goes backwards to the last entry below dpi: in {100,
        // 200, 300}, 250 picks 200. For 50 nothing is lower, and the first entry, 100, is used.
        for (NSUInteger i = mScanResolutions_->count(); pick == static_cast<NSUInteger>(NSNotFound) && i > 0;
             --i) {
            if (IntValue(mScanResolutions_->objectAtIndex(i - 1)) < dpi) {
                pick = i - 1;
            }
        }
        if (pick == static_cast<NSUInteger>(NSNotFound) && mScanResolutions_->count() > 0) {
            pick = 0;
        }
        if (pick != static_cast<NSUInteger>(NSNotFound)) {
            mScanResolutions_->setSelectionIndex(pick);
        }
        // A list with a single entry is replaced by the preset's own value, so the pop-up then
        // shows that number.
        if (mScanResolutions_->count() == 1) {
            setValidScanResolutions(IntArray({dpi}));
        }
    }
    // 3, 4.
    NSUInteger r = mScanResolutions_->selectionIndex();
    if (r != static_cast<NSUInteger>(NSNotFound)) {
        setShowResolutionWarning(IntValue(mScanResolutions_->objectAtIndex(r)) > 600);
    }
    setOrientation(static_cast<NSUInteger>(preset->orientation()));
    mOptimization_->setSelectionIndex(static_cast<NSUInteger>(preset->scanOptimization()));
    mADFScanningOptions_->setSelectionIndex(static_cast<NSUInteger>(preset->adfPaperBinding()));
    // 5. Crop.
    if (configured) {
        // The crop items must be current before setCropSize looks for the preset's size among
        // them. The index is copied to selectedCropIndex afterwards, with -1 for no selection
        // turned into 0.
        updatedCropSize();
    } else {
        mCropSizes_->removeAllItems();
        configureCropPaperSizes();
    }
    setCropSize(preset);
    NSInteger ci = mCropSizes_->indexOfSelectedItem();
    setSelectedCropIndex(ci >= 0 ? static_cast<NSUInteger>(ci) : 0);
    // 6. Source.
    CFArrayRef sourceNames = validScanSources();
    if (!configured) {
        Empty(mScanSources_);
        mScanSources_->addObject(NameAt(sourceNames, preset->scanSource()));
    } else if (preset->scanSource() >= 0 &&
               static_cast<NSUInteger>(preset->scanSource()) < mScanSources_->count()) {
        mScanSources_->setSelectionIndex(static_cast<NSUInteger>(preset->scanSource()));
    }
    CFRelease(sourceNames);
    // 7. Content type.
    CFArrayRef typeNames = validScanTypes();
    CFStringRef typeName = NameAt(typeNames, preset->scanType());
    // Stays 0, the first entry, if the device does not offer the preset's type, as with pictures
    // on a device without a glass.
    NSUInteger t = 0;
    for (NSUInteger i = 0; i < mScanTypes_->count(); ++i) {
        if (CFEqual(mScanTypes_->objectAtIndex(i), typeName)) {
            t = i;
            break;
        }
    }
    CFRelease(typeNames);
    mScanTypes_->setSelectionIndex(t);
    // 8.
    mShouldStraightenSkewedPages_ = preset->shouldStraightenSkewedPages();
    mShouldRemoveBackground_ = preset->shouldRemoveBackground();
    syncSwitches();
}

void SCICPresetUIController::processScanTypeSelection() {
    bool found = false;
    SInt32 type = selectedValue(mScanTypes_, mScanTypeList_, &found);
    if (!found) {
        // No real type has this value, so it leads to the default case, which keeps the present
        // option view and enables the controls.
        type = -1;
    }
    switch (type) {
    // In automatic mode the user sets nothing by hand: the five controls are off and no option
    // view is shown.
    case 0:
        mNewMoreOptionView_ = nullptr;
        setEnabledStates(false, false, false, false, false);
        break;
    case 1:
        mNewMoreOptionView_ = mPhotoMoreOptionView_;
        setEnabledStates(false, true, true, true, true);
        break;
    case 2:
        // The larger view with the two-sided choices is shown only while mIsAdfSupported_ is set.
        // Both views offer the optimisation and the straighten switch.
        mNewMoreOptionView_ = mIsAdfSupported_ ? mDuplexView_ : mDocumentMoreOptionView_;
        setEnabledStates(true, true, true, true, true);
        break;
    case 3:
        mNewMoreOptionView_ = mThreeDObjectMoreOptionView_;
        setEnabledStates(false, false, true, true, false);
        break;
    default:
        mNewMoreOptionView_ = mCurrentMoreOptionView_;
        setEnabledStates(true, true, true, true, true);
        break;
    }
    // This runs after the switch because it compares mNewMoreOptionView_, set there, with the view
    // on show.
    updateMoreOptionView();
    validateCropValues();
    updateEstimatedSize();
    updateScanTypeImage();
}

void SCICPresetUIController::scanTypeChanged(id) {
    bool found = false;
    SInt32 type = selectedValue(mScanTypes_, mScanTypeList_, &found);
    // Each type has a preset with a fixed title, indexed by type value: 2 looks for the documents
    // preset. Its settings are applied without making it the user's chosen preset.
    static const CFStringRef kTitles[] = {CFSTR("STANDARD_PRESET"), CFSTR("PICTURES"), CFSTR("DOCUMENTS"),
                                          CFSTR("3D_OBJECT")};
    // The reference keeps the item alive while the member points to another one.
    // updateUIOnPresetChange takes its preset from that member, which is why it is swapped for a
    // moment.
    NSRef<NSMenuItem*> previous = mCurrentSelectedPresetMenuItem_;
    if (found && type >= 0 && type <= 3) {
        if (NSMenuItem* item = mPresetPopUp_->itemWithTitle(L(kTitles[type]))) {
            mCurrentSelectedPresetMenuItem_ = item;
        }
    }
    if (mCurrentSelectedPresetMenuItem_) {
        if (auto* p = NSObjectCast<SCMPreset>(mCurrentSelectedPresetMenuItem_->representedObject())) {
            // The order matters: the first call loads the device's lists for the preset's source,
            // and the second selects the preset's values in them.
            updateUIForScanSource(p->scanSource());
            updateUIOnPresetChange();
        }
    }
    // Puts the user's preset back, so activePreset goes on copying that one and not the preset of
    // the type.
    mCurrentSelectedPresetMenuItem_ = previous;
    validateCropValues();
}

void SCICPresetUIController::updateScanTypeImage() {
    bool found = false;
    SInt32 type = selectedValue(mScanTypes_, mScanTypeList_, &found);
    CFStringRef name = nullptr;
    bool landscape = mOrientation_ == 1;
    switch (found ? type : -1) {
    case 0:
        name = CFSTR("QVAuto");
        break;
    case 1:
        name = landscape ? CFSTR("QVPic_Lan") : CFSTR("QVPic_Por");
        break;
    case 2:
        name = landscape ? CFSTR("QVDoc_Lan") : CFSTR("QVDoc_Por");
        break;
    case 3:
        name = CFSTR("QVObj");
        break;
    default:
        // Without a known type the earlier image and its name stay in place.
        return;
    }
    scanTypeImageName_ = name;
    NSImage* image = nullptr;
    if (CFBundleRef b = SCMFrameworkBundle()) {
        // The URL and the path come from Copy functions and are owned here, so each is released in
        // the block that got it.
        if (CFURLRef url = CFBundleCopyResourceURL(b, name, CFSTR("png"), nullptr)) {
            if (CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)) {
                image = NSImage::alloc()->initWithContentsOfFile(path);
                CFRelease(path);
            }
            CFRelease(url);
        }
    }
    // If the bundle, the URL or the path is missing, image is still null and the previous image is
    // dropped, while the new name stays set.
    mScanTypeImage_ = NSRef<NSImage*>::adopt(image);
}

void SCICPresetUIController::validateOptimizationForSource(SInt32 source) {
    bool found = false;
    SInt32 mode = selectedValue(mScanMode_, mScanModeList_, &found);
    if (!found) {
        return;
    }
    // Optimum colour, optimum gray and black and white fix the choice to speed, index 1, on every
    // source. With the other modes the glass lets the user choose, and other sources fix it to
    // quality, index 0.
    if (mode == 1 || mode == 4 || mode == 3) {
        setIsEnableOptimizeButton(false);
        mOptimization_->setSelectionIndex(1);
    } else if (source == 1) {
        setIsEnableOptimizeButton(true);
    } else {
        setIsEnableOptimizeButton(false);
        mOptimization_->setSelectionIndex(0);
    }
}

void SCICPresetUIController::duplexBindButtonClicked(id) {
    NSMenuItem* item = mDuplexBinding_->selectedItem();
    if (item != nullptr) {
        // The tag, 1 or 2, is the value of the two-sided choice. Selecting it in the list makes
        // the reaction move the matrix to the same row.
        mADFScanningOptions_->setSelectionIndex(static_cast<NSUInteger>(item->tag()));
    }
}

void SCICPresetUIController::updateMoreOptionView() {
    // Nothing to exchange, so neither frames nor messages change. Without this test a repeated
    // call would resize nothing but still inform the owner and the host.
    if (mNewMoreOptionView_ == mCurrentMoreOptionView_) {
        return;
    }
    bool collapsed = mDisclosureButton_->state() == 0;
    // The exchange is worked out on the open panel. A closed one is opened first and closed again
    // after the owner has recorded the new box size.
    if (collapsed) {
        expandPresetUI();
    }
    // The height difference of the two views, with a missing view counted as 0. From the document
    // view to the two-sided one it is 170 - 56 = 114, and from the latter to none it is -170.
    double change = (mNewMoreOptionView_ ? mNewMoreOptionView_->frame().size.height : 0) -
                    (mCurrentMoreOptionView_ ? mCurrentMoreOptionView_->frame().size.height : 0);
    NSView* box = mPresetBoxView_;
    NSView* container = SCMUtility::isQVScanAppActive() && box->superview() ? box->superview()->superview()
                                                                            : box->superview();
    if (container != nullptr) {
        NSRect f = container->frame();
        // Only the container is resized. The box follows through its width and height masks, which
        // makes the room for the option view at its bottom.
        f.size.height += change;
        container->setFrame(f);
    }
    if (mCurrentMoreOptionView_ != nullptr) {
        mCurrentMoreOptionView_->setHidden(true);
    }
    if (mNewMoreOptionView_ != nullptr) {
        mNewMoreOptionView_->setFrameOrigin(NSPoint{0, 0});
        mNewMoreOptionView_->setHidden(false);
    }
    mCurrentMoreOptionView_ = mNewMoreOptionView_;
    // Must be sent after the container has its new size and before a closed panel is folded up
    // again, as resizePresetUI reads the height back from the owner.
    sendToOwner(QV_SEL("setPresetsControlsBoxRect:"), NSValueWithRect(box->frame()));
    if (collapsed) {
        collapsePresetUI();
    }
    NSView* grand = box->superview() ? box->superview()->superview() : nullptr;
    // The host always gets a frame: a box without a grandparent gives an empty rectangle.
    NSValueRef frame = NSValueWithRect(grand != nullptr ? grand->frame() : NSRect{});
    sendToHost(QV_SEL("frameSizeDidChange:"), frame);
    if (auto* owner = NSObjectCast<NSObject>(mDelegate_);
        owner != nullptr && owner->respondsToSelector(QV_SEL("scanWindowController"))) {
        QVSendIfAnswered(owner->performSelector(QV_SEL("scanWindowController")),
                         QV_SEL("frameSizeDidChange:"), {frame});
    }
}

void SCICPresetUIController::expandPresetUI() {
    resizePresetUI(true);
}

void SCICPresetUIController::collapsePresetUI() {
    resizePresetUI(false);
}

void SCICPresetUIController::resizePresetUI(bool expand) {
    // Folding applies to the scan application. For other hosts both expandPresetUI and
    // collapsePresetUI do nothing.
    if (!SCMUtility::isQVScanAppActive()) {
        return;
    }
    mPresetBoxView_->setHidden(!expand);
    // The grandparent changes by the box's height as the owner recorded it.
    auto* owner = NSObjectCast<NSObject>(mDelegate_);
    NSRect recorded{};
    // Without an owner that has recorded the rectangle there is no height to add or take away, so
    // the method ends with just the visibility changed.
    if (owner == nullptr || !owner->respondsToSelector(QV_SEL("presetsControlsBoxRect")) ||
        !NSValueGetRect(owner->performSelector(QV_SEL("presetsControlsBoxRect")), &recorded)) {
        return;
    }
    NSView* grand = mPresetBoxView_->superview() ? mPresetBoxView_->superview()->superview() : nullptr;
    if (grand != nullptr) {
        NSRect f = grand->frame();
        // Opening adds the recorded height and closing takes the same amount away, so a pair of
        // calls cancels out while the record is unchanged. With 236 recorded, a height of 400
        // becomes 164 and then 400 again.
        f.size.height += expand ? recorded.size.height : -recorded.size.height;
        grand->setFrameSize(f.size);
    }
}
