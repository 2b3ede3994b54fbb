#pragma once
// Helpers of the graphic-object tests: a stage that keeps what its trackers hand it, a processor that
// records the pages it walks, and the object dump (kind, area, clip per object) that is compared with
// what mutool's trace reports for the same pages.

#include "APDFGraphicsProcessor.h"
#include "APDFImageTracker.h"
#include "APDFPathTracker.h"
#include "APDFTextTracker.h"

#include <coregraphics/CGGeometry.h>

#include <functional>
#include <string>
#include <vector>

namespace graphicstest {

// A stage with the trackers it is told to make. It holds every object it is handed, with the page
// (walk order, from 1) that the processor was on, and counts the calls it gets.
class CollectingStage : public APDFGraphicsProcessorHelper {
public:
    struct Item {
        int page = 0;
        std::string kind; // path, image, shading, text
        APDFAutoType<APDFGraphicObject> object;
    };

    explicit CollectingStage(bool images = true, bool paths = true, bool text = true)
        : fImages(images), fPaths(paths), fText(text) {}

    bool RegisterTrackers() override;
    void BeginObject(const APDFAutoType<APDFGraphicObject>& object) override;
    void EndObject(const APDFAutoType<APDFGraphicObject>& object) override;
    void CancelObject() override;
    void HandleImageObject(APDFImageObject& object) override;
    void HandleShadingObject(APDFShadingObject& object) override;
    void HandlePathObject(APDFPathObject& object) override;
    void HandleTextObject(APDFTextObject& object) override;
    void PageEnded() override;
    void DocumentEnded() override;

    std::vector<Item> items;
    // Called with each item as it arrives (the page's objects are still alive then).
    std::function<void(const Item&)> onItem;
    int page = 0;
    int begins = 0, ends = 0, cancels = 0, pagesEnded = 0, documentsEnded = 0;
    // Like a stage that records where an object starts: a second begin while one is open, or an end
    // without a begin, fails the way such a stage would (AQVInternalException).
    bool strict = false;
    bool registerResult = true;
    // Raised from PageEnded on this page (0: never).
    int failPageEnded = 0;

private:
    void Keep(const char* kind, APDFGraphicObject& object);

    bool fImages, fPaths, fText;
    bool fOpen = false;
};

// Records every page it processes (object number, in walk order) and tells the stages which page
// it is on.
class RecordingProcessor : public APDFGraphicsProcessor {
public:
    bool ProcessPage(const APDFAutoType<APDFPage>& page) override;
    bool VisitNode(const APDFAutoType<APDFPageNode>& node) override {
        ++visits;
        return APDFGraphicsProcessor::VisitNode(node);
    }

    std::vector<uint64_t> pages;
    int visits = 0; // nodes visited, pages and intermediate nodes
    std::vector<CollectingStage*> stages;
    // The media box of the page being processed (inherited ones too).
    double mediaBox[4] = {0, 0, 612, 792};
};

// A box in mutool's device space (y down from the top of the media box).
struct Box {
    enum Kind { kNone, kNull, kInfinite, kRect } kind = kNone;
    CGRect rect = CGRectZero;
    std::string Describe() const;
};

// One object of the engine's dump.
struct DumpedObject {
    int page = 0;
    std::string kind;  // path, image, shading, text
    std::string paint; // fill, stroke, fill+stroke, none
    Box area;
    Box clip;
    // Text: every code of every part with a font, in order: its origin (device) and whether it is a
    // word space; fontless is set when a part had no font.
    std::vector<CGPoint> glyphOrigins;
    std::vector<bool> wordSpaces;
    // The font's box in text-space units, from its dictionary's "FontBBox" and "FontMatrix".
    std::vector<CGRect> fontBoxes;
    bool fontless = false;
    std::string Describe() const;
};

// Every object of every page, through the graphics processor with one stage of all trackers.
std::vector<DumpedObject> DumpWithEngine(const std::string& path);

// What mutool's trace reports, and the areas and clips it implies by the documented rules.
struct MutoolGlyph {
    CGPoint origin;   // device
    double linear[4]; // the span's text matrix through the paint's transform: text space to device
};
struct MutoolPaint {
    int page = 0;
    std::string kind;  // path, image, shading, text
    std::string paint; // fill, stroke, fill+stroke (paths and text)
    Box area;          // paths, images, shadings: the expected area (clip applied)
    Box clip;
    std::vector<MutoolGlyph> glyphs;
    std::string Describe() const;
};
std::vector<MutoolPaint> TraceWithMutool(const std::string& path, std::string* error);

// Empty when the engine's dump agrees with mutool's paints; else what differs first.
std::string CompareDumps(const std::string& path, const std::vector<DumpedObject>& engine,
                         const std::vector<MutoolPaint>& mutool, size_t* glyphsCompared = nullptr);

} // namespace graphicstest
