// Logs that write only into files that exist.

#include <capturekit/SCMFramework.h>
#include <capturekit/ScanLog.h>

#include "SCMSupport.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSException.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>

using qv::scm::AutoString;
using qv::scm::UTF8;

namespace {

// The argument is a long so that advanceLogLevel can add in that type and clamp before narrowing
// to SInt32. A negative level becomes 0 and one above kMaxLevel becomes kMaxLevel.
SInt32 Clamp(long level) {
    return static_cast<SInt32>(std::clamp<long>(level, 0, ScanLog::kMaxLevel));
}

// Expands "~" and "~/x" only; a path such as "~name/x" names another user's home and comes back
// unchanged, as does an empty one.
std::string ExpandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) {
        return path;
    }
    // For "~/a.log" the cut at 2 leaves "a.log"; for "~" alone the cut at 1 leaves an empty rest.
    // No slash is added here, so the folder string has to end in one.
    return qv::scm::UserFolder(nullptr, "") + path.substr(path.size() > 1 ? 2 : 1);
}

// The caller must not release the result: it is either autoreleased or a constant string.
CFStringRef HostBundleFolderName() {
    CFBundleRef main = CFBundleGetMainBundle();
    CFURLRef url = main ? CFBundleCopyBundleURL(main) : nullptr;
    if (url == nullptr) {
        return CFSTR("");
    }
    CFStringRef name = CFURLCopyLastPathComponent(url);
    CFRelease(url);
    return name ? static_cast<CFStringRef>(CFAutorelease(name)) : CFSTR("");
}

} // namespace

// One lock serves all logs of the process. It is recursive, so a thread that already holds it can
// still write a line.
std::recursive_mutex& SCMFileLogLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex(); // used until the process ends
    return *lock;
}

CFStringRef SCMWorkflowLogPath() {
    return AutoString(UTF8(SCMStateFolder()) + "/qv/QVScanWorkflow.log");
}

CFStringRef SCMAnalysisLogPath() {
    return AutoString(UTF8(SCMStateFolder()) + "/qv/shapefinder.log");
}

const NSClass& ScanLog::classObject() {
    static const NSClass c = NSClass::make<ScanLog, NSObject>("ScanLog");
    return c;
}
QV_REGISTER_CLASS(ScanLog);

// On failure the object releases itself and null is returned, so callers must go on with the
// returned pointer and not with the one from alloc.
ScanLog* ScanLog::initWithPath(CFStringRef path) {
    NSAutoreleasePool pool;
    if (path == nullptr) {
        path = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("~/Documents/LOG__%@_%@.log"),
                                        HostBundleFolderName(), NSDate::description(NSDate::date()));
        CFAutorelease(path);
    }
    std::string file = ExpandTilde(UTF8(path));
    struct stat st;
    // Checked before opening, so a missing file is refused and not created; a directory is refused
    // too.
    if (stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        release();
        return nullptr;
    }
    NSFileHandle* handle = NSFileHandle::fileHandleForWritingAtPath(AutoString(file));
    if (handle == nullptr) {
        release();
        return nullptr;
    }
    m_FileHandle = handle;
    m_logEnabled = true;
    m_level = 0;
    m_logLevelStack.clear();
    return this;
}

// Does not look at m_logEnabled; the callers do, and forceLog skips that check on purpose.
void ScanLog::write(CFStringRef text, SInt32 level) {
    if (text == nullptr || !m_FileHandle) {
        return;
    }
    // Two spaces for each level, so level 3 indents by six.
    std::string indent(static_cast<size_t>(Clamp(level)) * 2, ' ');
    CFStringRef line = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s%@\n"), indent.c_str(), text);
    CFIndex length = CFStringGetLength(line);
    CFIndex size = 0;
    // With no buffer this call only measures. The loss byte 0 stops the conversion at the first
    // character that ASCII lacks, so a smaller count than length reveals such a line.
    CFIndex converted =
        CFStringGetBytes(line, CFRangeMake(0, length), kCFStringEncodingASCII, 0, false, nullptr, 0, &size);
    if (converted != length) {
        CFRelease(line); // a line that is not ASCII is left out
        return;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    CFStringGetBytes(line, CFRangeMake(0, length), kCFStringEncodingASCII, 0, false,
                     reinterpret_cast<UInt8*>(bytes.data()), size, &size);
    CFRelease(line);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), size);
    {
        // Held over both the seek and the write, so that no other holder of the lock can append in
        // between.
        std::lock_guard<std::recursive_mutex> guard(SCMFileLogLock());
        try {
            m_FileHandle->seekToEndOfFile();
            m_FileHandle->writeData(data);
        } catch (const NSException&) {
            // A full disk or a removed file must not stop a scan.
        }
    }
    CFRelease(data);
}

void ScanLog::log(CFStringRef text) {
    logAtLevel(text, m_level);
}

void ScanLog::logAtLevel(CFStringRef text, SInt32 level) {
    if (m_logEnabled) {
        write(text, level);
    }
}

// Bars go out at level 0 whatever the current indentation; a count of zero or less writes nothing.
void ScanLog::logHBar(SInt32 count) {
    if (!m_logEnabled) {
        return;
    }
    CFStringRef bar = CFSTR("================================================================");
    for (SInt32 i = 0; i < count; ++i) {
        write(bar, 0);
    }
}

void ScanLog::logTimeStamp() {
    if (!m_logEnabled) {
        return;
    }
    NSAutoreleasePool pool;
    // The text ends in a newline and write adds another, so an empty line follows the time.
    CFStringRef text =
        CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Time: %@\n"), NSDate::description(NSDate::date()));
    write(text, m_level);
    CFRelease(text);
}

void ScanLog::logWithTimeStamp(CFStringRef text) {
    if (!m_logEnabled || text == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    CFStringRef line = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Time: %@ ::::: %@\n"),
                                                NSDate::description(NSDate::date()), text);
    write(line, m_level);
    CFRelease(line);
}

// Works while logging is disabled, but still needs an open file.
void ScanLog::forceLog(CFStringRef text) {
    write(text, m_level);
}

void ScanLog::setLogLevel(SInt32 level) {
    m_level = Clamp(level);
}

void ScanLog::advanceLogLevel(SInt32 delta) {
    m_level = Clamp(static_cast<long>(m_level) + delta);
}

// Saves the level before raising it, with the newest at the front. At kMaxLevel the level stays
// put and the matching decrease still restores it correctly.
void ScanLog::indentIncrease() {
    m_logLevelStack.insert(m_logLevelStack.begin(), m_level);
    advanceLogLevel(1);
}

// Restores the saved level and does not subtract one, so changes by setLogLevel in between are
// undone. Without a matching increase nothing happens.
void ScanLog::indentDecrease() {
    if (!m_logLevelStack.empty()) {
        m_level = m_logLevelStack.front();
        m_logLevelStack.erase(m_logLevelStack.begin());
    }
}

// Afterwards write returns at its handle check, so late log calls do nothing. A second call finds
// no handle and only clears the stack.
void ScanLog::closeLog() {
    if (m_FileHandle) {
        std::lock_guard<std::recursive_mutex> guard(SCMFileLogLock());
        m_FileHandle->closeFile();
    }
    m_FileHandle = nullptr;
    m_logLevelStack.clear();
}
