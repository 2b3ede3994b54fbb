/*
 * Reports the platform name as a fixed string.
 */
#include "drivercore/ADCSystemInfo.h"

std::string ADCSystemInfo::Platform() {
    return "linux";
}
