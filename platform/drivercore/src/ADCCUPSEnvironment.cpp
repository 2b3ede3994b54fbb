/*
 * Looks up values in the stored environment; the queue name comes from PRINTER or, if that is
 * unset or empty, from the first argument.
 */
#include "drivercore/ADCCUPSEnvironment.h"

std::string ADCCUPSEnvironment::EnvironmentValue(std::string_view name) const {
    auto it = fEnvironment.find(name);
    return it == fEnvironment.end() ? std::string() : it->second;
}

std::string ADCCUPSEnvironment::QueueName() const {
    std::string printer = EnvironmentValue("PRINTER");
    if (printer.empty() && !fArguments.empty()) {
        printer = fArguments.front();
    }
    return printer;
}
