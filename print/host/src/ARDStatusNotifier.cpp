/*
 * Tells CUPS about status events by writing prefixed lines to the status descriptor. The factory
 * picks one of two notifiers: one writes readable INFO and ERROR messages, the other, used when
 * the CUPS version and the PPD allow it, writes STATE lines that add and remove IPP reasons. Both
 * remember the last event given to NotifyEvent and use it to undo or close what that event
 * announced, whereas permanent events are written but not remembered. Page progress is written as
 * messages, ATTR and PAGE lines.
 */
#include "host/ARDStatusNotifier.h"

#include "host/DriverCoreValues.h"
#include "host/LogMessage.h"

#include <drivercore/ADCPPDFile.h>
#include <drivercore/DCConstants.h>

#include <cinttypes>
#include <cstdio>

namespace {

// The PPD's view through the driver core; null without a PPD.
std::shared_ptr<ADCPPDFile> PPDFileOf(IFilterEnvironment* environment) {
    ppd_file_s* ppd = environment ? environment->GetPPD() : nullptr;
    return ppd ? ADCPPDFile::PPDFileWithCUPSPPDFile(ppd) : nullptr;
}

} // namespace

bool ARDStatusNotifier::IsIPPReasonsAllowedWithinEnvironment(IFilterEnvironment* environment) {
    if (!environment)
        return false;
    if (static_cast<uint16_t>(environment->GetCUPSVersion()) < 0x130)
        return false;
    std::shared_ptr<ADCPPDFile> ppd = PPDFileOf(environment);
    if (!ppd)
        return false;
    std::vector<ADCPPDAttribute> attributes = ppd->AttributesForName("cupsVersion");
    // Only the last cupsVersion attribute counts, and it is searched for the text: "1.4" and
    // "1.4.2" pass, "1.3" does not.
    return !attributes.empty() && attributes.back().value.find("1.4") != std::string::npos;
}

ARDStatusNotifier* ARDStatusNotifier::StatusNotifierWithEnvironment(IFilterEnvironment* environment,
                                                                    int statusFileDescriptor) {
    if (!environment)
        return nullptr;
    if (IsIPPReasonsAllowedWithinEnvironment(environment))
        return ASharedObject<ARDIPPReasonNotifier>::Create(environment, statusFileDescriptor);
    return ASharedObject<ARDPrinterStateMessageNotifier>::Create(environment, statusFileDescriptor);
}

ARDPrinterStateMessageNotifier::ARDPrinterStateMessageNotifier(IFilterEnvironment* environment,
                                                               int statusFileDescriptor)
    : fEnvironment(environment, true), fStatusFileDescriptor(statusFileDescriptor) {}

ARDPrinterStateMessageNotifier::~ARDPrinterStateMessageNotifier() = default;

// The event is retained while the lock is held, so a NotifyEvent on another thread cannot destroy
// it before the caller has its own reference. The caller must release it; null means that nothing
// has been reported yet.
ARDStatusEvent* ARDPrinterStateMessageNotifier::CopyReportedStatusEvent() {
    AMutexLocker lock(fLock);
    ARDStatusEvent* event = fReportedStatusEvent.Get();
    if (event)
        event->Retain();
    return event;
}

const char* ARDPrinterStateMessageNotifier::PrefixForJobState(const std::optional<std::string>& jobState) {
    if (jobState && *jobState == kDCCSJobStateBlocked)
        return "INFO: recoverable: ";
    if (jobState && *jobState == kDCCSJobStateAborted)
        return "ERROR: ";
    return "INFO: ";
}

void ARDPrinterStateMessageNotifier::NotifyMessage(const std::string& text, const std::string& prefix) {
    if (text.empty() || prefix.empty())
        return;
    LogPrefixedText(fStatusFileDescriptor, MakeQVString(prefix), MakeQVString(text));
}

void ARDPrinterStateMessageNotifier::NotifyEvent(ARDStatusEvent* event) {
    if (!event)
        return;
    AMutexLocker lock(fLock);
    // Leaving a blocked state is announced before the new event. The text is a single space
    // because NotifyMessage drops empty text and the line would not be written.
    if (fReportedStatusEvent && fReportedStatusEvent->BlocksJob() && !event->BlocksJob())
        NotifyMessage(" ", "WARNING: recovered: ");
    NotifyMessage(event->GetLocalizedDescription(), PrefixForJobState(event->GetJobState()));
    fReportedStatusEvent.Reset(event, true);
}

// Written with the prefix of an aborted job, "ERROR: ", whatever state the event carries. It is
// not stored, so the next NotifyEvent still compares with the event before it.
void ARDPrinterStateMessageNotifier::NotifyPermanentEvent(ARDStatusEvent* event) {
    if (!event)
        return;
    AMutexLocker lock(fLock);
    NotifyMessage(event->GetLocalizedDescription(), PrefixForJobState(std::string(kDCCSJobStateAborted)));
}

// Page 3 at 40 percent gives "INFO: Printing page 3, 40% complete..." and then "ATTR:
// job-media-progress=40", which CUPS takes as a job attribute.
void ARDPrinterStateMessageNotifier::NotifyProcessingPageNumberPercentage(uint64_t page,
                                                                          uint64_t percentage) {
    AMutexLocker lock(fLock);
    char text[128];
    std::snprintf(text, sizeof text, "Printing page %d, %d%% complete...", static_cast<int>(page),
                  static_cast<int>(percentage));
    NotifyMessage(text, PrefixForJobState(std::string(kDCCSJobStateProcessing)));
    LogMessage(fStatusFileDescriptor, "ATTR: ", "job-media-progress=%lu",
               static_cast<unsigned long>(percentage));
}

// Page 3 with one copy gives "PAGE: 3 1", the form from which CUPS counts the pages of a job.
void ARDPrinterStateMessageNotifier::NotifyProcessingPageNumberCopies(uint64_t page, uint64_t copies) {
    AMutexLocker lock(fLock);
    LogMessage(fStatusFileDescriptor, "PAGE: ", "%lu %lu", static_cast<unsigned long>(page),
               static_cast<unsigned long>(copies));
}

// A reason counts as standard unless it starts with the vendor prefix, the closing dot included.
bool ARDIPPReasonNotifier::IsIPPReasonStandard(const std::string& reason) {
    return !reason.empty() && !reason.starts_with("com.qv.");
}

bool ARDIPPReasonNotifier::IsIPPReasonLocalized(const std::string& reason) {
    std::shared_ptr<ADCPPDFile> ppd = PPDFileOf(GetEnvironment());
    return ppd && ppd->ContainsLocalizationForIPPReasonWithCodeName(reason);
}

void ARDIPPReasonNotifier::ReportIPPReasons(const std::vector<std::string>& reasons) {
    AMutexLocker lock(fLock);
    for (const std::string& reason : reasons) {
        // A vendor reason is reported only when the PPD can give it a text; a standard one needs
        // no PPD.
        if (reason.empty() || !(IsIPPReasonStandard(reason) || IsIPPReasonLocalized(reason)))
            continue;
        LogMessage(GetStatusFileDescriptor(), "STATE: + ", "%s", reason.c_str());
    }
}

// Removes without the test made in ReportIPPReasons: only empty names are skipped, so a name that
// was never added may be removed as well.
void ARDIPPReasonNotifier::ClearIPPReasons(const std::vector<std::string>& reasons) {
    AMutexLocker lock(fLock);
    for (const std::string& reason : reasons) {
        if (!reason.empty())
            LogMessage(GetStatusFileDescriptor(), "STATE: - ", "%s", reason.c_str());
    }
}

void ARDIPPReasonNotifier::NotifyEvent(ARDStatusEvent* event) {
    if (!event)
        return;
    AMutexLocker lock(fLock);
    // The old reasons go before the new ones are added. In the opposite order a reason that both
    // events share would be added and then taken away again. ClearIPPReasons and ReportIPPReasons
    // take fLock once more, so it has to be a recursive lock.
    if (fReportedStatusEvent)
        ClearIPPReasons(fReportedStatusEvent->GetIPPReasons());
    ReportIPPReasons(event->GetIPPReasons());
    fReportedStatusEvent.Reset(event, true);
}

// Not stored as the reported event, so a later NotifyEvent does not clear these reasons.
void ARDIPPReasonNotifier::NotifyPermanentEvent(ARDStatusEvent* event) {
    if (event)
        ReportIPPReasons(event->GetIPPReasons());
}

void ARDIPPReasonNotifier::NotifyIncorrectlyInstalledDriverError() {
    ADictionary parameters;
    parameters.SetValue(AQVString("message"), "");
    parameters.SetValue(AQVString("ipp-reason"), "cups-missing-filter");
    // Blocked with severity error passes ParametersAreValid and gets the suffix "-warning", so the
    // reason written is "cups-missing-filter-warning".
    parameters.SetValue(AQVString("job-state"), std::string(kDCCSJobStateBlocked).c_str());
    parameters.SetInteger(AQVString("severity"), int32_t(kStatusSeverityError));
    ARDStatusEventPtr event(ARDStatusEvent::StatusEventWithParameters(parameters));
    NotifyEvent(event.Get());
}
