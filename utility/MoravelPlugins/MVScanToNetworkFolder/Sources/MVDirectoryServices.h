#pragma once
// This computer's share points, exported from the folder plug-in's bundle: the folders of Samba's
// shares (smb.conf's, then the usershares) that exist, added to the array as paths. Answers 0, or -1
// for a null array.

#include <corefoundation/CoreFoundation.h>

extern "C" __attribute__((visibility("default"))) int GetLocalSharePoints(CFMutableArrayRef array);
