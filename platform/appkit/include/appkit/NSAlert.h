#pragma once
// Alerts: a message, an informative text, an icon and buttons added from the right. Run modally they
// answer 1000 for the first button, 1001 for the second and so on; Return presses the first button
// and Escape, the cancel key, a later button titled "Cancel" (none without one), unless a button was
// given another key equivalent. As a sheet they send the
// delegate's didEndSelector (the alert, the return code as a CFNumber, contextInfo) and are ordered
// out after it. The older form made by alertWithMessageText answers 1 (default), 0 (alternate) and
// -1 (other).

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>

#include <vector>

typedef NSUInteger NSAlertStyle;
enum : NSUInteger { NSWarningAlertStyle = 0, NSInformationalAlertStyle = 1, NSCriticalAlertStyle = 2 };
enum : NSInteger {
    NSAlertFirstButtonReturn = 1000,
    NSAlertSecondButtonReturn = 1001,
    NSAlertThirdButtonReturn = 1002,
    NSAlertDefaultReturn = 1,
    NSAlertAlternateReturn = 0,
    NSAlertOtherReturn = -1,
};

class NSWindow;
class NSPanel;

class NSAlert : public NSObject {
    QV_OBJECT_CLASS(NSAlert)
public:
    NSAlert();
    // The older form; null titles leave that button out (the default button is "OK" then). Autoreleased.
    static NSAlert* alertWithMessageText(CFStringRef message, CFStringRef defaultButton,
                                         CFStringRef alternateButton, CFStringRef otherButton,
                                         CFStringRef informativeText);
    // The error's description as the message and its recovery suggestion, when it has one, as the text.
    static NSAlert* alertWithError(CFErrorRef error); // autoreleased

    CFStringRef messageText() const { return message_; }
    void setMessageText(CFStringRef text);
    CFStringRef informativeText() const { return informative_; }
    void setInformativeText(CFStringRef text);
    NSAlertStyle alertStyle() const { return style_; }
    void setAlertStyle(NSAlertStyle style) { style_ = style; }
    NSImage* icon() const { return icon_; }
    void setIcon(NSImage* icon) { icon_ = icon; }
    NSButton* addButtonWithTitle(CFStringRef title); // not owned
    const std::vector<NSRef<NSButton*>>& buttons() const { return buttons_; }

    NSInteger runModal();
    void beginSheetModalForWindow(NSWindow* window, id delegate, SEL didEndSelector, void* contextInfo);
    // The alert's panel, laid out (the layout is made on first use and on each run).
    NSWindow* window();

    // A process without a person to answer (a scanner button daemon): every alert, modal or sheet,
    // is written to standard error instead of being shown, and answers the button Escape would press,
    // else the first one.
    static void setWritesToStandardError(bool writes);
    static bool writesToStandardError();

protected:
    ~NSAlert() override;

private:
    void layout();
    void buttonPressed(NSButton* sender);
    void sheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void* contextInfo);
    NSInteger answerWithoutPerson(); // written to standard error; the answer's return code

    NSRef<CFStringRef> message_ = NSRef<CFStringRef>(CFSTR("Alert"));
    NSRef<CFStringRef> informative_ = NSRef<CFStringRef>(CFSTR(""));
    NSAlertStyle style_ = NSWarningAlertStyle;
    NSRef<NSImage*> icon_;
    std::vector<NSRef<NSButton*>> buttons_;
    std::vector<NSInteger> codes_; // the return code of each button
    NSRef<NSWindow*> panel_;
    bool legacy_ = false;
    bool sheet_ = false;
    NSRef<id> sheetDelegate_;
    SEL sheetDidEnd_ = nullptr;
};
