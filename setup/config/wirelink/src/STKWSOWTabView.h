#pragma once
// The plug-in page's tab view: one view per tab, of which the selected one is shown; its selected index
// follows an object's "currentView" (an index outside the tabs keeps the last one shown).

#include <appkit/NSKeyValueObserving.h>
#include <appkit/NSView.h>

#include <vector>

class STKWSOWTabView : public NSView, public NSKeyValueObserver {
    QV_OBJECT_CLASS(STKWSOWTabView)
public:
    STKWSOWTabView* initWithFrame(NSRect frame);
    void addTab(NSView* view);
    // Observes the object's "currentView" from now on (null: no more).
    void bindSelection(NSObject* object);
    int selectedIndex() const { return selected_; }
    int tabCount() const { return static_cast<int>(tabs_.size()); }
    NSView* tabAt(int index) const;

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

protected:
    ~STKWSOWTabView() override;

private:
    void select(int index);
    std::vector<NSView*> tabs_; // subviews, held as such
    NSObject* bound_ = nullptr; // not retained: it unbinds before it goes
    int selected_ = -1;
};
