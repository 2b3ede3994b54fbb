// Saving, printing and sending the scanned items from the scan window: the window's saving part
// (SCSavePrintController) runs them and keeps the save state; it reaches the window through
// SCSavePrintWindow.

#include <scandesk/SCScanWindowController.h>

void SCScanWindowController::saveAs(id sender) {
    mSavePrint->saveAs(sender);
}

void SCScanWindowController::print(id sender) {
    mSavePrint->print(sender);
}

void SCScanWindowController::didBeginSave(id info) {
    mSavePrint->didBeginSave(info);
}

void SCScanWindowController::didEndSave(CFDictionaryRef info) {
    mSavePrint->didEndSave(info);
}

void SCScanWindowController::didCancelSave(id info) {
    mSavePrint->didCancelSave(info);
}

void SCScanWindowController::saveScannedImages(id sender) {
    mSavePrint->saveScannedImages(sender);
}

void SCScanWindowController::printScannedImages(id sender) {
    mSavePrint->printScannedImages(sender);
}

void SCScanWindowController::sendScannedImagesToiPhoto(id sender) {
    mSavePrint->sendScannedImagesToiPhoto(sender);
}

NSWindow* SCScanWindowController::mainWindow() {
    return mScanWindow;
}

CFArrayRef SCScanWindowController::arrangedObjects() {
    return mScannedImageListController->arrangedObjects();
}
