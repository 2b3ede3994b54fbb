#pragma once
// What the editing objects ask of the window that shows their item: its undo manager, and the
// follow-ups of some changes. The application sets the one host at start-up; without one, nothing is
// registered for undo and the follow-ups are skipped.

#include <appkit/NSUndoManager.h>

class SCImageProcessingAttributes;

class SCEditingHost {
public:
    // The main window's undo manager (not owned; null for none).
    virtual NSUndoManager* editingUndoManager() = 0;
    // The straighten and scale-to-fit changes are saved for a crash restore.
    virtual void updateScanDocumentInCache() {}
    // The selected item was cut from its page automatically, so it can always go back to the page.
    virtual bool isSelectedItemIsAutoCropedImage() { return false; }
    // Background removal was switched for the item holding these attributes.
    virtual void performRemoveBackgroundOperationForAttributes(SCImageProcessingAttributes*) {}

protected:
    ~SCEditingHost() = default;
};

void SCSetEditingHost(SCEditingHost* host); // not owned
SCEditingHost* SCGetEditingHost();

// The text of a key of the application's "Localizable" table; the key itself when it has none.
// Autoreleased.
CFStringRef SCLocalizedString(CFStringRef key);
