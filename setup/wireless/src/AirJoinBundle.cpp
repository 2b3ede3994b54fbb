// The plug-in bundle's own code: its principal class, made findable by the name in its Info.plist.
// The panes register themselves where they are defined.

#include <airjoin/STKSetupWiFiInterface.h>

QV_REGISTER_CLASS(STKSetupWiFiInterface);
