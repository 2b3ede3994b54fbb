#include <installerplugin/STKUtilities.h>

#include <atomic>

CFStringRef STKUtilities::deviceSetupDMFPluginPath() {
    return CFSTR(QV_DEVICE_SETUP_PLUGIN_PATH);
}

namespace {
std::atomic<STKHostApplication> gHost{STKHostApplication::other};
}

void STKUtilities::setHostApplication(STKHostApplication host) {
    gHost = host;
}

bool STKUtilities::isSetupAssistantApp() {
    return gHost == STKHostApplication::setupAssistant;
}

bool STKUtilities::isInstallerApp() {
    return gHost == STKHostApplication::installer;
}
