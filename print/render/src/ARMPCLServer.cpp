/*
 * Adds framed resource-manager packets (resources, slider values and media signatures) to the PCL
 * commands inherited from AKRXPCLServer. RegisterCommands fills a second command table, which
 * GetCommandBytes searches before it falls back to the base class, so registration has to come
 * first. The sliders command gathers printer, job and rendering settings into one configuration,
 * gives it to a manager made by the library, and wraps the packets it gets back in the begin and
 * end templates. Setting names become numbers through lookup tables built on first use.
 */
#include "render/ARMPCLServer.h"

#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "render/ARenderingInfoProvider.h"
#include "render/IRendererEventObserver.h"

#include <drivercore/DCConstants.h>

#include <map>
#include <string>
#include <string_view>

namespace {

// Runs during static initialisation, so the registry can create this server by name without other
// code naming the class.
const bool kRegistered = APDLServer::Registry().Register("ARMPCLServer", &ARMPCLServer::CreateShared);

using ANumberTable = std::map<AQVString, uint32_t>;

struct AEntry {
    std::string_view name;
    uint32_t number;
};

// The table is never deleted, so a lookup made late in program exit still finds it. Callers hold
// it in a function-local static, which the language initialises once even when several threads
// arrive together.
template <size_t N> const ANumberTable* MakeTable(const AEntry (&entries)[N]) {
    auto* table = new ANumberTable();
    // The name passes through std::string because a string_view does not promise the terminating
    // zero that c_str() gives. emplace leaves an existing key alone, so the first of two equal
    // names would win.
    for (const AEntry& entry : entries)
        table->emplace(AQVString(std::string(entry.name).c_str()), entry.number);
    return table;
}

// An unknown name is not an error: the caller chooses the number that stands for it.
uint32_t Lookup(const ANumberTable& table, const AQVString& name, uint32_t missing) {
    auto found = table.find(name);
    return found == table.end() ? missing : found->second;
}

// The numbers mostly add up like bits: black 1, colour 2, photo 4, gray 8, blue 16, so colour,
// blue and gray together are 26. CCMMY shares 6 with colour and photo, so a number cannot always
// be turned back into its name.
constexpr AEntry kPens[] = {
    {kDCJSPenConfigBlackOnlyName, 1},     {kDCJSPenConfigColorOnlyName, 2},
    {kDCJSPenConfigBlackAndColorName, 3}, {kDCJSPenConfigPhotoOnlyName, 4},
    {kDCJSPenConfigPhotoAndBlackName, 5}, {kDCJSPenConfigColorAndPhotoName, 6},
    {kDCJSPenConfigColorCCMMYName, 6},    {kDCJSPenConfigColorPhotoBlackName, 7},
    {kDCJSPenConfigGrayOnlyName, 8},      {kDCJSPenConfigColorAndGrayName, 10},
    {kDCJSPenConfigPhotoAndGrayName, 12}, {kDCJSPenConfigColorPhotoGrayName, 14},
    {kDCJSPenConfigBlueOnlyName, 16},     {kDCJSPenConfigBlueAndBlackName, 17},
    {kDCJSPenConfigColorAndBlueName, 18}, {kDCJSPenConfigColorBlueBlackName, 19},
    {kDCJSPenConfigBlueAndGrayName, 24},  {kDCJSPenConfigColorBlueGrayName, 26},
};

// The resource manager's media numbers for the descriptions' "trm-media" names.
constexpr AEntry kMedia[] = {
    {"kTRMPlain", 28},
    {"kTRMBrochureMatte", 1},
    {"kTRMBrochureGlossy", 2},
    {"kTRMPhotoGlossy", 3},
    {"kTRMPhotoMatte", 4},
    {"kTRMPhotoSoftGloss", 5},
    {"kTRMPhotoSatin", 6},
    {"kTRMPhotoPremium", 7},
    {"kTRMPhotoEveryday", 8},
    {"kTRMPhotoAdvanced", 9},
    {"kTRMPresentationMatte", 10},
    {"kTRMPresentationGlossy", 11},
    {"kTRMTransparency", 12},
    {"kTRMIronOn", 13},
    {"kTRMGreetingCard", 14},
    {"kTRMHagaki", 15},
    {"kTRMHagakiInkjet", 16},
    {"kTRMHagakiPhoto", 17},
    {"kTRMEnvelope", 18},
    {"kTRMLabels", 19},
    {"kTRMCardstock", 20},
    {"kTRMHeavyweight", 21},
    {"kTRMRecycled", 22},
    {"kTRMBright", 23},
    {"kTRMCD", 24},
    {"kTRMFineArt", 25},
    {"kTRMCanvas", 26},
    {"kTRMThickPlain", 27},
    {"kTRMLightweight", 29},
    {"kTRMPhotoLustre", 30},
    {"kTRMOther", 31},
};

// The resource manager's product numbers for the descriptions' "rm-product-type" names.
constexpr AEntry kProducts[] = {
    {"kRMProductSample4100", 1},  {"kRMProductSample4200", 2},  {"kRMProductSample4300", 3},
    {"kRMProductSample4400", 4},  {"kRMProductSample4500", 5},  {"kRMProductSample5200", 6},
    {"kRMProductSample5300", 7},  {"kRMProductSample5500", 8},  {"kRMProductSample6200", 9},
    {"kRMProductSample6500", 10}, {"kRMProductSample7100", 11}, {"kRMProductSample7500", 12},
    {"kRMProductSample8100", 13}, {"kRMProductSample8500", 14}, {"kRMProductSample9100", 15},
};

// Keeps the low eight bits, so negative settings travel in two's complement: -10 becomes 246.
// Values are not clamped; 300 would become 44.
uint8_t Byte(int64_t value) {
    return static_cast<uint8_t>(value);
}

} // namespace

IPDLServer* ARMPCLServer::CreateShared() {
    (void)kRegistered;
    return ASharedObject<ARMPCLServer>::Create();
}

ARMPCLServer::ARMPCLServer() = default;

ARMPCLServer::~ARMPCLServer() = default;

// No entry uses 0, so 0 tells an unknown pen configuration from a known one. Product numbers
// follow the same rule.
uint32_t ARMPCLServer::GetPensNumber(const AQVString& penConfigName) {
    static const ANumberTable* table = MakeTable(kPens);
    return Lookup(*table, penConfigName, 0);
}

uint32_t ARMPCLServer::GetProductNumber(const AQVString& productName) {
    static const ANumberTable* table = MakeTable(kProducts);
    return Lookup(*table, productName, 0);
}

// Unknown media falls back to 28, the number the table gives kTRMPlain, so the result is a listed
// number in either case.
uint32_t ARMPCLServer::GetMediaNumber(const AQVString& mediaName) {
    static const ANumberTable* table = MakeTable(kMedia);
    return Lookup(*table, mediaName, 28);
}

// A name registered in both tables is answered by this class, since its own table is searched
// first.
ABuffer ARMPCLServer::GetCommandBytes(const AQVString& commandName) {
    if (ACommandFunction function = fRMCommands.Find(commandName))
        return (this->*function)(commandName);
    return AKRXPCLServer::GetCommandBytes(commandName);
}

void ARMPCLServer::RegisterCommands() {
    AKRXPCLServer::RegisterCommands();
    fRMCommands.Register(AQVString("pdl-underware-begin"), &ARMPCLServer::RMTemplate);
    fRMCommands.Register(AQVString("pdl-underware-end"), &ARMPCLServer::RMTemplate);
    fRMCommands.Register(AQVString("pdl-sliders-underware"), &ARMPCLServer::SlidersUnderware);
}

// Adds the code that SlidersUnderware sends when the library is not loaded to those of the base
// class.
void ARMPCLServer::FillRendererEventCodes(std::set<int32_t>& codes) {
    AKRXPCLServer::FillRendererEventCodes(codes);
    codes.insert(kRendererEventUserImageAdjustmentRejected);
}

// A library set in fLibrary takes precedence over the default one.
const AResourceMgrLibrary& ARMPCLServer::GetResourceMgrLibrary() const {
    return fLibrary ? *fLibrary : AResourceMgrLibrary::Default();
}

ABuffer ARMPCLServer::RMTemplate(const AQVString& commandName) {
    return GetCachedTemplate(commandName);
}

// Each of the three sources may be null. The fields that depend on a missing source keep the
// defaults of AResourceMgrConfiguration, and media needs both printer and settings.
AResourceMgrConfiguration ARMPCLServer::MakeConfiguration() {
    AResourceMgrConfiguration configuration;
    IPrinterInformation* printer = GetPrinterInformation();
    IJobSettingsServer* settings = GetJobSettings();
    IPDLGenerationJobInfo* rendering = GetRenderingInfo();
    if (printer)
        configuration.product = GetProductNumber(printer->GetRMProductType());
    if (settings) {
        configuration.pens = GetPensNumber(settings->GetPenConfigName());
        if (printer)
            configuration.media = GetMediaNumber(printer->GetTRMMedia(settings->GetMediaTypeName()));
        int32_t profile = settings->GetColorSyncProfileType();
        // Profile type 1 becomes 4, type 2 becomes 3, and any other value becomes 1.
        configuration.colorProfile = profile == 1 ? 4 : profile == 2 ? 3 : 1;
        configuration.colorTone = Byte(settings->GetColorTone());
        configuration.brightness = Byte(settings->GetBrightness());
        configuration.saturation = Byte(settings->GetSaturation());
        configuration.blackAdjustment = Byte(settings->GetBlackAdjustment());
        configuration.cyanAdjustment = Byte(settings->GetCyanAdjustment());
        configuration.magentaAdjustment = Byte(settings->GetMagentaAdjustment());
        configuration.yellowAdjustment = Byte(settings->GetYellowAdjustment());
        configuration.inkDensity = static_cast<uint32_t>(settings->GetInkDensity());
    }
    if (printer && rendering)
        configuration.qualityMode =
            static_cast<uint32_t>(printer->GetRMQualityMode(rendering->GetMappedQuality()));
    return configuration;
}

// Returns the packets as one buffer, in the order resources, sliders, media signatures. The result
// is empty when the library is not loaded, no manager is made, or an exception is thrown.
ABuffer ARMPCLServer::SlidersUnderware(const AQVString& /*commandName*/) {
    const AResourceMgrLibrary& library = GetResourceMgrLibrary();
    // The observer is told of this case, because an empty buffer alone would look the same as
    // having nothing to send.
    if (!library.IsLoaded()) {
        if (IRendererEventObserver* observer = GetRendererEventObserver())
            observer->OnRendererEvent(kRendererEventUserImageAdjustmentRejected);
        return ABuffer();
    }

    QVResourceMgrRef manager = nullptr;
    try {
        AResourceMgrConfiguration configuration = MakeConfiguration();
        manager = library.Create();
        if (!manager)
            return ABuffer();
        library.Configure(manager, configuration);

        ABuffer result;
        // A frame is the begin template, the command expanded with the packet's length in bytes,
        // the packet itself and the end template. The length has to match the bytes that follow
        // it, so it is taken from the packet.
        auto frame = [&](const char* command, const ABuffer& packet) {
            result.Append(GetCommandBytes(AQVString("pdl-underware-begin")));
            result.Append(ExpandWithUnsigned(AQVString(command), packet.GetLength()));
            result.Append(packet);
            result.Append(GetCommandBytes(AQVString("pdl-underware-end")));
        };
        // A buffer that could not be made as large as asked for is a failed pass.
        if (library.DownloadResources(manager)) {
            // The packet is sent only if the buffer has the full size and the library returns 0.
            // Otherwise just this frame is left out and the next kinds are still tried.
            uint32_t size = library.GetResourcePacketSize(manager);
            ABuffer packet(size);
            if (packet.GetLength() == size &&
                library.GetResourcePacket(manager, packet.GetMutableBytes(), size) == 0)
                frame("pdl-underware-resource-mgr-resources", packet);
        }
        if (library.DownloadSliders(manager)) {
            uint32_t size = library.GetSliderPacketSize(manager);
            ABuffer packet(size);
            if (packet.GetLength() == size &&
                library.GetSliderPacket(manager, packet.GetMutableBytes(), size) == 0)
                frame("pdl-underware-slider-values", packet);
        }
        if (library.DownloadMediaSignatures(manager)) {
            // This size has 64 bits. Where size_t is narrower the cast may cut it, and the length
            // comparison below then fails and drops the packet.
            uint64_t size = library.GetMediaSignaturesPacketSize(manager);
            ABuffer packet(static_cast<size_t>(size));
            if (packet.GetLength() == size &&
                library.GetMediaSignaturesPacket(manager, packet.GetMutableBytes(), size) == 0)
                frame("pdl-underware-media-signatures", packet);
        }
        library.Delete(manager);
        return result;
    } catch (...) {
        // Frames already collected are lost with the local result, so the caller never gets a
        // partial sequence.
        library.Delete(manager);
        return ABuffer();
    }
}
