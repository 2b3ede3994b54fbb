#pragma once
// Facts about the system the driver runs on.

#include <string>

class ADCSystemInfo {
public:
    // The platform word that selects a product description set ("linux").
    static std::string Platform();
};
