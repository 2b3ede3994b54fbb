// The framework's questions about the host, and the device-setup files.

#include <installerplugin/STKUtilities.h>

#include <qv_config.h>

#include <string>

// Answers questions about the application the plug-ins run in by asking the process's
// STKPluginHost anew on each call, so no answer is cached here. With no host set, the application
// counts as other, and the cursor and event calls do nothing. The device-setup part turns a model
// name into a plist path in one fixed folder, without looking whether that file exists.
CFStringRef STKUtilities::deviceSetupDMFPluginPath() {
    return CFSTR(QV_DEVICE_SETUP_PLUGIN_PATH);
}

STKHostApplication STKUtilities::hostApplication() {
    STKPluginHost* host = STKPluginHost::processHost();
    return host ? host->hostApplication() : STKHostApplication::other;
}

bool STKUtilities::isSetupAssistantApp() {
    return hostApplication() == STKHostApplication::setupAssistant;
}

bool STKUtilities::isInstallerApp() {
    return hostApplication() == STKHostApplication::installer;
}

void STKUtilities::waitCursor(bool shown) {
    if (STKPluginHost* host = STKPluginHost::processHost()) {
        host->showWaitCursor(shown);
    }
}

void STKUtilities::flushMouseAndKeyEvents() {
    if (STKPluginHost* host = STKPluginHost::processHost()) {
        host->flushMouseAndKeyEvents();
    }
}

const char* STKDeviceSetupFileReader::deviceSetupFolder() {
    return QV_ROOT_PREFIX "/Library/Application Support/Quorvane/Device Setup";
}

CFStringRef STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(CFStringRef modelName) {
    // The type is checked first, since the string calls below need a real CFString.
    if (modelName == nullptr || CFGetTypeID(modelName) != CFStringGetTypeID()) {
        return nullptr;
    }
    // The name comes from the device: it names one file of the folder and nothing else.
    CFIndex n = CFStringGetLength(modelName);
    // A leading dot is refused, which covers ".."; later dots pass, as in "QV 5..x".
    if (n == 0 || CFStringGetCharacterAtIndex(modelName, 0) == '.') {
        return nullptr;
    }
    for (CFIndex i = 0; i < n; ++i) {
        UniChar c = CFStringGetCharacterAtIndex(modelName, i);
        if (c == '/' || c == 0) {
            return nullptr;
        }
    }
    CFStringRef path =
        CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s/%@.plist"), deviceSetupFolder(), modelName);
    // Autoreleased: a caller that keeps the path beyond the pool must retain it.
    return static_cast<CFStringRef>(CFAutorelease(path));
}
