/*
 * Creates device status objects through a replaceable factory and implements one whose answers are
 * set in advance. DeviceStatusWithURI asks the factory that SetFactory installed and fails when
 * there is none. In the scripted status, queued device states are consumed by PrimaryDeviceState,
 * while status values and IPP reasons stay until they are replaced; its own mutex guards them.
 */
#include "drivercore/ADCCSDeviceStatus.h"

namespace {

// Must be held for every use of the reference that CurrentFactory returns.
std::mutex gFactoryMutex;

ADCCSDeviceStatus::Factory& CurrentFactory() {
    // A function-local static is constructed on first use, so a factory can be installed even
    // during static initialisation.
    static ADCCSDeviceStatus::Factory factory;
    return factory;
}

} // namespace

std::shared_ptr<ADCCSDeviceStatus>
ADCCSDeviceStatus::DeviceStatusWithURI(std::string_view uri, const ADCValue::Dictionary& parameters,
                                       std::string* error) {
    Factory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        // Copied under the lock and called after its release. A factory may therefore call
        // SetFactory itself without a deadlock, and replacing it during the call does not destroy
        // the copy.
        factory = CurrentFactory();
    }
    if (factory) {
        return factory(uri, parameters, error);
    }
    if (error) {
        *error = "device status is not supported";
    }
    return nullptr;
}

// Returns the previous factory so that the caller can put it back. Passing an empty one makes
// DeviceStatusWithURI fail.
ADCCSDeviceStatus::Factory ADCCSDeviceStatus::SetFactory(Factory factory) {
    std::lock_guard lock(gFactoryMutex);
    Factory previous = std::move(CurrentFactory());
    CurrentFactory() = std::move(factory);
    return previous;
}

ADCCSScriptedDeviceStatus::ADCCSScriptedDeviceStatus(bool supported, bool available)
    : fSupported(supported), fAvailable(available) {}

void ADCCSScriptedDeviceStatus::QueueDeviceState(const ADCCSDeviceState& state) {
    std::lock_guard lock(fMutex);
    fStates.push_back(state);
}

void ADCCSScriptedDeviceStatus::SetStatusValue(std::string_view key, const ADCValue& value) {
    std::lock_guard lock(fMutex);
    fValues.insert_or_assign(std::string(key), value);
}

void ADCCSScriptedDeviceStatus::SetSupportedIPPReasons(std::vector<ADCCSIPPReason> reasons) {
    std::lock_guard lock(fMutex);
    fReasons = std::move(reasons);
}

int ADCCSScriptedDeviceStatus::StateRequests() const {
    std::lock_guard lock(fMutex);
    return fRequests;
}

// Each queued state is given out once and the last one then repeats: after queueing A and B, three
// calls return A, B, B. The counter also counts the repeats.
std::optional<ADCCSDeviceState> ADCCSScriptedDeviceStatus::PrimaryDeviceState() {
    std::lock_guard lock(fMutex);
    ++fRequests;
    if (!fStates.empty()) {
        fLast = fStates.front();
        fStates.pop_front();
    }
    return fLast;
}

std::optional<ADCValue> ADCCSScriptedDeviceStatus::StatusValueForKey(std::string_view key,
                                                                     std::string* error) {
    std::lock_guard lock(fMutex);
    auto it = fValues.find(key);
    if (it == fValues.end()) {
        if (error) {
            *error = "no status value \"" + std::string(key) + "\"";
        }
        return std::nullopt;
    }
    return it->second;
}

std::vector<ADCCSIPPReason> ADCCSScriptedDeviceStatus::SupportedIPPReasons() const {
    std::lock_guard lock(fMutex);
    return fReasons;
}
