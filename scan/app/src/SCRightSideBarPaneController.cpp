// The side bar's panes: opening and switching them, the edit pane's boxes (one open at a time) and
// the info pane.

#include <scandesk/SCColorAdjustWindowController.h>
#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCExtractController.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanWindowLink.h>
#include <scandesk/SCStraightenController.h>

#include "SCPaneText.h"

#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include <string>

namespace {

// The width of both panes; their height follows the scan view.
constexpr double kPaneWidth = 266;

class PaneBackground : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient g(0, height(), 0, 0); // from the bottom up
        g.setColorAt(0, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
        g.setColorAt(1, QColor::fromRgbF(0.26f, 0.26f, 0.26f));
        painter.fillRect(rect(), g);
        // A line one unit wide on the left edge, where the pane meets the scan view.
        painter.fillRect(QRectF(0, 0, 1, height()), QColor::fromRgbF(0.18f, 0.18f, 0.18f));
    }
};

// The localized format with its two "%@" filled; the fallback when the table has no such format.
NSRef<CFStringRef> Fill(CFStringRef key, const char* fallback, const std::string& a, const std::string& b) {
    std::string out = SCFillFormat(key, fallback, a, b);
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, out.c_str(), kCFStringEncodingUTF8));
}

// Sends by name and quietly skips a missing target or one without the method, so a delegate need
// not implement them all. The cost is that a misspelt selector goes unnoticed.
void Send(NSObject* target, SEL sel) {
    if (target != nullptr && target->respondsToSelector(sel)) {
        target->performSelector(sel);
    }
}

// A checked downcast: null for a null view or for one that is not a collapsible box, which lets
// callers walk over mixed subviews.
SCCollapsibleBox* AsBox(NSView* v) {
    return v != nullptr && v->isKindOfClass(&SCCollapsibleBox::classObject())
               ? static_cast<SCCollapsibleBox*>(v)
               : nullptr;
}

} // namespace

// ---- backgrounds ----
const NSClass& SCSideBarEditView::classObject() {
    static const NSClass c = NSClass::make<SCSideBarEditView, NSView>("SCSideBarEditView");
    return c;
}
SCSideBarEditView* SCSideBarEditView::initWithFrame(NSRect frame) {
    adoptWidget(new PaneBackground());
    NSView::initWithFrame(frame);
    return this;
}
const NSClass& SCSideBarInfoView::classObject() {
    static const NSClass c = NSClass::make<SCSideBarInfoView, NSView>("SCSideBarInfoView");
    return c;
}
SCSideBarInfoView* SCSideBarInfoView::initWithFrame(NSRect frame) {
    adoptWidget(new PaneBackground());
    NSView::initWithFrame(frame);
    return this;
}

// ---- SCSideBarEditController ----
const NSClass& SCSideBarEditController::classObject() {
    static const NSClass c =
        NSClass::make<SCSideBarEditController, NSObject>("SCSideBarEditController")
            .method<&SCSideBarEditController::startAnimationForView>("startAnimationForView:");
    return c;
}

// The boxes belong to the tools' shared controllers and are fetched anew on each use instead of
// being kept here. tellTool and collapseAnyExpandedSubView tell them apart by comparing these
// pointers.
SCCollapsibleBox* SCSideBarEditController::adjustBox() const {
    return SCColorAdjustWindowController::defaultColorAdjustController()->adjustView();
}
SCCollapsibleBox* SCSideBarEditController::straightenBox() const {
    return SCStraightenController::defaultStraightenController()->straightenView();
}
SCCollapsibleBox* SCSideBarEditController::cropBox() const {
    return SCCropSettingsController::defaultCropSettingsController()->cropView();
}
SCCollapsibleBox* SCSideBarEditController::extractBox() const {
    return SCExtractController::defaultExtractController()->extractView();
}

SCSideBarEditController* SCSideBarEditController::initWithHeight(double height) {
    mView = NSRef<NSView*>::adopt(
        SCSideBarEditView::alloc()->initWithFrame(NSMakeRect(0, 0, kPaneWidth, height)));
    awakeFromNib();
    return this;
}

// Brings the boxes to a known open state, stacks them, then lets one toggle close them all.
// Opening them first matters: the closing toggle needs each box to be marked expanded and to be at
// its full size.
void SCSideBarEditController::awakeFromNib() {
    for (SCCollapsibleBox* box : {adjustBox(), straightenBox(), cropBox(), extractBox()}) {
        // otherFrameSize is the size of the state the box is not in, so a closed box gives its
        // open size here.
        if (!box->isExpanded()) {
            // Laid out as the nib has them: open, at their full size.
            box->setFrameSize(box->otherFrameSize());
            box->setIsExpanded(true);
        }
        box->initAddedProperties();
        box->setAnimationDelegate(this);
    }
    // Stacks downward, 20 below the pane's top or the box before. In a pane 600 high, a box of 100
    // gets y = 480, and a following one of 200 gets y = 260.
    double top = mView->frame().size.height;
    for (SCCollapsibleBox* box : {adjustBox(), straightenBox(), cropBox()}) {
        NSSize size = box->frame().size;
        box->setFrameOrigin(NSMakePoint(15, top - 20 - size.height));
        mView->addSubview(box);
        top = box->frame().origin.y;
    }
    // Comes after the crop box is placed, because the extract box is positioned under it, and
    // before the closing toggle, so that it moves up with the others.
    performCheckForExtractView();
    // Toggling the first box closes it and every other open one: the pane starts all collapsed.
    startAnimationForView(adjustBox());
}

// Looks only at the first selected item. With nothing selected, or when the item's facts cannot be
// had, the extract box stays as it was.
void SCSideBarEditController::performCheckForExtractView() {
    SCScanWindowLink* link = SCGetScanWindowLink();
    SCSelectedItemFacts facts;
    if (link->selectedItemCount() == 0 || !link->selectedItem(0, facts)) {
        return;
    }
    if (facts.scanType == 3) {
        showExtractView();
    } else {
        hideExtractView();
    }
}

void SCSideBarEditController::showExtractView() {
    SCCollapsibleBox* box = extractBox();
    // Already in this pane: repeated selection changes must not move it or close it again.
    if (box->superview() == mView.get()) {
        return;
    }
    if (box->isExpanded()) {
        // It joins the pane closed, as the other boxes are until clicked: one open box at most.
        box->setIsExpanded(false);
        // Swaps the two sizes by hand, without toggleStateOfView, since the box is not in the pane
        // yet and has no siblings to move. The full size is kept for the next opening.
        NSSize full = box->frame().size;
        box->setFrameSize(box->otherFrameSize());
        box->setOtherFrameSize(full);
        box->setIdleFill();
    }
    // Measured from where the crop box is now, open or closed: with its y at 200, an extract box
    // 30 high gets y = 150.
    NSRect crop = cropBox()->frame();
    box->setFrameOrigin(NSMakePoint(15, crop.origin.y - 20 - box->frame().size.height));
    mView->addSubview(box);
}

void SCSideBarEditController::hideExtractView() {
    SCCollapsibleBox* box = extractBox();
    if (box->superview() != mView.get()) {
        return;
    }
    // An open box is collapsed while it is still in the pane, and only then taken out.
    if (box->isExpanded()) {
        box->collapse();
    }
    box->removeFromSuperview();
}

// Tells the delegate which tool's box was toggled, not whether it opened or closed. The selector
// names must match the delegate's letter for letter, odd spelling included, because Send drops
// unknown ones silently.
void SCSideBarEditController::tellTool(SCCollapsibleBox* box) {
    if (box == straightenBox()) {
        Send(mDelegate, QV_SEL("processStaightenOperation"));
    } else if (box == adjustBox()) {
        Send(mDelegate, QV_SEL("processAdjustOperation"));
    } else if (box == cropBox()) {
        Send(mDelegate, QV_SEL("processCropOperation"));
    } else if (box == extractBox()) {
        Send(mDelegate, QV_SEL("processRemoveBackgroundOperation"));
    }
}

// Toggles the sender's box, then closes the others that are open, so at most one stays open;
// toggling the open box leaves none. Only the sender's tool is told, after all boxes have reached
// their new places. A sender that is not a collapsible box is ignored.
void SCSideBarEditController::startAnimationForView(NSObject* sender) {
    SCCollapsibleBox* box = AsBox(NSObjectCast<NSView>(NSId(sender)));
    if (box == nullptr) {
        return;
    }
    toggleStateOfView(box);
    // The vector is a list of its own that holds references, so moving the boxes does not disturb
    // the loop.
    std::vector<NSRef<NSView*>> siblings = mView->subviews();
    for (const auto& v : siblings) {
        SCCollapsibleBox* other = AsBox(v.get());
        if (other != nullptr && other != box && other->isExpanded()) {
            toggleStateOfView(other);
            other->setIdleFill();
        }
    }
    tellTool(box);
}

// Closes what is open without opening anything else, and tells the tool of each box it closed,
// apart from the extract box.
void SCSideBarEditController::collapseAnyExpandedSubView() {
    std::vector<NSRef<NSView*>> siblings = mView->subviews();
    for (const auto& v : siblings) {
        SCCollapsibleBox* box = AsBox(v.get());
        if (box != nullptr && box->isExpanded()) {
            toggleStateOfView(box);
            box->setIdleFill();
            // The extract box closes without processRemoveBackgroundOperation being sent, unlike
            // when it is toggled through startAnimationForView.
            if (box != extractBox()) {
                tellTool(box);
            }
        }
    }
}

void SCSideBarEditController::addTrackingAreaForMouseEvents() {
    // Includes the extract box even when it is not in the pane at the moment.
    for (SCCollapsibleBox* box : {adjustBox(), straightenBox(), cropBox(), extractBox()}) {
        box->addTrackingAreaForMouseEvents();
    }
}

// Swaps the box's present size with its stored one and keeps its top edge. A box at y = 400 and
// 100 high, with a stored height of 250, goes to y = 400 - 150 = 250, and its top stays at 500.
void SCSideBarEditController::toggleStateOfView(SCCollapsibleBox* box) {
    box->setIsExpanded(!box->isExpanded());
    NSRect current = box->frame();
    // Must be read before the next line stores the present size in its place.
    NSSize targetSize = box->otherFrameSize();
    box->setOtherFrameSize(current.size);
    NSRect target = NSMakeRect(current.origin.x, current.origin.y, targetSize.width, targetSize.height);
    // The pane grows upward: moving the origin down by the growth keeps the top edge.
    target.origin.y -= static_cast<float>(targetSize.height - current.size.height);
    animateViewAndSiblings(box, target);
}

// Moves the siblings below by as much as the view's lower edge moves, which keeps the gaps between
// them. If the view goes from y = 400 to 250, a sibling at 350 goes to 200; those above stay. The
// frames are set at once, and without a superview only the view itself changes.
void SCSideBarEditController::animateViewAndSiblings(NSView* view, NSRect target) {
    NSRect old = view->frame();
    double shift = target.origin.y - old.origin.y;
    if (NSView* parent = view->superview()) {
        for (const auto& sibling : parent->subviews()) {
            if (sibling.get() != view && sibling->frame().origin.y < old.origin.y) {
                sibling->setFrameOrigin(
                    NSMakePoint(sibling->frame().origin.x, sibling->frame().origin.y + shift));
            }
        }
    }
    view->setFrame(target);
}

// ---- SCSideBarInfoController ----
const NSClass& SCSideBarInfoController::classObject() {
    static const NSClass c =
        NSClass::make<SCSideBarInfoController, NSObject>("SCSideBarInfoController")
            .method<&SCSideBarInfoController::controlTextDidEndEditing>("controlTextDidEndEditing:");
    return c;
}

SCSideBarInfoController* SCSideBarInfoController::initWithHeight(double height) {
    mView = NSRef<NSView*>::adopt(
        SCSideBarInfoView::alloc()->initWithFrame(NSMakeRect(0, 0, kPaneWidth, height)));
    // Rows go from the top down, with a wider gap after the bold title. For a height of 600 they
    // sit at 560, 526, 502, 478 and 454, and the description field takes 360 to 440.
    double y = height - 40;
    for (int row = 0; row < 5; ++row) {
        NSTextField* field = NSTextField::labelWithString(CFSTR(""));
        field->setFrame(NSMakeRect(15, y, kPaneWidth - 30, 18));
        field->setTextColor(0.9, 0.9, 0.9, 1);
        if (row == 0) {
            field->setBold(true);
        }
        mView->addSubview(field);
        // This constructor takes a reference of its own, where adopt takes over the one from
        // alloc: labelWithString does not hand its result's ownership to the caller.
        mInfoFields[row] = NSRef<NSTextField*>(field);
        y -= row == 0 ? 34 : 24;
    }
    mDescriptionField = NSRef<NSTextField*>::adopt(
        NSTextField::alloc()->initWithFrame(NSMakeRect(15, y - 70, kPaneWidth - 30, 80)));
    mView->addSubview(mDescriptionField);
    awakeFromNib();
    return this;
}

void SCSideBarInfoController::awakeFromNib() {
    // The description sits in a rounded black box; the field inside is 10 points smaller.
    NSRect f = mDescriptionField->frame();
    // Takes over the field's old place in the pane; the field then moves inside it with
    // coordinates of its own, so 236 by 80 becomes 226 by 70 at 5, 5.
    NSRef<NSView*> rounded = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(f));
    rounded->widget()->setStyleSheet(QStringLiteral("background: rgba(0,0,0,204); border-radius: 7px;"));
    mView->addSubview(rounded);
    // The field survives leaving its superview because mDescriptionField holds a reference.
    mDescriptionField->removeFromSuperview();
    mDescriptionField->setFrame(NSMakeRect(5, 5, f.size.width - 10, f.size.height - 10));
    rounded->addSubview(mDescriptionField);
    // The styling applies only when the field's widget really is a line edit; otherwise it is
    // skipped.
    if (auto* edit = qobject_cast<QLineEdit*>(mDescriptionField->widget())) {
        edit->setStyleSheet(QStringLiteral("background: rgba(0,0,0,204); color: white; border: none;"));
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    }
    // From here on the end of an edit arrives in controlTextDidEndEditing.
    mDescriptionField->setDelegate(NSId(this));
    updateDescriptionField();
    mDescriptionTooltip = NSRef<CFStringRef>(SCLocalizedString(CFSTR("TOOLTIP_ADD_A_DESCRIPTION")));
    mUncompressedTitle = NSRef<CFStringRef>(SCLocalizedString(CFSTR("INFO_SIZE_UNCOMPRESSED")));
    mSizeTitle = NSRef<CFStringRef>(SCLocalizedString(CFSTR("INFO_SIZE")));
    mDimenstionsTitle = NSRef<CFStringRef>(SCLocalizedString(CFSTR("INFO_DIMENSIONS")));
    mResolutionTitle = NSRef<CFStringRef>(SCLocalizedString(CFSTR("INFO_RESOLUTION")));
    mModeTitle = NSRef<CFStringRef>(SCLocalizedString(CFSTR("INFO_MODE")));
    mItemPropertiesTitle = NSRef<CFStringRef>(SCLocalizedString(CFSTR("INFO_ITEM_PROPERTIES_TITLE")));
    mDescriptionField->setToolTip(mDescriptionTooltip);
    // Nothing can be typed until toggleInfoPane finds a selected item to describe.
    setEnableDescriptiveTextField(false);
    // Must follow the loading of the titles above, which the rows are built from.
    showProperties();
}

void SCSideBarInfoController::updateDescriptionField() {
    if (auto* edit = qobject_cast<QLineEdit*>(mDescriptionField->widget())) {
        edit->setPlaceholderText(QVQString(SCLocalizedString(CFSTR("ITEM_DESCRIPTION_PLACEHOLDER_STRING"))));
    }
}

void SCSideBarInfoController::updateDescriptionFieldWithString(CFStringRef text) {
    // Null means no change; an empty string clears the field.
    if (text != nullptr) {
        mDescriptionField->setStringValue(text);
    }
}

void SCSideBarInfoController::setEnableDescriptiveTextField(bool enable) {
    mEnableDescriptiveTextField = enable;
    mDescriptionField->setEnabled(enable);
}

// Redraws the rows for the new item and loads its description. Null brings back the general
// heading, and the description field is not touched.
void SCSideBarInfoController::setImageProperties(SCImageProperties* properties) {
    mImageProperties = NSRef<SCImageProperties*>(properties);
    showProperties();
    if (properties != nullptr) {
        mDescriptionField->setStringValue(properties->userDescription());
    }
}

// The first row shows the item's own title, or the general heading when there is no item or it has
// no title. The other four read "title: value" and are built anew on each call.
void SCSideBarInfoController::showProperties() {
    SCImageProperties* p = mImageProperties;
    auto line = [](CFStringRef title, CFStringRef value) {
        std::string t = qv::cf::UTF8(title);
        std::string v = qv::cf::UTF8(value);
        return NSRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, (t + ": " + v).c_str(), kCFStringEncodingUTF8));
    };
    mInfoFields[0]->setStringValue(p != nullptr && p->title() != nullptr ? p->title()
                                                                         : mItemPropertiesTitle.get());
    mInfoFields[1]->setStringValue(line(mUncompressedTitle, p != nullptr ? p->estimatedSize() : nullptr));
    mInfoFields[2]->setStringValue(line(mDimenstionsTitle, p != nullptr ? p->dimension() : nullptr));
    mInfoFields[3]->setStringValue(line(mResolutionTitle, p != nullptr ? p->resolution() : nullptr));
    mInfoFields[4]->setStringValue(line(mModeTitle, p != nullptr ? p->mode() : nullptr));
}

// Stores the text on the item shown, empty text included. The window is marked as changed only
// when there is some text.
void SCSideBarInfoController::controlTextDidEndEditing(NSNotification*) {
    CFStringRef text = mDescriptionField->stringValue();
    if (mImageProperties) {
        mImageProperties->setDescription(text);
    }
    if (CFStringGetLength(text) > 0) {
        Send(mDelegate, QV_SEL("updateWindowDirtyState"));
    }
}

// ---- SCRightSideBarPaneController ----
const NSClass& SCRightSideBarPaneController::classObject() {
    static const NSClass c =
        NSClass::make<SCRightSideBarPaneController, NSObject>("SCRightSideBarPaneController")
            .method<&SCRightSideBarPaneController::toggleEditPane>("toggleEditPane:")
            .method<&SCRightSideBarPaneController::toggleInfoPane>("toggleInfoPane:");
    return c;
}

SCRightSideBarPaneController* SCRightSideBarPaneController::init() {
    // mSideBarState is 0 with no pane open, 1 for the edit pane and 2 for the info pane. The
    // toggle methods keep it in step with the view that is shown.
    mSideBarState = 0;
    return this;
}

void SCRightSideBarPaneController::makeEditController() {
    // Made on first use and kept, so the boxes keep their state while the pane is hidden. The
    // height of 600 serves only when there is no scan view yet; showing the pane sets the real
    // one.
    if (!mSideBarEditController) {
        double h = mScanView ? mScanView->frame().size.height : 600;
        mSideBarEditController =
            NSRef<SCSideBarEditController*>::adopt(SCSideBarEditController::alloc()->initWithHeight(h));
        // Handed over after initWithHeight, so the toggle that awakeFromNib makes runs before this
        // delegate is set.
        mSideBarEditController->setDelegate(mDelegate);
    }
}

void SCRightSideBarPaneController::makeInfoController() {
    if (!mSideBarInfoController) {
        double h = mScanView ? mScanView->frame().size.height : 600;
        mSideBarInfoController =
            NSRef<SCSideBarInfoController*>::adopt(SCSideBarInfoController::alloc()->initWithHeight(h));
        mSideBarInfoController->setDelegate(mDelegate);
    }
}

// Closes the edit pane if it is open, and otherwise shows it, first taking the info pane away.
void SCRightSideBarPaneController::toggleEditPane(NSObject*) {
    makeEditController();
    NSView* edit = mSideBarEditController->view();
    if (mSideBarState == 1) {
        hideViewInSideBarPane(edit);
        mSideBarState = 0;
    } else if (mSideBarState == 0) {
        showViewInSideBarPane(edit);
        mSideBarState = 1;
    } else {
        // State 2 is set only by toggleInfoPane, which makes the info controller first, so the
        // pointer is valid here. Hiding comes before showing, so that the scan view gets the old
        // pane's width back before it gives up the new one's.
        hideViewInSideBarPane(mSideBarInfoController->view());
        showViewInSideBarPane(edit);
        mSideBarState = 1;
    }
    mSideBarEditController->addTrackingAreaForMouseEvents();
}

// Refreshes the item's facts first and then switches panes, so the pane shows the present
// selection when it appears. The position title goes to the first selected item, while the pane
// shows the last; with one item selected they are the same.
void SCRightSideBarPaneController::toggleInfoPane(NSObject*) {
    makeInfoController();
    SCScanWindowLink* link = SCGetScanWindowLink();
    NSUInteger count = link->selectedItemCount();
    if (count > 0) {
        SCSelectedItemFacts first;
        if (link->selectedItem(0, first) && first.imageProperties) {
            // The total shown is the arranged count less one, so 5 arranged objects read "of 4".
            // The test for zero keeps the unsigned subtraction from wrapping to a huge number.
            NSUInteger arranged = link->arrangedObjectCount();
            NSRef<CFStringRef> title =
                Fill(CFSTR("ITEM_ORDER_POSITION"), "Item %@ of %@", std::to_string(link->selectionIndex()),
                     std::to_string(arranged > 0 ? arranged - 1 : 0));
            first.imageProperties->setTitle(title);
        }
        mSideBarInfoController->setEnableDescriptiveTextField(true);
        SCSelectedItemFacts last;
        if (link->selectedItem(count - 1, last)) {
            mSideBarInfoController->setImageProperties(last.imageProperties);
        }
    }
    NSView* info = mSideBarInfoController->view();
    if (mSideBarState == 1) {
        // State 1 is set only by toggleEditPane, so the edit controller exists here.
        hideViewInSideBarPane(mSideBarEditController->view());
        showViewInSideBarPane(info);
        mSideBarState = 2;
    } else if (mSideBarState == 0) {
        showViewInSideBarPane(info);
        mSideBarState = 2;
    } else {
        mSideBarState = 0;
        hideViewInSideBarPane(info);
    }
}

// Cuts the pane's width off the scan view's right side. A scan view 1000 wide at x = 0 shrinks to
// 734, and a pane of 266 starts at 734. Without a scan view in a superview there is nowhere to put
// the pane.
void SCRightSideBarPaneController::showViewInSideBarPane(NSView* pane) {
    if (!mScanView || mScanView->superview() == nullptr) {
        return;
    }
    NSRect s = mScanView->frame();
    double w = pane->frame().size.width;
    mScanView->superview()->addSubview(pane);
    pane->setFrame(NSMakeRect(s.origin.x + s.size.width - w, s.origin.y, w, s.size.height));
    pane->setHidden(false);
    mScanView->setFrameSize(NSMakeSize(s.size.width - w, s.size.height));
}

// Undoes showViewInSideBarPane by giving the pane's width back to the scan view. The pane must be
// shown and still have the width it was shown with, or the scan view would not return to its
// former size.
void SCRightSideBarPaneController::hideViewInSideBarPane(NSView* pane) {
    if (!mScanView) {
        return;
    }
    NSRect s = mScanView->frame();
    double w = pane->frame().size.width;
    mScanView->setFrameSize(NSMakeSize(s.size.width + w, s.size.height));
    // Gives the pane the scan view's present height, which may have changed while it was open.
    pane->setFrameSize(NSMakeSize(w, s.size.height));
    pane->removeFromSuperview();
}

void SCRightSideBarPaneController::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef, void*) {
    // Before the edit pane is first opened there is nothing to update; its controller makes the
    // same check when it is created.
    if (CFEqual(keyPath, CFSTR("selectionIndexes")) && mSideBarEditController) {
        mSideBarEditController->performCheckForExtractView();
    }
}
