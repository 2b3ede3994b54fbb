/*
 * Runs filter processes singly and in chains, and checks their states, exit statuses, log lines
 * and what the children inherit. The state and exit-line tests need no child: they drive the
 * transitions directly or feed in wait statuses by hand. The ProcessTest cases start a stub
 * program whose behaviour is chosen by QV_STUB_MODE and which writes its arguments, environment
 * and descriptors to a report file. Signal handling has to be installed before a child starts,
 * since its thread collects the exits. In a chain the order is append, Prepare, Start, read the
 * output, Wait, and then ask for the exit reason.
 */
#include "host/AFilter.h"
#include "host/AFilterChain.h"
#include "host/AFilterEnvironment.h"
#include "host/AImager.h"
#include "host/AQVException.h"
#include "host/ARasterizer.h"
#include "host/SignalHandling.h"
#include "render/ARenderingInfoProvider.h"

#include "PrinterTestData.h"
#include "ProcessTestSupport.h"

#include <qv_config.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// A process object that counts the side effects of its transitions.
class ACountingProcess : public AProcess {
public:
    // By the time the base destructor runs, virtual calls no longer reach this class, so the
    // unregistering is done at this level.
    ~ACountingProcess() override { Unregister(); }
    pid_t GetPID() override { return 1; }
    using AProcess::SetState;
    int enters = 0, leaves = 0, registers = 0, unregisters = 0;

protected:
    void EnterSignalSection() override { ++enters; }
    void LeaveSignalSection() override { ++leaves; }
    void Register() override { ++registers; }
    void Unregister() override { ++unregisters; }
};

// A filter whose exit can be fed a status by hand.
class AExposedFilter : public AFilter {
public:
    using AFilter::AFilter;
    using AFilter::CollectExit;
};

// A filter that refuses to prepare.
class ARefusingFilter : public AFilter {
public:
    using AFilter::AFilter;
    // Returning false makes a chain's Prepare drop the filter.
    bool Prepare(IJobSettingsServer*, IPrinterInformation*, IRasterFormatInfo*) override { return false; }
};

// What the rasteriser reads from the renderer: a resolution and the input colour model.
class AFixedRasterFormat : public IRasterFormat {
public:
    bool HasColorPlane() const override { return true; }
    bool HasBlackPlane() const override { return false; }
    bool IsColorPadded() const override { return false; }
    bool IsBlackOnly() const override { return false; }
    // The colour values have to agree with each other: 3 components of 8 bits make 24 bits per
    // pixel. There is no black plane, hence 0 bits for black.
    int GetColorBitsPerPixel() const override { return 24; }
    int GetColorBitsPerComponent() const override { return 8; }
    int GetColorComponents() const override { return 3; }
    int GetBlackBitsPerPixel() const override { return 0; }
    uint8_t GetColorWhiteValue() const override { return 255; }
    uint8_t GetBlackWhiteValue() const override { return 0; }
    // This name turns up in the rasteriser's options as "ColorModel=RGB".
    void GetColorModelName(AQVString& name) const override { name = CFSTR("RGB"); }
    AQVString GetName() const override { return CFSTR("RGB24"); }
    uint64_t Convert(IRasterFormat*, const ARasterStrip&, ARasterStrip*, ARasterStrip*,
                     const APlaneGeometry*) override {
        return 0;
    }
    uint32_t GetLayout() const override { return kLayoutRGB24; }
    RasterDataFormat GetDataFormat() const override { return RasterFormat_RGB24; }
    // The format is a plain member of AFixedRenderingInfo, so its lifetime is not counted. The
    // constant 1 means that no Release can bring the count to zero and delete it.
    int32_t Retain() override { return 1; }
    int32_t Release() override { return 1; }
    void PrepareOutputs(const ARasterStrip&, ARasterStrip*, ARasterStrip*) override {}
    bool IsNeutralStrip(const ARasterStrip&) const override { return false; }
    uint64_t ConvertColor(IRasterFormat*, const ARasterStrip&, ARasterStrip*,
                          const APlaneGeometry*) override {
        return 0;
    }
    uint64_t ConvertBlack(IRasterFormat*, const ARasterStrip&, ARasterStrip*,
                          const APlaneGeometry*) override {
        return 0;
    }
};

class AFixedRenderingInfo : public IRasterFormatInfo {
public:
    // Points into this object, so the pointer must not be used after the rendering info is gone.
    IRasterFormat* GetRasterFormat() override { return &fFormat; }
    // The resolutions are all 150 by 150, so the expected "Resolution=150x150dpi" does not depend
    // on which of them the rasteriser reads.
    AResolution GetInputResolution() override { return {150, 150}; }
    AResolution GetRendererBlackResolution() override { return {150, 150}; }
    AResolution GetRendererColorResolution() override { return {150, 150}; }
    AResolution GetOutputBlackResolution() override { return {150, 150}; }
    AResolution GetOutputColorResolution() override { return {150, 150}; }
    int32_t GetOutputBlackLevels() override { return 2; }
    int32_t GetOutputColorLevels() override { return 2; }
    AFixedRasterFormat fFormat;
};

// On a pipe this blocks until each copy of the write end is closed, in the children and in this
// process. A read error ends the loop as well, and the bytes collected so far are returned.
std::string ReadAll(int descriptor) {
    std::string bytes;
    char chunk[65536];
    ssize_t count;
    while ((count = read(descriptor, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, size_t(count));
    return bytes;
}

// Picks the report lines of one kind and strips the kind and one space: for "arg", the line "arg
// 42" gives "42". The space is part of the match, so a longer word that begins with the kind does
// not count. A report that does not exist gives an empty list.
std::vector<std::string> ReportLines(const std::string& path, const std::string& kind) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(kind + " ", 0) == 0)
            lines.push_back(line.substr(kind.size() + 1));
    return lines;
}

// One page of 72 by 72 points with a blue square in its lower left quarter. /Length 24 counts the
// drawing line including its newline, so it has to change along with that line. The file has no
// cross-reference table, which leaves the reader to find the objects by scanning.
const char kTinyPDF[] =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R >> endobj\n"
    "4 0 obj << /Length 24 >> stream\n"
    "0 0 1 rg 0 0 36 36 re f\n"
    "endstream endobj\n"
    "trailer << /Root 1 0 R /Size 5 >>\n"
    "%%EOF\n";

// The job's environment with the pre-filter path moved into the test's own folder, so that no
// other test running at the same time sees a pre-filter at the configured path.
class APreFilterInFolder : public AFilterEnvironment {
public:
    AQVString GetPreFilterPath() override { return AQVString(fPath.c_str()); }
    // To be set before the environment is asked for the path. MakeEnvironment does so ahead of
    // Initialize.
    std::string fPath;
};

// A job's filter environment from 7 arguments and a chosen environment, with signal handling
// installed and standard error captured for the test.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before anything that can start a child, so that no exit goes uncollected.
        InstallSignalHandling();
        fFolder = std::make_unique<AScratchFolder>("process");
        fReport = fFolder->Path() + "/report.txt";
        fDocument = fFolder->Write("job.pdf", kTinyPDF);
    }
    void TearDown() override { RemoveSignalHandling(true); }

    // The configured path's layout, inside the test's folder.
    std::string PreFilterPath() const {
        return fFolder->Path() + "/pagesmith.filter/Contents/MacOS/pagesmith";
    }

    // Builds the environment in the way a print system calls a filter, with the mode telling the
    // stub what to do. The entries stay in fEnvironment so that the chain test can compare them
    // with what the child saw. A further call replaces them. The result is empty if Initialize
    // fails.
    ASharedPtr<IFilterEnvironment> MakeEnvironment(const std::string& mode = "copy") {
        fEnvironment = {"PRINTER=QueueQ",
                        "PPD=" + TestDataPath(kSamplePPD),
                        "QV_STUB_REPORT=" + fReport,
                        "QV_STUB_MODE=" + mode,
                        "PATH=/usr/bin:/bin",
                        "SOFTWARE=CUPS/2.4.2",
                        "CFProcessPath=/inkrender/itself",
                        "LANG=C"};
        // Holds bare pointers into the strings of fEnvironment, so it is filled after that list is
        // complete. The closing null marks the end, as in the environment passed to a program.
        std::vector<const char*> environment;
        for (const std::string& entry : fEnvironment)
            environment.push_back(entry.c_str());
        environment.push_back(nullptr);
        // In order: program, job number, user, title, copies, options and file. The null at the
        // end is not part of the count of 7 given to Create.
        const char* arguments[] = {"inkrender",       "42",   "user", "title", "1", "foo=bar",
                                   fDocument.c_str(), nullptr};
        ASharedPtr<IProcessInfo> info(AProcessInfo::Create(7, arguments, environment.data()));
        ASharedPtr<APreFilterInFolder> filterEnvironment(ASharedObject<APreFilterInFolder>::Create());
        filterEnvironment->fPath = PreFilterPath();
        if (!filterEnvironment->Initialize(info.Get()))
            return ASharedPtr<IFilterEnvironment>();
        // Detach hands over the reference that filterEnvironment holds, so the returned pointer
        // takes it on and the object survives the local's end.
        return ASharedPtr<IFilterEnvironment>(filterEnvironment.Detach());
    }

    void InstallStubPreFilter() {
        std::filesystem::path target(PreFilterPath());
        std::filesystem::create_directories(target.parent_path());
        // Overwriting is needed because one test first puts an ordinary file at this path.
        std::filesystem::copy_file(QV_FILTER_STUB_PATH, target,
                                   std::filesystem::copy_options::overwrite_existing);
        // Set explicitly, since the pre-filter is accepted only when it is executable.
        std::filesystem::permissions(target, std::filesystem::perms(0755));
    }

    ACapturedStandardError fError;
    std::unique_ptr<AScratchFolder> fFolder;
    std::string fReport;
    std::string fDocument;
    std::vector<std::string> fEnvironment;
};

// Goes through the 25 pairs of states and compares the outcome and the side effects with the
// table. The signal section is entered on ready to starting and left on the way out of starting.
// Registering goes with reaching running from ready or starting, and unregistering with reaching
// finished from starting, running or terminating.
TEST(ProcessState, TransitionsAndTheirSideEffects) {
    struct Expectation {
        const char* error; // null: allowed
        int enters, leaves, registers, unregisters;
    };
    // [from][to]; the process is first brought to "from" from ready, then its counts are reset.
    const Expectation table[5][5] = {
        /* ready */ {{nullptr, 0, 0, 0, 0},
                     {nullptr, 1, 0, 0, 0},
                     {nullptr, 0, 0, 1, 0},
                     {nullptr, 0, 0, 0, 0},
                     {nullptr, 0, 0, 0, 0}},
        /* starting */
        {{"pstaStarting->pstaReady: transition not allowed", 0, 0, 0, 0},
         {nullptr, 0, 0, 0, 0},
         {nullptr, 0, 1, 1, 0},
         {nullptr, 0, 1, 0, 0},
         {nullptr, 0, 1, 0, 1}},
        /* running */
        {{"pstaRunning->pstaReady: transition not allowed", 0, 0, 0, 0},
         {"pstaRunning->pstaStarting: transition not allowed", 0, 0, 0, 0},
         {nullptr, 0, 0, 0, 0},
         {nullptr, 0, 0, 0, 0},
         {nullptr, 0, 0, 0, 1}},
        /* terminating */
        {{"pstaTerminating->pstaReady: transition not allowed", 0, 0, 0, 0},
         {"pstaTerminating->pstaStarting: transition not allowed", 0, 0, 0, 0},
         {"pstaTerminating->pstaRunning: transition not allowed", 0, 0, 0, 0},
         {nullptr, 0, 0, 0, 0},
         {nullptr, 0, 0, 0, 1}},
        /* finished */
        {{"pstaFinished -> <any>: transition not allowed", 0, 0, 0, 0},
         {"pstaFinished -> <any>: transition not allowed", 0, 0, 0, 0},
         {"pstaFinished -> <any>: transition not allowed", 0, 0, 0, 0},
         {"pstaFinished -> <any>: transition not allowed", 0, 0, 0, 0},
         {nullptr, 0, 0, 0, 0}},
    };
    // The indices serve as the state values themselves, so the rows and columns must follow the
    // numbering of the states. A new state needs a new row, a new column and a higher limit here.
    for (int from = 0; from < 5; ++from) {
        for (int to = 0; to < 5; ++to) {
            // A new object for each pair, because a finished process cannot be taken back to
            // ready. Its destructor calls Unregister too, but after the counts have been checked.
            ACountingProcess process;
            if (from != pstaReady)
                process.SetState(from);
            // Drops what the way to "from" has counted. For starting to running, that way already
            // gave one enter, and the row expects just one leave and one register.
            process.enters = process.leaves = process.registers = process.unregisters = 0;
            const Expectation& expected = table[from][to];
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            if (expected.error) {
                try {
                    process.SetState(to);
                    ADD_FAILURE() << "no exception";
                } catch (const AQVInternalException& error) {
                    // The exception adds its code to the message, so the table holds the text
                    // without it.
                    EXPECT_STREQ(error.what(), (std::string(expected.error) + " (code -30870)").c_str());
                }
                // A refused transition must leave the state as it was. The counts below must then
                // be zero too, so the refusal has to come before any side effect.
                EXPECT_EQ(process.GetState(), from);
            } else {
                process.SetState(to);
                EXPECT_EQ(process.GetState(), to);
            }
            EXPECT_EQ(process.enters, expected.enters);
            EXPECT_EQ(process.leaves, expected.leaves);
            EXPECT_EQ(process.registers, expected.registers);
            EXPECT_EQ(process.unregisters, expected.unregisters);
        }
    }
}

TEST(ProcessState, ExitReasonAndUsageOnlyOnceFinished) {
    ACountingProcess process;
    try {
        process.GetExitReason();
        ADD_FAILURE();
    } catch (const AQVNotReadyException& error) {
        EXPECT_STREQ(error.what(), "GetExitReason called on not finished process. (code -30896)");
    }
    EXPECT_THROW(process.GetResourceUsage(), AQVNotReadyException);
    try {
        process.ConfirmState(pstaRunning);
        ADD_FAILURE();
    } catch (const AQVNotReadyException& error) {
        // Compared character by character, spelling included, so a change to the message has to be
        // made here as well.
        EXPECT_STREQ(error.what(), "State confirmatin failed (code -30896)");
    }
    // Ready may go straight to finished. No exit status was collected on the way, so the reason is
    // 0.
    process.SetState(pstaFinished);
    EXPECT_EQ(process.GetExitReason(), 0);
    EXPECT_NO_THROW(process.ConfirmState(pstaFinished));
}

TEST(FilterExit, EachWaitStatusGivesItsLine) {
    struct Case {
        int32_t status;
        const char* line; // empty: nothing
    };
    // These are raw wait statuses in the Linux layout. The exit code sits in the second byte, so 3
    // << 8, or 768, means exit code 3. A fatal signal sits in the low seven bits, with 0x80 added
    // for a core dump. A low byte of 0x7F means stopped, with the signal in the second byte. A
    // stop by SIGCONT prints nothing, unlike one by SIGSTOP.
    const Case cases[] = {
        {0, "DEBUG: PID: 1 exited w/ no errors.\n"},
        {3 << 8, "DEBUG: PID: 1 exited w/ 3 status.\n"},
        {255 << 8, "DEBUG: PID: 1 exited w/ 255 status.\n"},
        {SIGTERM, "DEBUG: PID: 1 terminated on signal 15!\n"},
        {SIGKILL, "DEBUG: PID: 1 terminated on signal 9!\n"},
        {SIGSEGV | 0x80, "DEBUG: PID: 1 terminated on signal 11, coredump created!\n"},
        {(SIGSTOP << 8) | 0x7F, "DEBUG: PID: 1 stopped with signal 19!\n"},
        {(SIGCONT << 8) | 0x7F, ""},
        {0xFFFF, ""}, // the continued status
    };
    for (const Case& c : cases) {
        // A new capture for each case, made before the status is fed in, so the text compared is
        // exactly what that one status printed.
        ACapturedStandardError error;
        // The filter is not started, so the program path plays no part in the result.
        AExposedFilter filter(nullptr, CFSTR("/bin/true"));
        filter.CollectExit(c.status);
        EXPECT_EQ(error.Text(), c.line) << c.status;
    }
}

TEST_F(ProcessTest, StartedAndTerminatedLines) {
    ASharedPtr<IFilterEnvironment> environment = MakeEnvironment("wait");
    ASSERT_TRUE(environment);
    AFilter filter(environment.Get(), AQVString(QV_FILTER_STUB_PATH));
    // Close-on-exec keeps these originals out of the child, which is to get just the copies placed
    // on 0, 1 and 2.
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(filter.Start(input, output, 2));
    pid_t pid = filter.GetPID();
    EXPECT_GT(pid, 1);
    EXPECT_TRUE(fError.Contains("DEBUG: Started " QV_FILTER_STUB_PATH " w/ PID: " + std::to_string(pid) +
                                " for job: 42\n"))
        << fError.Text();
    // The report appears once the stub is running its own code. A signal sent earlier could hit
    // the child before it has become the stub.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(fReport); }));
    filter.Terminate(SIGTERM);
    // The test does not call Wait here: the state has to reach finished without any help from this
    // thread.
    ASSERT_TRUE(Eventually([&] { return filter.GetState() == pstaFinished; }))
        << "the signal thread reaps it";
    // Polled on its own, so the test does not depend on whether the line or the state change comes
    // first.
    EXPECT_TRUE(Eventually([&] {
        return fError.Contains("DEBUG: PID: " + std::to_string(pid) + " terminated on signal 15!\n");
    })) << fError.Text();
    // The reason is the raw wait status, not an exit code, so it has to be taken apart with the
    // wait macros.
    int32_t reason = filter.GetExitReason();
    EXPECT_TRUE(WIFSIGNALED(reason));
    EXPECT_EQ(WTERMSIG(reason), SIGTERM);
    close(input);
    close(output);
}

TEST_F(ProcessTest, ChildExitStatusesAsCollected) {
    struct Case {
        const char* mode;
        int signal; // sent once the child runs; 0: none
        bool exited;
        int value; // exit code or signal
    };
    // The "exit" modes end by themselves with the given code, while "wait" stays until a signal
    // arrives. For a signalled child, value repeats the signal that was sent.
    const Case cases[] = {
        {"exit:0", 0, true, 0},
        {"exit:3", 0, true, 3},
        {"wait", SIGKILL, false, SIGKILL},
        {"wait", SIGTERM, false, SIGTERM},
        {"wait", SIGINT, false, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + std::string(" ") + std::to_string(c.signal));
        // The report's existence is the sign that the child is running. One left by an earlier
        // case would let the signal go out too soon.
        std::filesystem::remove(fReport);
        ASharedPtr<IFilterEnvironment> environment = MakeEnvironment(c.mode);
        AFilter filter(environment.Get(), AQVString(QV_FILTER_STUB_PATH));
        int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_TRUE(filter.Start(input, output, 2));
        // The child has its own copies by now, so the parent can close these while it runs.
        close(input);
        close(output);
        if (c.signal) {
            ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(fReport); }));
            // Sent directly and not through Terminate, so the filter learns of the end just from
            // the collected status.
            kill(filter.GetPID(), c.signal);
        }
        // Has to come before GetExitReason, which throws for a process that is not finished.
        filter.Wait();
        int32_t reason = filter.GetExitReason();
        if (c.exited) {
            EXPECT_TRUE(WIFEXITED(reason));
            EXPECT_EQ(WEXITSTATUS(reason), c.value);
        } else {
            EXPECT_TRUE(WIFSIGNALED(reason));
            EXPECT_EQ(WTERMSIG(reason), c.value);
        }
    }
}

TEST_F(ProcessTest, AProgramThatCannotBeStartedIsAFailedStart) {
    ASharedPtr<IFilterEnvironment> environment = MakeEnvironment();
    std::string notExecutable = fFolder->Write("not-executable", "#!/bin/sh\n");
    // A path that does not exist and a file that exists but cannot be run have to fail in the same
    // way.
    for (const std::string& path : {std::string("/nonexistent/filter"), notExecutable}) {
        AFilter filter(environment.Get(), AQVString(path.c_str()));
        EXPECT_FALSE(filter.Start(0, 1, 2));
        // A failed start ends in finished with a reason other than 0, so code that looks at just
        // the state and the reason sees a failed process as well.
        EXPECT_EQ(filter.GetState(), pstaFinished);
        EXPECT_NE(filter.GetExitReason(), 0);
        EXPECT_TRUE(fError.Contains("DEBUG: Failed to launch " + path + " for job: 42\n")) << fError.Text();
    }
    // Without an environment there is no job number to print, so the line below reports job 0.
    AFilter orphan(nullptr, CFSTR("/bin/true"));
    EXPECT_FALSE(orphan.Start(0, 1, 2));
    EXPECT_TRUE(fError.Contains("DEBUG: Failed to launch /bin/true for job: 0\n"));

    // In a chain: the chain fails too.
    AFilterChain chain;
    chain.AppendFilter(new AFilter(environment.Get(), CFSTR("/nonexistent/filter")));
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(chain.Start(input, 1, 2));
    EXPECT_EQ(chain.GetState(), pstaFinished);
    close(input);
}

TEST_F(ProcessTest, PreFilterOnlyWhenInstalled) {
    ASharedPtr<IFilterEnvironment> environment = MakeEnvironment();
    // Nothing is at the path yet. A missing pre-filter gives a null pointer and no exception, so a
    // caller can build its chain without one.
    EXPECT_EQ(AImager::Create(environment.Get()), nullptr);
    std::filesystem::path target(PreFilterPath());
    std::filesystem::create_directories(target.parent_path());
    // An ordinary file at the right path is not enough. The next check wants null again, and the
    // path counts once the stub has replaced the file.
    fFolder->Write("plain", "not a program");
    std::filesystem::copy_file(fFolder->Path() + "/plain", target,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(AImager::Create(environment.Get()), nullptr) << "not executable";
    InstallStubPreFilter();
    std::unique_ptr<AImager> imager(AImager::Create(environment.Get()));
    ASSERT_TRUE(imager);
    // The filter reports the resolved path, which can differ from target when the folder is
    // reached through a symbolic link.
    EXPECT_EQ(imager->GetPath(), AQVString(std::filesystem::canonical(target).c_str()));
    std::unique_ptr<ARasterizer> rasterizer(ARasterizer::Create(environment.Get()));
    ASSERT_TRUE(rasterizer);
    EXPECT_EQ(rasterizer->GetPath(), AQVString(QV_PDFTORASTER_PATH));
}

TEST_F(ProcessTest, ChainOfStubPreFilterAndRasteriser) {
    InstallStubPreFilter();
    ASharedPtr<IFilterEnvironment> environment = MakeEnvironment();
    ASSERT_TRUE(environment);
    AFilterChain chain;
    // The bare pointers are kept because the checks after the run ask each filter for its own
    // path, process number and exit reason.
    AImager* imager = AImager::Create(environment.Get());
    ASSERT_NE(imager, nullptr);
    ARasterizer* rasterizer = ARasterizer::Create(environment.Get());
    ASSERT_NE(rasterizer, nullptr);
    chain.AppendFilter(imager);
    chain.AppendFilter(rasterizer);
    chain.SetFile(AQVString(fDocument.c_str()));
    AFixedRenderingInfo renderingInfo;
    // Comes before Start because the rasteriser's options take the resolution and colour model
    // from the rendering info. Both filters accept, so the count stays at 2.
    ASSERT_TRUE(chain.Prepare(nullptr, nullptr, &renderingInfo));
    ASSERT_EQ(chain.GetFilterCount(), 2u);

    // A descriptor that is open in the parent (no close-on-exec) must not reach the children.
    int stray = open("/dev/null", O_RDONLY);
    // Serves in both directions: Start takes /dev/null from it as the first filter's input, and
    // afterwards reading it gives the last filter's output.
    int rasterInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(chain.Start(rasterInput, 1, 2)) << fError.Text();
    // The output is read to its end before Wait. In the other order a full pipe would stop the
    // rasteriser, and Wait would not return.
    std::string raster = ReadAll(rasterInput);
    chain.Wait();
    close(rasterInput);
    close(stray);

    ASSERT_GE(raster.size(), 4u) << fError.Text();
    std::string sync = raster.substr(0, 4);
    // A raster stream opens with a four-byte sync word. The reversed spellings are the same words
    // written in the other byte order, so the check holds on either kind of machine.
    EXPECT_TRUE(sync == "RaS3" || sync == "3SaR" || sync == "RaS2" || sync == "2SaR") << sync;
    EXPECT_EQ(chain.GetExitReason(), 0);
    EXPECT_EQ(imager->GetExitReason(), 0);

    // Taken from the filter and not from PreFilterPath, because the filter logs the resolved path.
    std::string stubPath = AQVString(imager->GetPath()).GetUTF8String();
    EXPECT_TRUE(fError.Contains("DEBUG: Started " + stubPath +
                                " w/ PID: " + std::to_string(imager->GetPID()) + " for job: 42\n"));
    EXPECT_TRUE(fError.Contains("DEBUG: Started " QV_PDFTORASTER_PATH " w/ PID: " +
                                std::to_string(rasterizer->GetPID()) + " for job: 42\n"));

    // The pre-filter's command line: queue from PRINTER, the job's arguments and its file.
    EXPECT_EQ(ReportLines(fReport, "arg"),
              (std::vector<std::string>{"QueueQ", "42", "user", "title", "1", "foo=bar", fDocument}));
    // The whole environment, with CFProcessPath its own path.
    std::set<std::string> expected;
    // The job's CFProcessPath is left out and replaced by the child's own path, so an entry that
    // still carried the parent's value would fail the comparison.
    for (const std::string& entry : fEnvironment)
        if (entry.rfind("CFProcessPath=", 0) != 0)
            expected.insert(entry);
    expected.insert("CFProcessPath=" + stubPath);
    std::vector<std::string> seen = ReportLines(fReport, "env");
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
    // The set hides repeats, so the count is compared too. An entry passed twice would make seen
    // longer than expected.
    EXPECT_EQ(seen.size(), expected.size());
    // Descriptors 0, 1 and 2 only: /dev/null, a pipe to the rasteriser, the job's standard error.
    std::vector<std::string> descriptors = ReportLines(fReport, "fd");
    // The stray descriptor would show up as a fourth line if the child had inherited it.
    ASSERT_EQ(descriptors.size(), 3u) << testing::PrintToString(descriptors);
    EXPECT_EQ(descriptors[0], "0 /dev/null");
    // The number after "pipe:[" differs from run to run, so just the beginning is compared.
    EXPECT_EQ(descriptors[1].rfind("1 pipe:[", 0), 0u) << descriptors[1];
    EXPECT_EQ(descriptors[2], "2 " + fError.Path());

    // The rasteriser: no file argument, the options with the resolution and colour model added.
    AArray arguments = rasterizer->BuildArguments();
    // Queue, job number, user, title, copies and options make six. The file that the pre-filter
    // gets as its seventh argument is absent, since the rasteriser reads from the pipe.
    ASSERT_EQ(arguments.GetCount(), 6);
    AQVString options(static_cast<CFStringRef>(arguments.GetValueAt(5)));
    // The added options come first and the job's own "foo=bar" last.
    EXPECT_EQ(std::string(options.GetUTF8String()), "ColorModel=RGB Resolution=150x150dpi foo=bar");
    EXPECT_TRUE(AQVString(static_cast<CFStringRef>(arguments.GetValueAt(0))) == AQVString("QueueQ"));
}

TEST_F(ProcessTest, PrepareDropsFiltersThatRefuse) {
    ASharedPtr<IFilterEnvironment> environment = MakeEnvironment();
    AFilterChain chain;
    chain.AppendFilter(new ARefusingFilter(environment.Get(), CFSTR("/bin/true")));
    chain.AppendFilter(new AFilter(environment.Get(), CFSTR("/bin/true")));
    // One refusal does not fail the chain as long as a filter remains. The count drops from 2 to
    // 1.
    EXPECT_TRUE(chain.Prepare(nullptr, nullptr, nullptr));
    EXPECT_EQ(chain.GetFilterCount(), 1u);
    AFilterChain refusing;
    refusing.AppendFilter(new ARefusingFilter(environment.Get(), CFSTR("/bin/true")));
    // With its sole filter dropped the chain is empty, and Prepare reports failure.
    EXPECT_FALSE(refusing.Prepare(nullptr, nullptr, nullptr));
    EXPECT_EQ(refusing.GetFilterCount(), 0u);
}

TEST_F(ProcessTest, TerminatingAChainWhoseFiltersFinishedRaisesNothing) {
    // In this mode the stubs end by themselves with code 0, so any other reason at the end would
    // have to come from Terminate.
    ASharedPtr<IFilterEnvironment> environment = MakeEnvironment("exit:0");
    AFilterChain chain;
    chain.AppendFilter(new AFilter(environment.Get(), AQVString(QV_FILTER_STUB_PATH)));
    chain.AppendFilter(new AFilter(environment.Get(), AQVString(QV_FILTER_STUB_PATH)));
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(chain.Start(input, 1, 2));
    close(input);
    // Waits for each filter and not for the chain, so Terminate below is called on a chain that
    // has not been waited for itself but whose filters are finished.
    for (size_t index = 0; index < chain.GetFilterCount(); ++index)
        chain.GetFilter(index)->Wait();
    // Terminating after finished is a refused transition for a single process, so the chain must
    // not let that exception out.
    EXPECT_NO_THROW(chain.Terminate(SIGTERM));
    EXPECT_EQ(chain.GetState(), pstaFinished);
    EXPECT_EQ(chain.GetExitReason(), 0) << "the last filter's own exit";
}

} // namespace
