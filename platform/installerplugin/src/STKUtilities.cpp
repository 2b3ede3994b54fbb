#include <installerplugin/STKUtilities.h>

CFStringRef STKUtilities::deviceSetupDMFPluginPath() {
    return CFSTR(QV_DEVICE_SETUP_PLUGIN_PATH);
}
