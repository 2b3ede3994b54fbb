// The base of setup tasks.

#include <ovkcommon/OVKTaskController.h>

// Connects a setup task with the window that hosts it, passing requests for the connection and the
// progress display on to the window controller. The host clears that pointer before it drops its
// tasks, so each call tests it first.
const NSClass& OVKTaskController::classObject() {
    static const NSClass c = NSClass::make<OVKTaskController, NSObject>("OVKTaskController")
                                 .method<&OVKTaskController::apply>("apply:");
    return c;
}
QV_REGISTER_CLASS(OVKTaskController);

NSObject* OVKTaskController::printerConnection() {
    return windowController_ != nullptr ? windowController_->printerConnection() : nullptr;
}

void OVKTaskController::startIndeterminateProgressWithTitle(CFStringRef title) {
    if (windowController_ != nullptr) {
        windowController_->startIndeterminateProgressWithTitle(title);
    }
}

void OVKTaskController::stopIndeterminateProgress() {
    if (windowController_ != nullptr) {
        windowController_->stopIndeterminateProgress();
    }
}
