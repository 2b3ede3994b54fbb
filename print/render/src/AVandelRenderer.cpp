/*
 * Sends a print job's named commands at its job and page boundaries. The names come from the
 * printer information, read from fixed paths by ReadSequence, and SendSequence sends them one
 * after another. The PDL server supplies the bytes for each name, and ARenderer's SendCommand
 * takes them from there. Initialize creates that server, so it has to succeed before commands have
 * bytes from it. The begin-page and end-page names are kept after the first non-empty read, while
 * the job names are read at each call.
 */
#include "render/AVandelRenderer.h"

#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"

namespace {

// ReadSequence queries the paths in array order into one array, so this order matters for a job's
// opening commands.
const char* const kBeginJobPaths[] = {
    "job/rendering/sequence/sequence[@name='begin-job']/sequence[@name='initial-reset']",
    "job/rendering/sequence/sequence[@name='begin-job']/sequence[@name='pjl-job-header']",
    "job/rendering/sequence/sequence[@name='begin-job']/sequence[@name='pcl-job-header']",
};
const char* const kBeginPagePath = "job/rendering/sequence/sequence[@name='begin-page']";
const char* const kBeginPageNoKPath = "job/rendering/sequence/sequence[@name='begin-page-no-k']";
const char* const kEndPagePath = "job/rendering/sequence/sequence[@name='end-page']";
const char* const kEndJobPath = "job/rendering/sequence/sequence[@name='end-job']";

} // namespace

AVandelRenderer::AVandelRenderer() = default;

AVandelRenderer::~AVandelRenderer() = default;

// Without a server the result is an empty buffer, and SendNamedCommand still passes it on under
// the command's name.
ABuffer AVandelRenderer::GetCommandBytes(const AQVString& commandName) {
    return fPDLServer ? fPDLServer->GetCommandBytes(commandName) : ABuffer();
}

void AVandelRenderer::SendCommand(const AQVString& commandName, const ABuffer& bytes) {
    ARenderer::SendCommand(commandName, bytes);
}

void AVandelRenderer::SendCommandBytes(const AQVString& commandName, const uint8_t* bytes, size_t length) {
    ARenderer::SendCommandBytes(commandName, bytes, length);
}

bool AVandelRenderer::Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                                 IConnection* connection, int32_t* failureReason) {
    if (!ARenderer::Initialize(printerInfo, jobSettings, connection, failureReason))
        return false;
    // The server is created only once the base class is initialized; a null result makes the whole
    // initialization fail.
    fPDLServer.Reset(APDLServer::Create(printerInfo, jobSettings, GetPDLGenerationJobInfo()));
    return static_cast<bool>(fPDLServer);
}

// The server gets the observer only if it already exists, so for that this call has to follow a
// successful Initialize.
void AVandelRenderer::SetRendererEventObserver(IRendererEventObserver* observer) {
    if (fPDLServer)
        fPDLServer->SetRendererEventObserver(observer);
    ARenderer::SetRendererEventObserver(observer);
}

void AVandelRenderer::FillRendererEventCodes(std::set<int32_t>& codes) {
    if (!fPDLServer)
        return;
    // The server fills a set of its own, which is then merged, so codes already in the caller's
    // set stay there.
    std::set<int32_t> serverCodes;
    fPDLServer->GetRendererEventCodes(serverCodes);
    codes.insert(serverCodes.begin(), serverCodes.end());
}

AArray AVandelRenderer::ReadSequence(const char* const* paths, size_t count) {
    AArray names;
    names.GetMutableArray();
    if (IPrinterInformation* printer = GetPrinterInformation()) {
        for (size_t i = 0; i < count; ++i)
            printer->GetChildNames(AQVString(paths[i]), names);
    }
    return names;
}

AArray AVandelRenderer::GetBeginJobSequence() {
    return ReadSequence(kBeginJobPaths, sizeof kBeginJobPaths / sizeof kBeginJobPaths[0]);
}

AArray AVandelRenderer::GetEndJobSequence() {
    return ReadSequence(&kEndJobPath, 1);
}

AArray AVandelRenderer::GetBeginPageSequence() {
    // An empty result is not treated as cached: the path is chosen and read again at the next
    // call.
    if (fBeginPageNames.GetCount() == 0) {
        const char* path = PageHasBlackPlane() ? kBeginPagePath : kBeginPageNoKPath;
        fBeginPageNames = ReadSequence(&path, 1);
    }
    return fBeginPageNames;
}

AArray AVandelRenderer::GetEndPageSequence() {
    if (fEndPageNames.GetCount() == 0)
        fEndPageNames = ReadSequence(&kEndPagePath, 1);
    return fEndPageNames;
}

// A printer that does not need the K band skipped, or no printer information at all, counts as
// having black and gets the normal begin-page sequence. Otherwise a missing raster format counts
// as no black.
bool AVandelRenderer::PageHasBlackPlane() {
    IPrinterInformation* printer = GetPrinterInformation();
    if (!printer || !printer->NeedsSkipKBand())
        return true;
    IRasterFormat* format = GetRasterFormat();
    return format && format->HasBlackPlane();
}

void AVandelRenderer::SendNamedCommand(const AQVString& commandName) {
    SendCommand(commandName, GetCommandBytes(commandName));
}

void AVandelRenderer::SendFlushRaster() {
    SendNamedCommand(AQVString("pdl-flush-raster"));
}

void AVandelRenderer::SendSequence(const AArray& names) {
    for (CFIndex i = 0; i < names.GetCount(); ++i) {
        CFTypeRef name = names.GetValueAt(i);
        // Entries that are null or not strings are passed over, and the rest keep their order.
        if (name && CFGetTypeID(name) == CFStringGetTypeID())
            SendNamedCommand(AQVString(static_cast<CFStringRef>(name)));
    }
}

bool AVandelRenderer::SendBeginJob() {
    SendSequence(GetBeginJobSequence());
    return true;
}

bool AVandelRenderer::SendBeginPage() {
    SendSequence(GetBeginPageSequence());
    return true;
}

void AVandelRenderer::SendEndPage() {
    SendSequence(GetEndPageSequence());
    // The end of the page is queued only after its closing commands have been sent.
    QueueEndPage();
}

void AVandelRenderer::SendEndJob() {
    SendSequence(GetEndJobSequence());
}
