#pragma once
// Values that a queue's PPD should be updated with, learnt from its device.

#include "drivercore/ADCValue.h"

#include <string_view>

class ADCPPDUpdatingManager {
public:
    static ADCPPDUpdatingManager& SharedInstance();

    // Nothing is learnt from devices here: always empty.
    ADCValue::Dictionary PPDUpdatingValuesForQueueWithName(std::string_view queue,
                                                           std::string_view deviceURI) const;
};
