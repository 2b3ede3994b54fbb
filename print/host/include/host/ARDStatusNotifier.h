#pragma once
// Turns status events and page progress into CUPS lines on the job's standard error. The message
// notifier writes "INFO: ", "ERROR: " and progress lines; the IPP reason notifier writes printer
// state reasons instead of messages. Which one a job gets is chosen once from the CUPS version and
// the PPD.
#include "host/AFilterEnvironment.h"
#include "host/AMutex.h"
#include "host/ARDStatusEvent.h"
#include "host/ASharedObject.h"

#include <cstdint>
#include <string>
#include <vector>

class ARDStatusNotifier {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual ~ARDStatusNotifier() = default;

    // One reference for the caller; null without an environment.
    static ARDStatusNotifier* StatusNotifierWithEnvironment(IFilterEnvironment* environment,
                                                            int statusFileDescriptor);
    static bool IsIPPReasonsAllowedWithinEnvironment(IFilterEnvironment* environment);

    // Null events are ignored.
    virtual void NotifyEvent(ARDStatusEvent* event) = 0;
    // Never replaced or cleared by a later event.
    virtual void NotifyPermanentEvent(ARDStatusEvent* event) = 0;
    virtual void NotifyIncorrectlyInstalledDriverError() = 0;
    virtual void ClearIPPReasons(const std::vector<std::string>& reasons) = 0;
    virtual void NotifyProcessingPageNumberPercentage(uint64_t page, uint64_t percentage) = 0;
    virtual void NotifyProcessingPageNumberCopies(uint64_t page, uint64_t copies) = 0;
};

class ARDPrinterStateMessageNotifier : public ARDStatusNotifier {
public:
    ARDPrinterStateMessageNotifier(IFilterEnvironment* environment, int statusFileDescriptor);
    ~ARDPrinterStateMessageNotifier() override;

    void NotifyEvent(ARDStatusEvent* event) override;
    void NotifyPermanentEvent(ARDStatusEvent* event) override;
    void NotifyIncorrectlyInstalledDriverError() override {}
    void ClearIPPReasons(const std::vector<std::string>& /*reasons*/) override {}
    void NotifyProcessingPageNumberPercentage(uint64_t page, uint64_t percentage) override;
    void NotifyProcessingPageNumberCopies(uint64_t page, uint64_t copies) override;

    IFilterEnvironment* GetEnvironment() const { return fEnvironment.Get(); }
    int GetStatusFileDescriptor() const { return fStatusFileDescriptor; }
    // A new reference, or null.
    ARDStatusEvent* CopyReportedStatusEvent();
    static const char* PrefixForJobState(const std::optional<std::string>& jobState);
    // Writes "prefix text\n" when both are non-empty.
    void NotifyMessage(const std::string& text, const std::string& prefix);

protected:
    // Recursive: the lines of one call and the reported event change together.
    AMutex fLock{true};
    ARDStatusEventPtr fReportedStatusEvent;

private:
    ASharedPtr<IFilterEnvironment> fEnvironment;
    int fStatusFileDescriptor;
};

class ARDIPPReasonNotifier : public ARDPrinterStateMessageNotifier {
public:
    using ARDPrinterStateMessageNotifier::ARDPrinterStateMessageNotifier;

    void NotifyEvent(ARDStatusEvent* event) override;
    void NotifyPermanentEvent(ARDStatusEvent* event) override;
    void NotifyIncorrectlyInstalledDriverError() override;
    void ClearIPPReasons(const std::vector<std::string>& reasons) override;

    static bool IsIPPReasonStandard(const std::string& reason);
    bool IsIPPReasonLocalized(const std::string& reason);
    // "STATE: + reason" for each reason CUPS knows: a standard one or one the PPD explains.
    void ReportIPPReasons(const std::vector<std::string>& reasons);
};
