#pragma once
// The install pane's display: a progress bar over the components, the name of the component being
// installed, how many items remain and a status line fed from the installer's own lines. The
// controller changes the display only through the setters; the pane's view (made on first use of
// installPanel) presents every change at once.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

class NSView;
class NSProgressIndicator;
class NSTextField;

class STKInstallPanel : public NSObject {
    QV_OBJECT_CLASS(STKInstallPanel)
public:
    STKInstallPanel();

    void setMaximumValue(double v);
    void setMinimumValue(double v);
    void setCurrentValue(double v);
    void setIsAnimate(bool animate);
    void setIsIndeterminate(bool indeterminate);
    void setPackageName(CFStringRef name);
    // Null and "" are ignored; otherwise the text followed by "\n\n".
    void setInstallStatus(CFStringRef status);
    // Null and "" are ignored.
    void setItemsRemaining(CFStringRef text);
    // Clears the package name and the remaining-items text (the completion does).
    void clearPackageNameAndItemsRemaining();

    double maximumValue() const { return mMaximumValue; }
    double minimumValue() const { return mMinimumValue; }
    double currentValue() const { return mCurrentValue; }
    bool isAnimate() const { return mIsAnimate; }
    bool isIndeterminate() const { return mIsIndeterminate; }
    CFStringRef installStatus() const { return mInstallStatus; }
    CFStringRef packageName() const { return mPackageName; }
    CFStringRef itemsRemaining() const { return mItemsRemaining; }
    // The pane's content view (made on first use).
    NSView* installPanel();

    bool checkForUpdate() { return false; }
    bool downloadUpdate() { return false; }
    bool install() { return false; }
    void pathForPackages(CFStringRef) {}

protected:
    ~STKInstallPanel() override;

private:
    void show();

    NSRef<NSView*> mInstallPanel;
    NSProgressIndicator* mBar = nullptr;
    NSTextField* mNameField = nullptr;
    NSTextField* mRemainingField = nullptr;
    NSTextField* mStatusField = nullptr;
    double mMaximumValue = 0, mMinimumValue = 0, mCurrentValue = 0;
    bool mIsAnimate = false;
    bool mIsIndeterminate = false;
    NSRef<CFStringRef> mInstallStatus = NSRef<CFStringRef>(CFSTR(""));
    NSRef<CFStringRef> mPackageName = NSRef<CFStringRef>(CFSTR(""));
    NSRef<CFStringRef> mItemsRemaining = NSRef<CFStringRef>(CFSTR(""));
};
