// The install pane's display model and its view.

#include <installpanel/STKInstallPanel.h>

#include <appkit/NSControls.h>
#include <appkit/NSView.h>

// Holds what the install pane shows and passes it to a view that is built on the first request. A
// setter stores its value and calls show, which copies the whole state into the controls. Until
// installPanel has built the view, show does nothing, so values may be set before or after it
// exists.
const NSClass& STKInstallPanel::classObject() {
    static const NSClass c = NSClass::make<STKInstallPanel, NSObject>("STKInstallPanel");
    return c;
}
QV_REGISTER_CLASS(STKInstallPanel);

namespace {
bool HasText(CFStringRef s) {
    return s != nullptr && CFStringGetLength(s) > 0;
}
} // namespace

STKInstallPanel::STKInstallPanel() = default;
STKInstallPanel::~STKInstallPanel() = default;

void STKInstallPanel::setMaximumValue(double v) {
    mMaximumValue = v;
    show();
}
void STKInstallPanel::setMinimumValue(double v) {
    mMinimumValue = v;
    show();
}
void STKInstallPanel::setCurrentValue(double v) {
    mCurrentValue = v;
    show();
}
void STKInstallPanel::setIsAnimate(bool animate) {
    mIsAnimate = animate;
    show();
}
void STKInstallPanel::setIsIndeterminate(bool indeterminate) {
    mIsIndeterminate = indeterminate;
    show();
}
void STKInstallPanel::setPackageName(CFStringRef name) {
    // Null becomes "", so the name field is handed a string in that case too.
    mPackageName = NSAutorelease(name != nullptr ? CFStringCreateCopy(nullptr, name) : CFStringCreateCopy(nullptr, CFSTR("")));
    show();
}
void STKInstallPanel::setInstallStatus(CFStringRef status) {
    // An empty status is ignored, so the last message stays on the pane.
    if (!HasText(status)) {
        return;
    }
    mInstallStatus = NSAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@\n\n"), status));
    show();
}
void STKInstallPanel::setItemsRemaining(CFStringRef text) {
    if (!HasText(text)) {
        return;
    }
    mItemsRemaining = NSAutorelease(CFStringCreateCopy(nullptr, text));
    show();
}
void STKInstallPanel::clearPackageNameAndItemsRemaining() {
    // Both are cleared directly, since setItemsRemaining ignores an empty text and could not do
    // it.
    mPackageName = CFSTR("");
    mItemsRemaining = CFSTR("");
    show();
}

NSView* STKInstallPanel::installPanel() {
    if (!mInstallPanel) {
        // adopt takes over the reference that alloc gave, so no release follows.
        mInstallPanel = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 600, 320)));
        mNameField = NSTextField::labelWithString(CFSTR(""));
        mNameField->setFrame(NSMakeRect(20, 250, 560, 22));
        mNameField->setBold(true);
        mInstallPanel->addSubview(mNameField);
        mBar = NSAutorelease(NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(20, 215, 560, 20)));
        mInstallPanel->addSubview(mBar);
        mRemainingField = NSTextField::labelWithString(CFSTR(""));
        mRemainingField->setFrame(NSMakeRect(20, 185, 560, 22));
        mInstallPanel->addSubview(mRemainingField);
        mStatusField = NSTextField::labelWithString(CFSTR(""));
        mStatusField->setFrame(NSMakeRect(20, 60, 560, 120));
        mInstallPanel->addSubview(mStatusField);
        // Brings in what the setters stored before the controls existed.
        show();
    }
    return mInstallPanel.get();
}

void STKInstallPanel::show() {
    if (!mInstallPanel) {
        return;
    }
    mBar->setIndeterminate(mIsIndeterminate);
    // The range goes in before the value, so that the value meets the new limits and not the old
    // ones.
    mBar->setMinValue(mMinimumValue);
    mBar->setMaxValue(mMaximumValue);
    mBar->setDoubleValue(mCurrentValue);
    if (mIsAnimate) {
        mBar->startAnimation(nullptr);
    } else {
        mBar->stopAnimation(nullptr);
    }
    mNameField->setStringValue(mPackageName);
    mRemainingField->setStringValue(mItemsRemaining);
    mStatusField->setStringValue(mInstallStatus);
}
