#pragma once
// The framework's start-up and its log.
//
// The log is off unless the level file (kDMLogConfigPath under the root prefix) exists and names a
// level; its word, trimmed, is the verbosity ("nolog" 1, "info" 2, "warnings" 3, "errors" 4, "debug" 5,
// "debug2" 6) and is read again when the cached word is older than five seconds. A message is written
// when its level's number is at most the logger's. Lines are
//     <prefix> [<local time as %Y%m%dT%H:%M:%S.%F>] <message>\n
// with the prefixes "I ", "W ", "E ", "D " (so two blanks stand before the bracket). User information
// and passwords inside URIs ("scheme://user:password@host", "smb://DOMAIN;user:password@host", a
// query's "password=" value) never reach a log line, and control characters in a message are escaped
// ("\n", "\xHH"), so that one message is one line. The log file is written only when it is a plain
// file of the process's own user, never through a symbolic link.

#include <foundation/NSFileHandle.h>
#include <foundation/NSObject.h>

#include <cstdarg>
#include <mutex>

// Writes one message through the thread's innermost started logger, else the default logger. With the
// environment variable "DMFConsoleLog" set, "errors" and "warnings" messages also go to the console
// (standard error).
void DMFLog(CFStringRef level, CFStringRef format, ...);
void DMFLogv(CFStringRef level, CFStringRef format, va_list args);
// YES when the level file exists and names a word (known or not).
bool DMIsLoggingEnabled();
// The framework's start-up, run once when the library is loaded (later calls do nothing).
void DMCoreInit();
// The text with the user information and the query passwords of every URI in it removed and its
// control characters escaped (autoreleased); null for null.
CFStringRef DMLogSafeText(CFStringRef text);

class ADMLogger : public NSObject {
    QV_OBJECT_CLASS(ADMLogger)
public:
    // The logger of the default file "/var/log/qvio/DMF_<process name>.log" (under the root prefix), with
    // no level of its own; made on first call and kept for the process. Not owned.
    static ADMLogger* defaultLogger();
    // The level's number; NSNotFound for null or a name not in the table.
    static NSUInteger levelValueFromString(CFStringRef level);
    // The level's line prefix ("I " ...); null for "nolog", null and unknown names. Not owned.
    static CFStringRef infoPrefixFromString(CFStringRef level);
    // The word of the level file (autoreleased), or null.
    static CFStringRef environmentLogLevel();
    // An open handle at the end of the file (made when missing), or null for a folder, a symbolic
    // link, anything but a plain file of the process's user, or a failure.
    static NSFileHandle* createLogFileIfNeeded(CFStringRef path);

    // The front of the logger classes: each of these releases the receiver and answers a new
    // ADMLoggerImp made with the same arguments (for a path already in use, that path's logger).
    ADMLogger* init();
    ADMLogger* initWithLogLevel(CFStringRef level);
    ADMLogger* initWithLogLevel(CFStringRef level, CFStringRef logFile);
    ADMLogger* initWithLogLevel(CFStringRef level, NSFileHandle* fileHandle);

    virtual void startLogging() {}
    virtual void endLogging() {}
    virtual void printWithLevel(CFStringRef level, CFStringRef format, va_list args);
};

class ADMLoggerImp : public ADMLogger {
    QV_OBJECT_CLASS(ADMLoggerImp)
public:
    ADMLoggerImp* init();
    ADMLoggerImp* initWithLogLevel(CFStringRef level);
    // level: the logger's own level name, or null to follow the level file; logFile: null for the
    // default file. Loggers are kept by path: a path in use answers its logger (with one more reference;
    // the level passed is then ignored). A file that cannot be opened gives a logger that writes nothing.
    ADMLoggerImp* initWithLogLevel(CFStringRef level, CFStringRef logFile);
    // A logger on an open handle (not kept by path); null for a null handle.
    ADMLoggerImp* initWithLogLevel(CFStringRef level, NSFileHandle* fileHandle);

    void startLogging() override; // receives the thread's messages until endLogging
    void endLogging() override;
    void printWithLevel(CFStringRef level, CFStringRef format, va_list args) override;

    CFStringRef logLevel() const { return logLevel_; }
    CFStringRef logFile() const { return logFile_; }

    ~ADMLoggerImp() override;

private:
    NSRef<CFStringRef> logLevel_;
    NSRef<NSFileHandle*> fileHandle_;
    NSRef<CFStringRef> logFile_;
    std::mutex lock_; // one line at a time
};

// The per-thread stack of started loggers (kept in the thread's dictionary under kDMLogPoolThreadLogsKey;
// the stack holds a reference to each).
class ADMLoggerPool final {
public:
    ADMLoggerPool() = delete;
    static void addLogger(ADMLogger* logger);
    static void removeLogger(ADMLogger* logger); // the first entry that is this very object
    static ADMLogger* lastLogger();              // not owned; null when the thread has none
};
