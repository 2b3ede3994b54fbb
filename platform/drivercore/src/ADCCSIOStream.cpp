#include "drivercore/ADCCSIOStream.h"

#include "drivercore/DCConstants.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<ADCCSIOStream> ADCCSIOStream::IOStreamWithParameters(const ADCValue::Dictionary& parameters) {
    int device = 1;
    int dump = -1;
    if (auto it = parameters.find(kDCCSWriteToDeviceFileDescriptorKey); it != parameters.end()) {
        device = it->second.IntValue();
    }
    if (auto it = parameters.find(kDCCSDumpToFileFileDescriptorKey); it != parameters.end()) {
        dump = it->second.IntValue();
    }
    return std::shared_ptr<ADCCSIOStream>(new ADCCSIOStream(device, dump));
}

ADCCSIOStream::~ADCCSIOStream() {
    Close();
}

bool ADCCSIOStream::Open() {
    std::lock_guard lock(fMutex);
    if (fDeviceFD < 0) {
        return false;
    }
    int flags = fcntl(fDeviceFD, F_GETFL);
    fOpened = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    if (!fOpened) {
        return false;
    }
    // A pipe or socket is made non-blocking while the stream is open, so that one write takes
    // all the room there is (up to the pipe's size) instead of a PIPE_BUF piece after a poll.
    struct stat status = {};
    fIsPipe = fstat(fDeviceFD, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    if (fIsPipe && !fNonBlocking) {
        if ((flags & O_NONBLOCK) != 0) {
            fNonBlocking = true;
        } else if (fcntl(fDeviceFD, F_SETFL, flags | O_NONBLOCK) == 0) {
            fNonBlocking = true;
            fRestoreFlags = flags;
        }
    }
    return true;
}

void ADCCSIOStream::Close() {
    std::lock_guard lock(fMutex);
    fOpened = false;
    if (fRestoreFlags >= 0) {
        // Whoever shares the descriptor gets it back as it was given.
        fcntl(fDeviceFD, F_SETFL, fRestoreFlags);
        fRestoreFlags = -1;
    }
    fNonBlocking = false;
}

bool ADCCSIOStream::IsOpened() const {
    std::lock_guard lock(fMutex);
    return fOpened;
}

ssize_t ADCCSIOStream::Write(const void* bytes, size_t length) {
    std::lock_guard lock(fMutex);
    if (!fOpened) {
        errno = EBADF;
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    // Never blocks: a device that cannot take bytes now takes 0, so that its caller can bound the
    // wait. Any other device that polls writable takes the whole length, but a pipe that could not
    // be made non-blocking only a PIPE_BUF piece.
    if (!fNonBlocking) {
        pollfd device{fDeviceFD, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&device, 1, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            return 0;
        }
        if (fIsPipe) {
            length = std::min<size_t>(length, PIPE_BUF);
        }
    }
    ssize_t written;
    do {
        written = write(fDeviceFD, bytes, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    if (fDumpFD >= 0 && written > 0) {
        // The dump is a diagnostic copy: a failure there does not fail the job.
        const char* p = static_cast<const char*>(bytes);
        size_t left = size_t(written);
        while (left > 0) {
            ssize_t n = write(fDumpFD, p, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            p += n;
            left -= size_t(n);
        }
    }
    return written;
}

ssize_t ADCCSIOStream::Read(void*, size_t) {
    return -1;
}
