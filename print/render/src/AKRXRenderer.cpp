/*
 * Feeds the raster bands of a page to a command generator and checks beforehand that the page's
 * planes can be sent. SendBeginPage runs the base page start, begins the generator's page and then
 * fails the page if the plane resolutions do not fit the raster or each other. Bands and blank
 * rows afterwards go through the same generator, which GetPDLGenerator builds on first use. The
 * end of a job is described as a list of command names, not bytes.
 */
#include "render/AKRXRenderer.h"

#include "host/AJobSettingsServer.h"
#include "host/LogMessage.h"
#include "render/ARasterFormatFactory.h"
#include "render/AVelkorRasterConverter.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Products with a colour plane get the smoothing converter unless a test installs another.
std::atomic<AKRXRenderer::AConverterCreator> gBandProcessingConverterCreator{&AVelkorRasterConverter::Create};

const bool kRegistered = ARenderer::Registry().Register("AKRXRenderer", &AKRXRenderer::CreateShared);

} // namespace

IRenderer* AKRXRenderer::CreateShared() {
    (void)kRegistered;
    return ASharedObject<AKRXRenderer>::Create();
}

// Affects only converters created afterwards; a null creator makes CreateRasterConverter fall back
// to the plain converter.
void AKRXRenderer::SetBandProcessingConverterCreator(AConverterCreator creator) {
    gBandProcessingConverterCreator = creator;
}

AKRXRenderer::AKRXRenderer() = default;

AKRXRenderer::~AKRXRenderer() = default;

IBandConsumer* AKRXRenderer::GetPDLGenerator() {
    // The raster rectangle and the black plane flag are read only when the generator is built, so
    // a generator already held keeps the values of that moment.
    if (!fGenerator)
        fGenerator = std::make_unique<AKRXPDLGenerator>(GetRasterRect(), PageHasBlackPlane() ? 1 : 0,
                                                        static_cast<IPDLCommandProvider*>(this));
    return fGenerator.get();
}

bool AKRXRenderer::SendBeginPage() {
    bool result = AVandelRenderer::SendBeginPage();
    GetPDLGenerator()->BeginPage();
    // A refusal is reported through FailPage alone; the return value stays that of the base class.
    if (!CanSendPlanes())
        FailPage();
    return result;
}

bool AKRXRenderer::CanSendPlanes() {
    // Each plane is cut from the raster at a whole step, goes out at the resolution the stream
    // declares for it, and its rows interleave with the other plane's at the finer one.
    IRasterFormat* format = GetRasterFormat();
    if (!format)
        return true;
    const AResolution input = GetInputResolution();
    struct APlane {
        bool present;
        AResolution made, declared;
        const char* name;
    };
    const APlane planes[] = {
        {format->HasBlackPlane(), GetRendererBlackResolution(), GetOutputBlackResolution(), "black"},
        {format->HasColorPlane(), GetRendererColorResolution(), GetOutputColorResolution(), "colour"}};
    // The negated comparisons also reject NaN. For example 1200 over 600 gives step 2 and passes,
    // while 1200 over 800 gives 1.5 and fails.
    auto wholeStep = [](double input, double plane) {
        if (!(plane > 0) || !(input >= plane))
            return false;
        const double step = input / plane;
        return std::fabs(step - std::round(step)) < 1e-6;
    };
    // Zero marks an absent plane, so the interleaving test below runs only when both planes are
    // there.
    double steps[2] = {0, 0};
    for (size_t i = 0; i < 2; ++i) {
        const APlane& plane = planes[i];
        if (!plane.present)
            continue;
        if (!wholeStep(input.x, plane.made.x) || !wholeStep(input.y, plane.made.y) ||
            plane.made.x != plane.declared.x || plane.made.y != plane.declared.y) {
            // The flag limits the message to the first refusal; the page is still refused on each
            // call.
            if (!fPlanesRefused)
                LogMessage(2, "ERROR: ",
                           "The %s plane of this print mode cannot be sent: %g x %g dpi made from "
                           "%g x %g dpi, %g x %g dpi declared",
                           plane.name, plane.made.x, plane.made.y, input.x, input.y, plane.declared.x,
                           plane.declared.y);
            fPlanesRefused = true;
            return false;
        }
        steps[i] = std::round(input.y / plane.made.y);
    }
    // The larger step must be a multiple of the smaller. With 1200 dpi input, 600 and 300 dpi give
    // steps 2 and 4 and pass; 600 and 400 give 2 and 3 and are refused.
    if (steps[0] > 0 && steps[1] > 0 &&
        std::fmod(std::max(steps[0], steps[1]), std::min(steps[0], steps[1])) != 0) {
        if (!fPlanesRefused)
            LogMessage(2, "ERROR: ",
                       "The black and colour rows of this print mode cannot be interleaved: %g and "
                       "%g dpi vertically",
                       planes[0].made.y, planes[1].made.y);
        fPlanesRefused = true;
        return false;
    }
    return true;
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

// An absent or negative "band height" becomes a band of zero rows, which is still handed to the
// generator.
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
    // Loaded once, so the pointer tested is the one called even if another thread installs a new
    // creator.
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
    // An odd page count leaves the last sheet with one printed side: 3 pages need the extra form
    // feed, 4 do not.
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
    // Detach gives the reference to the caller; otherwise the shared pointer would release the
    // format on return.
    return format.Detach();
}
