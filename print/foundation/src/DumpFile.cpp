#include "host/DumpFile.h"

#include "host/AURL.h"

#include <foundation/NSAutoreleasePool.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// A path text for the OS; empty (never a valid path) when it holds a NUL, which would end it there.
std::string PathText(const AQVString& text) {
    return qv::cf::UTF8CString(text.GetCFString()).value_or(std::string());
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// mkdir -p of a fixed system path; the folders that exist are taken as they are.
bool MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

class AFileDescriptor {
public:
    explicit AFileDescriptor(int descriptor) : fDescriptor(descriptor) {}
    ~AFileDescriptor() {
        if (fDescriptor >= 0)
            ::close(fDescriptor);
    }
    AFileDescriptor(const AFileDescriptor&) = delete;
    AFileDescriptor& operator=(const AFileDescriptor&) = delete;
    int Get() const { return fDescriptor; }
    int Detach() {
        int descriptor = fDescriptor;
        fDescriptor = -1;
        return descriptor;
    }

private:
    int fDescriptor;
};

// The dump folder under the Caches folder, made when missing; -1 when it cannot be had or something
// other than a folder (a symbolic link included) stands in its place.
int OpenDumpFolder(const std::string& caches, const std::string& folderName) {
    const std::string path = caches + "/" + folderName;
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            return -1;
    } else {
        if (errno != ENOENT || !MakeFolders(caches))
            return -1;
        if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return -1;
    }
    AFileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0 || ::fchmod(folder.Get(), kFolderMode) != 0)
        return -1;
    return folder.Detach();
}

int OpenFileInFolder(int folder, const std::string& fileName) {
    bool existed = false;
    int descriptor =
        ::openat(folder, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (descriptor < 0) {
        if (errno != EEXIST)
            return -1;
        // An existing entry is reused only when it is a plain file; O_NONBLOCK keeps a FIFO from
        // holding the open.
        descriptor = ::openat(folder, fileName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return -1;
        existed = true;
    }
    AFileDescriptor file(descriptor);
    if (existed) {
        struct stat status;
        if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
            return -1;
    }
    // The permissions are exact whatever the umask.
    if (::fchmod(file.Get(), kFileMode) != 0)
        return -1;
    if (existed) {
        int flags = ::fcntl(file.Get(), F_GETFL);
        if (::ftruncate(file.Get(), 0) != 0 || flags < 0 ||
            ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return -1;
    }
    return file.Detach();
}

} // namespace

int OpenDumpFile(const AQVString& folderName, const AQVString& fileName) {
    NSAutoreleasePool pool;
    const std::string folder = PathText(folderName);
    const std::string file = PathText(fileName);
    if (!IsPlainName(folder) || !IsPlainName(file))
        return -1;
    AURL caches = AURL::GetLocalCachesFolder();
    if (caches.IsEmpty())
        return -1;
    std::string cachesPath = PathText(caches.GetFileSystemPath());
    while (cachesPath.size() > 1 && cachesPath.back() == '/')
        cachesPath.pop_back();
    if (cachesPath.empty())
        return -1;
    AFileDescriptor dumpFolder(OpenDumpFolder(cachesPath, folder));
    if (dumpFolder.Get() < 0)
        return -1;
    return OpenFileInFolder(dumpFolder.Get(), file);
}

int OpenRawDumpFile(const AQVString& fileName) {
    return OpenDumpFile(AQVString("qvrawdump"), fileName);
}

int OpenPCLDumpFile() {
    return OpenDumpFile(AQVString("qvpcldump"), AQVString("qvdebug.pcl"));
}
