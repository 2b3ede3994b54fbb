#pragma once
// The byte stream to the device: writes to a descriptor, mirrors what was written to a dump
// descriptor. It never reads back from the device. It does not own the descriptors.

#include "drivercore/ADCValue.h"

#include <memory>
#include <mutex>
#include <sys/types.h>

class ADCCSIOStream {
public:
    // Parameters: kDCCSWriteToDeviceFileDescriptorKey (default 1), kDCCSDumpToFileFileDescriptorKey
    // (optional), kDCCSIsBidirectionalIONeededKey (asked for, never granted).
    static std::shared_ptr<ADCCSIOStream> IOStreamWithParameters(const ADCValue::Dictionary& parameters);

    ~ADCCSIOStream();
    ADCCSIOStream(const ADCCSIOStream&) = delete;
    ADCCSIOStream& operator=(const ADCCSIOStream&) = delete;

    // True when the device descriptor is open for writing. A pipe or socket is non-blocking until
    // Close, which gives back its flags as they were.
    bool Open();
    void Close();
    bool IsOpened() const;
    void Flush() {}

    // One write to the device that never blocks: the count it took (possibly fewer than asked, 0
    // when it can take nothing now), -1 on failure (errno says why) or when the stream is not open.
    // What it took also goes to the dump.
    ssize_t Write(const void* bytes, size_t length);
    // -1: there is no channel back from the device.
    ssize_t Read(void* buffer, size_t length);
    bool IsBiDiCommunicationEstablished() const { return false; }

    int DeviceFileDescriptor() const { return fDeviceFD; }
    int DumpFileDescriptor() const { return fDumpFD; }

private:
    ADCCSIOStream(int device, int dump) : fDeviceFD(device), fDumpFD(dump) {}
    const int fDeviceFD;
    const int fDumpFD;
    mutable std::mutex fMutex;
    bool fOpened = false;
    bool fIsPipe = false;
    bool fNonBlocking = false;
    int fRestoreFlags = -1;
};
