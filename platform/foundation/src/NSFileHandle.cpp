// Files opened by descriptor.

#include <foundation/NSException.h>
#include <foundation/NSFileHandle.h>

#include "FoundationSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// Wraps a file descriptor for reading, writing and seeking. The factory methods go through open,
// which returns an autoreleased handle that owns its descriptor, or null if the file can't be
// opened. Reads and writes share the descriptor's one file offset, so the order of calls matters.
const NSClass& NSFileHandle::classObject() {
    static const NSClass c = NSClass::make<NSFileHandle, NSObject>("NSFileHandle");
    return c;
}
QV_REGISTER_CLASS(NSFileHandle);

NSFileHandle* NSFileHandle::open(CFStringRef path, int flags) {
    if (path == nullptr) {
        return nullptr;
    }
    // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    int fd = ::open(qv::foundation::UTF8(path).c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return NSAutorelease(alloc()->initWithFileDescriptor(fd, true));
}

NSFileHandle* NSFileHandle::fileHandleForReadingAtPath(CFStringRef path) {
    return open(path, O_RDONLY);
}

NSFileHandle* NSFileHandle::fileHandleForWritingAtPath(CFStringRef path) {
    // Neither creates nor truncates: the file must exist, and writing starts over its first bytes
    // unless seekToEndOfFile is called before.
    return open(path, O_WRONLY);
}

NSFileHandle* NSFileHandle::fileHandleForUpdatingAtPath(CFStringRef path) {
    return open(path, O_RDWR);
}

NSFileHandle* NSFileHandle::initWithFileDescriptor(int fd, bool closeOnDealloc) {
    fd_ = fd;
    close_ = closeOnDealloc;
    return this;
}

NSFileHandle::~NSFileHandle() {
    // With close_ false the descriptor belongs to someone else and stays open. After closeFile fd_
    // is -1, so it is not closed twice.
    if (close_ && fd_ >= 0) {
        ::close(fd_);
    }
}

void NSFileHandle::writeData(CFDataRef data) {
    if (data == nullptr) {
        return;
    }
    const UInt8* bytes = CFDataGetBytePtr(data);
    size_t left = static_cast<size_t>(CFDataGetLength(data));
    while (left > 0) {
        // write may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the
        // remaining 6. A signal before anything is written just repeats the call.
        ssize_t n = ::write(fd_, bytes, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            NSException::raise(NSFileHandleOperationException, CFSTR("-[NSFileHandle writeData:]: %s"),
                               std::strerror(n < 0 ? errno : EIO));
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
}

// Reads from the current offset, not from the start of the file.
CFDataRef NSFileHandle::readDataToEndOfFile() {
    CFMutableDataRef out = CFDataCreateMutable(nullptr, 0);
    std::vector<UInt8> buf(65536);
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        CFDataAppendBytes(out, buf.data(), n);
    }
    return static_cast<CFDataRef>(CFAutorelease(out));
}

unsigned long long NSFileHandle::seekToEndOfFile() {
    off_t at = ::lseek(fd_, 0, SEEK_END);
    // A failed seek, as on a pipe, is reported as 0.
    return at < 0 ? 0 : static_cast<unsigned long long>(at);
}

unsigned long long NSFileHandle::offsetInFile() const {
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<unsigned long long>(at);
}

void NSFileHandle::synchronizeFile() {
    ::fsync(fd_);
}

void NSFileHandle::closeFile() {
    // Closes the descriptor even if close_ is false. The -1 makes a second call harmless.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
