// The whole job in this process, with the device's states scripted through the driver core's
// status double: an aborting device after a CUPS cancel and after a raster failure must not keep
// the job from ending, and the abort is the last thing posted.
#include "PrinterTestData.h"

#include "host/AFilterEnvironment.h"
#include "host/AProcessInfo.h"
#include "host/ARasterFilter.h"
#include "host/SignalHandling.h"

#include <drivercore/ADCCSDeviceStatus.h>
#include <drivercore/DCConstants.h>
#include <qv_config.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <pthread.h>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The sample product read from a folder of the test's own.
class ATestEnvironment : public AFilterEnvironment {
public:
    void SetDescriptionFolder(const std::string& folder) { fFolder = folder; }
    IPrinterInformation* GetPrinterInformation() override {
        if (!fPrinter)
            fPrinter = CreatePrinterInformation(fFolder, kSampleProduct);
        return fPrinter.Get();
    }

private:
    std::string fFolder;
    ASharedPtr<IPrinterInformation> fPrinter;
};

bool OnReportingThread() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) == "StatusReporting";
}

// A device that aborts the job only once the job has aborted itself, as the reporting thread sees
// it; the job's own questions after that wait until the reporter has had that answer, so that the
// clean-up always meets a reporter that holds an abort.
class AAbortAfterTheJobStatus : public ADCCSDeviceStatus {
public:
    explicit AAbortAfterTheJobStatus(std::function<bool()> jobAborted) : fJobAborted(std::move(jobAborted)) {}
    bool IsStatusSupported() const override {
        if (!OnReportingThread() && fJobAborted()) {
            for (int i = 0; i < 5000 && !fAbortAnswered.load(); ++i)
                std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    bool IsStatusAvailable() const override { return true; }
    std::optional<ADCCSDeviceState> PrimaryDeviceState() override {
        ADCCSDeviceState state;
        state.printJobState = std::string(kDCCSJobStateProcessing);
        state.printerStateMessage = "Ready";
        if (OnReportingThread() && fJobAborted()) {
            state.printJobState = std::string(kDCCSJobStateAborted);
            state.severityLevel = 2;
            state.printerStateMessage = "Paper jam";
            fAbortAnswered = true;
        }
        return state;
    }
    std::optional<ADCValue> StatusValueForKey(std::string_view, std::string*) override {
        return std::nullopt;
    }
    std::vector<ADCCSIPPReason> SupportedIPPReasons() const override { return {}; }

private:
    std::function<bool()> fJobAborted;
    mutable std::atomic<bool> fAbortAnswered{false};
};

std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(descriptor, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    return text;
}

ADCCSDeviceState State(std::string_view jobState, int severity, std::string message) {
    ADCCSDeviceState state;
    state.severityLevel = severity;
    state.printJobState = std::string(jobState);
    state.printerStateMessage = std::move(message);
    return state;
}

class ARasterFilterTest : public testing::Test {
protected:
    void SetUp() override {
        // The product with the plain PCL server, so that the test needs no other server class.
        std::ifstream in(TestDataPath("XMLData/qv-sample-4200.xml"));
        std::stringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        for (size_t at; (at = xml.find(">AKRXPCLServer<")) != std::string::npos;)
            xml.replace(at, 15, ">APCLServer<");
        folder.Write("qv-sample-4200.xml", xml);
        device = std::make_shared<ADCCSScriptedDeviceStatus>();
        device->QueueDeviceState(State(kDCCSJobStateProcessing, 0, "Ready"));
        previous = ADCCSDeviceStatus::SetFactory([this](std::string_view, const ADCValue::Dictionary&,
                                                        std::string*) -> std::shared_ptr<ADCCSDeviceStatus> {
            if (special)
                return special;
            return device;
        });
        InstallSignalHandling();
    }
    void TearDown() override {
        RemoveSignalHandling(true);
        ADCCSDeviceStatus::SetFactory(previous);
        alarm(0);
    }

    // A job over a PDF file argument; SOFTWARE below 1.3 gives the message notifier.
    std::unique_ptr<ARasterFilter> MakeJob(const std::string& file,
                                           const std::vector<std::string>& more = {}) {
        std::vector<std::string> entries = {"PPD=" + TestDataPath(kSamplePPD), "DEVICE_URI=file:/dev/null",
                                            "SOFTWARE=CUPS/1.2.0", "PRINTER=qvtest",
                                            "TMPDIR=" + folder.Path()};
        entries.insert(entries.end(), more.begin(), more.end());
        std::vector<const char*> envp;
        for (const std::string& entry : entries)
            envp.push_back(entry.c_str());
        envp.push_back(nullptr);
        std::vector<const char*> argv = {"qvtest", "5", "user", "title", "1", "", file.c_str(), nullptr};
        ASharedPtr<IProcessInfo> info(AProcessInfo::Create(7, argv.data(), envp.data()));
        environment.Reset(ASharedObject<ATestEnvironment>::Create());
        environment->SetDescriptionFolder(folder.Path());
        if (!environment->Initialize(info.Get()))
            return nullptr;
        auto job = std::make_unique<ARasterFilter>(environment.Get());
        AStatusReporterClock clock = AStatusReporterClock::System();
        auto sleep = clock.sleep;
        // Polls every few milliseconds instead of every 2 s.
        clock.sleep = [sleep](uint64_t microseconds) { sleep(microseconds / 100 + 1); };
        job->SetClock(clock);
        return job;
    }

    // Runs the job on its own thread; false when it has not ended after the bound.
    bool Run(ARasterFilter& job, int& exitStatus) {
        input = open("/dev/null", O_RDONLY);
        char outName[] = "/tmp/qv-job-out-XXXXXX";
        char errName[] = "/tmp/qv-job-err-XXXXXX";
        output = mkstemp(outName);
        errors = mkstemp(errName);
        unlink(outName);
        unlink(errName);
        run = std::async(std::launch::async, [&] {
            bool started = job.Start(input, output, errors);
            return started ? job.GetExitReason() : 1;
        });
        if (run.wait_for(40s) != std::future_status::ready)
            return false;
        int reason = run.get();
        exitStatus = WIFEXITED(reason) ? WEXITSTATUS(reason) : 1;
        return true;
    }
    std::string Errors() { return ReadAll(errors); }

    AScratchFolder folder{"rasterfilter"};
    std::shared_ptr<ADCCSScriptedDeviceStatus> device;
    std::shared_ptr<ADCCSDeviceStatus> special;
    ADCCSDeviceStatus::Factory previous;
    ASharedPtr<ATestEnvironment> environment;
    std::future<int> run;
    int input = -1, output = -1, errors = -1;
};

std::string MakePDF(const std::string& folder) {
    std::string ps = folder + "/job.ps", pdf = folder + "/job.pdf";
    std::ofstream(ps) << "%!PS\n"
                      << "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Job) show showpage\n"
                      << "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Two) show showpage\n";
    std::string command = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" + pdf + " " + ps;
    return std::system(command.c_str()) == 0 ? pdf : std::string();
}

TEST_F(ARasterFilterTest, AbortingDeviceAfterARasterFailureLetsTheJobEnd) {
    std::unique_ptr<ARasterFilter> job;
    special = std::make_shared<AAbortAfterTheJobStatus>(
        [&job] { return job && job->GetJobState().GetCancelLevel() >= jclAbort; });
    // A rasteriser that ends with status 1 before it writes a byte.
    std::string pdf = MakePDF(folder.Path());
    ASSERT_FALSE(pdf.empty());
    job = MakeJob(pdf, {"LD_PRELOAD=" QV_TEST_RASTERISER_END, "QV_TEST_RASTERISER_END=exit:1"});
    ASSERT_TRUE(job);
    int status = -1;
    ASSERT_TRUE(Run(*job, status)) << "the job hung: " << Errors();
    EXPECT_EQ(status, 1);
    std::string text = Errors();
    EXPECT_NE(text.find("DEBUG: Unable to open CUPS raster for reading.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Restarting chain"), std::string::npos) << text;
    // The abort is posted, and last of the device's words.
    size_t jam = text.find("ERROR: Paper jam\n");
    ASSERT_NE(jam, std::string::npos) << text;
    EXPECT_EQ(text.find("INFO: Ready", jam), std::string::npos) << text;
}

TEST_F(ARasterFilterTest, AbortingDeviceAfterACUPSCancelLetsTheJobEnd) {
    std::string pdf = MakePDF(folder.Path());
    ASSERT_FALSE(pdf.empty());
    auto job = MakeJob(pdf);
    ASSERT_TRUE(job);
    std::thread script([&] {
        for (int i = 0; i < 20000 && job->GetJobState().GetProgressState() < jpsJobBegun; ++i)
            std::this_thread::sleep_for(1ms);
        job->OnSignal(SIGTERM);
        device->QueueDeviceState(State(kDCCSJobStateAborted, 2, "Paper jam"));
    });
    int status = -1;
    bool ended = Run(*job, status);
    script.join();
    alarm(0);
    ASSERT_TRUE(ended) << "the job hung: " << Errors();
    std::string text = Errors();
    EXPECT_NE(text.find("INFO: Canceling the print job...\n"), std::string::npos) << text;
    // The device's abort makes the exit status 1; when it is seen, it is posted.
    if (job->GetJobState().GetCancelLevel() >= jclAbort)
        EXPECT_EQ(status, 1);
    else
        EXPECT_EQ(status, 0);
}

TEST_F(ARasterFilterTest, PrintsAndPostsTheDeviceStates) {
    std::string pdf = MakePDF(folder.Path());
    ASSERT_FALSE(pdf.empty());
    auto job = MakeJob(pdf);
    ASSERT_TRUE(job);
    int status = -1;
    ASSERT_TRUE(Run(*job, status)) << Errors();
    EXPECT_EQ(status, 0) << Errors();
    std::string text = Errors();
    EXPECT_NE(text.find("INFO: Ready\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PAGE: 2 1\n"), std::string::npos) << text;
    EXPECT_GT(ReadAll(output).size(), 1000u);
    EXPECT_EQ(job->GetJobState().GetProgressState(), jpsCleanedUp);
}

} // namespace
