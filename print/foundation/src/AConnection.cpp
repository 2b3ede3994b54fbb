/*
 * Ties one device URI to its I/O stream and to the interpreter that judges the device state.
 * Create builds the object and Initialize fills it; if either the stream or the interpreter cannot
 * be made, no connection comes back. A creator must therefore be registered through
 * SetStatusInterpreterCreator before the first Create. Open then records its progress in a locked
 * state code, and ShouldAbortJob combines the interpreter's verdict with what the printer
 * supports.
 */
#include "host/AConnection.h"

#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"

#include <atomic>

namespace {

// Process-wide and atomic, so one thread may register the creator while another is creating a
// connection.
std::atomic<AStatusInterpreterCreator> gStatusInterpreterCreator{nullptr};

} // namespace

void AConnection::SetStatusInterpreterCreator(AStatusInterpreterCreator creator) {
    gStatusInterpreterCreator.store(creator);
}

IConnection* AConnection::Create(const AQVString& deviceURI, IPrinterInformation* printerInformation,
                                 IJobSettingsServer* jobSettings,
                                 std::shared_ptr<ADCCSDeviceInfoStorage> storage) {
    if (!printerInformation)
        return nullptr;
    ASharedObject<AConnection>* connection = ASharedObject<AConnection>::Create();
    if (connection &&
        !connection->Initialize(deviceURI, printerInformation, jobSettings, std::move(storage))) {
        // Gives up the half-built object, whose destructor then drops whatever Initialize had
        // already set.
        connection->Release();
        return nullptr;
    }
    return connection;
}

AConnection::AConnection() = default;

AConnection::~AConnection() {
    // The stream and the interpreter keep plain pointers back to this object: let
    // them go first.
    fStatusInterpreter.Reset();
    fIOStream.Reset();
}

bool AConnection::Initialize(const AQVString& deviceURI, IPrinterInformation* printerInformation,
                             IJobSettingsServer* jobSettings,
                             std::shared_ptr<ADCCSDeviceInfoStorage> storage) {
    if (deviceURI.IsEmpty())
        return false;
    fDeviceURI = deviceURI;
    fPrinterInformation.Reset(printerInformation, true);
    fJobSettings.Reset(jobSettings, true);
    fDeviceInfoStorage = std::move(storage);
    // The stream receives this object and can call its getters, so the URI, printer information,
    // settings and storage are set before it. The interpreter comes last, when the stream is in
    // place as well.
    fIOStream.Reset(AIOStream::Create(this));
    if (!fIOStream)
        return false;
    AStatusInterpreterCreator creator = gStatusInterpreterCreator.load();
    fStatusInterpreter.Reset(creator ? creator(this) : nullptr);
    // Without a registered creator the interpreter is null, so initialization fails and Create
    // answers null.
    return bool(fStatusInterpreter);
}

bool AConnection::Open(const ADictionary& parameters) {
    // The opening state is visible to other threads while the stream's Open runs; afterwards it
    // becomes either no error or open failed. Close leaves the state code as it is.
    SetState(kOpeningPrinterConnectionInternalError);
    bool opened = fIOStream && fIOStream->Open(parameters);
    SetState(opened ? kNoQVInternalError : kOpenFailedError);
    return opened;
}

void AConnection::Close() {
    if (fIOStream)
        fIOStream->Close();
}

bool AConnection::IsBidiEstablished() {
    return fIOStream && fIOStream->IsBiDiCommunicationEstablished();
}

bool AConnection::ShouldAbortJob() {
    if (!fStatusInterpreter)
        return false;
    AStatusEventEffect effect = fStatusInterpreter->GetStatusEventEffect();
    // A blocking event is decided by the printer alone, and abortsJob is then not consulted: the
    // job goes on if the printer supports I/O during errors and aborts otherwise. Missing printer
    // information counts as no support.
    if (effect.blocksJob)
        return !(fPrinterInformation && fPrinterInformation->SupportsIODuringErrors());
    return effect.abortsJob;
}

AQVString AConnection::GetDeviceURI() {
    return fDeviceURI;
}

IIOStream* AConnection::GetIOStream() {
    return fIOStream.Get();
}

IStatusInterpreter* AConnection::GetStatusInterpreter() {
    return fStatusInterpreter.Get();
}

// Shares fStateLock with GetState, so the code can be set on one thread and read on another.
void AConnection::SetState(int32_t code) {
    AMutexLocker lock(fStateLock);
    fState = code;
}

int32_t AConnection::GetState() {
    AMutexLocker lock(fStateLock);
    return fState;
}

std::shared_ptr<ADCCSDeviceInfoStorage> AConnection::GetDeviceInfoStorage() {
    return fDeviceInfoStorage;
}

IPrinterInformation* AConnection::GetPrinterInformation() {
    return fPrinterInformation.Get();
}

IJobSettingsServer* AConnection::GetJobSettings() {
    return fJobSettings.Get();
}
