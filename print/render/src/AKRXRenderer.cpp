#include "render/AKRXRenderer.h"

#include "host/AJobSettingsServer.h"
#include "render/ARasterFormatFactory.h"
#include "render/AVelkorRasterConverter.h"

#include <atomic>

namespace {

// Products with a colour plane get the smoothing converter unless a test installs another.
std::atomic<AKRXRenderer::AConverterCreator> gBandProcessingConverterCreator{&AVelkorRasterConverter::Create};

const bool kRegistered = ARenderer::Registry().Register("AKRXRenderer", &AKRXRenderer::CreateShared);

} // namespace

IRenderer* AKRXRenderer::CreateShared() {
    (void)kRegistered;
    return ASharedObject<AKRXRenderer>::Create();
}

void AKRXRenderer::SetBandProcessingConverterCreator(AConverterCreator creator) {
    gBandProcessingConverterCreator = creator;
}

AKRXRenderer::AKRXRenderer() = default;

AKRXRenderer::~AKRXRenderer() = default;

IBandConsumer* AKRXRenderer::GetPDLGenerator() {
    if (!fGenerator)
        fGenerator = std::make_unique<AKRXPDLGenerator>(GetRasterRect(), PageHasBlackPlane() ? 1 : 0,
                                                        static_cast<IPDLCommandProvider*>(this));
    return fGenerator.get();
}

bool AKRXRenderer::SendBeginPage() {
    bool result = AVandelRenderer::SendBeginPage();
    GetPDLGenerator()->BeginPage();
    return result;
}

void AKRXRenderer::SendEndPage() {
    if (ARenderer::IsCancelled())
        SendFlushRaster();
    ADictionary bandInfo;
    FlushBlankRows(bandInfo);
    AVandelRenderer::SendEndPage();
}

void AKRXRenderer::ProcessBand(const ARasterBand& band, ADictionary& bandInfo) {
    GetPDLGenerator()->ConsumeBand(band, bandInfo);
    if (fGenerator && fGenerator->HasFailed())
        FailPage();
}

void AKRXRenderer::SendBlankRows(ADictionary& bandInfo) {
    int64_t height = 0;
    bandInfo.GetInteger64(AQVString("band height"), height);
    ARasterBand blank;
    blank.blankMarker = 255;
    blank.first.rows = height > 0 ? static_cast<uint64_t>(height) : 0;
    GetPDLGenerator()->ConsumeBand(blank, bandInfo);
}

IRasterConverter* AKRXRenderer::CreateRasterConverter() {
    IRasterFormat* format = GetRasterFormat();
    AConverterCreator creator = gBandProcessingConverterCreator.load();
    if (format && format->HasColorPlane() && creator)
        return creator();
    return ARasterConverter::Create();
}

AArray AKRXRenderer::GetEndJobSequence() {
    AArray names;
    auto add = [&names](const char* name) {
        AQVString text(name);
        names.Append(text.GetCFString());
    };
    IJobSettingsServer* settings = GetJobSettings();
    if (settings && settings->IsDuplex() && GetPageNumber() % 2 == 1) {
        // A blank back side completes the last sheet.
        add("pdl-media-source-preload");
        add("pdl-color-on-page");
        add("pdl-form-feed");
    }
    add("pdl-form-feed-banner");
    add("pdl-reset");
    add("pdl-end-job");
    return names;
}

IRasterFormat* AKRXRenderer::CreateRasterFormat() {
    ASharedPtr<IRasterFormat> format(AVandelRenderer::CreateRasterFormat());
    if (format)
        ARasterFormatFactory::Instance().ModifyFormat(format, ARasterFormatFactory::kModifyRemoveX, 0);
    return format.Detach();
}
