// Start-up and the log.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMObjectCache.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMExtensions.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSCharacterSet.h>
#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSLog.h>
#include <foundation/NSProcessInfo.h>
#include <foundation/NSThread.h>

#include <qv_config.h>

#include "DMSupport.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

using qv::dm::AutoString;
using qv::dm::UTF8;

namespace {

// How long the level file's word is trusted before the file is read again.
constexpr CFTimeInterval kLevelCacheSeconds = 5.0;

// The log lock: the logger registry and the default logger.
std::recursive_mutex& LogLock() {
    // Created on the heap and never deleted, so loggers destroyed late in process exit can still
    // lock it. It is recursive because defaultLogger holds it while calling initWithLogLevel,
    // which locks it again.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

// Path -> logger; does not own its loggers (an entry goes away with its logger).
std::unordered_map<std::string, ADMLoggerImp*>& Registry() {
    static auto* registry = new std::unordered_map<std::string, ADMLoggerImp*>();
    return *registry;
}

// The number orders the levels: printWithLevel writes a message when its number is not above that
// of the level in force. A null prefix means that the level's name is shown instead.
struct Level {
    const char* name;
    NSUInteger number;
    const char* prefix;
};

const Level kLevels[] = {
    {"nolog", 1, nullptr}, {"info", 2, "I "},  {"warnings", 3, "W "},
    {"errors", 4, "E "},   {"debug", 5, "D "}, {"debug2", 6, "D "},
};

// The comparison is exact, so "Errors" or "error" finds nothing. The result points into kLevels,
// which lets infoPrefixFromString work out the row's index by subtraction.
const Level* FindLevel(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    std::string text = UTF8(name);
    for (const Level& l : kLevels) {
        if (text == l.name) {
            return &l;
        }
    }
    return nullptr;
}

ADMObjectCache* LevelCache() {
    static ADMObjectCache* cache = ADMObjectCache::alloc()->init(); // kept for the process
    return cache;
}

std::string LevelFilePath() {
    return qv::dm::RootPath(UTF8(kDMLogConfigPath));
}

std::string DefaultLogPath() {
    // Processes of the same name share one file; createLogFileIfNeeded opens it for appending to
    // allow for that.
    return std::string(QV_DMF_LOG_DIR) + "/DMF_" + UTF8(NSProcessInfo::processName()) + ".log";
}

bool IsSchemeCharacter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Characters that cannot stand in a URI: where a URI inside a message ends.
bool EndsURI(char16_t c) {
    return c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
           c == '{' || c == '|' || c == '}';
}

// The user information may hold any of the sub-delimiters (";" in "smb://DOMAIN;user:password@"),
// so only what cannot stand in an authority ends it.
bool EndsAuthority(char16_t c) {
    return c == '/' || c == '?' || c == '#' || EndsURI(c);
}

// Compares s[from, to) with "password" without regard to ASCII case: "PassWord" matches, while
// "password2" fails on its length of nine already.
bool IsPasswordKey(const std::u16string& s, size_t from, size_t to) {
    static const char16_t kKey[] = u"password";
    if (to - from != 8) {
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        char16_t c = s[from + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char16_t>(c - 'A' + 'a');
        }
        if (c != kKey[i]) {
            return false;
        }
    }
    return true;
}

// The query s[from, to) (after its "?") without its "password=..." pairs.
std::u16string WithoutPasswords(const std::u16string& s, size_t from, size_t to, bool& changed) {
    // Example: "a=1;password=x&b=2#top" becomes "a=1&b=2#top" and changed is set. The kept pairs
    // are joined with "&" whatever separated them before, and empty pairs vanish, so the caller
    // uses this result only when something was really removed.
    std::u16string kept;
    size_t start = from;
    while (start <= to) {
        size_t end = start;
        while (end < to && s[end] != '&' && s[end] != ';' && s[end] != '#') {
            ++end;
        }
        // The search is not limited to the current pair and may find the "=" of a later one, hence
        // the test against end.
        size_t equals = s.find(u'=', start);
        if (equals != std::u16string::npos && equals < end && IsPasswordKey(s, start, equals)) {
            changed = true;
        } else if (end > start) {
            if (!kept.empty()) {
                kept += u'&';
            }
            kept.append(s, start, end - start);
        }
        if (end < to && s[end] == '#') {
            kept.append(s, end, to - end); // the fragment as it is
            break;
        }
        start = end + 1;
    }
    return kept;
}

// Control characters are escaped ("\n", "\xHH"): one message stays one line of the file, whatever
// its arguments hold.
std::u16string EscapedControls(const std::u16string& s, bool& changed) {
    std::u16string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        // Besides the ASCII controls this catches DEL, the range 0x80 to 0x9F and the Unicode line
        // and paragraph separators, which some viewers show as line breaks.
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c != 0x2028 && c != 0x2029) {
            out += c;
            continue;
        }
        changed = true;
        switch (c) {
        case '\n':
            out += u"\\n";
            break;
        case '\r':
            out += u"\\r";
            break;
        case '\t':
            out += u"\\t";
            break;
        default: {
            out += c > 0xFF ? u"\\u" : u"\\x";
            for (int shift = c > 0xFF ? 12 : 4; shift >= 0; shift -= 4) {
                out += QVHexDigit((c >> shift) & 0xF, true);
            }
        }
        }
    }
    return out;
}

} // namespace

CFStringRef DMLogSafeText(CFStringRef text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::u16string s = qv::dm::Characters(text);
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    bool changed = false;
    while (i < s.size()) {
        size_t mark = s.find(u"://", i);
        if (mark == std::u16string::npos) {
            out.append(s, i, std::u16string::npos);
            break;
        }
        size_t authority = mark + 3;
        out.append(s, i, authority - i);
        // A "://" at the start of the text or after a character such as a space is not taken for a
        // URI; what follows it is copied as it stands.
        bool isURI = mark > 0 && IsSchemeCharacter(s[mark - 1]);
        size_t end = authority;
        while (end < s.size() && !EndsAuthority(s[end])) {
            ++end;
        }
        // The last "@" of the authority counts, so a password that itself contains "@" goes
        // completely: "bob:a@b@host" leaves "host". The backward search can run past the start of
        // the authority into earlier text, which is why the next test also demands at >=
        // authority.
        size_t at = isURI ? s.rfind(u'@', end == authority ? authority : end - 1) : std::u16string::npos;
        if (at != std::u16string::npos && at >= authority && at < end) {
            // The user information (and a password with it) is left out.
            out.append(s, at + 1, end - at - 1);
            changed = true;
        } else {
            out.append(s, authority, end - authority);
        }
        // The path is not copied yet. If no query is handled below, the next pass starts here and
        // copies it along with the text that follows.
        i = end;
        if (!isURI) {
            continue;
        }
        // The rest of the URI: its query's password values go too.
        size_t uriEnd = end;
        while (uriEnd < s.size() && !EndsURI(s[uriEnd])) {
            ++uriEnd;
        }
        size_t query = s.find(u'?', end);
        size_t fragment = s.find(u'#', end);
        if (query != std::u16string::npos && query < uriEnd &&
            (fragment == std::u16string::npos || query < fragment)) {
            out.append(s, end, query - end);
            bool removed = false;
            std::u16string rest = WithoutPasswords(s, query + 1, uriEnd, removed);
            if (removed) {
                changed = true;
                if (!rest.empty() && rest[0] != '#') {
                    out += u'?';
                }
                out += rest;
            } else {
                // Taken from the source text and not from rest, so that an untouched query keeps
                // its own separators.
                out.append(s, query, uriEnd - query);
            }
            i = uriEnd;
        }
    }
    bool escaped = false;
    std::u16string line = EscapedControls(out, escaped);
    return changed || escaped ? AutoString(line) : text;
}

// ---- start-up ----
void DMCoreInit() {
    static std::atomic<bool> started{false};
    // exchange returns the previous value, so even with simultaneous calls just one caller gets
    // past this line.
    if (started.exchange(true)) {
        return;
    }
    NSAutoreleasePool pool;
    if (!NSThread::isMultiThreaded()) {
        // From now on the process counts as multithreaded; the thread itself has nothing to do.
        NSThread::detachNewThread([] {});
    }
}

// ---- the plain functions ----
void DMFLog(CFStringRef level, CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    DMFLogv(level, format, args);
    va_end(args);
}

// Sends the message to the logger started last on this thread, or to the shared default logger if
// the thread has none. Whether it is written is then up to that logger's printWithLevel.
void DMFLogv(CFStringRef level, CFStringRef format, va_list args) {
    // Holds a reference for the length of the call, because the thread's stack may let go of the
    // logger while the message is being formatted.
    NSRef<ADMLogger*> logger(ADMLoggerPool::lastLogger());
    if (!logger) {
        logger = ADMLogger::defaultLogger();
    }
    va_list console;
    // Formatting uses up a va_list. The console output formats the same arguments a second time
    // and needs its own copy, taken before the logger touches args.
    va_copy(console, args);
    logger->printWithLevel(level, format, args);
    // The console copy depends on the environment variable and the message's level alone. It
    // appears even when the logger has filtered the message out or has no file.
    if (std::getenv("DMFConsoleLog") != nullptr && level != nullptr && format != nullptr &&
        (CFEqual(level, CFSTR("errors")) || CFEqual(level, CFSTR("warnings")))) {
        NSAutoreleasePool pool;
        CFStringRef text = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, console);
        if (text != nullptr) {
            NSLogText(DMLogSafeText(text));
            CFRelease(text);
        }
    }
    va_end(console);
}

// The file's existence is tested first, which is cheap and makes deleting the file count at once,
// although environmentLogLevel may still hold its word for up to kLevelCacheSeconds. Here it
// matters only that there is a word; comparing levels is left to printWithLevel.
bool DMIsLoggingEnabled() {
    struct stat st;
    if (::stat(LevelFilePath().c_str(), &st) != 0) {
        return false;
    }
    NSAutoreleasePool pool;
    return ADMLogger::environmentLogLevel() != nullptr;
}

// ---- the front ----
const NSClass& ADMLogger::classObject() {
    static const NSClass c = NSClass::make<ADMLogger, NSObject>("ADMLogger")
                                 .method<&ADMLogger::startLogging>("startLogging")
                                 .method<&ADMLogger::endLogging>("endLogging");
    return c;
}
QV_REGISTER_CLASS(ADMLogger);

// One logger for the process, made under the log lock and never released. It has no level of its
// own and so follows the level file.
ADMLogger* ADMLogger::defaultLogger() {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    static ADMLogger* logger =
        ADMLoggerImp::alloc()->initWithLogLevel(nullptr, static_cast<CFStringRef>(nullptr));
    return logger;
}

NSUInteger ADMLogger::levelValueFromString(CFStringRef level) {
    const Level* l = FindLevel(level);
    // NSNotFound is larger than all numbers in the table, so an unknown message level compares as
    // above every known one and is dropped wherever a known level is in force.
    return l ? l->number : static_cast<NSUInteger>(NSNotFound);
}

CFStringRef ADMLogger::infoPrefixFromString(CFStringRef level) {
    const Level* l = FindLevel(level);
    if (l == nullptr || l->prefix == nullptr) {
        return nullptr;
    }
    // Must stay in the order of kLevels, since the row's index picks the entry: "errors" is row 3
    // and gives "E ". The strings are constants, so callers release nothing.
    static CFStringRef prefixes[] = {nullptr,     CFSTR("I "), CFSTR("W "),
                                     CFSTR("E "), CFSTR("D "), CFSTR("D ")};
    return prefixes[l - kLevels];
}

// Returns the trimmed word of the level file, or null if the file is missing, empty or not UTF-8.
// The word is not checked against kLevels. Only a word is cached, so while there is none each call
// looks at the file again and a newly made file takes effect immediately.
CFStringRef ADMLogger::environmentLogLevel() {
    ADMObjectCache* cache = LevelCache();
    if (id cached = cache->cachedObjectForKey(kDMLogLevelEnvironment, kLevelCacheSeconds)) {
        return static_cast<CFStringRef>(cached);
    }
    CFDataRef data = NSFileManager::defaultManager().contentsAtPath(AutoString(LevelFilePath()));
    if (data == nullptr) {
        return nullptr;
    }
    CFStringRef text = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), CFDataGetLength(data),
                                               kCFStringEncodingUTF8, false);
    if (text == nullptr) {
        return nullptr;
    }
    CFAutorelease(text);
    CFStringRef word =
        com_qv_dmf_trimCharactersInSet(text, NSCharacterSet::whitespaceAndNewlineCharacterSet());
    if (word == nullptr || CFStringGetLength(word) == 0) {
        return nullptr;
    }
    cache->cacheObject(word, kDMLogLevelEnvironment);
    return word;
}

NSFileHandle* ADMLogger::createLogFileIfNeeded(CFStringRef path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::string p = UTF8(path);
    // Appending: every line lands at the end of the file, also when other processes write to it. A
    // link in the log's place is never followed (a root process would write to whatever it names),
    // a file is made only where none is (not through a dangling link), and only a plain file of this
    // process's own user is written to.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // O_NONBLOCK keeps this open from hanging if a FIFO without a reader lies at the path. The
    // first try goes without O_CREAT; creation follows only on ENOENT, and losing that race to
    // another process leads to one more plain open.
    int fd = ::open(p.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(p.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(p.c_str(), flags); // made meanwhile by another process
        }
    }
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    // The checks are made on the open descriptor and not on the path, so they concern the very
    // file that will be written, whatever happens to the name meanwhile. Setting the flags to
    // O_APPEND alone switches O_NONBLOCK off again, which was wanted for the open only.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return nullptr;
    }
    // From here the handle owns the descriptor and closes it; the failure paths above close it
    // themselves.
    return NSAutorelease(NSFileHandle::alloc()->initWithFileDescriptor(fd, true));
}

// ADMLogger is only a front: its initialisers give up the allocated object and return an
// ADMLoggerImp in its place. Callers must therefore go on with the returned pointer and never with
// the one from alloc. The class is compared exactly, so a subclass that calls this keeps its own
// object.
ADMLogger* ADMLogger::init() {
    if (objcClass() != &ADMLogger::classObject()) {
        return this; // a subclass of the front's own
    }
    release();
    return ADMLoggerImp::alloc()->init();
}

ADMLogger* ADMLogger::initWithLogLevel(CFStringRef level) {
    release();
    return ADMLoggerImp::alloc()->initWithLogLevel(level);
}

ADMLogger* ADMLogger::initWithLogLevel(CFStringRef level, CFStringRef logFile) {
    release();
    return ADMLoggerImp::alloc()->initWithLogLevel(level, logFile);
}

ADMLogger* ADMLogger::initWithLogLevel(CFStringRef level, NSFileHandle* fileHandle) {
    release();
    return ADMLoggerImp::alloc()->initWithLogLevel(level, fileHandle);
}

// The base class discards messages; a subclass has to override this to write anything.
void ADMLogger::printWithLevel(CFStringRef, CFStringRef, va_list) {}

// ---- the file logger ----
const NSClass& ADMLoggerImp::classObject() {
    static const NSClass c = NSClass::make<ADMLoggerImp, ADMLogger>("ADMLoggerImp");
    return c;
}
QV_REGISTER_CLASS(ADMLoggerImp);

ADMLoggerImp* ADMLoggerImp::init() {
    return initWithLogLevel(nullptr, static_cast<CFStringRef>(nullptr));
}

ADMLoggerImp* ADMLoggerImp::initWithLogLevel(CFStringRef level) {
    return initWithLogLevel(level, static_cast<CFStringRef>(nullptr));
}

// Keeps one logger per path, so that all users of a file in this process share its handle and
// write lock. When a live logger for the path exists, it is returned with an extra reference and
// the level passed in is ignored. The lock spans lookup and registration; otherwise two threads
// could both open and register the same path.
ADMLoggerImp* ADMLoggerImp::initWithLogLevel(CFStringRef level, CFStringRef logFile) {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    NSAutoreleasePool pool;
    std::string path = logFile ? UTF8(logFile) : DefaultLogPath();
    auto& registry = Registry();
    auto it = registry.find(path);
    // The registry does not own its loggers, so an entry may belong to one whose last reference
    // has just gone and whose destructor is still waiting for the log lock. TryRetain fails for
    // it, and a new logger takes over the entry.
    if (it != registry.end() && it->second->TryRetain()) {
        ADMLoggerImp* existing = it->second;
        release();
        return existing;
    }
    NSFileHandle* handle = createLogFileIfNeeded(AutoString(path));
    if (handle == nullptr) {
        // The object stays usable without a file, since printWithLevel returns early when there is
        // no handle. It is not registered, so the next request for this path tries to open the
        // file again.
        logLevel_ = level; // writes nothing, whatever its level
        return this;
    }
    if (initWithLogLevel(level, handle) == nullptr) {
        return nullptr;
    }
    // Must be the same text as the registry key, because the destructor finds its entry through
    // logFile_. Loggers made directly from a file handle leave it null and are never registered.
    logFile_ = AutoString(path);
    registry[path] = this;
    return this;
}

ADMLoggerImp* ADMLoggerImp::initWithLogLevel(CFStringRef level, NSFileHandle* fileHandle) {
    if (fileHandle == nullptr) {
        release();
        return nullptr;
    }
    logLevel_ = level;
    fileHandle_ = fileHandle;
    return this;
}

ADMLoggerImp::~ADMLoggerImp() {
    if (logFile_) {
        std::lock_guard<std::recursive_mutex> guard(LogLock());
        auto& registry = Registry();
        auto it = registry.find(UTF8(logFile_));
        // The entry may already belong to a successor that took the path after a failed TryRetain,
        // and that one must stay.
        if (it != registry.end() && it->second == this) {
            registry.erase(it);
        }
    }
}

// Start and end act on the stack of the calling thread, so both have to be called on the same
// thread. In between, DMFLogv sends that thread's messages here unless another logger is started
// on top.
void ADMLoggerImp::startLogging() {
    ADMLoggerPool::addLogger(this);
}

void ADMLoggerImp::endLogging() {
    ADMLoggerPool::removeLogger(this);
}

// Filters first and formats afterwards, so a dropped message costs no formatting. The logger's own
// level decides if it has one, otherwise the word in the level file. With "errors" (4) in force,
// "info" (2) is written and "debug" (5) is not.
void ADMLoggerImp::printWithLevel(CFStringRef level, CFStringRef format, va_list args) {
    if (!fileHandle_ || format == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    NSUInteger m = levelValueFromString(level);
    if (logLevel_) {
        NSUInteger own = levelValueFromString(logLevel_);
        // An own level outside the table lets every message through.
        if (own != static_cast<NSUInteger>(NSNotFound) && m > own) {
            return;
        }
    } else {
        NSUInteger file = levelValueFromString(environmentLogLevel());
        // Without a level file, or with an unknown word in it, a logger that has no level of its
        // own writes nothing.
        if (file == static_cast<NSUInteger>(NSNotFound) || m > file) {
            return;
        }
    }
    CFStringRef message = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args);
    if (message == nullptr) {
        return;
    }
    CFAutorelease(message);
    CFStringRef prefix = infoPrefixFromString(level);
    if (prefix == nullptr) {
        // Levels without a prefix ("nolog", unknown names) show their name.
        prefix = static_cast<CFStringRef>(CFAutorelease(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ "), level ? level : CFSTR("-"))));
    }
    CFStringRef time = NSDate::descriptionWithCalendarFormat(NSDate::date(), CFSTR("%Y%m%dT%H:%M:%S.%F"));
    // Only the message goes through DMLogSafeText. The line's own "\n" is added outside it and so
    // stays a real line break.
    CFStringRef line = static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(
        nullptr, nullptr, CFSTR("%@ [%@] %@\n"), prefix, time, DMLogSafeText(message))));
    CFDataRef bytes = CFStringCreateExternalRepresentation(nullptr, line, kCFStringEncodingUTF8, 0);
    if (bytes == nullptr) {
        return;
    }
    CFAutorelease(bytes);
    // Taken only for the write, so threads can format their lines in parallel and still not mix
    // them in the file.
    std::lock_guard<std::mutex> guard(lock_);
    try {
        fileHandle_->writeData(bytes);
    } catch (const std::exception&) {
        // A log that cannot be written is not the caller's problem.
    }
}

// ---- the thread stacks ----
namespace {

// Gives the calling thread's own stack of started loggers, which needs no lock as no other thread
// uses it. With make false a missing stack stays missing, so merely logging a message creates
// nothing. The thread dictionary owns the array.
CFMutableArrayRef ThreadStack(bool make) {
    CFMutableDictionaryRef dict = NSThread::currentThread()->threadDictionary();
    auto stack = static_cast<CFMutableArrayRef>(
        const_cast<void*>(CFDictionaryGetValue(dict, kDMLogPoolThreadLogsKey)));
    if (stack == nullptr && make) {
        // The 5 is a size hint and no limit on how many loggers can be started.
        stack = CFArrayCreateMutable(nullptr, 5, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(dict, kDMLogPoolThreadLogsKey, stack);
        CFRelease(stack);
    }
    return stack;
}

} // namespace

void ADMLoggerPool::addLogger(ADMLogger* logger) {
    if (logger != nullptr) {
        // The array retains the logger, so a started logger lives at least until it is removed.
        // Adding the same one twice makes two entries.
        CFArrayAppendValue(ThreadStack(true), NSId(logger));
    }
}

void ADMLoggerPool::removeLogger(ADMLogger* logger) {
    CFMutableArrayRef stack = logger ? ThreadStack(false) : nullptr;
    if (stack == nullptr) {
        return;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(stack); ++i) {
        if (CFArrayGetValueAtIndex(stack, i) == NSId(logger)) {
            // One entry goes per call, so a logger started twice has to be ended twice. An unknown
            // logger changes nothing.
            CFArrayRemoveValueAtIndex(stack, i);
            return;
        }
    }
}

ADMLogger* ADMLoggerPool::lastLogger() {
    CFMutableArrayRef stack = ThreadStack(false);
    if (stack == nullptr || CFArrayGetCount(stack) == 0) {
        return nullptr;
    }
    // The top of the stack is the logger started last. The result carries no extra reference;
    // DMFLogv takes one itself.
    return NSObjectCast<ADMLogger>(CFArrayGetValueAtIndex(stack, CFArrayGetCount(stack) - 1));
}
