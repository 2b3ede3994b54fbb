#pragma once
// What CUPS handed a filter: its arguments and environment.

#include <map>
#include <string>
#include <string_view>
#include <vector>

class ADCCUPSEnvironment {
public:
    ADCCUPSEnvironment(std::vector<std::string> arguments,
                       std::map<std::string, std::string, std::less<>> environment)
        : fArguments(std::move(arguments)), fEnvironment(std::move(environment)) {}

    const std::vector<std::string>& Arguments() const { return fArguments; }
    // The value of an environment variable, "" when it is not set.
    std::string EnvironmentValue(std::string_view name) const;

    // PRINTER, or argument 0 without it.
    std::string QueueName() const;
    std::string DeviceURI() const { return EnvironmentValue("DEVICE_URI"); }

private:
    std::vector<std::string> fArguments;
    std::map<std::string, std::string, std::less<>> fEnvironment;
};
