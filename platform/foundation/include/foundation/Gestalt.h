#pragma once
// The system's answers to Gestalt selectors that the plug-ins ask. Only the system version is known:
// "ProductVersion" of the system version file (QV_ROOT_PREFIX "/System/Library/CoreServices/
// SystemVersion.plist") as 0xMMmb, 10.6.8 being 0x1068 (minor and bug fix at most 15), and its major,
// minor and bug-fix numbers each whole.

#include <corefoundation/CoreFoundation.h>

typedef SInt16 OSErr;
typedef UInt32 OSType;
enum : OSErr { noErr = 0, gestaltUndefSelectorErr = -5551 };
constexpr OSType gestaltSystemVersion = 0x73797376;       // 'sysv'
constexpr OSType gestaltSystemVersionMajor = 0x73797331;  // 'sys1'
constexpr OSType gestaltSystemVersionMinor = 0x73797332;  // 'sys2'
constexpr OSType gestaltSystemVersionBugFix = 0x73797333; // 'sys3'

// noErr and the answer in *response; gestaltUndefSelectorErr for another selector or when the system
// version cannot be read (*response is then 0).
OSErr Gestalt(OSType selector, SInt32* response);
