#pragma once
// Helpers of the colour-patching tests: job information from option text, pages built from their
// content with a font that has metrics, a stage that keeps what each page filed, runs of the stage
// over a document, and a reader of pdftoppm's pictures.

#include "AColorPatchingJobInfo.h"
#include "APDFColorPatchingHelper.h"
#include "document_support.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace patchtest {

// The colour-patching records of a job with the given CUPS options ("A=b C=d"), without a PPD.
AColorPatchingJobInfo JobInfo(const std::string& options);

struct PageSpec {
    PageSpec(std::string content, std::string resources = "")
        : content(std::move(content)), resources(std::move(resources)) {}
    std::string content;
    // Entries of the page's resources beside "/Font << /F1 ... >>", e.g. "/XObject << ... >>".
    std::string resources;
};
// Object 1 the catalog (with catalogExtra inside its dictionary), 2 the pages, 3 a font /F1 whose
// glyphs are 500 units wide and 1000 high (descent 200), 4 its descriptor, then page i as object
// 10 + 2i and its content as 11 + 2i; extra objects (numbers from 100) follow. Media box 0 0 200 200.
std::string PagesPdf(const std::vector<PageSpec>& pages,
                     const std::vector<std::pair<int, std::string>>& extra = {},
                     const std::string& catalogExtra = "");
// The content object number of page i (from 0) in PagesPdf.
// The object number the page's resources name for the XObject; 0 when there is none.
int XObjectOfPage(const std::string& pdf, int pageObject, const std::string& name);
inline int ContentObject(int page) {
    return 11 + 2 * page;
}

// A stage that writes down, at the end of each page, what the page filed: one line per black and
// per coloured object, "range | flags" (the object's commands, trimmed; flags from F (fill black),
// S (stroke black), f (fill coloured), s (stroke coloured), R and r (fill, stroke replaced)).
// It also writes down, when the page's first stream is rewritten (after the analyzers decided),
// the registered infos of every stream to patch, and the black objects left.
class RecordingStage : public APDFColorPatchingHelper {
public:
    void PageEnded() override;
    void PageGivenUp() override;
    void PatchContent(const APDFAutoType<APDFDrawableContent>& content) override;
    // The black objects left are read in the rewrite.
    bool DropsListsAfter(const AColorPatchingAnalyzer&) const override { return false; }

    std::vector<std::vector<std::string>> black, colored, replaced, blackLeft;
    int pagesEnded = 0, pagesGivenUp = 0;

private:
    bool fRecorded = false;
};
std::string Describe(const APDFObjectColorInfo& info);

struct StageRun {
    std::unique_ptr<pdftest::TestDocument> document;
    APDFAutoType<RecordingStage> stage;
    std::string written; // the document as the job writes it
};
// The stage with the job's options over every page of the file, then the document written.
StageRun RunStage(const std::string& pdf, const std::string& options);

// Object number's decoded stream bytes in a file, read by qpdf; empty with a note on failure.
std::string QpdfStream(const std::string& pdf, int object);

// A picture read from a binary PPM (P6).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool Ok() const { return width > 0 && height > 0; }
    // The pixel at (x, y) in pixels from the top left.
    const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};
// Page (from 1) of the PDF file rendered by pdftoppm at the resolution.
Picture Render(const std::string& pdfPath, int page, int resolution);

// What a rectangle of a picture holds, in points from the page's lower left (PDF's own space) at
// the resolution it was rendered with.
struct Inks {
    size_t pixels = 0;
    size_t black = 0; // (0, 0, 0) within 40 per channel
    size_t red = 0;   // red above 200, green and blue below 60
    size_t white = 0; // every channel above 230
    size_t other = 0;
    double Share(size_t count) const { return pixels ? double(count) / double(pixels) : 0.0; }
};
Inks Survey(const Picture& picture, int resolution, double pageHeight, double x0, double y0, double x1,
            double y1);

} // namespace patchtest
