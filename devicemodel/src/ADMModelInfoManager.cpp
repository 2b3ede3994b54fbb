// The model database: tables, their locations and the description files in use.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMModelInfoManager.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSFileManager.h>
#include <foundation/NSNotificationCenter.h>

#include <qv_config.h>

#include "DMSupport.h"

#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qv::dm::AutoString;
using qv::dm::UTF8;

namespace {

// Guards the creation of the shared manager. Allocated and not deleted, so it remains usable while
// other objects are torn down at process exit.
std::recursive_mutex& ClassLock() {
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

CFMutableDictionaryRef NewDictionary(CFIndex capacity) {
    return CFDictionaryCreateMutable(nullptr, capacity, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// stat follows links, so a link that leads to a folder counts as one. A path that cannot be
// examined gives false.
bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

const NSClass& ADMModelInfoManager::classObject() {
    static const NSClass c = NSClass::make<ADMModelInfoManager, NSObject>("ADMModelInfoManager");
    return c;
}
QV_REGISTER_CLASS(ADMModelInfoManager);

const NSClass& ADMPrivateModelInfoManager::classObject() {
    static const NSClass c =
        NSClass::make<ADMPrivateModelInfoManager, ADMModelInfoManager>("ADMPrivateModelInfoManager");
    return c;
}
QV_REGISTER_CLASS(ADMPrivateModelInfoManager);

// ---- the front ----
ADMModelInfoManager* ADMModelInfoManager::sharedManager() {
    return ADMPrivateModelInfoManager::sharedManager();
}

// An alloc and init of the plain class ends up with the shared manager: it is retained for the
// caller, and the fresh object is released. The test is for the exact class, so the private
// manager's own init passes through; without that, creating it would ask for the shared manager
// again while it is still being made.
ADMModelInfoManager* ADMModelInfoManager::init() {
    if (isMemberOfClass(&classObject())) {
        ADMModelInfoManager* shared = sharedManager();
        shared->retain();
        release();
        return shared;
    }
    return this;
}

// The front class has no database behind it; the working version is in the private manager, which
// is what sharedManager() and init() hand out.
ADMModelInfoImp* ADMModelInfoManager::modelInfoWithModelName(CFStringRef) {
    doesNotRecognizeSelector(QV_SEL("modelInfoWithModelName:"));
}

bool ADMModelInfoManager::registerTable(CFStringRef, CFStringRef) {
    doesNotRecognizeSelector(QV_SEL("registerTable:location:"));
}

// ---- the private manager ----
ADMPrivateModelInfoManager* ADMPrivateModelInfoManager::sharedManager() {
    std::lock_guard<std::recursive_mutex> guard(ClassLock());
    static ADMPrivateModelInfoManager* shared = alloc()->init(); // kept for the process
    return shared;
}

// Builds the empty caches first, then the file manager, which needs the path of the reserved
// table. The base init returns this unchanged for the private class, so its result can be dropped.
ADMPrivateModelInfoManager* ADMPrivateModelInfoManager::init() {
    ADMModelInfoManager::init();
    // Two levels: table name, then file name as it was asked for, then the handler.
    infoHandlerCache_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(10));
    registeredLocations_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(0));
    secureData_ = NSRef<ADMSecureData*>::adopt(ADMSecureData::alloc()->init());
    // The path below is autoreleased, and the first caller's thread may have no pool of its own.
    NSAutoreleasePool pool;
    infoFileManager_ = NSRef<ADMInfoFileManager*>::adopt(
        ADMInfoFileManager::alloc()->initWithPathToFiles(modelInfoPathForTable(kDMFKey)));
    return this;
}

// Makes a new object for each call. Two objects for the same model have separate caches, but the
// handlers underneath are shared through infoHandlerCache_.
ADMModelInfoImp* ADMPrivateModelInfoManager::modelInfoWithModelName(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    return NSAutorelease(ADMModelInfoImp::alloc()->initWithModelName(name));
}

CFStringRef ADMPrivateModelInfoManager::familyNameForModel(CFStringRef model) {
    return infoFileManager_->familyNameForModel(model);
}

// The caller must hold lock_. The order of choice is the framework's resources for the reserved
// key, then a registered location, then the configured database folder.
CFStringRef ADMPrivateModelInfoManager::locationForTableLocked(CFStringRef table) {
    if (table == nullptr) {
        return nullptr;
    }
    if (CFEqual(table, kDMFKey)) {
        CFBundleRef framework = qv::dm::FrameworkBundle();
        CFURLRef resources = framework ? CFBundleCopyResourcesDirectoryURL(framework) : nullptr;
        CFStringRef path = qv::dm::PathOfURL(resources);
        // The URL comes from a Copy function and is owned here; it is released once the path has
        // been taken from it.
        NSRelease(resources);
        return path;
    }
    if (auto registered = static_cast<CFStringRef>(CFDictionaryGetValue(registeredLocations_, table))) {
        // Another thread may register a new location as soon as the lock is let go, which releases
        // the stored string. The extra retain keeps this one alive for the caller.
        return static_cast<CFStringRef>(CFAutorelease(CFRetain(registered)));
    }
    return AutoString(QV_DMF_MODEL_DATABASE_DIR);
}

// For callers without the lock. The mutex is not recursive, so code that already holds it must
// call locationForTableLocked.
CFStringRef ADMPrivateModelInfoManager::modelInfoPathForTable(CFStringRef table) {
    std::lock_guard<std::mutex> guard(lock_);
    return locationForTableLocked(table);
}

// Accepts a folder or a link to a folder and refuses everything else, including a path that does
// not exist.
bool ADMPrivateModelInfoManager::isValidTableLocation(CFStringRef path) {
    if (path == nullptr) {
        return false;
    }
    std::string p = UTF8(path);
    struct stat st;
    // lstat looks at the link itself, so that the two accepted cases can be told apart.
    if (::lstat(p.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        return true;
    }
    if (!S_ISLNK(st.st_mode)) {
        return false;
    }
    std::vector<char> target(PATH_MAX + 1);
    ssize_t n = ::readlink(p.c_str(), target.data(), PATH_MAX);
    // An empty target is refused along with a failed call, so t below has a first character.
    // readlink writes no closing zero, which is why the string is built from n.
    if (n <= 0) {
        return false;
    }
    std::string t(target.data(), static_cast<size_t>(n));
    // A relative target counts from the folder that holds the link. For the link "/a/db" with the
    // target "../b" the result is "/a/../b"; for a link directly under the root the slash itself
    // is kept as the folder.
    if (t[0] != '/') {
        size_t slash = p.rfind('/');
        t = (slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash)) + "/" + t;
    }
    return IsFolder(t);
}

// True means that the location is in force, whether new or already registered. Observers are told
// only about a real change.
bool ADMPrivateModelInfoManager::registerTable(CFStringRef table, CFStringRef location) {
    if (table == nullptr || location == nullptr) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"), CFSTR("ModelInfo: Invalid parameters for registering table location"));
        }
        return false;
    }
    if (CFEqual(table, kDMFKey)) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("warnings"),
                   CFSTR("ModelInfo: attempt to register location of table with the reserved name."));
        }
        return false;
    }
    bool valid = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        CFTypeRef present = CFDictionaryGetValue(registeredLocations_, table);
        // The same location again is accepted without another look at the disk and without a
        // notification, so models do not drop files for nothing.
        if (present != nullptr && CFEqual(present, location)) {
            return true;
        }
        valid = isValidTableLocation(location);
        if (valid) {
            CFStringRef copy = CFStringCreateCopy(nullptr, location);
            // Replaces an earlier location. Handlers already in the cache keep serving the old
            // files until their last use is given back.
            CFDictionarySetValue(registeredLocations_, table, copy);
            CFRelease(copy);
        }
    }
    if (!valid) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("warnings"),
                   CFSTR("ModelInfo: attempt to register invalid location '%@' of the table '%@'"), location,
                   table);
        }
        return false;
    }
    // Announced after the lock is let go: observers give back the files they drop, which takes it again.
    postTableLocationChangeNotification(table);
    return true;
}

// Observers run inside this call, on the calling thread, and find the table's name in the user
// info. The caller must not hold lock_.
void ADMPrivateModelInfoManager::postTableLocationChangeNotification(CFStringRef table) {
    if (table == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    const void* key = kDMModelInfoChangedTableKey;
    const void* value = table;
    CFDictionaryRef info = CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        kDMModelInfoTableLocationDidChangeNotification, nullptr, info);
    CFRelease(info);
}

// Returns the handler with one use added, which the caller has to give back through
// relinquishModelInfoHandler. A cached handler is shared; otherwise the file is read, decrypted
// and wrapped. The tree is not built here, since that can acquire a parent and would need lock_
// again.
ADMModelInfoHandler* ADMPrivateModelInfoManager::acquireModelInfoHandlerForFile(CFStringRef file,
                                                                                CFStringRef table) {
    if (file == nullptr || table == nullptr) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"),
                   CFSTR("ModelInfo: model info manager cannot create a mode info handler for unknown file "
                         "or table "
                         "(file '%@', table '%@')"),
                   file, table);
        }
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(lock_);
    auto files = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFDictionaryGetValue(infoHandlerCache_, table)));
    if (ADMModelInfoHandler* cached = files ? DMHandler(CFDictionaryGetValue(files, file)) : nullptr) {
        ++handlersCounter_[DMHandlerObject(cached)];
        return cached;
    }
    CFStringRef stored = infoFileManager_->realFileNameForFile(file);
    // Missing names and missing files return null without a log entry; infoFromTable tries several
    // names, so this is an ordinary outcome.
    if (stored == nullptr) {
        return nullptr;
    }
    CFStringRef folder = locationForTableLocked(table);
    // With the folder "/d", the table "T" and the stored name "f" the file read is "/d/T/f".
    CFDataRef bytes = folder ? NSFileManager::defaultManager().contentsAtPath(
                                   AutoString(UTF8(folder) + "/" + UTF8(table) + "/" + UTF8(stored)))
                             : nullptr;
    if (bytes == nullptr) {
        return nullptr;
    }
    // A known format in the raw bytes means that the file was stored unencrypted, and such a file
    // is refused.
    if (ADMModelInfoHandlerFactory::infoFormatForData(bytes) != ADMModelInfoHandlerFactory::kUnknown) {
        // Let go early, so that logging does not run under the lock.
        guard.unlock();
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("warnings"), CFSTR("ModelInfo: not encrypted contents of file '%@' in '%@' table"),
                   file, table);
        }
        return nullptr;
    }
    CFDataRef plain = secureData_->decryptData(bytes, kDMContentCipher);
    ADMModelInfoHandler* handler = plain ? ADMModelInfoHandlerFactory::handlerForData(plain, table) : nullptr;
    if (handler == nullptr) {
        guard.unlock();
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"),
                   CFSTR("ModelInfo: cannot get an info file handler for file '%@' in '%@' table"), file,
                   table);
        }
        return nullptr;
    }
    // The table's dictionary is made only once there is a handler to put in it. The cache retains
    // it, so files stays valid after the release.
    if (files == nullptr) {
        files = NewDictionary(10);
        CFDictionarySetValue(infoHandlerCache_, table, files);
        CFRelease(files);
    }
    // The cache's reference is what keeps the autoreleased handler alive after the current pool is
    // drained.
    CFDictionarySetValue(files, file, DMHandlerObject(handler));
    handlersCounter_[DMHandlerObject(handler)] = 1;
    return handler;
}

// Adds a use to a handler the caller already has. A handler not counted before starts at 0 and so
// gets 1.
void ADMPrivateModelInfoManager::acquireModelInfoHandler(ADMModelInfoHandler* handler) {
    if (handler == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    ++handlersCounter_[DMHandlerObject(handler)];
}

// Takes one use away: a count of 2 becomes 1 and nothing else happens, while 1 becomes 0 and the
// handler leaves the counter and the cache. A handler that is not counted is ignored.
void ADMPrivateModelInfoManager::relinquishModelInfoHandler(ADMModelInfoHandler* handler) {
    if (handler == nullptr) {
        return;
    }
    // Held here until the lock is let go: freeing a handler gives back its parent, which takes the lock.
    NSRef<id> keep(DMHandlerObject(handler));
    std::lock_guard<std::mutex> guard(lock_);
    auto it = handlersCounter_.find(keep.get());
    if (it == handlersCounter_.end() || --it->second > 0) {
        return;
    }
    handlersCounter_.erase(it);
    auto files = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFDictionaryGetValue(infoHandlerCache_, handler->table())));
    if (files == nullptr) {
        return;
    }
    CFIndex n = CFDictionaryGetCount(files);
    std::vector<const void*> names(static_cast<size_t>(n)), handlers(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(files, names.data(), handlers.data());
    // The counter knows the object but not its file name, so the entries are searched by pointer.
    // The names are held here because removing an entry releases its key.
    std::vector<NSRef<CFStringRef>> drop;
    for (CFIndex i = 0; i < n; ++i) {
        if (handlers[i] == keep.get()) {
            drop.emplace_back(static_cast<CFStringRef>(names[i]));
        }
    }
    for (auto& name : drop) {
        CFDictionaryRemoveValue(files, name);
    }
}

// The count at the moment of the call, 0 for a handler that is not in use; another thread may
// change it right after.
long ADMPrivateModelInfoManager::useCountOfHandler(ADMModelInfoHandler* handler) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = handlersCounter_.find(DMHandlerObject(handler));
    return it == handlersCounter_.end() ? 0 : it->second;
}
