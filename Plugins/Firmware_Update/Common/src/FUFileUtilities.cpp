// Unpacking zip archives through libarchive, and finding files in folders.

#include <fwcommon/FUFileUtilities.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fwfiles {

namespace {

// Unpacks a zip archive into a new folder and looks up files in folders. FreeFolderFor proposes a
// folder name, Unpack creates that folder and runs UnpackHere on a thread inside it, and FindEntry
// then picks an entry with HasExtension or HasName as the test. One refused or failed entry fails
// the whole archive, and Unpack removes what was written. The limits here bound the number of
// entries and the unpacked bytes of one archive.
constexpr size_t kMaxEntries = 10000;
// 2 GiB, or 2147483648 bytes, counted from the data as it is unpacked and not from the sizes that
// the archive states.
constexpr uint64_t kMaxBytes = 2ull << 30;

// A name inside the archive that stays inside the folder.
bool IsPlainEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return false;
    }
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('/', start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Compares whole parts, so "a/../b" is refused while "a..b" passes.
        if (part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return name.find('\\') == std::string::npos;
}

// The caller keeps total across entries, so the limit holds for the archive as a whole. The block
// is counted before it is written, and one that passes the limit is not written.
bool Copy(archive* in, archive* out, uint64_t* total) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) {
            return true;
        }
        if (r != ARCHIVE_OK) {
            return false;
        }
        *total += size;
        if (*total > kMaxBytes || archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
            return false;
        }
    }
}

// On a thread whose working folder is the new folder: entry names stay relative, so that libarchive's
// secure flags judge every one of them.
bool UnpackHere(int archiveFd, std::string* reason) {
    archive* in = archive_read_new();
    archive* out = archive_write_disk_new();
    archive_read_support_format_zip(in);
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                            ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_TIME);
    bool ok = archive_read_open_fd(in, archiveFd, 1 << 16) == ARCHIVE_OK;
    if (!ok) {
        *reason = "unreadable";
    }
    size_t entries = 0;
    uint64_t total = 0;
    std::set<std::string> seen;
    archive_entry* entry = nullptr;
    while (ok) {
        int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        // The count rises only for a header that was read well, so entry 10001 is the first one
        // too many. A mere warning from libarchive also ends the unpacking.
        if (r != ARCHIVE_OK || ++entries > kMaxEntries) {
            *reason = r != ARCHIVE_OK ? "unreadable" : "too many entries";
            ok = false;
            break;
        }
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw != nullptr ? raw : "";
        // Folders often come as "dir/". Without the slash, "dir" and "dir/" count as the same name
        // in the check for duplicates. A lone "/" is kept and refused below.
        while (name.size() > 1 && name.back() == '/') {
            name.pop_back();
        }
        mode_t type = archive_entry_filetype(entry);
        // The name goes into seen last, after the other checks have passed. A repeated name is
        // refused instead of one entry replacing another.
        if (!IsPlainEntryName(name) || archive_entry_hardlink(entry) != nullptr ||
            archive_entry_symlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR) ||
            archive_entry_is_encrypted(entry) || !seen.insert(name).second) {
            *reason = "refused entry " + name;
            ok = false;
            break;
        }
        archive_entry_set_pathname(entry, name.c_str());
        // Drops the set-id and sticky bits and gives the owner write access, so 04555 on a file
        // becomes 0755. A folder also needs the owner's search bit, or later entries could not be
        // created in it.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0600));
        ok = archive_write_header(out, entry) == ARCHIVE_OK && (type == AE_IFDIR || Copy(in, out, &total)) &&
             archive_write_finish_entry(out) == ARCHIVE_OK;
        if (!ok) {
            *reason = "entry " + name + " not written";
        }
    }
    if (!ok) {
        // The wording of the reason picks the handle: text that starts with "entry" comes from the
        // writing step and asks out, the others ask in. Changing those texts changes which error
        // is reported.
        const char* detail = archive_error_string(reason->rfind("entry", 0) == 0 ? out : in);
        if (detail != nullptr) {
            *reason += std::string(": ") + detail;
        }
    }
    // Closing comes first in the condition so that it runs after a failure too. It can itself
    // fail, for it finishes work on folders that was put off.
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    archive_read_free(in);
    return ok;
}

std::string Extension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

} // namespace

// The folder must not exist yet. On failure reason holds the text and errno the kind: ENOENT when
// the archive cannot be opened, the error of mkdir when the folder cannot be made, EINVAL for the
// rest.
bool Unpack(const char* archive, const char* folder, std::string* reason) {
    int archiveFd = open(archive, O_RDONLY | O_CLOEXEC);
    if (archiveFd < 0) {
        *reason = std::strerror(errno);
        errno = ENOENT;
        return false;
    }
    if (mkdir(folder, 0700) != 0) {
        int made = errno;
        *reason = std::strerror(made);
        close(archiveFd);
        errno = made; // EEXIST: another took the name meanwhile
        return false;
    }
    int folderFd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = false;
    if (folderFd >= 0) {
        // A thread of its own, with a working folder of its own (the process's stays as it is).
        std::thread worker([&] {
            // Threads share one working folder until unshare separates them; without it fchdir
            // would move the whole process. This is why the work gets a thread that ends
            // afterwards.
            if (unshare(CLONE_FS) != 0 || fchdir(folderFd) != 0) {
                *reason = std::string("no working folder: ") + std::strerror(errno);
                return;
            }
            ok = UnpackHere(archiveFd, reason);
        });
        worker.join();
        close(folderFd);
    }
    close(archiveFd);
    if (ok) {
        return true;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored); // never follows a link
    errno = EINVAL;
    return false;
}

// Drops the extension and counts up until the name is free: "/tmp/fw.zip" gives "/tmp/fw", then
// "/tmp/fw1", "/tmp/fw2". The name is not reserved, so Unpack can still meet EEXIST.
CFStringRef FreeFolderFor(CFStringRef archivePath) {
    std::string path = qv::cf::UTF8(archivePath);
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // The dot must lie past the first character of the last part. "/tmp/.zip" and "/a.b/file" keep
    // their full names and get a number if they exist.
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                           ? path.substr(0, dot)
                           : path;
    std::string folder = base;
    struct stat st {};
    // lstat makes a dangling link count as taken, as mkdir would refuse that name too.
    for (unsigned n = 1; lstat(folder.c_str(), &st) == 0; ++n) {
        folder = base + std::to_string(n);
    }
    CFStringRef s =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(folder.data()),
                                static_cast<CFIndex>(folder.size()), kCFStringEncodingUTF8, false);
    return s != nullptr ? static_cast<CFStringRef>(CFAutorelease(s)) : nullptr;
}

// Returns the full path of the first match in the order of the listing, autoreleased, or null when
// there is none or folder is not a folder.
CFStringRef FindEntry(CFStringRef folder, bool (*matches)(CFStringRef, CFStringRef), CFStringRef wanted) {
    bool isFolder = false;
    if (!NSFileManager::defaultManager().fileExistsAtPath(folder, &isFolder) || !isFolder) {
        return nullptr;
    }
    CFArrayRef names = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    for (CFIndex i = 0, n = names != nullptr ? CFArrayGetCount(names) : 0; i < n; ++i) {
        CFStringRef name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, i));
        if (matches(name, wanted)) {
            std::string f = qv::cf::UTF8(folder);
            while (f.size() > 1 && f.back() == '/') {
                f.pop_back();
            }
            std::string full = f + "/" + qv::cf::UTF8(name);
            CFStringRef s =
                CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(full.data()),
                                        static_cast<CFIndex>(full.size()), kCFStringEncodingUTF8, false);
            return s != nullptr ? static_cast<CFStringRef>(CFAutorelease(s)) : nullptr;
        }
    }
    return nullptr;
}

bool HasExtension(CFStringRef name, CFStringRef extension) {
    return Extension(qv::cf::UTF8(name)) == qv::cf::UTF8(extension);
}

bool HasName(CFStringRef name, CFStringRef wanted) {
    std::string n = qv::cf::UTF8(name), w = qv::cf::UTF8(wanted);
    if (n == w) {
        return true;
    }
    std::string ext = Extension(n);
    // Only the last extension is dropped: "a.tar.gz" matches "a.tar" but not "a".
    return !ext.empty() && n.substr(0, n.size() - ext.size() - 1) == w;
}

} // namespace fwfiles
