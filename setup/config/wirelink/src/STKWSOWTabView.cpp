/*
 * Shows one of its subviews at a time, chosen by a number observed on another object. Tabs are
 * added hidden, and each observed change is turned into an index for select.
 */
#include "STKWSOWTabView.h"

const NSClass& STKWSOWTabView::classObject() {
    static const NSClass c = NSClass::make<STKWSOWTabView, NSView>("STKWSOWTabView");
    return c;
}

STKWSOWTabView* STKWSOWTabView::initWithFrame(NSRect frame) {
    NSView::initWithFrame(frame);
    return this;
}

STKWSOWTabView::~STKWSOWTabView() {
    bindSelection(nullptr);
}

void STKWSOWTabView::addTab(NSView* view) {
    if (view == nullptr) {
        return;
    }
    view->setFrameOrigin(NSMakePoint(0, 0));
    view->setHidden(true);
    addSubview(view);
    tabs_.push_back(view);
}

NSView* STKWSOWTabView::tabAt(int index) const {
    return index >= 0 && index < tabCount() ? tabs_[static_cast<size_t>(index)] : nullptr;
}

void STKWSOWTabView::bindSelection(NSObject* object) {
    // The old observation ends first, so rebinding leaves none behind.
    if (bound_ != nullptr) {
        NSRemoveObserver(bound_, this, CFSTR("currentView"));
    }
    bound_ = object;
    if (bound_ != nullptr) {
        // The initial option reports the present value during this call, so tabs should already be
        // there.
        NSAddObserver(bound_, this, CFSTR("currentView"),
                      NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial, nullptr);
    }
}

void STKWSOWTabView::observeValueForKeyPath(CFStringRef, id, CFDictionaryRef change, void*) {
    id value = change ? CFDictionaryGetValue(change, NSKeyValueChangeNewKey) : nullptr;
    // A missing or non-number value stays -1, which select ignores.
    long index = -1;
    if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &index);
    }
    select(static_cast<int>(index));
}

void STKWSOWTabView::select(int index) {
    // With four tabs, -1 and 4 both leave the shown view alone.
    if (index < 0 || index >= tabCount() || index == selected_) {
        return;
    }
    selected_ = index;
    for (int i = 0; i < tabCount(); ++i) {
        tabs_[static_cast<size_t>(i)]->setHidden(i != index);
    }
}
