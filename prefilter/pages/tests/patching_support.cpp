/*
 * Supports colour-patching tests from input to measured output: option text becomes job records,
 * page contents become a small PDF, and a recording stage runs over it inside a graphics
 * processor. The recorder keeps one row per ended page in four parallel lists, so one index
 * selects the same page in each. The written document can then be read back through qpdf, or
 * rendered by pdftoppm and its pixels counted by colour. Tool failures surface as gtest failures,
 * as an error string or as 0, depending on the helper.
 */
#include "patching_support.h"

#include "APDFGraphicsProcessor.h"
#include "IJobOptionSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace patchtest {

namespace {

// Splits the text at whitespace and each word at its first '='. "A=b C" gives A the value "b" and
// C the value "true", and a repeated name keeps its last value. General and CUPS lookups share
// this one map, while PPD lookups find nothing.
class Options : public IJobOptionSource {
public:
    explicit Options(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        while (in >> word) {
            const size_t equals = word.find('=');
            fValues[word.substr(0, equals)] = equals == std::string::npos ? "true" : word.substr(equals + 1);
        }
    }
    std::optional<std::string> GetOptionValue(const char* name) override { return GetCUPSOptionValue(name); }
    std::optional<std::string> GetCUPSOptionValue(const char* name) override {
        auto found = fValues.find(name);
        return found == fValues.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::string> GetPPDOptionValue(const char*) override { return std::nullopt; }
    bool PPDContainsAttribute(const char*) override { return false; }
    bool GetBoolOption(const char* name, bool defaultValue) override {
        std::optional<std::string> value = GetOptionValue(name);
        // Only the exact text "true" counts as true; a present "True", "1" or "yes" gives false
        // rather than the default.
        return value ? *value == "true" : defaultValue;
    }
    double GetNumberOption(const char* name, double defaultValue) override {
        std::optional<std::string> value = GetOptionValue(name);
        // std::stod throws when the value does not start with a number, so the default covers only
        // an absent option.
        return value ? std::stod(*value) : defaultValue;
    }

private:
    std::map<std::string, std::string> fValues;
};

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Without this exit, substr would get npos as its start and throw. Past it, a non-blank
    // character exists, so the second search must succeed.
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

AColorPatchingJobInfo JobInfo(const std::string& options) {
    Options source(options);
    AColorPatchingJobInfo info;
    info.ReadOptions(source);
    return info;
}

std::string PagesPdf(const std::vector<PageSpec>& pages,
                     const std::vector<std::pair<int, std::string>>& extra, const std::string& catalogExtra) {
    std::string widths;
    // One width for each code from FirstChar 32 to LastChar 126, 95 in all; the array must match
    // those two bounds.
    for (int i = 32; i <= 126; ++i)
        widths += " 500";
    std::vector<std::pair<int, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R" + catalogExtra + " >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" +
                widths + " ] /FontDescriptor 4 0 R >>"},
        {4,
         "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 -200 500 800] /ItalicAngle 0 "
         "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"},
    };
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Page 0 takes objects 10 and 11, page 1 takes 12 and 13. Page index 45 would reach object
        // 100, where the extra objects start, so at most 45 pages fit beside an extra object 100.
        const int page = 10 + 2 * int(i), content = page + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back(
            {page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 "
                   "0 R >> " +
                       pages[i].resources + " >> /Contents " + std::to_string(content) + " 0 R >>"});
        // Length counts the content bytes alone; the line break before endstream lies outside it.
        objects.push_back({content, "<< /Length " + std::to_string(pages[i].content.size()) +
                                        " >>\nstream\n" + pages[i].content + "\nendstream"});
    }
    objects.push_back(
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>"});
    for (const auto& object : extra)
        objects.push_back(object);
    // The page tree is added after the pages because it needs their references, and extras may
    // come in any order, so sorting the pairs puts the object numbers in ascending order.
    std::sort(objects.begin(), objects.end());
    return pdftest::BuildPdf(objects);
}

std::string Describe(const APDFObjectColorInfo& info) {
    std::string range;
    // A missing or reversed range leaves the text empty, so an info that is only fill black reads
    // " | F".
    if (info.GetBegin() && info.GetEnd() && info.GetEnd() >= info.GetBegin())
        range = Trimmed(std::string(reinterpret_cast<const char*>(info.GetBegin()),
                                    size_t(info.GetEnd() - info.GetBegin())));
    std::string flags;
    if (info.IsFillBlack())
        flags += 'F';
    if (info.IsStrokeBlack())
        flags += 'S';
    if (info.IsFillColored())
        flags += 'f';
    if (info.IsStrokeColored())
        flags += 's';
    if (info.IsFillReplaced())
        flags += 'R';
    if (info.IsStrokeReplaced())
        flags += 'r';
    return range + " | " + flags;
}

// Opens this page's row in all four lists and clears the flag before calling the base class, so a
// later PatchContent fills the newest row. A page whose content is never patched keeps empty
// replaced and blackLeft rows, which holds the indexes in step.
void RecordingStage::PageEnded() {
    ++pagesEnded;
    black.emplace_back();
    colored.emplace_back();
    replaced.emplace_back();
    blackLeft.emplace_back();
    fRecorded = false;
    for (const APDFObjectColorInfo& info : GetBlackObjects())
        black.back().push_back(Describe(info));
    for (const APDFObjectColorInfo& info : GetColorObjects())
        colored.back().push_back(Describe(info));
    APDFColorPatchingHelper::PageEnded();
}

void RecordingStage::PatchContent(const APDFAutoType<APDFDrawableContent>& content) {
    // The flag limits the snapshot to the first stream patched after a page ends; later streams
    // would otherwise append the same infos again. The emptiness test protects back() when no page
    // has ended yet.
    if (!fRecorded && !replaced.empty()) {
        fRecorded = true;
        for (const auto& [reference, infos] : GetRegisteredInfos())
            for (const APDFObjectColorInfo& info : infos)
                replaced.back().push_back(Describe(info));
        for (const APDFObjectColorInfo& info : GetBlackObjects())
            blackLeft.back().push_back(Describe(info));
    }
    // The lists are copied before the base class does the rewrite, so they show the state at its
    // start.
    APDFColorPatchingHelper::PatchContent(content);
}

void RecordingStage::PageGivenUp() {
    ++pagesGivenUp;
    APDFColorPatchingHelper::PageGivenUp();
}

StageRun RunStage(const std::string& pdf, const std::string& options) {
    StageRun run;
    run.document = std::make_unique<pdftest::TestDocument>(pdf);
    run.stage = APDFAutoType<RecordingStage>::Create();
    EXPECT_TRUE(run.stage->Init(JobInfo(options))) << options;
    {
        // The inner scope destroys the processor before the document is written. The stage and the
        // document live on in the result for the test to inspect.
        APDFGraphicsProcessor processor;
        EXPECT_TRUE(processor.AddHelper(run.stage));
        processor.Process(run.document->document);
    }
    run.written = pdftest::Write(run.document->document);
    return run;
}

std::string QpdfStream(const std::string& pdf, int object) {
    const std::string path = pdftest::MakeTempDir("qpdf") + "/file.pdf";
    pdftest::WriteFile(path, pdf);
    std::string out;
    const int status = pdftest::Shell("qpdf --show-object=" + std::to_string(object) +
                                          " --filtered-stream-data " + pdftest::Quote(path),
                                      &out);
    // qpdf exits with 3 when it succeeded with warnings, so that output is accepted too. Other
    // statuses return the captured output behind a prefix, which makes a failed comparison show
    // the cause.
    return status == 0 || status == 3 ? out : "qpdf failed: " + out;
}

int XObjectOfPage(const std::string& pdf, int pageObject, const std::string& name) {
    const std::string path = pdftest::MakeTempDir("qpdf") + "/file.pdf";
    pdftest::WriteFile(path, pdf);
    std::string out;
    pdftest::Shell("qpdf --show-object=" + std::to_string(pageObject) + " " + pdftest::Quote(path), &out);
    // The trailing space keeps "/Im1" from matching "/Im10". In "/Im1 100 0 R" the number starts 5
    // characters after the match, the name's 3 plus slash and space, and atoi stops at the next
    // space.
    const size_t at = out.find("/" + name + " ");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + name.size() + 2);
}

Picture Render(const std::string& pdfPath, int page, int resolution) {
    const std::string prefix = pdftest::MakeTempDir("render") + "/page";
    std::string log;
    Picture picture;
    const std::string n = std::to_string(page);
    // With -singlefile pdftoppm adds no page number, so the output is exactly the prefix plus
    // ".ppm".
    if (pdftest::Shell("pdftoppm -r " + std::to_string(resolution) + " -f " + n + " -l " + n +
                           " -singlefile " + pdftest::Quote(pdfPath) + " " + pdftest::Quote(prefix),
                       &log) != 0) {
        ADD_FAILURE() << "pdftoppm: " << log;
        return picture;
    }
    const std::string bytes = pdftest::ReadFile(prefix + ".ppm");
    std::remove((prefix + ".ppm").c_str());
    int maxValue = 0, consumed = 0;
    // %n stores the header length without adding to the returned count, hence 3. A maximum of 255
    // means one byte per channel.
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &maxValue, &consumed) !=
            3 ||
        maxValue != 255) {
        ADD_FAILURE() << "not a PPM picture";
        return Picture();
    }
    // One whitespace byte separates header and pixels. "P6\n200 200\n255" is 14 bytes long, so the
    // pixels start at 15.
    const size_t start = size_t(consumed) + 1, size = size_t(picture.width) * size_t(picture.height) * 3;
    if (bytes.size() < start + size) {
        ADD_FAILURE() << "short PPM picture";
        return Picture();
    }
    picture.rgb.assign(bytes.begin() + long(start), bytes.begin() + long(start + size));
    return picture;
}

// Flips y, since PDF counts up from the bottom and the picture down from the top. At 144 dpi on a
// page 200 high, y from 10 to 20 becomes rows 360 up to, but not including, 380. Edges round to
// the nearest pixel, and the half-open ranges keep adjoining rectangles from sharing pixels. Parts
// outside the picture are clipped and not counted, so a rectangle wholly outside gives zero
// pixels.
Inks Survey(const Picture& picture, int resolution, double pageHeight, double x0, double y0, double x1,
            double y1) {
    Inks inks;
    const double scale = resolution / 72.0;
    const int left = int(x0 * scale + 0.5), right = int(x1 * scale + 0.5);
    const int top = int((pageHeight - y1) * scale + 0.5), bottom = int((pageHeight - y0) * scale + 0.5);
    for (int y = std::max(0, top); y < std::min(picture.height, bottom); ++y)
        for (int x = std::max(0, left); x < std::min(picture.width, right); ++x) {
            const uint8_t* p = picture.At(x, y);
            ++inks.pixels;
            // The three colour tests cannot overlap, and the four counts add up to pixels. Blended
            // edge pixels and mid greys land in other, so tests should allow for some of those
            // around shapes.
            if (p[0] < 40 && p[1] < 40 && p[2] < 40)
                ++inks.black;
            else if (p[0] > 200 && p[1] < 60 && p[2] < 60)
                ++inks.red;
            else if (p[0] > 230 && p[1] > 230 && p[2] > 230)
                ++inks.white;
            else
                ++inks.other;
        }
    return inks;
}

} // namespace patchtest
