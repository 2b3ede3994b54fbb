// The private cache folder: made with mode 0700, checked to be a real folder of this user, and the
// only place files are ever deleted from.

#include "SCItemRoot.h"

#include <corefoundation/CoreFoundation.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SCItemRoot {

namespace {

std::string BundleName() {
    std::string name;
    if (CFBundleRef bundle = CFBundleGetMainBundle()) {
        // A name with a NUL inside would be cut in the path: taken as no name.
        name = qv::cf::UTF8CString(CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleNameKey))
                   .value_or(std::string());
    }
    // The name becomes one path component.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        name = "scandesk";
    }
    return name;
}

std::string Home() {
    const char* h = std::getenv("HOME");
    if (h != nullptr && *h == '/') {
        return h;
    }
    struct passwd* pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/' ? pw->pw_dir : "";
}

// A folder of this user, not a link, not open to others.
bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

bool MakeFolders(const std::string& path, mode_t mode) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

std::mutex gLock;
int gLockFd = -1;

} // namespace

std::string cacheDirectoryPath() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base = xdg != nullptr && *xdg == '/' ? xdg : "";
    if (base.empty()) {
        std::string home = Home();
        if (home.empty()) {
            return {};
        }
        base = home + "/.cache";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/" + BundleName();
}

std::string itemsDirectoryPath() {
    std::string cache = cacheDirectoryPath();
    return cache.empty() ? cache : cache + "/Items";
}

std::string prepare() {
    std::string cache = cacheDirectoryPath();
    if (cache.empty()) {
        return {};
    }
    std::string items = cache + "/Items";
    // The user's cache folder itself may be shared as it is; ours is made private.
    MakeFolders(cache.substr(0, cache.rfind('/')), 0700);
    mkdir(cache.c_str(), 0700);
    mkdir(items.c_str(), 0700);
    if (!IsPrivateFolder(cache) || !IsPrivateFolder(items)) {
        return {};
    }
    return Canonical(items);
}

std::string canonicalItemPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) {
        return {};
    }
    std::string name = path.substr(slash + 1);
    if (name == "." || name == "..") {
        return {};
    }
    std::string folder = Canonical(slash == 0 ? "/" : path.substr(0, slash));
    std::string items = prepare(); // only while the folder is a private folder of this user
    if (folder.empty() || items.empty() || folder != items) {
        return {};
    }
    std::string canonical = items + "/" + name;
    struct stat st;
    if (lstat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return canonical;
}

bool removeItemFile(const std::string& path) {
    std::string canonical = canonicalItemPath(path);
    if (canonical.empty()) {
        return false;
    }
    // By name inside the folder opened without following links, so that a folder swapped in
    // between the check and the deletion is not entered.
    std::string items = canonical.substr(0, canonical.rfind('/'));
    int dir = open(items.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    bool removed = unlinkat(dir, canonical.c_str() + items.size() + 1, 0) == 0;
    if (removed) {
        fsync(dir);
    }
    close(dir);
    return removed;
}

void syncFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool ownsRoot() {
    std::lock_guard<std::mutex> g(gLock);
    if (gLockFd >= 0) {
        return true;
    }
    std::string cache = cacheDirectoryPath();
    if (cache.empty() || prepare().empty()) {
        return false;
    }
    int fd = open((cache + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    gLockFd = fd; // held until the process ends
    return true;
}

int sweep(const std::set<std::string>& keptCanonicalPaths) {
    if (!ownsRoot()) {
        return 0;
    }
    std::string items = Canonical(itemsDirectoryPath());
    if (items.empty()) {
        return 0;
    }
    int count = 0;
    if (DIR* d = opendir(items.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string path = items + "/" + e->d_name;
            if (keptCanonicalPaths.count(path) == 0 && removeItemFile(path)) {
                ++count;
            }
        }
        closedir(d);
    }
    return count;
}

} // namespace SCItemRoot
