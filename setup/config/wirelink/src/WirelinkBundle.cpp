// The plug-in bundle's own code: its classes register themselves where they are defined, and the
// bundle links them whole; the principal class is named in its Info.plist.

#include <wirelink/STKWSOWPluginController.h>

[[maybe_unused]] static const bool kPrincipal = QVRegisterClass(STKWSOWPluginController::classObject());
