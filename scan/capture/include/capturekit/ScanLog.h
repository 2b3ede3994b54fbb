#pragma once
// A log that appends indented ASCII lines to a file, but only to a file that already exists: logging
// is switched on by creating the file. Lines of every log of the process are written under one lock
// ("FileLogLock"), each at the end of the file, so two logs on one file never interleave.

#include <foundation/NSFileHandle.h>

#include <mutex>
#include <vector>

// The process-wide lock of all log writes.
std::recursive_mutex& SCMFileLogLock();

// The framework's log files: the workflow log and the analysis log, in the "qv" folder of the
// user's state folder (autoreleased paths).
CFStringRef SCMWorkflowLogPath();
CFStringRef SCMAnalysisLogPath();

class ScanLog : public NSObject {
    QV_OBJECT_CLASS(ScanLog)
public:
    static constexpr SInt32 kMaxLevel = 10;

    // Null (the receiver released) when the file does not exist. A leading "~" is the home folder; a
    // null path is "~/Documents/LOG__<host bundle folder>_<date>.log".
    ScanLog* initWithPath(CFStringRef path);

    void log(CFStringRef text);
    void logAtLevel(CFStringRef text, SInt32 level);
    // count lines of 64 "=" at level 0.
    void logHBar(SInt32 count);
    void logTimeStamp();
    void logWithTimeStamp(CFStringRef text);
    // Written even while logging is off.
    void forceLog(CFStringRef text);

    void setLogLevel(SInt32 level);
    void advanceLogLevel(SInt32 delta);
    SInt32 logLevel() const { return m_level; }
    void indentIncrease();
    void indentDecrease();

    bool logEnabled() const { return m_logEnabled; }
    void setLogEnabled(bool enabled) { m_logEnabled = enabled; }
    // Closes the file; nothing is written afterwards.
    void closeLog();

private:
    void write(CFStringRef text, SInt32 level);

    NSRef<NSFileHandle*> m_FileHandle;
    bool m_logEnabled = false;
    SInt32 m_level = 0;
    std::vector<SInt32> m_logLevelStack; // most recent first
};
