#pragma once
// What the setup plug-in framework tells plug-ins about their host and installation, and the small
// window services it offers them. The host questions go to the process's host (STKPluginHost).

#include <installerplugin/STKPluginHost.h>

#include <corefoundation/CoreFoundation.h>

class NSPanel;

class STKUtilities {
public:
    // Which host runs the plug-ins (the process's host; neither without one).
    static bool isSetupAssistantApp();
    static bool isInstallerApp();
    static STKHostApplication hostApplication();
    // The file path of the device setup plug-in bundle (not owned by the caller).
    static CFStringRef deviceSetupDMFPluginPath();
    // The wait cursor over the host's windows, on or off.
    static void waitCursor(bool shown);
    // Drops the mouse and key events queued for the host's windows.
    static void flushMouseAndKeyEvents();
    // A progress panel with the text and an indeterminate bar, shown as a sheet on the host window
    // (a window of its own without one). The caller keeps it (owned) and ends it with
    // NSApp->endSheet(panel, code) and orderOut. target and selector name what a Cancel button sends;
    // without a selector the panel has no button.
    static NSPanel* showProgressPanelWithString(CFStringRef text, id target, SEL selector);
};

// The device-setup property list of a model: "<local Library>/Application Support/Quorvane/Device
// Setup/<model>.plist" under the root prefix. Its "Setup Plugins" list the model's setup steps and its
// "Device Details" dictionary holds, among others, "SupportsFPSOW" and "DeviceSetupPluginName".
class STKDeviceSetupFileReader {
public:
    // The path (autoreleased), or null when the model name cannot name a file: empty, with a "/", a
    // leading "." or a NUL (a device reports the name; it never reaches another folder).
    static CFStringRef getDeviceSpecificFilePathForModel(CFStringRef modelName);
    // The folder of those files (not owned).
    static const char* deviceSetupFolder();
};
