// Saving, printing and sending the scanned items from the scan window.

#include <scandesk/SCScanWindowController.h>

void SCScanWindowController::saveAs(id) {
    // Nothing can be saved yet: a quit that waits for the save goes on running.
    if (mShouldTerminateAfterSave) {
        mShouldTerminateAfterSave = false;
        NSApp->replyToApplicationShouldTerminate(false);
    }
}

void SCScanWindowController::print(id) {}
