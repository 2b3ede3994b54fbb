#pragma once
// Helpers of the content tests: one-page documents built in memory, trackers that record what the
// builder hands them, and the trace of painting operators that is compared with mutool's.

#include "APDFContentBuilder.h"
#include "APDFDocument.h"
#include "APDFPageNode.h"
#include "document_support.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace contenttest {

// Objects 1 (catalog), 2 (pages), 3 (the page, with the given resources) and 4 (its content), then
// the extra objects; the media box is 0 0 200 300.
std::string PageFile(const std::string& content, const std::string& resources = "<< >>",
                     const std::vector<std::pair<int, std::string>>& extra = {});

// A document over a file that it keeps.
class TestFile {
public:
    explicit TestFile(std::string bytes)
        : fDocument(std::make_unique<pdftest::TestDocument>(std::move(bytes))) {}
    APDFDocument& Document() { return *fDocument->document; }
    const std::string& Bytes() const { return fDocument->bytes; }
    // Page index in document order; fails the test when it is missing.
    APDFAutoType<APDFPage> Page(uint64_t index = 0);
    APDFAutoType<APDFData> Object(int number);

private:
    std::unique_ptr<pdftest::TestDocument> fDocument;
};

// Every content stream of the page, in order, through the builder.
void RunPage(APDFContentBuilder& builder, const APDFAutoType<APDFPage>& page);
// A drawable content over object number with the page's resources.
APDFAutoType<APDFDrawableContent> ContentOf(TestFile& file, int number,
                                            const APDFAutoType<APDFResource>& resources);

// Records every command of the operators it registers (mode, text) with the mode and a copy of the
// drawing state at that moment, and the bytes of the command in its content.
class Recorder : public APDFObjectTracker {
public:
    struct Entry {
        std::string text;
        int32_t mode = 0;
        uint64_t depth = 0;
        APDFDrawingState state;
        std::string bytes;
    };

    Recorder(std::vector<std::pair<int32_t, std::string>> operators, bool state, bool text, bool path)
        : fOperators(std::move(operators)), fState(state), fText(text), fPath(path) {}

    void RegisterCommands() override;
    bool NeedsStateTracking() override { return fState; }
    bool NeedsTextTracking() override { return fText; }
    bool NeedsPathTracking() override { return fPath; }
    bool OnCommand(const APDFAutoType<APDFCommandData>& command);

    std::vector<Entry> entries;
    // What OnCommand answers.
    bool answer = true;

private:
    std::vector<std::pair<int32_t, std::string>> fOperators;
    bool fState, fText, fPath;
};

// A builder with a recorder that needs everything and registers the given operators.
struct RecordingBuilder {
    explicit RecordingBuilder(std::vector<std::pair<int32_t, std::string>> operators);
    APDFAutoType<APDFContentBuilder> builder;
    APDFAutoType<Recorder> recorder;
};

// One painting of a page: what mutool's trace device reports for it.
struct TracePaint {
    int page = 0;
    // fill_path, stroke_path, fill_text, stroke_text, fill_image, fill_image_mask, fill_shade.
    std::string kind;
    // In the device space of mutool (y down from the top of the media box).
    double transform[6] = {1, 0, 0, 1, 0, 0};
    // gray, rgb, cmyk, indexed, separation, devicen, lab, or empty for images and shadings.
    std::string space;
    std::vector<double> color;
    double alpha = 1;
    // Only compared outside transparency groups, which carry the alpha of their own.
    bool inGroup = false;
    std::string Describe() const;
};

// The painting operators of every page as the page engine sees them: a tracker prints, at each one,
// the CTM and the fill and stroke colour spaces and colours (into out when given) and the result is
// put into mutool's terms.
std::vector<TracePaint> TraceWithEngine(const std::string& pdf, std::string* out = nullptr);
// mutool trace of the file, parsed.
std::vector<TracePaint> TraceWithMutool(const std::string& path, std::string* error);
// Consecutive equal text paintings made one: mutool joins the strings of one state.
std::vector<TracePaint> JoinText(const std::vector<TracePaint>& paints);
// Empty when both traces agree; else what differs first.
std::string CompareTraces(const std::vector<TracePaint>& engine, const std::vector<TracePaint>& mutool);

} // namespace contenttest
