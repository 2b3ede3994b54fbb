#include "host/AIOStream.h"

#include "host/AConnection.h"

#include <drivercore/ADCCSIOStream.h>
#include <drivercore/DCConstants.h>

#include "host/LogMessage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>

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

bool AIOStream::Open(const ADictionary& parameters) {
    if (!fStream) {
        ADCValue::Dictionary translated;
        bool bidi = false;
        parameters.GetBoolean(CFSTR("bidi-needed"), bidi);
        translated[std::string(kDCCSIsBidirectionalIONeededKey)] = ADCValue(bidi);
        int32_t device = 1;
        parameters.GetInteger32(CFSTR("write-to-device-fd"), device);
        translated[std::string(kDCCSWriteToDeviceFileDescriptorKey)] = ADCValue(int(device));
        int32_t dump = -1;
        if (parameters.GetInteger32(CFSTR("dump-to-file-fd"), dump))
            translated[std::string(kDCCSDumpToFileFileDescriptorKey)] = ADCValue(int(dump));
        int64_t stallSeconds = 0;
        if (parameters.GetInteger64(CFSTR("device-stall-timeout"), stallSeconds) && stallSeconds > 0)
            fStallMilliseconds = uint64_t(stallSeconds) * 1000;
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

namespace {

// Errors after which the descriptor never takes bytes again.
bool IsGoneForGood(int error) {
    return error == EPIPE || error == EBADF || error == EINVAL || error == ECONNRESET || error == ENXIO;
}

// Errors that say the device is short of room for now, not that it refused the bytes: only these,
// and a device that takes nothing, are waited for.
bool IsPassing(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ENOBUFS || error == ENOMEM;
}

} // namespace

bool AIOStream::DeviceHoldsTheJob() {
    IStatusInterpreter* interpreter = fConnection ? fConnection->GetStatusInterpreter() : nullptr;
    return interpreter && interpreter->GetStatusEventEffect().blocksJob;
}

void AIOStream::GiveUpDevice(int error) {
    ReportFailure();
    if (auto* connection = dynamic_cast<IConnectionImpl*>(fConnection))
        connection->SetDeviceLost();
    std::string why = error ? std::strerror(error) : "it takes nothing";
    if (error && IsGoneForGood(error))
        LogMessage(2, "ERROR: ", "The device is gone (%s): the job stops", why.c_str());
    else if (error && !IsPassing(error))
        LogMessage(2, "ERROR: ", "The device refused the job's data (%s): the job stops", why.c_str());
    else
        LogMessage(2, "ERROR: ", "The device took no data for %g seconds (%s): the job stops",
                   double(fStallMilliseconds) / 1000, why.c_str());
}

ssize_t AIOStream::Write(const void* bytes, size_t length) {
    using Clock = std::chrono::steady_clock;
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    size_t left = length;
    size_t written = 0;
    Clock::time_point stalledSince = Clock::now();
    while (fStream && left > 0) {
        // A stream closed by a hard cancel takes nothing more; there is nothing to wait for.
        if (!fStream->IsOpened()) {
            ReportFailure();
            return -1;
        }
        ssize_t count = fStream->Write(next, left);
        if (count > 0) {
            next += count;
            left -= size_t(count);
            written += size_t(count);
            stalledSince = Clock::now();
            continue;
        }
        int error = count < 0 ? errno : 0;
        if (count < 0 && !fStream->IsOpened()) {
            ReportFailure(); // closed by a hard cancel while it wrote
            return -1;
        }
        // A device that refuses with a hard error (a full or failing disk, a file too large) will
        // not take the bytes later either.
        if (error && !IsPassing(error)) {
            GiveUpDevice(error);
            return -1;
        }
        // A device that says why it holds the job (out of paper) is waited for as long as it says so.
        if (DeviceHoldsTheJob())
            stalledSince = Clock::now();
        uint64_t stalled = uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stalledSince).count());
        if (stalled >= fStallMilliseconds) {
            GiveUpDevice(error);
            return -1;
        }
        int wait = int(std::min<uint64_t>(1000, fStallMilliseconds - stalled));
        if (error) {
            // A descriptor in error polls ready at once: pause instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        } else {
            pollfd device{fStream->DeviceFileDescriptor(), POLLOUT, 0};
            while (poll(&device, 1, wait) < 0 && errno == EINTR) {
            }
        }
    }
    return ssize_t(written);
}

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
