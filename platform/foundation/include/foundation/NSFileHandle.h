#pragma once
// Files opened by descriptor. Failed writes raise NSFileHandleOperationException, as on the platform.

#include <foundation/NSObject.h>

class NSFileHandle : public NSObject {
    QV_OBJECT_CLASS(NSFileHandle)
public:
    // Autoreleased; null when the file cannot be opened (the file must exist).
    static NSFileHandle* fileHandleForReadingAtPath(CFStringRef path);
    static NSFileHandle* fileHandleForWritingAtPath(CFStringRef path);
    static NSFileHandle* fileHandleForUpdatingAtPath(CFStringRef path);
    // Takes over fd (closed with the handle when closeOnDealloc).
    NSFileHandle* initWithFileDescriptor(int fd, bool closeOnDealloc);

    int fileDescriptor() const { return fd_; }
    // Writes all bytes (one write call unless the system takes fewer); raises on failure.
    void writeData(CFDataRef data);
    CFDataRef readDataToEndOfFile(); // autoreleased
    unsigned long long seekToEndOfFile();
    unsigned long long offsetInFile() const;
    void synchronizeFile();
    void closeFile();

    ~NSFileHandle() override;

private:
    static NSFileHandle* open(CFStringRef path, int flags);
    int fd_ = -1;
    bool close_ = false;
};
