// Inter-process locks: the file lock, the distributed lock on a virtual clock, and two processes.

#include <devicemodel/ADMDistributedLock.h>
#include <devicemodel/ADMLogger.h>

#include <foundation/NSDate.h>
#include <foundation/QVClock.h>

#include <qv_config.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using dmtest::ReadFile;
using dmtest::S;
using dmtest::WriteFile;

namespace {

const std::string kLevelFile = std::string(QV_DMF_LOG_DIR) + "/DMFLogLevel";

std::string EntryPath(const std::string& name) {
    return std::string(QV_DMF_LOCK_DIR) + "/" + name + ".dmf";
}

// A unique lock name per test run, so that parallel builds never meet.
std::string LockName(const char* what) {
    return std::string("qvtest-") + what + "-" + std::to_string(getpid());
}

void SetEntryTime(const std::string& path, double unixTime) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(unixTime);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// The messages of the locks go to a logger of the test's own, with the log on.
class LockLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(QV_DMF_LOCK_DIR, 0755);
        ::mkdir(QV_DMF_LOG_DIR, 0755);
        WriteFile(kLevelFile, "debug");
        dir_ = dmtest::MakeTempDir();
        logPath_ = dir_ + "/locks.log";
        NSAutoreleasePool pool;
        logger_ = ADMLoggerImp::alloc()->initWithLogLevel(nullptr, S(logPath_));
        logger_->startLogging();
    }
    void TearDown() override {
        logger_->endLogging();
        logger_->release();
        std::remove(logPath_.c_str());
        ::rmdir(dir_.c_str());
        std::remove(kLevelFile.c_str());
    }
    std::string Log() { return ReadFile(logPath_); }

    std::string dir_, logPath_;
    ADMLoggerImp* logger_ = nullptr;
};

TEST_F(LockLogTest, FileLockIsAnExclusiveFileThatOnlyItsHolderOrABreakRemoves) {
    NSAutoreleasePool pool;
    std::string path = dir_ + "/the.lock";
    mode_t old = umask(077);
    ADMFileLock* a = ADMFileLock::lockWithPath(S(path));
    ADMFileLock* b = ADMFileLock::lockWithPath(S(path));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->lockDate(), nullptr);
    EXPECT_TRUE(a->tryLock());
    EXPECT_TRUE(a->tryLock()); // held already
    EXPECT_FALSE(b->tryLock());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u); // whatever the creation mask
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(a->lockDate(), nullptr);
    EXPECT_LT(std::abs(NSDate::timeIntervalSinceNow(a->lockDate())), 60.0);
    b->unlock(); // not b's: nothing happens
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    b->breakLock(); // b removes a's file
    EXPECT_NE(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(b->tryLock());
    b->unlock();
    EXPECT_NE(stat(path.c_str(), &st), 0);
    umask(old);

    // Freeing a holder removes its file.
    ADMFileLock* c = ADMFileLock::alloc()->initWithPath(S(path));
    a->breakLock();
    ASSERT_TRUE(c->tryLock());
    c->release();
    EXPECT_NE(stat(path.c_str(), &st), 0);

    EXPECT_EQ(ADMFileLock::lockWithPath(S(dir_)), nullptr);                  // a folder
    EXPECT_EQ(ADMFileLock::lockWithPath(S(dir_ + "/none/x.lock")), nullptr); // no such folder
    EXPECT_EQ(ADMFileLock::lockWithPath(S("")), nullptr);
    EXPECT_EQ(ADMFileLock::alloc()->init(), nullptr);
    EXPECT_EQ(Log(), ""); // the file lock logs nothing
}

TEST_F(LockLogTest, DistributedLockNamesStayInsideTheLockFolder) {
    NSAutoreleasePool pool;
    for (const char* bad : {"../escape", "a/b", ".", "..", ""}) {
        EXPECT_EQ(ADMDistributedLock::lockWithName(S(bad)), nullptr) << bad;
    }
    EXPECT_EQ(ADMDistributedLock::lockWithName(nullptr), nullptr);
    EXPECT_NE(Log().find("E  ["), std::string::npos);
    EXPECT_NE(
        Log().find("] [ADMDistributedLock initWithName]: cannot create file for distributed lock with path " +
                   std::string(QV_DMF_LOCK_DIR) + "/../escape.dmf\n"),
        std::string::npos)
        << Log();
    ADMDistributedLock* fine = ADMDistributedLock::lockWithName(S(LockName("fine")));
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->lockTimeout(), 30.0);
    EXPECT_EQ(fine->lockPollingTimeInterval(), 0.05);
    EXPECT_TRUE(fine->unlock()); // not held: nothing to do
}

TEST_F(LockLogTest, AnEntryOlderThanTheTimeOutIsBrokenAndTaken) {
    QVScopedVirtualClock scoped(300000000.0);
    NSAutoreleasePool pool;
    std::string name = LockName("old");
    ADMDistributedLock* first = ADMDistributedLock::lockWithName(S(name));
    ADMDistributedLock* second = ADMDistributedLock::lockWithName(S(name));
    ASSERT_TRUE(first->lock());
    ASSERT_NE(first->lockDate(), nullptr);
    EXPECT_NEAR(NSDate::timeIntervalSinceReferenceDate(first->lockDate()), 300000000.0, 1e-3);
    scoped.clock().advance(30.0); // exactly the time-out: not older than it yet
    CFAbsoluteTime start = scoped.clock().now();
    second->setLockTimeout(30.0);
    // While the first holds it, 30 s old, the second polls; just past 30 s it breaks and takes it.
    ASSERT_TRUE(second->lock());
    EXPECT_GT(scoped.clock().now() - start, 0.0);
    EXPECT_LT(scoped.clock().now() - start, 0.2);
    EXPECT_NE(Log().find("] -[ADMDistributedLock lock]: distributed lock is broken\n"), std::string::npos)
        << Log();
    // The first lets go of a lock that is no longer its own: YES, a message, and the second's entry stays.
    EXPECT_TRUE(first->unlock());
    EXPECT_NE(Log().find("E  ["), std::string::npos);
    EXPECT_NE(
        Log().find("] -[ADMDistributedLock unlock] : the lock has already been broken by somebody else. "
                   "Using of a shared resource could be unsafe\n"),
        std::string::npos)
        << Log();
    struct stat st;
    EXPECT_EQ(stat(EntryPath(name).c_str(), &st), 0);
    EXPECT_TRUE(second->unlock());
    EXPECT_NE(stat(EntryPath(name).c_str(), &st), 0);
}

TEST_F(LockLogTest,
       AnEntryDatedAtTheNineteenSeventyReferenceIsNeverBrokenAndLockGivesUpAfterTwiceTheTimeOut) {
    QVScopedVirtualClock scoped(300000000.0);
    NSAutoreleasePool pool;
    std::string name = LockName("epoch");
    ASSERT_EQ(::mkdir(EntryPath(name).c_str(), 0755), 0);
    SetEntryTime(EntryPath(name), 0.0);
    ADMDistributedLock* lock = ADMDistributedLock::lockWithName(S(name));
    CFAbsoluteTime start = scoped.clock().now();
    EXPECT_FALSE(lock->lock()); // with the defaults: 60 seconds, not 30
    double waited = scoped.clock().now() - start;
    EXPECT_GE(waited, 60.0);
    EXPECT_LT(waited, 60.0 + 0.1);
    EXPECT_NE(Log().find("D  ["), std::string::npos);
    EXPECT_NE(Log().find("] -[ADMDistributedLock lock]: timeout. Lock hasn't been acquired\n"),
              std::string::npos);
    EXPECT_EQ(Log().find("is broken"), std::string::npos);
    ::rmdir(EntryPath(name).c_str());
}

// A clock on which somebody else keeps the entry fresh while the lock polls.
class FreshKeepingClock : public QVVirtualClock {
public:
    FreshKeepingClock(CFAbsoluteTime start, std::string entry)
        : QVVirtualClock(start), entry_(std::move(entry)) {}
    void sleep(CFTimeInterval seconds) override {
        QVVirtualClock::sleep(seconds);
        SetEntryTime(entry_, now() + 978307200.0);
    }

private:
    std::string entry_;
};

TEST_F(LockLogTest, AHeldLockKeptFreshMakesLockGiveUpAfterSixtySeconds) {
    NSAutoreleasePool pool;
    std::string name = LockName("fresh");
    FreshKeepingClock clock(300000000.0, EntryPath(name));
    QVClock::install(&clock);
    ASSERT_EQ(::mkdir(EntryPath(name).c_str(), 0755), 0);
    SetEntryTime(EntryPath(name), clock.now() + 978307200.0);
    ADMDistributedLock* lock = ADMDistributedLock::lockWithName(S(name));
    CFAbsoluteTime start = clock.now();
    EXPECT_FALSE(lock->lock());
    EXPECT_GE(clock.now() - start, 60.0);
    EXPECT_EQ(Log().find("is broken"), std::string::npos);
    QVClock::install(nullptr);
    ::rmdir(EntryPath(name).c_str());
}

// ---- two processes ----
struct Helper {
    pid_t pid = 0;
    int out = -1;
    std::string text;

    bool start(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string program = QV_TEST_DMLOCK_HELPER;
        std::vector<std::string> copy = args;
        std::vector<char*> argv{program.data()};
        for (auto& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        return rc == 0;
    }
    // Reads until the text holds what; false at the end of the output.
    bool waitFor(const std::string& what) {
        char buf[256];
        while (text.find(what) == std::string::npos) {
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    int finish() {
        waitFor("\x01"); // to the end
        close(out);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST_F(LockLogTest, TwoProcessesTakeTurns) {
    NSAutoreleasePool pool;
    std::string name = LockName("turns");
    Helper other;
    ASSERT_TRUE(other.start({name, "hold", "1.5"}));
    ASSERT_TRUE(other.waitFor("held\n"));
    auto start = std::chrono::steady_clock::now();
    ADMDistributedLock* mine = ADMDistributedLock::lockWithName(S(name));
    mine->setLockTimeout(10.0); // long enough that the other's entry is never broken
    ASSERT_TRUE(mine->lock());
    double waited = Seconds(start);
    EXPECT_GT(waited, 1.0); // it had to wait for the other process to let go
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(other.finish(), 0);
    EXPECT_NE(other.text.find("unlock YES"), std::string::npos);
    EXPECT_EQ(Log().find("is broken"), std::string::npos);
    EXPECT_TRUE(mine->unlock());
}

TEST_F(LockLogTest, TheEntryOfAKilledProcessIsBrokenAfterTheTimeOut) {
    NSAutoreleasePool pool;
    std::string name = LockName("killed");
    Helper other;
    ASSERT_TRUE(other.start({name, "stay"}));
    ASSERT_TRUE(other.waitFor("held\n"));
    kill(other.pid, SIGKILL);
    other.finish();
    auto start = std::chrono::steady_clock::now();
    ADMDistributedLock* mine = ADMDistributedLock::lockWithName(S(name));
    mine->setLockTimeout(0.5);
    mine->setLockPollingTimeInterval(0.02);
    ASSERT_TRUE(mine->lock());
    EXPECT_LT(Seconds(start), 1.0); // the half-second-old entry is broken, well before 2 x 0.5 s
    EXPECT_NE(Log().find("distributed lock is broken"), std::string::npos);
    EXPECT_TRUE(mine->unlock());
}

TEST_F(LockLogTest, AHolderOverItsTimeLosesTheLockAndItsUnlockLeavesTheNewEntry) {
    NSAutoreleasePool pool;
    std::string name = LockName("overtime");
    std::remove((std::string(QV_DMF_LOG_DIR) + "/DMF_dmlock_helper.log").c_str());
    Helper other;
    ASSERT_TRUE(other.start({name, "hold", "2.5"}));
    ASSERT_TRUE(other.waitFor("held\n"));
    ADMDistributedLock* mine = ADMDistributedLock::lockWithName(S(name));
    mine->setLockTimeout(0.8);
    ASSERT_TRUE(mine->lock()); // the other's entry grew older than 0.8 s
    CFDateRef taken = mine->lockDate();
    ASSERT_TRUE(other.waitFor("unlock YES\n")); // the other process answers YES ...
    EXPECT_EQ(other.finish(), 0);
    // ... and leaves this process's entry alone.
    NSDistributedLock* probe = NSDistributedLock::lockWithPath(S(EntryPath(name)));
    ASSERT_NE(probe->lockDate(), nullptr);
    EXPECT_TRUE(NSDate::isEqualToDate(probe->lockDate(), taken));
    // The other process wrote its message to its own log.
    std::string helperLogPath = std::string(QV_DMF_LOG_DIR) + "/DMF_dmlock_helper.log";
    std::string helperLog = ReadFile(helperLogPath);
    std::remove(helperLogPath.c_str());
    EXPECT_NE(helperLog.find("the lock has already been broken by somebody else"), std::string::npos)
        << helperLog;
    EXPECT_TRUE(mine->unlock());
    struct stat st;
    EXPECT_NE(stat(EntryPath(name).c_str(), &st), 0);
}

} // namespace
