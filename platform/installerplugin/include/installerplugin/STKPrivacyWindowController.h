#pragma once
// The privacy statement window that the setup plug-ins open: one shared controller whose window
// shows the host's statement, the resource "PrivacyStatement.rtf" of the host's bundle.

#include <appkit/NSWindow.h>

class STKPrivacyWindowController : public NSWindowController {
    QV_OBJECT_CLASS(STKPrivacyWindowController)
public:
    // The shared controller (not owned; lives for the process).
    static STKPrivacyWindowController* privacyWindowController();
    // The statement's text without markup ("" when the host has none).
    CFStringRef plainText() const { return plainText_; }
    void closePressed(id sender);

protected:
    ~STKPrivacyWindowController() override = default;
    void loadWindow() override;

private:
    NSRef<CFStringRef> plainText_;
};
