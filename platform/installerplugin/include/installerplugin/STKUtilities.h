#pragma once
// What the setup plug-in framework tells plug-ins about their host and installation.

#include <corefoundation/CoreFoundation.h>

class STKUtilities {
public:
    // The file path of the device setup plug-in bundle (not owned by the caller).
    static CFStringRef deviceSetupDMFPluginPath();
};
