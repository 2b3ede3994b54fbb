/*
 * Provides one manager for the whole process, whose lookup ignores both arguments and returns an
 * empty dictionary.
 */
#include "drivercore/ADCPPDUpdatingManager.h"

ADCPPDUpdatingManager& ADCPPDUpdatingManager::SharedInstance() {
    static ADCPPDUpdatingManager instance;
    return instance;
}

ADCValue::Dictionary ADCPPDUpdatingManager::PPDUpdatingValuesForQueueWithName(std::string_view,
                                                                              std::string_view) const {
    return {};
}
