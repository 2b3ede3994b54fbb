/*
 * Checks how signals become OnSignal calls on process objects, using real signals, real child
 * processes and the real handling thread. The tests cover nested blocking sections, installing and
 * removing the handlers, delivery by process id, and SIGALRM. Delivery happens on another thread,
 * so a test first puts its object in the running state, then raises the signal, and waits with
 * Eventually for a recorded signal, a log line or a finished state before it checks the rest.
 */
#include "host/AProcess.h"
#include "host/AQVException.h"
#include "host/SignalHandling.h"

#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// A process object that records what the signal thread hands it.
class ARecordingProcess : public AProcess {
public:
    // With finish set, the signal also goes on to the base class, which the test with real
    // children needs to see them reach pstaFinished.
    explicit ARecordingProcess(pid_t pid, bool finish = false) : fPID(pid), fFinish(finish) {}
    // Unregisters while fMutex and fSignals still exist, because OnSignal uses them from the
    // signal thread.
    ~ARecordingProcess() override { Unregister(); }
    pid_t GetPID() override { return fPID; }
    void OnSignal(int32_t signal) override {
        {
            // The signal is recorded before the possible throw, so a refused one still counts. The
            // lock ends with this block and is not held during the base class call.
            std::lock_guard lock(fMutex);
            fSignals.push_back(signal);
            if (fThrowOnce) {
                fThrowOnce = false;
                throw AQVInternalException("refused");
            }
        }
        if (fFinish)
            AProcess::OnSignal(signal);
    }
    std::vector<int32_t> Signals() {
        std::lock_guard lock(fMutex);
        return fSignals;
    }
    // Sets the state by hand, since these objects are given a process id instead of launching
    // anything.
    void Run() { SetState(pstaRunning); }

    pid_t fPID;
    bool fFinish;
    bool fThrowOnce = false;
    std::mutex fMutex;
    std::vector<int32_t> fSignals;
};

bool IsBlocked(int signal) {
    sigset_t mask;
    // With a null new set the call changes nothing and only reads the calling thread's mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

int CountThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this open; the name then stays empty and is not
        // counted. Linux keeps at most 15 characters of a thread name, and "SignalHandling" has
        // 14.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        count += text == name;
    }
    closedir(tasks);
    return count;
}

void CustomTermHandler(int) {}

class SignalHandlingTest : public ::testing::Test {
protected:
    void SetUp() override { InstallSignalHandling(); }
    void TearDown() override { RemoveSignalHandling(true); }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it catches what
    // is logged from installation through removal.
    ACapturedStandardError fError;
};

TEST(SignalSection, NestedSectionsRestoreTheMaskOnlyWhenTheOutermostIsLeft) {
    ASSERT_FALSE(IsBlocked(SIGTERM));
    EnterSignalSection();
    EnterSignalSection();
    EXPECT_TRUE(IsBlocked(SIGTERM));
    EXPECT_TRUE(IsBlocked(SIGCHLD));
    EXPECT_TRUE(IsBlocked(SIGUSR1));
    EXPECT_FALSE(IsBlocked(SIGINT));
    LeaveSignalSection();
    EXPECT_TRUE(IsBlocked(SIGTERM));
    LeaveSignalSection();
    EXPECT_FALSE(IsBlocked(SIGTERM));

    EnterSignalSection();
    EnterSignalSection();
    // Two sections are open here, so a plain leave would keep SIGTERM blocked.
    LeaveSignalSection(true);
    EXPECT_FALSE(IsBlocked(SIGTERM)) << "forced: at once";
    LeaveSignalSection();
    LeaveSignalSection();

    // An extra leave does not make the next section forget to block.
    LeaveSignalSection();
    EnterSignalSection();
    EXPECT_TRUE(IsBlocked(SIGTERM));
    LeaveSignalSection();
    EXPECT_FALSE(IsBlocked(SIGTERM));
}

TEST(SignalSection, TheMaskBeforeTheSectionIsWhatAChildGets) {
    sigset_t mask;
    EnterSignalSection();
    // SIGTERM is blocked at this moment, yet the mask returned must be the one from before the
    // section, or a child would start with it blocked.
    GetSignalMaskOutsideSection(&mask);
    LeaveSignalSection();
    EXPECT_FALSE(sigismember(&mask, SIGTERM));
}

TEST(SignalInstallation, RemovalRestoresSIGTERMAndEndsTheThread) {
    // A handler other than the default lets the test tell restoring the earlier action from merely
    // resetting it.
    signal(SIGTERM, &CustomTermHandler);
    InstallSignalHandling();
    EXPECT_TRUE(Eventually([] { return CountThreadsNamed("SignalHandling") == 1; }));
    struct sigaction action;
    sigaction(SIGTERM, nullptr, &action);
    // signal() sets no SA_SIGINFO, so the flag shows that the custom handler was replaced.
    EXPECT_TRUE(action.sa_flags & SA_SIGINFO);
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);

    RemoveSignalHandling(true);
    EXPECT_TRUE(Eventually([] { return CountThreadsNamed("SignalHandling") == 0; }));
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, &CustomTermHandler);
    for (int other : {SIGCHLD, SIGUSR1, SIGALRM, SIGPIPE}) {
        sigaction(other, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << other;
    }
    signal(SIGTERM, SIG_DFL);
}

TEST_F(SignalHandlingTest, OwnProcessSignalsGoToTheObjectOfThisProcess) {
    ARecordingProcess job(getpid());
    job.Run();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // Two different pending signals may be delivered in either order, so the first must be
    // recorded before the second is sent.
    ASSERT_TRUE(Eventually([&] { return job.Signals().size() == 1; }));
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(Eventually([&] { return job.Signals().size() == 2; }));
    EXPECT_EQ(job.Signals(), (std::vector<int32_t>{SIGUSR1, SIGTERM}));
    std::string pid = std::to_string(getpid());
    EXPECT_TRUE(fError.Contains("DEBUG: Intercepted signal: 10 for PID: " + pid + "\n")) << fError.Text();
    EXPECT_TRUE(fError.Contains("DEBUG: Intercepted signal: 15 for PID: " + pid + "\n")) << fError.Text();
}

TEST_F(SignalHandlingTest, ARecordForNoObjectIsOnlyLogged) {
    ARecordingProcess other(getpid() + 100000);
    other.Run();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    std::string line = "DEBUG: Intercepted signal: 10 for PID: " + std::to_string(getpid()) + "\n";
    // The log line shows that the record was taken up; an empty list checked at once would prove
    // nothing.
    ASSERT_TRUE(Eventually([&] { return fError.Contains(line); }));
    EXPECT_TRUE(other.Signals().empty());
}

TEST_F(SignalHandlingTest, AnExceptionFromOnSignalDoesNotStopTheThread) {
    ARecordingProcess job(getpid());
    job.fThrowOnce = true;
    job.Run();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // Pending SIGUSR1 signals merge into one, so the second is sent only after the first was
    // recorded, which happens even though that call throws.
    ASSERT_TRUE(Eventually([&] { return job.Signals().size() == 1; }));
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    EXPECT_TRUE(Eventually([&] { return job.Signals().size() == 2; }));
}

TEST_F(SignalHandlingTest, ChildrenThatEndTogetherAreEachHandedToTheirOwnObject) {
    int gate[2];
    // Close-on-exec keeps the pipe's own descriptors out of the children, while the copy made on
    // descriptor 0 stays open. A child that inherited the write end would never see the end of
    // input.
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, gate[0], 0);
    const char* argv[] = {"/bin/sh", "-c", "read line; exit 3", nullptr};
    pid_t pids[2];
    for (pid_t& pid : pids)
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Both children are still blocked in read, so the objects exist and are running before either
    // child can end.
    ARecordingProcess first(pids[0], true);
    ARecordingProcess second(pids[1], true);
    first.Run();
    second.Run();
    close(gate[0]);
    close(gate[1]); // both read the end of input at once

    ASSERT_TRUE(
        Eventually([&] { return first.GetState() == pstaFinished && second.GetState() == pstaFinished; }));
    EXPECT_EQ(first.Signals(), std::vector<int32_t>{SIGCHLD});
    EXPECT_EQ(second.Signals(), std::vector<int32_t>{SIGCHLD});
    for (ARecordingProcess* process : {&first, &second}) {
        // Finished means collected: the reason is the child's own, never one still being stored.
        int32_t reason = process->GetExitReason();
        EXPECT_TRUE(WIFEXITED(reason));
        // At the end of input read fails, and the shell goes on to its exit 3.
        EXPECT_EQ(WEXITSTATUS(reason), 3);
    }
}

TEST(SignalAlarm, SIGALRMEndsTheProcessWithStatus0) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallSignalHandling();
            raise(SIGALRM);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
