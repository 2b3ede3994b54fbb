// Status events from parameters and device states, and the CUPS lines of both notifiers.
#include "PrinterTestData.h"
#include "StatusTestSupport.h"

#include "host/AConnection.h"
#include "host/AFilterEnvironment.h"
#include "host/AProcessInfo.h"
#include "host/ARDDeviceInfo.h"
#include "host/ARDStatusNotifier.h"
#include "host/AStatusInterpreter.h"
#include "host/AStatusReporter.h"

#include <drivercore/ADCCSDeviceInfoStorage.h>
#include <drivercore/ADCCUPSEnvironment.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Follows a printer status from its source to the text that CUPS reads. Events are built from
// parameter dictionaries or device states, a notifier turns each event into lines on a descriptor,
// and in the later tests an interpreter supplies the events while a reporter passes them to the
// notifier. Notifiers remember the last event, so the lines for one call depend on the calls
// before it, and most expectations compare the whole text to pin that order. The device info test
// stands apart and checks cached values against stored ones.
ADictionary Parameters(const char* state, int severity, const char* reason = nullptr,
                       bool withSeverity = true) {
    ADictionary parameters;
    parameters.SetValue(AQVString("message"), "Some text");
    if (state)
        parameters.SetValue(AQVString("job-state"), state);
    // A missing severity is a different input from severity 0: "blocked" is rejected with either,
    // while "canceled" is accepted with no severity at all.
    if (withSeverity)
        parameters.SetInteger(AQVString("severity"), int32_t(severity));
    if (reason)
        parameters.SetValue(AQVString("ipp-reason"), reason);
    return parameters;
}

TEST(ARDStatusEvent, ParameterValidity) {
    struct Case {
        const char* state;
        int severity;
        bool withSeverity;
        // The severity has to fit the state. In these rows "processing" passes with 0 but not with
        // 2, "blocked" passes with 1 or 2 but not with 0, and "aborted" passes only with 2.
        bool valid;
    } cases[] = {
        {"processing", 2, true, false}, {"blocked", 2, true, true},    {"aborted", 2, true, true},
        {"aborted", 1, true, false},    {"blocked", 1, true, true},    {"blocked", 0, true, false},
        {"aborted", 0, true, false},    {"processing", 0, true, true}, {"blocked", 0, false, false},
        {"canceled", 0, false, true},
    };
    for (const Case& c : cases) {
        ADictionary parameters = Parameters(c.state, c.severity, nullptr, c.withSeverity);
        EXPECT_EQ(ARDStatusEvent::ParametersAreValid(parameters), c.valid) << c.state << " " << c.severity;
        ARDStatusEventPtr event(ARDStatusEvent::StatusEventWithParameters(parameters));
        // The factory has to agree with the validator: rejected parameters give a null event, not
        // a half-filled one.
        EXPECT_EQ(bool(event), c.valid);
    }
    EXPECT_FALSE(ARDStatusEvent::ParametersAreValid(ADictionary()));
}

TEST(ARDStatusEvent, ReasonsCarryTheSeveritySuffix) {
    struct Case {
        const char* reason;
        const char* state;
        int severity;
        // The suffix depends on state and severity together: severity 2 gives "-warning" for a
        // blocked job but "-error" for an aborted one, and a processing job gets "-report" at 0
        // and "-warning" at 1. The vendor reason is followed by a generic "other" reason with the
        // same suffix.
        std::vector<std::string> reasons;
    } cases[] = {
        {"media-empty", "blocked", 2, {"media-empty-warning"}},
        {"media-empty", "processing", 0, {"media-empty-report"}},
        {"media-empty", "processing", 1, {"media-empty-warning"}},
        {"com.qv.cartridge", "aborted", 2, {"com.qv.cartridge-error", "other-error"}},
    };
    for (const Case& c : cases) {
        ARDStatusEventPtr event(
            ARDStatusEvent::StatusEventWithParameters(Parameters(c.state, c.severity, c.reason)));
        ASSERT_TRUE(event) << c.reason;
        EXPECT_EQ(event->GetIPPReasons(), c.reasons);
    }
    // Without a reason the event is still valid and its list is empty, so no bare suffix such as
    // "-report" turns up.
    ARDStatusEventPtr none(ARDStatusEvent::StatusEventWithParameters(Parameters("processing", 0)));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->GetIPPReasons().empty());
}

TEST(ARDStatusEvent, FromDeviceStateAndEquality) {
    ADCCSDeviceState state;
    state.severityLevel = 2;
    state.printJobState = "blocked";
    // Unlike the "ipp-reason" parameter, the name in a device state already carries its suffix.
    state.IPPReasonCodeNames = {"media-empty-warning"};
    state.printerStateMessage = "Load paper";
    ARDStatusEventPtr a(ARDStatusEvent::StatusEventWithDeviceState(state));
    ARDStatusEventPtr b(ARDStatusEvent::StatusEventWithDeviceState(state));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->BlocksJob());
    EXPECT_FALSE(a->AbortsJob());
    EXPECT_EQ(a->GetLocalizedDescription(), "Load paper");
    // The two events come from separate calls with the same state, so equality goes by content and
    // not by address.
    EXPECT_TRUE(a->IsEqual(b.Get()));
    // Only the severity changes, from 2 to 1, and that alone must make the events unequal.
    state.severityLevel = 1;
    ARDStatusEventPtr c(ARDStatusEvent::StatusEventWithDeviceState(state));
    EXPECT_FALSE(a->IsEqual(c.Get()));
    EXPECT_FALSE(a->IsEqual(nullptr));
    // No device state gives a null event, so callers have to be ready for null.
    EXPECT_FALSE(ARDStatusEvent::StatusEventWithDeviceState(std::nullopt));
}

TEST(ARDPrinterStateMessageNotifier, WritesMessagesAndProgress) {
    ALineCatcher lines;
    ASharedPtr<ARDStatusNotifier> notifier(
        ASharedObject<ARDPrinterStateMessageNotifier>::Create(nullptr, lines.Descriptor()));
    // The notifier remembers that this event blocked the job. The next event, "Printing", does not
    // block, so the "recovered" line is written first and then its own message.
    notifier->NotifyEvent(MakeEvent("blocked", 2, {}, "Load paper").Get());
    notifier->NotifyEvent(MakeEvent("processing", 0, {}, "Printing").Get());
    notifier->NotifyEvent(MakeEvent("aborted", 2, {}, "Paper jam").Get());
    // The permanent call decides the prefix here: the text comes out as ERROR although the state
    // is "processing" and the severity is 1.
    notifier->NotifyPermanentEvent(MakeEvent("processing", 1, {}, "Software damaged").Get());
    // This call and the next two write nothing with the message notifier: in the expected text
    // "Software damaged" is followed directly by the page progress.
    notifier->NotifyEvent(nullptr);
    notifier->NotifyIncorrectlyInstalledDriverError();
    notifier->ClearIPPReasons({"media-empty-warning"});
    // One percentage call gives two lines, an INFO text for people and an ATTR line with the bare
    // number 50. The copies call below gives only the PAGE line.
    notifier->NotifyProcessingPageNumberPercentage(2, 50);
    notifier->NotifyProcessingPageNumberCopies(2, 1);
    EXPECT_EQ(lines.Text(), "INFO: recoverable: Load paper\n"
                            "WARNING: recovered:  \n"
                            "INFO: Printing\n"
                            "ERROR: Paper jam\n"
                            "ERROR: Software damaged\n"
                            "INFO: Printing page 2, 50% complete...\n"
                            "ATTR: job-media-progress=50\n"
                            "PAGE: 2 1\n");
}

// A process environment with a PPD whose "cupsVersion" may be rewritten.
class ANotifierEnvironment {
public:
    // Builds the environment a CUPS filter would see, with SOFTWARE and the PPD's version chosen
    // separately, because the choice of notifier depends on both.
    ANotifierEnvironment(const std::string& software, const std::string& cupsVersion = "1.4")
        : fFolder("notifier") {
        std::ifstream in(TestDataPath(kSamplePPD));
        std::stringstream text;
        text << in.rdbuf();
        std::string ppd = text.str();
        // The search text is 17 characters long, the same 17 that are replaced below. Keep the two
        // in step; if the PPD lacks this exact text, it is written unchanged and the version
        // argument has no effect.
        size_t at = ppd.find("*cupsVersion: 1.4");
        if (at != std::string::npos)
            ppd.replace(at, 17, "*cupsVersion: " + cupsVersion);
        std::string ppdPath = fFolder.Write("job.ppd", ppd);
        std::vector<std::string> entries = {"PPD=" + ppdPath, "SOFTWARE=" + software};
        // Six arguments and no file name, so the count passed below is 6 and leaves out the
        // closing null.
        std::vector<const char*> argv = {"queue", "1", "user", "title", "1", "", nullptr};
        std::vector<const char*> envp;
        // The pointers in envp borrow from the strings in entries, so entries must be complete
        // before this loop and must outlive the Create calls.
        for (const std::string& entry : entries)
            envp.push_back(entry.c_str());
        envp.push_back(nullptr);
        ASharedPtr<IProcessInfo> info(
            AProcessInfo::Create(6, const_cast<char**>(argv.data()), const_cast<char**>(envp.data())));
        fEnvironment.Reset(AFilterEnvironment::Create(info.Get()));
    }
    IFilterEnvironment* Get() { return fEnvironment.Get(); }

private:
    // Declared before the environment and so destroyed after it, which keeps the folder object
    // alive as long as the environment whose PPD entry points into it.
    AScratchFolder fFolder;
    ASharedPtr<IFilterEnvironment> fEnvironment;
};

TEST(ARDStatusNotifier, ChosenByCUPSVersionAndPPD) {
    struct Case {
        const char* software;
        const char* cupsVersion;
        // Both versions have to be new enough: software 1.2.9 fails with a 1.4 PPD, and a 1.3 PPD
        // fails with software 2.4.2. The 1.3.11 row guards the two-digit last part, which becomes
        // the single hex digit B.
        bool ipp;
    } cases[] = {
        {"CUPS/2.4.2", "1.4", true},
        {"CUPS/1.3.11", "1.4", true}, // 0x13B
        {"CUPS/1.2.9", "1.4", false},
        {"CUPS/2.4.2", "1.3", false},
    };
    for (const Case& c : cases) {
        ANotifierEnvironment environment(c.software, c.cupsVersion);
        ASSERT_TRUE(environment.Get());
        EXPECT_EQ(ARDStatusNotifier::IsIPPReasonsAllowedWithinEnvironment(environment.Get()), c.ipp)
            << c.software << " " << c.cupsVersion;
        // Descriptor 2 is standard error, where CUPS reads the messages of its filters.
        ASharedPtr<ARDStatusNotifier> notifier(
            ARDStatusNotifier::StatusNotifierWithEnvironment(environment.Get(), 2));
        // The class of the notifier has to match the answer checked above, so that the query and
        // the factory cannot drift apart.
        EXPECT_EQ(dynamic_cast<ARDIPPReasonNotifier*>(notifier.Get()) != nullptr, c.ipp);
    }
    EXPECT_FALSE(ARDStatusNotifier::StatusNotifierWithEnvironment(nullptr, 2));
}

TEST(ARDIPPReasonNotifier, SwapsReasonsAndSkipsUnknownVendorOnes) {
    ANotifierEnvironment environment("CUPS/2.4.2");
    ALineCatcher lines;
    ASharedPtr<ARDStatusNotifier> notifier(
        ARDStatusNotifier::StatusNotifierWithEnvironment(environment.Get(), lines.Descriptor()));
    // The default PPD version 1.4 with this software must give the IPP notifier, otherwise the
    // lines below would be of the other kind.
    ASSERT_TRUE(dynamic_cast<ARDIPPReasonNotifier*>(notifier.Get()));
    ARDStatusEventPtr empty(
        ARDStatusEvent::StatusEventWithParameters(Parameters("blocked", 2, "media-empty")));
    notifier->NotifyEvent(empty.Get());
    ARDStatusEventPtr cartridge(
        ARDStatusEvent::StatusEventWithParameters(Parameters("aborted", 2, "com.qv.cartridge")));
    // A new event first takes back the reasons of the one before, then adds its own: minus
    // "media-empty-warning", then plus for the cartridge reason and for "other-error".
    notifier->NotifyEvent(cartridge.Get());
    ARDStatusEventPtr unknown(
        ARDStatusEvent::StatusEventWithParameters(Parameters("aborted", 2, "com.qv.unknown")));
    // The unknown vendor reason gets no plus line, only "other-error" does. It still gets a minus
    // line at the next change, since the removal goes through all reasons of the previous event.
    notifier->NotifyEvent(unknown.Get());
    // The driver error swaps reasons like an event does: it removes those of the unknown event
    // before it adds its own. The four calls thus give 1, 3, 3 and 3 lines.
    notifier->NotifyIncorrectlyInstalledDriverError();
    EXPECT_EQ(lines.Text(), "STATE: + media-empty-warning\n"
                            "STATE: - media-empty-warning\n"
                            "STATE: + com.qv.cartridge-error\n"
                            "STATE: + other-error\n"
                            "STATE: - com.qv.cartridge-error\n"
                            "STATE: - other-error\n"
                            "STATE: + other-error\n"
                            "STATE: - com.qv.unknown-error\n"
                            "STATE: - other-error\n"
                            "STATE: + cups-missing-filter-warning\n");
}

TEST(ARDDeviceInfo, ReadsCacheThenStorageAndSaves) {
    AScratchFolder folder("deviceinfo");
    ADCCUPSEnvironment cups({"queue", "1", "u", "t", "1", ""},
                            {{"PRINTER", "queue"}, {"DEVICE_URI", "file:/dev/null"}});
    std::shared_ptr<ADCCSDeviceInfoStorage> storage =
        ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(cups, folder.Path());
    ASSERT_TRUE(storage);
    // Put into the storage before the info object exists, so the first read of "A" can only come
    // from there.
    storage->SetObjectForDeviceStatusKey(ADCValue("stored"), "A");
    ASharedPtr<ARDDeviceInfo> info(ARDDeviceInfo::DeviceInfoWithStorage(storage));
    AArray keys;
    keys.Append(CFSTR("A"));
    keys.Append(CFSTR("B"));
    AArray missing;
    missing.Append(CFSTR("C"));
    // A key that is found nowhere is left out of the result, which is then an empty dictionary.
    EXPECT_EQ(info->DeviceInfoForKeys(missing.GetMutableArray()).GetCount(), 0);
    AQVString value;
    EXPECT_TRUE(info->DeviceInfoForKeys(keys.GetMutableArray()).GetString(AQVString("A"), value));
    EXPECT_EQ(std::string(value.GetUTF8String()), "stored");

    ADictionary update;
    update.SetValue(AQVString("A"), "fresh");
    update.SetInteger(AQVString("B"), int32_t(7));
    // The reads above must not count as an update; only UpdateDeviceInfo sets the flag.
    EXPECT_FALSE(info->IsDeviceInfoUpdated());
    info->UpdateDeviceInfo(update);
    EXPECT_TRUE(info->IsDeviceInfoUpdated());
    // After the update the new value has to win over "stored", which the same key gave before.
    ADictionary both = info->DeviceInfoForKeys(keys.GetMutableArray());
    EXPECT_TRUE(both.GetString(AQVString("A"), value));
    EXPECT_EQ(std::string(value.GetUTF8String()), "fresh");
    info->SaveToStorage();
    // "B" was never in the storage before the save. It went in as a 32-bit 7 and is compared as a
    // 64-bit value, the integer type the storage hands back.
    EXPECT_EQ(storage->ObjectForDeviceStatusKey("B"), std::optional<ADCValue>(ADCValue(int64_t(7))));
}

} // namespace

namespace {

// Device states scripted through the driver core's status double, read by the interpreter of a real
// connection and posted by the reporter with the IPP reason notifier.
TEST(AStatusInterpreter, ScriptedDeviceStatesGiveTheCUPSLines) {
    ANotifierEnvironment environment("CUPS/2.4.2");
    ASharedPtr<IPrinterInformation> printer =
        CreatePrinterInformation(TestDataPath("XMLData"), kSampleProduct);
    ASSERT_TRUE(printer);
    auto device = std::make_shared<ADCCSScriptedDeviceStatus>();
    // The factory is shared by the whole process. It returns the same device object that the test
    // keeps, so states queued later reach the connection.
    ADCCSDeviceStatus::Factory previous = ADCCSDeviceStatus::SetFactory(
        [device](std::string_view, const ADCValue::Dictionary&, std::string*) { return device; });
    AStatusInterpreter::InstallAsConnectionInterpreter();
    ASharedPtr<IConnection> connection(
        AConnection::Create(AQVString("file:/dev/null"), printer.Get(), nullptr, nullptr));
    // The connection has its device status once Create returns, so the old factory goes back at
    // once, before an assert can leave the test and let the double leak into others.
    ADCCSDeviceStatus::SetFactory(previous);
    ASSERT_TRUE(connection);
    IStatusInterpreter* interpreter = connection->GetStatusInterpreter();
    ASSERT_TRUE(interpreter);
    EXPECT_TRUE(interpreter->IsStatusSupported());

    ALineCatcher lines;
    ASharedPtr<ARDStatusNotifier> notifier(
        ARDStatusNotifier::StatusNotifierWithEnvironment(environment.Get(), lines.Descriptor()));
    ARecordingJob job;
    AFakeClock clock;
    // The reporter is never started, so no thread polls. Each poll below does one round by hand,
    // which makes the order of the lines certain.
    std::unique_ptr<AStatusReporter> reporter(
        AStatusReporter::Create(&job, interpreter, notifier.Get(), nullptr, clock.Clock()));
    auto poll = [&] {
        ARDStatusEventPtr event(interpreter->GetStatusEvent());
        reporter->HandleStatusEvent(event.Get());
    };

    ADCCSDeviceState empty;
    empty.severityLevel = 2;
    empty.printJobState = std::string(kDCCSJobStateBlocked);
    empty.IPPReasonCodeNames = {"media-empty-warning"};
    device->QueueDeviceState(empty);
    poll();
    // An internal error of the same severity wins over the device's state.
    connection->SetState(kCommunicationFailedError);
    poll();
    // With the internal error cleared the device's own state counts again. The ready state has no
    // reasons, so the last poll only writes minus lines.
    connection->SetState(kNoQVInternalError);
    ADCCSDeviceState ready;
    ready.printJobState = std::string(kDCCSJobStateProcessing);
    device->QueueDeviceState(ready);
    poll();
    EXPECT_EQ(lines.Text(), "STATE: + media-empty-warning\n"
                            "STATE: - media-empty-warning\n"
                            "STATE: + com.qv.communication-failed-warning\n"
                            "STATE: + other-warning\n"
                            "STATE: - com.qv.communication-failed-warning\n"
                            "STATE: - other-warning\n");
    // Blocking states hold a job but must not cancel it, whether they come from the device or from
    // the connection.
    EXPECT_TRUE(job.Kinds().empty());
}

// A device that the stream gave up (it took nothing for the stall time-out) will not come back: its
// communication failure aborts the job instead of holding it, and is posted as an error.
TEST(AStatusInterpreter, ALostDeviceAbortsTheJob) {
    ANotifierEnvironment environment("CUPS/2.4.2");
    ASharedPtr<IPrinterInformation> printer =
        CreatePrinterInformation(TestDataPath("XMLData"), kSampleProduct);
    ASSERT_TRUE(printer);
    auto device = std::make_shared<ADCCSScriptedDeviceStatus>();
    ADCCSDeviceStatus::Factory previous = ADCCSDeviceStatus::SetFactory(
        [device](std::string_view, const ADCValue::Dictionary&, std::string*) { return device; });
    AStatusInterpreter::InstallAsConnectionInterpreter();
    ASharedPtr<IConnection> connection(
        AConnection::Create(AQVString("file:/dev/null"), printer.Get(), nullptr, nullptr));
    ADCCSDeviceStatus::SetFactory(previous);
    ASSERT_TRUE(connection);
    IStatusInterpreter* interpreter = connection->GetStatusInterpreter();
    // The device itself reports a healthy state, so the failures below can come only from the
    // connection.
    ADCCSDeviceState ready;
    ready.printJobState = std::string(kDCCSJobStateProcessing);
    device->QueueDeviceState(ready);

    connection->SetState(kCommunicationFailedError);
    ARDStatusEventPtr failed(interpreter->GetStatusEvent());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->BlocksJob()) << "a failed write alone is waited out";
    EXPECT_FALSE(failed->AbortsJob());

    // The connection's error state stays as it was. The lost mark alone turns the same failure
    // from one that blocks into one that aborts.
    dynamic_cast<IConnectionImpl*>(connection.Get())->SetDeviceLost();
    ARDStatusEventPtr lost(interpreter->GetStatusEvent());
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->AbortsJob());
    EXPECT_TRUE(connection->ShouldAbortJob());

    ALineCatcher lines;
    ASharedPtr<ARDStatusNotifier> notifier(
        ARDStatusNotifier::StatusNotifierWithEnvironment(environment.Get(), lines.Descriptor()));
    ARecordingJob job;
    AFakeClock clock;
    std::unique_ptr<AStatusReporter> reporter(
        AStatusReporter::Create(&job, interpreter, notifier.Get(), nullptr, clock.Clock()));
    // It has to come before the event is handled: HandleStatusEvent runs on this thread and would
    // wait for a release that nobody else here gives.
    reporter->ReleaseAbortWait(); // the job's clean-up lets the abort be posted
    reporter->HandleStatusEvent(lost.Get());
    EXPECT_EQ(job.Kinds(), std::vector<int32_t>{kJobCancelAbort});
    // The suffix is "-error" because the event aborts; the same failure that only blocks is posted
    // with "-warning" in the test above.
    EXPECT_NE(lines.Text().find("STATE: + com.qv.communication-failed-error\n"), std::string::npos)
        << lines.Text();
}

// The message notifier's view of the same script: the recovery line with its two spaces.
TEST(AStatusInterpreter, RecoveryFromABlockedDeviceIsAnnounced) {
    auto device = std::make_shared<ADCCSScriptedDeviceStatus>();
    ADCCSDeviceStatus::Factory previous = ADCCSDeviceStatus::SetFactory(
        [device](std::string_view, const ADCValue::Dictionary&, std::string*) { return device; });
    ASharedPtr<IPrinterInformation> printer =
        CreatePrinterInformation(TestDataPath("XMLData"), kSampleProduct);
    AStatusInterpreter::InstallAsConnectionInterpreter();
    ASharedPtr<IConnection> connection(
        AConnection::Create(AQVString("file:/dev/null"), printer.Get(), nullptr, nullptr));
    ADCCSDeviceStatus::SetFactory(previous);
    ASSERT_TRUE(connection);
    ALineCatcher lines;
    // Created directly instead of through the factory, so this test needs no environment or PPD to
    // get the message notifier.
    ASharedPtr<ARDStatusNotifier> notifier(
        ASharedObject<ARDPrinterStateMessageNotifier>::Create(nullptr, lines.Descriptor()));
    ARecordingJob job;
    AFakeClock clock;
    std::unique_ptr<AStatusReporter> reporter(AStatusReporter::Create(
        &job, connection->GetStatusInterpreter(), notifier.Get(), nullptr, clock.Clock()));
    ADCCSDeviceState jam;
    jam.severityLevel = 2;
    jam.printJobState = std::string(kDCCSJobStateBlocked);
    jam.printerStateMessage = "Paper jam";
    device->QueueDeviceState(jam);
    ADCCSDeviceState ready;
    ready.printJobState = std::string(kDCCSJobStateProcessing);
    ready.printerStateMessage = "Printing";
    device->QueueDeviceState(ready);
    // Each poll takes the next queued state: the first round handles the jam, the second the ready
    // state, which brings the recovery line before its own message.
    for (int i = 0; i < 2; ++i) {
        ARDStatusEventPtr event(connection->GetStatusInterpreter()->GetStatusEvent());
        reporter->HandleStatusEvent(event.Get());
    }
    EXPECT_EQ(lines.Text(), "INFO: recoverable: Paper jam\nWARNING: recovered:  \nINFO: Printing\n");
}

} // namespace
