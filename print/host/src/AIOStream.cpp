/*
 * Passes the job's bytes to and from the driver core's stream. Open translates the parameters and
 * creates that stream, Write pushes until everything is taken or the device stalls too long, and
 * failures of Read and Write are also set as the connection's state.
 */
#include "host/AIOStream.h"

#include "host/AConnection.h"

#include <drivercore/ADCCSIOStream.h>
#include <drivercore/DCConstants.h>

#include <cerrno>
#include <poll.h>

IIOStream* AIOStream::Create(IConnection* connection) {
    ASharedObject<AIOStream>* stream = ASharedObject<AIOStream>::Create();
    if (stream && !stream->Initialize(connection)) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

AIOStream::~AIOStream() = default;

bool AIOStream::Initialize(IConnection* connection) {
    fConnection = connection;
    return true;
}

// The two values multiply: 300 retries of 1000 ms tolerate about 300 seconds without progress. A
// negative wait would make poll block forever, so it becomes 0.
void AIOStream::SetStallLimit(uint32_t retries, int waitMilliseconds) {
    fStallRetries = retries;
    fStallWaitMilliseconds = waitMilliseconds < 0 ? 0 : waitMilliseconds;
}

// The stream is created once; a later Open reuses it and ignores its new parameters.
bool AIOStream::Open(const ADictionary& parameters) {
    if (!fStream) {
        ADCValue::Dictionary translated;
        bool bidi = false;
        parameters.GetBoolean(CFSTR("bidi-needed"), bidi);
        translated[std::string(kDCCSIsBidirectionalIONeededKey)] = ADCValue(bidi);
        // Standard output unless the parameters name another descriptor.
        int32_t device = 1;
        parameters.GetInteger32(CFSTR("write-to-device-fd"), device);
        translated[std::string(kDCCSWriteToDeviceFileDescriptorKey)] = ADCValue(int(device));
        int32_t dump = -1;
        if (parameters.GetInteger32(CFSTR("dump-to-file-fd"), dump))
            translated[std::string(kDCCSDumpToFileFileDescriptorKey)] = ADCValue(int(dump));
        fStream = ADCCSIOStream::IOStreamWithParameters(translated);
        if (!fStream)
            return false;
    }
    return fStream->Open();
}

void AIOStream::Close() {
    if (fStream)
        fStream->Close();
}

bool AIOStream::IsOpened() {
    return fStream && fStream->IsOpened();
}

void AIOStream::Flush() {
    if (fStream)
        fStream->Flush();
}

void AIOStream::ReportFailure() {
    if (fConnection)
        fConnection->SetState(kCommunicationFailedError);
}

// Answers the full length or -1, never a partial count; without a stream it answers 0 and reports
// no failure.
ssize_t AIOStream::Write(const void* bytes, size_t length) {
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    size_t left = length;
    size_t written = 0;
    uint32_t emptyWrites = 0;
    while (fStream && left > 0) {
        ssize_t count = fStream->Write(next, left);
        if (count < 0) {
            ReportFailure();
            return -1;
        }
        // With a limit of 3, the fourth empty write in a row fails. Any progress starts the count
        // again.
        if (count == 0) {
            // A device that takes nothing for long is as good as gone; give it a bounded chance.
            if (++emptyWrites > fStallRetries) {
                ReportFailure();
                return -1;
            }
            // Waits for room, at most one wait period. The result is not examined, as the next
            // Write shows the device's condition.
            pollfd device{fStream->DeviceFileDescriptor(), POLLOUT, 0};
            while (poll(&device, 1, fStallWaitMilliseconds) < 0 && errno == EINTR) {
            }
            continue;
        }
        emptyWrites = 0;
        next += count;
        left -= size_t(count);
        written += size_t(count);
    }
    return ssize_t(written);
}

// Only -1 counts as a failure; 0 is passed on. Unlike in Write, a missing stream is a failure
// here.
ssize_t AIOStream::Read(void* buffer, size_t length) {
    if (fStream) {
        ssize_t count = fStream->Read(buffer, length);
        if (count != -1)
            return count;
    }
    ReportFailure();
    return -1;
}

bool AIOStream::IsBiDiCommunicationEstablished() {
    return fStream && fStream->IsBiDiCommunicationEstablished();
}
