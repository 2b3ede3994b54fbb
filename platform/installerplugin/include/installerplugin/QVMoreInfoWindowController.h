#pragma once
// The more-info panel of the setup plug-ins: a rich text (an RTF file of the plug-in's resources)
// above a close button and, when asked, a second button; shown as a sheet on the host window.

#include <appkit/NSWindow.h>

class NSButton;

class QVMoreInfoWindowController : public NSWindowController {
    QV_OBJECT_CLASS(QVMoreInfoWindowController)
public:
    // The text of the RTF file (plain text is taken as it is; an unreadable file shows nothing) and the
    // buttons' titles (null second title: one button).
    QVMoreInfoWindowController* initWithFile(CFStringRef rtfPath, CFStringRef closeTitle,
                                             CFStringRef secondTitle);
    // The text shown, without markup (for the tests and the host's script).
    CFStringRef plainText() const { return plainText_; }

    // The buttons' action: ends the sheet with 1 (close) or 0 (second button).
    void buttonPressed(id sender);

protected:
    ~QVMoreInfoWindowController() override = default;
    void loadWindow() override;

private:
    NSRef<CFStringRef> closeTitle_, secondTitle_, plainText_;
    std::string rtf_;
};

// Shows the panel as a sheet on window (a modal window of its own without one). When it ends,
// delegate gets didEndSelector (the panel, the return code as a CFNumber: 1 close, 0 second button,
// the controller as context); the receiver releases the controller. Without a delegate or selector
// the controller releases itself.
void QVRunMoreInfoPanelModalToWindow(CFStringRef rtfPath, CFStringRef closeButtonTitle,
                                     CFStringRef secondButtonTitle, NSWindow* window, id delegate,
                                     SEL didEndSelector, void* contextInfo);
