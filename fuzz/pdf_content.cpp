// Runs the input as a page's content stream, once through a bare builder, once through the
// graphics processor with a stage of path, image and text trackers that asks every object for its
// area, and then through the colour-patching stage with both analyzers (with the job's colour and
// with the blue probe), the document written afterwards. The resources give the names a content can use
// something to find: fonts /F1 /F3, colour spaces /CS0 to /CS2, parameter dictionaries /G0 /G1 and forms /Fm0
// (which draws itself and /Fm1) and /Fm1; an image /Im0. After the runs the content stack must be empty
// again, whatever the input did.

#include "APDFCatalog.h"
#include "APDFColorPatchingHelper.h"
#include "APDFContentBuilder.h"
#include "APDFContentComposer.h"
#include "APDFDocument.h"
#include "APDFGraphicsProcessor.h"
#include "APDFImageTracker.h"
#include "APDFPageNode.h"
#include "APDFPathTracker.h"
#include "APDFReferenceData.h"
#include "APDFStreamWriter.h"
#include "APDFTextTracker.h"
#include "IJobOptionSource.h"
#include "pdf_file_builder.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>

namespace {

class Painter : public APDFObjectTracker {
public:
    bool NeedsTextTracking() override { return true; }
    bool NeedsPathTracking() override { return true; }
    void RegisterCommands() override {
        for (const char* op : {"f", "F", "f*", "S", "s", "B", "B*", "b", "b*", "n", "W", "W*"})
            Register(APDFContentBuilder::kPathMode, op, &Painter::OnPaint);
        for (const char* op : {"Tj", "TJ", "'", "\"", "BT", "ET", "Tf"})
            Register(APDFContentBuilder::kTextMode, op, &Painter::OnText);
        Register(APDFContentBuilder::kPageMode, "Do", &Painter::OnPaint);
        Register(APDFContentBuilder::kPageMode, "sh", &Painter::OnPaint);
    }
    // What the stages read at a painting: both colour spaces (resolved by name), the colours and the
    // clip.
    bool OnPaint(const APDFAutoType<APDFCommandData>&) {
        APDFDrawingContext& context = GetDrawingContext();
        APDFAutoType<APDFColorSpace> fill = context.GetFillColorSpace();
        APDFAutoType<APDFColorSpace> stroke = context.GetStrokeColorSpace();
        sum += context.GetTop().GetFillColor().GetCount() + (fill ? 1 : 0) + (stroke ? 1 : 0);
        if (context.GetTop().GetClipArea())
            sum += context.GetTop().GetClipArea()->IsNull();
        return true;
    }
    // Text reads its font's metrics.
    bool OnText(const APDFAutoType<APDFCommandData>&) {
        const APDFAutoType<APDFDrawableContent>& content = GetBuilder()->GetCurrentContent();
        if (!content)
            return true;
        APDFAutoType<APDFFont> font = content->GetFont(GetDrawingState().GetFontName());
        if (font) {
            const uint8_t code = 'A';
            try {
                sum += font->GetWidth(&code) + font->GetGlyphBox().size.width;
            } catch (const std::exception&) {
            }
        }
        return true;
    }
    double sum = 0;
};

// Asks each object what a stage would: its area, its clip, an image's resolution.
class Stage : public APDFGraphicsProcessorHelper {
public:
    bool RegisterTrackers() override {
        APDFContentBuilder* builder = GetContentBuilder();
        return builder && APDFAutoType<APDFImageTracker>::Create()->Attach(this, builder) &&
               APDFAutoType<APDFPathTracker>::Create()->Attach(this, builder) &&
               APDFAutoType<APDFTextTracker>::Create()->Attach(this, builder);
    }
    void Look(APDFGraphicObject& object) {
        const APDFAutoType<APDFArea>& area = object.GetArea();
        if (area && !area->IsNull())
            sum += area->GetBounds().size.width + area->GetParts().size();
        if (object.GetClipArea())
            sum += object.GetClipArea()->IsNull();
    }
    void HandleImageObject(APDFImageObject& object) override {
        Look(object);
        sum += object.GetResolution().width;
    }
    void HandleShadingObject(APDFShadingObject& object) override { Look(object); }
    void HandlePathObject(APDFPathObject& object) override { Look(object); }
    void HandleTextObject(APDFTextObject& object) override { Look(object); }
    double sum = 0;
};

// Both colour analyzers on; the job's colour when named.
class PatchingOptions : public IJobOptionSource {
public:
    explicit PatchingOptions(bool named) : fNamed(named) {}
    std::optional<std::string> GetOptionValue(const char* name) override { return GetCUPSOptionValue(name); }
    std::optional<std::string> GetCUPSOptionValue(const char* name) override {
        const std::string key = name;
        if (key == "QVReduceKChannel" || key == "QVSmartBlackExtraction")
            return "true";
        if (key == "QVBlackColorReplacement" && fNamed)
            return "FF0000";
        return std::nullopt;
    }
    std::optional<std::string> GetPPDOptionValue(const char*) override { return std::nullopt; }
    bool PPDContainsAttribute(const char*) override { return false; }
    bool GetBoolOption(const char* name, bool defaultValue) override {
        return GetOptionValue(name) ? true : defaultValue;
    }
    double GetNumberOption(const char*, double defaultValue) override { return defaultValue; }

private:
    bool fNamed;
};

void Patch(const std::string& bytes, bool named) {
    APDFAutoType<APDFDocument> document = APDFAutoType<APDFDocument>::Create();
    document->SetData(APDFDataProxy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    PatchingOptions options(named);
    AColorPatchingJobInfo info;
    info.ReadOptions(options);
    APDFAutoType<APDFGraphicsProcessorHelper> stage = APDFColorPatchingHelper::Create(info);
    APDFGraphicsProcessor processor;
    if (!stage || !processor.AddHelper(stage))
        std::abort();
    try {
        processor.Process(document);
        APDFMemoryWriter sink;
        APDFContentComposer composer(&sink, false, true);
        composer.WriteData(document);
    } catch (const std::exception&) {
    }
    auto* patching = static_cast<APDFColorPatchingHelper*>(stage.Get());
    // Nothing of a page outlives it.
    if (patching->GetOpenObjectStart() || !patching->GetStreamsToPatch().empty() ||
        !patching->GetRegisteredInfos().empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 10 10] ";
    const std::string bytes = pdftest::PdfFile({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << "
            "/Font << /F1 5 0 R /F3 6 0 R >> /XObject << /Fm0 7 0 R /Fm1 8 0 R /Im0 9 0 R >> "
            "/ExtGState << /G0 << /ca 0.5 /LW 2 /Font [/F1 9] >> /G1 << /RI /Perceptual /CA 0.2 >> >> "
            "/ColorSpace << /CS0 [/Separation /S /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
            "/C1 [1 0 0 0] /N 1 >>] /CS1 [/Indexed /DeviceRGB 1 <ff000000ff00>] /CS2 /DeviceGray >> >> >>"},
        {4, pdftest::PdfStream("", content)},
        {5, "<< /Type /Font /Subtype /Type1 /FirstChar 32 /LastChar 126 /Widths [500 600] "
            "/FontDescriptor << /FontBBox [0 -200 1000 800] >> >>"},
        {6, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
            "/FirstChar 65 /LastChar 65 /Widths [50] >>"},
        {7, pdftest::PdfStream(form + "/Resources << /XObject << /Fm0 7 0 R >> >>",
                               "0 0 1 rg 0 0 5 5 re f /Fm0 Do /Fm1 Do")},
        {8, pdftest::PdfStream(form + "/Matrix [2 0 0 2 1 1] /Resources << >>", content.substr(0, 64))},
        {9, pdftest::PdfStream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ImageMask true", "x")},
    });
    APDFAutoType<APDFDocument> document = APDFAutoType<APDFDocument>::Create();
    document->SetData(APDFDataProxy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    APDFAutoType<APDFContentBuilder> builder = APDFAutoType<APDFContentBuilder>::Create();
    APDFAutoType<Painter> painter = APDFAutoType<Painter>::Create();
    painter->Attach(nullptr, builder.Get());
    try {
        APDFAutoType<APDFPage> page = document->GetCatalog()->GetPage(0);
        APDFAutoType<APDFDrawableContent> drawable = APDFAutoType<APDFDrawableContent>::Create();
        if (drawable->Init(page->GetContents()->AsReference(), page->GetResources()))
            builder->Run(drawable);
    } catch (const std::exception&) {
        // A page whose interpretation fails is given up; the builder must still be whole.
    }
    if (builder->GetContentDepth() != 0 || builder->GetDrawingContext()->GetDepth() == 0)
        std::abort();

    // A failing page is given up inside the walk; only the model's own failures come out.
    APDFGraphicsProcessor processor;
    APDFAutoType<Stage> stage = APDFAutoType<Stage>::Create();
    if (!processor.AddHelper(stage))
        std::abort();
    try {
        processor.Process(document);
    } catch (const std::exception&) {
    }
    if (processor.GetContentBuilder()->GetContentDepth() != 0 || processor.GetDocument())
        std::abort();

    Patch(bytes, true);
    Patch(bytes, false);
    return 0;
}
