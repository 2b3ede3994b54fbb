#pragma once
// What the setup plug-in framework tells plug-ins about their host and installation.

#include <corefoundation/CoreFoundation.h>

// The host applications the plug-ins may be shown in.
enum class STKHostApplication { other, setupAssistant, installer };

class STKUtilities {
public:
    // Which host runs the plug-ins (set by the host at start; "other" until then).
    static void setHostApplication(STKHostApplication host);
    static bool isSetupAssistantApp();
    static bool isInstallerApp();
    // The file path of the device setup plug-in bundle (not owned by the caller).
    static CFStringRef deviceSetupDMFPluginPath();
};
