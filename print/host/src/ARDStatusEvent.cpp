/*
 * Describes one state of the device or job: its text, its IPP reason names, a job state and a
 * severity. An event is made either from a parameter dictionary, which is checked first and has
 * its reason name completed with a suffix, or from a device state whose reason names are taken as
 * they are. Both ways give null when there is nothing valid to describe, so callers have to expect
 * that.
 */
#include "host/ARDStatusEvent.h"

#include "host/DriverCoreValues.h"

#include <drivercore/DCConstants.h>

ARDStatusEvent::ARDStatusEvent(std::optional<std::string> message,
                               std::optional<std::string> localizedMessage,
                               std::vector<std::string> IPPReasons, std::optional<std::string> jobState,
                               int32_t severityLevel)
    : fMessage(std::move(message)), fLocalizedMessage(std::move(localizedMessage)),
      fIPPReasons(std::move(IPPReasons)), fJobState(std::move(jobState)), fSeverityLevel(severityLevel) {}

ARDStatusEvent* ARDStatusEvent::Create(std::optional<std::string> message,
                                       std::optional<std::string> localizedMessage,
                                       std::vector<std::string> IPPReasons,
                                       std::optional<std::string> jobState, int32_t severityLevel) {
    return ASharedObject<ARDStatusEvent>::Create(std::move(message), std::move(localizedMessage),
                                                 std::move(IPPReasons), std::move(jobState), severityLevel);
}

namespace {

std::optional<std::string> StringParameter(const ADictionary& parameters, const char* key) {
    AQVString value;
    if (!parameters.GetString(AQVString(key), value))
        return std::nullopt;
    return UTF8String(value);
}

// Tells a missing severity (no value) from one of an unexpected type (0). A number is read as it
// is, a string goes through DCStringIntegerValue, and a boolean gives 1 or 0.
std::optional<int32_t> SeverityParameter(const ADictionary& parameters) {
    CFTypeRef value = nullptr;
    if (!parameters.GetValue(AQVString("severity"), &value) || !value)
        return std::nullopt;
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        int32_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        return number;
    }
    if (CFGetTypeID(value) == CFStringGetTypeID())
        return static_cast<int32_t>(
            DCStringIntegerValue(UTF8String(AQVString(static_cast<CFStringRef>(value)))));
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
    return 0;
}

bool Is(const std::optional<std::string>& state, std::string_view name) {
    return state && *state == name;
}

} // namespace

// Rejects contradictory pairs of severity and job state. An error may not go with a processing
// job, a report may go with neither an aborted nor a blocked one, and any other severity may not
// go with an aborted one. A missing state passes all three tests, a missing severity counts as 0,
// and an empty dictionary is invalid.
bool ARDStatusEvent::ParametersAreValid(const ADictionary& parameters) {
    if (parameters.GetCount() == 0)
        return false;
    std::optional<std::string> state = StringParameter(parameters, "job-state");
    int32_t severity = SeverityParameter(parameters).value_or(0);
    if (severity == kStatusSeverityError)
        return !Is(state, kDCCSJobStateProcessing);
    if (severity != kStatusSeverityReport)
        return !Is(state, kDCCSJobStateAborted);
    return !Is(state, kDCCSJobStateAborted) && !Is(state, kDCCSJobStateBlocked);
}

ARDStatusEvent* ARDStatusEvent::StatusEventWithParameters(const ADictionary& parameters) {
    if (!ParametersAreValid(parameters))
        return nullptr;
    std::optional<std::string> state = StringParameter(parameters, "job-state");
    int32_t severity = SeverityParameter(parameters).value_or(0);
    std::string codeName = StringParameter(parameters, "ipp-reason").value_or(std::string());
    // The message is stored as the plain one and no localized text is given, so
    // GetLocalizedDescription falls back to it until SetLocalizedMessage supplies another.
    return Create(StringParameter(parameters, "message"), std::nullopt,
                  IPPReasonsWithCodeName(codeName, state, severity), state, severity);
}

ARDStatusEvent* ARDStatusEvent::StatusEventWithDeviceState(const std::optional<ADCCSDeviceState>& state) {
    if (!state)
        return nullptr;
    // The device's own text goes in as the localized message, and its reason names get no suffix
    // added here.
    return Create(std::nullopt, state->printerStateMessage, state->IPPReasonCodeNames, state->printJobState,
                  state->severityLevel);
}

std::string ARDStatusEvent::IPPReasonSuffix(const std::optional<std::string>& jobState,
                                            int32_t severityLevel) {
    if (severityLevel == kStatusSeverityWarning)
        return "-warning";
    // An error that merely blocks the job is passed on as a warning; in any other state, or with
    // none, it is an error.
    if (severityLevel == kStatusSeverityError)
        return Is(jobState, kDCCSJobStateBlocked) ? "-warning" : "-error";
    return "-report";
}

// An empty name gives no reasons. With severity error and an aborted job, "com.qv.x" gives
// "com.qv.x-error" and "other-error"; with a blocked job, "cups-missing-filter" gives just
// "cups-missing-filter-warning".
std::vector<std::string> ARDStatusEvent::IPPReasonsWithCodeName(const std::string& codeName,
                                                                const std::optional<std::string>& jobState,
                                                                int32_t severityLevel) {
    if (codeName.empty())
        return {};
    std::string suffix = IPPReasonSuffix(jobState, severityLevel);
    std::vector<std::string> reasons{codeName + suffix};
    // CUPS must always see a standard reason beside a vendor one.
    if (reasons.front().starts_with("com.qv"))
        reasons.push_back("other" + suffix);
    return reasons;
}

void ARDStatusEvent::SetLocalizedMessage(std::optional<std::string> text) {
    fLocalizedMessage = std::move(text);
}

std::string ARDStatusEvent::GetLocalizedDescription() const {
    // No strings table is shipped: the message key is its own text.
    if (fLocalizedMessage)
        return *fLocalizedMessage;
    return fMessage.value_or(std::string());
}

bool ARDStatusEvent::AbortsJob() const {
    return Is(fJobState, kDCCSJobStateAborted);
}

bool ARDStatusEvent::BlocksJob() const {
    return Is(fJobState, kDCCSJobStateBlocked);
}

// Compares the text that would be shown, so an event with only a plain message equals one that
// carries the same words as its localized message, provided reasons, job state and severity agree.
bool ARDStatusEvent::IsEqual(const ARDStatusEvent* other) const {
    if (!other)
        return false;
    if (other == this)
        return true;
    return GetLocalizedDescription() == other->GetLocalizedDescription() &&
           fIPPReasons == other->fIPPReasons && fJobState == other->fJobState &&
           fSeverityLevel == other->fSeverityLevel;
}
