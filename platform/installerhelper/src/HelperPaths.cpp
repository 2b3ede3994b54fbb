// Deleting inside the allowed roots, walking every level with openat and O_NOFOLLOW.

#include <installerhelper/HelperVerbs.h>

#include <qv_config.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Deletes, makes and writes files and folders below a fixed set of roots, and stops another run of
// the same program. Components splits a path, and OpenParent matches the parts against the roots
// and opens the folder that holds the last one. The path verbs then act on that last name relative
// to the open folder, so a path changed after the walk does not redirect them. They own the
// descriptor OpenParent hands over and close it when done. Failures are answered as errno values.
const std::vector<std::string>& HelperAllowedRoots() {
    static const std::vector<std::string> roots = {
        QV_ROOT_PREFIX "/Library/Printers/qv",
        QV_ROOT_PREFIX "/Library/Application Support/qv",
        QV_ROOT_PREFIX "/Library/Application Support/Quorvane",
        QV_ROOT_PREFIX "/Library/Caches/qv",
        QV_ROOT_PREFIX "/Library/Logs/qv",
        QV_ROOT_PREFIX "/Applications/Quorvane",
    };
    return roots;
}

namespace {

// The folder named by the caller is depth 0, so depth 64 is still entered and 65 gives ELOOP. This
// bounds both the recursion and the descriptors held, one for each level.
constexpr int kMaxDepth = 64;

// Splits an absolute path into its parts. "/a/b" and "/a/b/" both give "a" and "b", while "/a//b"
// and "/" alone clear *ok, after which the parts must not be used.
std::vector<std::string> Components(const std::string& path, bool* ok) {
    std::vector<std::string> parts;
    *ok = !path.empty() && path[0] == '/';
    size_t i = 1;
    while (*ok && i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        std::string c = path.substr(i, j - i);
        if (c.empty()) {
            *ok = j == path.size() && !parts.empty(); // only a trailing "/"
        } else if (c == "." || c == "..") {
            *ok = false;
        } else {
            parts.push_back(c);
        }
        i = j + 1;
    }
    return parts;
}

// Opens the folder that holds the path's last part, under an allowed root; *last gets that part.
long OpenParent(const std::string& path, std::string* last, int* parentOut, bool rootItself = false) {
    *parentOut = -1;
    bool ok = false;
    std::vector<std::string> parts = Components(path, &ok);
    // The system calls stop at a NUL, so a path holding one would be checked in full but used only
    // in part.
    if (!ok || path.find('\0') != std::string::npos) {
        return EINVAL;
    }
    for (const std::string& root : HelperAllowedRoots()) {
        bool rootOk = false;
        std::vector<std::string> rootParts = Components(root, &rootOk);
        // Whole parts are compared, not characters, so a root ending in "qv" does not admit a
        // neighbour named "qvx". Unless rootItself is set, at least one part must follow the root.
        if (!rootOk || parts.size() < rootParts.size() + (rootItself ? 0 : 1) ||
            !std::equal(rootParts.begin(), rootParts.end(), parts.begin())) {
            continue;
        }
        // Reached only with rootItself, since the size test above otherwise asks for a longer
        // path.
        if (parts.size() == rootParts.size()) {
            // The root's own folder: its parent is the system's, opened as it is (and made when
            // missing, as "/Applications" on a system that has none).
            std::string parent = root.substr(0, root.rfind('/'));
            // Makes each missing level from the top: for "/a/b" first "/a", then "/a/b". The
            // results are ignored because existing levels fail with EEXIST; a level that is truly
            // missing shows up in the open below.
            for (size_t at = 1; at <= parent.size(); ++at) {
                if (at == parent.size() || parent[at] == '/') {
                    mkdir(parent.substr(0, at).c_str(), 0755);
                }
            }
            int fd = open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                return errno;
            }
            *last = parts.back();
            *parentOut = fd;
            return 0;
        }
        // The root itself is the system's (root-owned); below it no link is followed.
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        // Starts at the first part below the root and leaves out the last, which is for the caller
        // to judge. For a path directly in the root the loop does not run and the root itself is
        // the parent.
        for (size_t k = rootParts.size(); k + 1 < parts.size(); ++k) {
            int next = openat(fd, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Kept before close, which may overwrite errno.
            int e = errno;
            close(fd);
            if (next < 0) {
                return e; // ENOTDIR or ELOOP also for a link (O_NOFOLLOW with O_DIRECTORY)
            }
            fd = next;
        }
        *last = parts.back();
        *parentOut = fd;
        return 0;
    }
    return EACCES;
}

// Empties the folder and then removes it, stopping at the first failure. What was deleted before
// that stays deleted, so a failed call can leave a partly emptied folder.
long RemoveTree(int parent, const char* name, int depth) {
    if (depth > kMaxDepth) {
        return ELOOP;
    }
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // closedir closes the descriptor it was given, so the listing gets a duplicate and fd stays
    // usable for the work on the entries.
    int listFd = dup(fd);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        long e = errno;
        if (listFd >= 0) {
            close(listFd);
        }
        close(fd);
        return e;
    }
    // The names are collected before anything is deleted, as removing entries while readdir runs
    // can make the listing unreliable. It also frees the listing's descriptor before the
    // recursion.
    std::vector<std::string> entries;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            entries.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    long result = 0;
    for (const std::string& e : entries) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link to a folder counts as a link
        // and is not descended into.
        if (fstatat(fd, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno;
        } else if (S_ISDIR(st.st_mode)) {
            result = RemoveTree(fd, e.c_str(), depth + 1);
        } else if (unlinkat(fd, e.c_str(), 0) != 0) { // a link inside is removed, never followed
            result = errno;
        }
        if (result != 0) {
            break;
        }
    }
    close(fd);
    // AT_REMOVEDIR removes only an empty folder, so an entry added after the listing makes this
    // fail instead of being lost.
    if (result == 0 && unlinkat(parent, name, AT_REMOVEDIR) != 0) {
        result = errno;
    }
    return result;
}

std::string Describe(const char* what, const std::string& path, long error) {
    return std::string(what) + " " + path +
           (error ? std::string(": ") + std::strerror(static_cast<int>(error)) : "");
}

// A link at the end, or ENOTDIR/ELOOP from a link on the way, reads as ELOOP.
long LinkAware(long error) {
    return error == ENOTDIR || error == ELOOP ? ELOOP : error;
}

} // namespace

// A link as the last part is refused with ELOOP, unlike a link found deeper in a folder being
// removed, which is unlinked.
long HelperDeletePath(const std::string& path, std::string* message) {
    std::string last;
    int parent = -1;
    long result = OpenParent(path, &last, &parent);
    if (result == 0) {
        struct stat st {};
        if (fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno;
        } else if (S_ISLNK(st.st_mode)) {
            result = ELOOP;
        } else if (S_ISDIR(st.st_mode)) {
            // RemoveTree opens the name again with O_NOFOLLOW, so a link put there since the check
            // above is not entered.
            result = RemoveTree(parent, last.c_str(), 0);
        } else if (unlinkat(parent, last.c_str(), 0) != 0) {
            result = errno;
        }
        close(parent);
    } else {
        result = LinkAware(result);
    }
    *message = Describe(result ? "could not remove" : "removed", path, result);
    return result;
}

long HelperRemoveEmptyFolder(const std::string& path, std::string* message) {
    std::string last;
    int parent = -1;
    // An empty root goes too (the installer's folder in "/Applications" once its run is over).
    long result = OpenParent(path, &last, &parent, true);
    if (result != 0) {
        result = LinkAware(result);
        *message = Describe("could not remove", path, result);
        return result;
    }
    // The folder is held open so that its entries are checked and removed in the same folder, even
    // if the name is changed meanwhile.
    int fd = openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        result = LinkAware(errno);
        close(parent);
        *message = Describe("could not remove", path, result);
        return result;
    }
    int listFd = dup(fd);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    std::vector<std::string> entries;
    if (dir != nullptr) {
        while (struct dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                entries.emplace_back(e->d_name);
            }
        }
        closedir(dir);
    } else if (listFd >= 0) {
        close(listFd);
    }
    // Decided for the whole list before anything is removed, so a folder that is kept loses none
    // of its entries. No entries at all also counts as removable.
    bool removable = entries.size() <= 2;
    for (const std::string& e : entries) {
        struct stat st {};
        bool litter = e == ".DS_Store" || e.rfind("Icon", 0) == 0;
        // The name alone is not enough: a folder or link called "Icon" fails the regular file test
        // and keeps its parent.
        removable = removable && litter && fstatat(fd, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode);
    }
    if (!removable) {
        *message = "kept " + path;
    } else {
        for (const std::string& e : entries) {
            // Goes on after a failure but keeps the first error, which also prevents the removal
            // of the folder below.
            if (unlinkat(fd, e.c_str(), 0) != 0 && result == 0) {
                result = errno;
            }
        }
        // The system refuses this if the folder has gained an entry since the listing.
        if (result == 0 && unlinkat(parent, last.c_str(), AT_REMOVEDIR) != 0) {
            result = errno;
        }
        *message = Describe(result ? "could not remove" : "removed", path, result);
    }
    close(fd);
    close(parent);
    return result;
}

long HelperMakeFolder(const std::string& path, std::string* message) {
    std::string last;
    int parent = -1;
    // Passing true admits a root itself, so the roots can be created by this call too.
    long result = OpenParent(path, &last, &parent, true);
    if (result == 0) {
        struct stat st {};
        // Tries to make the folder first and examines the name only on EEXIST, leaving no gap
        // between a check and the creation.
        if (mkdirat(parent, last.c_str(), 0755) == 0) {
            // Whatever the caller's umask was: root's 0755.
            int fd = openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                fchmod(fd, 0755);
                close(fd);
            }
        } else if (errno != EEXIST) {
            result = errno;
        } else if (fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno;
        } else if (!S_ISDIR(st.st_mode)) {
            result = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
        }
        close(parent);
    } else {
        result = LinkAware(result);
    }
    *message = Describe(result ? "could not make" : "made", path, result);
    return result;
}

long HelperWriteFile(const std::string& path, const std::string& bytes, mode_t mode, std::string* message) {
    std::string last;
    int parent = -1;
    // Any other mode is refused before the path is opened; parent is then still -1 and is not
    // closed below.
    long result = mode == 0644 || mode == 0755 ? OpenParent(path, &last, &parent) : EINVAL;
    if (result == 0) {
        // Written beside the file and renamed over it: a link or a file at the name is replaced, never
        // written through, and a reader sees the old file or the whole new one.
        std::string temp = "." + last + ".qv-" + std::to_string(getpid());
        // O_EXCL makes an existing entry of this name an error rather than something to write
        // into. Mode 0600 keeps unfinished content from other users until fchmod sets the
        // requested mode.
        int fd = openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            result = errno;
        } else {
            size_t off = 0;
            while (result == 0 && off < bytes.size()) {
                ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
                if (n < 0 && errno != EINTR) {
                    result = errno;
                } else if (n > 0) {
                    // A write may take only part of the bytes, and an interrupted one is repeated
                    // from the same offset.
                    off += static_cast<size_t>(n);
                }
            }
            // fchmod is not narrowed by the umask as the mode given to open is. fsync comes before
            // the rename, so the name is not switched to content that has yet to reach the disk.
            if (result == 0 && (fchmod(fd, mode) != 0 || fsync(fd) != 0)) {
                result = errno;
            }
            close(fd);
            struct stat st {};
            // A folder at the name is reported plainly as EISDIR; a missing name is fine and goes
            // on to the rename.
            if (result == 0 && fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode)) {
                result = EISDIR;
            }
            if (result == 0 && renameat(parent, temp.c_str(), parent, last.c_str()) != 0) {
                result = errno;
            }
            // After a successful rename the temporary name is gone; on any failure it is removed
            // here, so that no leftover blocks a later write with EEXIST.
            if (result != 0) {
                unlinkat(parent, temp.c_str(), 0);
            }
        }
        close(parent);
    } else if (result != EINVAL) {
        result = LinkAware(result);
    }
    *message = Describe(result ? "could not write" : "wrote", path, result);
    return result;
}

long HelperAbortTool(pid_t pid) {
    // To kill, 0 and negative numbers mean process groups, or every process for -1, and 1 is the
    // init process.
    if (pid <= 1) {
        return ESRCH;
    }
    char self[4096] = {}, other[4096] = {};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating NUL and answers the length, so the two targets are compared by
    // length and bytes.
    ssize_t a = readlink("/proc/self/exe", self, sizeof self - 1);
    ssize_t b = readlink(link.c_str(), other, sizeof other - 1);
    if (b < 0) {
        // A missing entry in /proc means that the process has ended; any other failure to read its
        // link counts as not permitted.
        return errno == ENOENT ? ESRCH : EPERM;
    }
    if (a < 0 || a != b || std::memcmp(self, other, static_cast<size_t>(a)) != 0) {
        return EPERM; // only another run of this helper
    }
    // SIGTERM only asks the process to end; 0 means that the signal was sent, not that the process
    // is gone.
    return kill(pid, SIGTERM) == 0 ? 0 : errno;
}
