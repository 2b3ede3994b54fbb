#pragma once
// The scan window's named images: the bottom-bar buttons' pictures (enabled and disabled, "BB_Add",
// "BB_Add_D", ...) and the "QVLogo" banner picture. They are drawn by the program and registered
// under their names, unless the bundle has a picture of that name.

#include <appkit/NSControls.h>

// Registers the drawn pictures (once).
void SCRegisterWindowImages();
// The named image (not owned; null when there is none).
NSImage* SCBundleImage(CFStringRef name);
