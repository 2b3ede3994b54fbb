#pragma once
// The status alert window: the titles of the alerts in a list, and below it the explanation of the
// selected one with its "$name$" placeholders filled in from the configuration's "Substitutions". It
// comes to the front centred over the monitor's window, or where the user moved it, and asks for the
// user's attention.

#include <appkit/NSAlert.h>
#include <appkit/NSArrayController.h>
#include <appkit/NSControls.h>
#include <appkit/NSKeyValueObserving.h>
#include <appkit/NSWindow.h>

class OVKInfo;
class OVKMonitor;

class OVKUniversalAlertWindowController : public NSWindowController, public NSKeyValueObserver {
    QV_OBJECT_CLASS(OVKUniversalAlertWindowController)
public:
    OVKUniversalAlertWindowController();
    // Loads the window and keeps the configuration's "Substitutions".
    OVKUniversalAlertWindowController* initWithConfig(OVKInfo* config);
    void setUniversalMonitor(OVKMonitor* monitor); // not retained

    void show();
    void hide();
    // The titles and the explanations at the same positions (the lists may differ in length: a title
    // past the end of the explanations has none).
    void updateAlert(CFArrayRef alerts, CFArrayRef explanations);

    // The table's data source and delegate.
    NSInteger numberOfRowsInTableView(NSTableView* table);
    CFStringRef tableViewObjectValueForTableColumnRow(NSTableView* table, id column, NSInteger row);
    void tableViewSelectionDidChange(id notification);
    // The window's delegate.
    void windowDidMove(id notification);

    void bringWindowToFront();
    void setWindowFrame();
    void updateExplanation();
    void updateSubstitutionsInErrorMessage(CFMutableStringRef message);

    NSTableView* errorsTableView() const { return errorsTableView_; }
    NSTextField* errorsExplanationTextView() const { return errorsExplanationTextView_; }
    CFArrayRef messages() const { return messages_; }
    CFArrayRef explanations() const { return explanations_; }
    bool windowIsMoved() const { return windowIsMoved_; }
    NSInteger userAttentionRequest() const { return userAttentionRequest_; }
    NSInteger selectedRow() const;
    // Selects the row as a person's click does.
    void selectRow(NSInteger row);

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

protected:
    ~OVKUniversalAlertWindowController() override;
    void loadWindow() override;
    void windowDidLoad() override;

private:
    void reloadRows();
    NSTableView* errorsTableView_ = nullptr;           // the window's
    NSTextField* errorsExplanationTextView_ = nullptr; // the window's
    OVKMonitor* universalMonitor_ = nullptr;           // not retained
    NSRef<OVKInfo*> substitutions_;
    NSInteger userAttentionRequest_ = 0;
    NSRef<CFArrayRef> messages_;
    NSRef<CFArrayRef> explanations_;
    bool windowIsMoved_ = false;
    NSRef<NSArrayController*> rows_;
    NSRect placedFrame_ = NSMakeRect(0, 0, 0, 0); // the frame code gave the window last
    bool placing_ = false;
};
