#pragma once
// The colour-patching stage: watches every painted object of a page, records where in its content
// stream the object lies and whether its fill and stroke are black or coloured, lets the analyzers
// mark black fills and strokes for the replacement colour, and at the end of the page rewrites the
// content streams with the replacement colour inserted before each marked object and the colour it
// had given again after it.

#include "AColorPatchingJobInfo.h"
#include "APDFColorSpace.h"
#include "APDFDrawableContent.h"
#include "APDFGraphicsProcessor.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class AColorPatchingAnalyzer;
class APDFColorStateTracker;

// The colour facts of one painted entity and the byte range of its commands in the decoded content.
class APDFEntityColorInfo {
public:
    bool IsFillReplaced() const { return fFillReplaced; }
    bool IsStrokeReplaced() const { return fStrokeReplaced; }

    const uint8_t* GetBegin() const { return fBegin; }
    // The end stays where it was.
    void SetBegin(const uint8_t* begin) { SetRange(begin, GetEnd()); }
    // The byte after the range.
    const uint8_t* GetEnd() const {
        return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(fBegin) +
                                                static_cast<uintptr_t>(static_cast<int64_t>(fEndOffset)));
    }
    void SetEnd(const uint8_t* end) { SetRange(fBegin, end); }
    // Both at once. The end is kept as its distance from the beginning, in the word of the flags:
    // a page keeps one info for each painted object. AQVInternalException for a distance of 2^49
    // bytes or more.
    void SetRange(const uint8_t* begin, const uint8_t* end) {
        const int64_t distance =
            static_cast<int64_t>(reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin));
        if (static_cast<uint64_t>(distance + kRangeLimit) >= static_cast<uint64_t>(2 * kRangeLimit))
            RefuseRange();
        fBegin = begin;
        fEndOffset = distance;
    }

    // Black and coloured exclude each other: setting one clears the other.
    bool IsFillBlack() const { return fFillBlack; }
    void SetFillBlack(bool black);
    bool IsStrokeBlack() const { return fStrokeBlack; }
    void SetStrokeBlack(bool black);
    bool IsFillColored() const { return fFillColored; }
    void SetFillColored(bool colored);
    bool IsStrokeColored() const { return fStrokeColored; }
    void SetStrokeColored(bool colored);

    // Marks a black fill for the replacement colour, once; a replaced fill counts as coloured.
    void ReplaceFill();
    void ReplaceStroke();
    void ReplaceBlack();

    bool HasBlack() const { return fFillBlack || fStrokeBlack; }
    bool HasColor() const { return fFillColored || fStrokeColored; }

private:
    static constexpr int64_t kRangeLimit = int64_t(1) << 49;
    [[noreturn]] static void RefuseRange();

    const uint8_t* fBegin = nullptr;
    int64_t fEndOffset : 50 = 0;
    bool fFillBlack : 1 = false;
    bool fStrokeBlack : 1 = false;
    bool fFillColored : 1 = false;
    bool fStrokeColored : 1 = false;
    bool fFillReplaced : 1 = false;
    bool fStrokeReplaced : 1 = false;

protected:
    // For the derived info: they fit beside the flags.
    uint8_t fHeldKind : 2 = 0;
    uint8_t fAreaKind : 2 = 0;
};

// An object's paint as it is compared: the sides it paints, with their spaces and colours.
struct APDFPaintView {
    bool fill;
    bool stroke;
    const std::string& fillSpace;
    const std::string& strokeSpace;
    const APDFColorValue& fillColor;
    const APDFColorValue& strokeColor;

    static APDFPaintView Of(const APDFGraphicObject& object) {
        return {object.HasFillColor(),          object.HasStrokeColor(),
                object.GetFillColorSpaceName(), object.GetStrokeColorSpaceName(),
                object.GetFillColor(),          object.GetStrokeColor()};
    }
};

// What the rewrite needs of an object's colours: the sides it paints, with their spaces and colours.
// Objects painted alike share one.
struct APDFObjectPaint {
    bool fill = false;
    bool stroke = false;
    std::string fillSpace;
    std::string strokeSpace;
    APDFColorValue fillColor;
    APDFColorValue strokeColor;

    // The object's paint is this one.
    bool Paints(const APDFGraphicObject& object) const { return Paints(APDFPaintView::Of(object)); }
    bool Paints(const APDFPaintView& view) const;
};

// A paint and the content that drew with it: objects painted alike in one content share one.
struct APDFPaintInContent {
    const APDFObjectPaint* paint = nullptr;
    APDFAutoType<APDFDrawableContent> content;
};

// The facts of one graphic object. A side counts as replaced only when the object paints it.
// Compacted, it is a few plain words: a rectangle area is kept as its rectangle, the paint and
// content are the cache's, and only an area of another kind is held.
class APDFObjectColorInfo : public APDFEntityColorInfo {
public:
    // The paints of a page and the contents they were used in: compacted infos point into it, so
    // it outlives them.
    class PaintCache {
    public:
        // The entry of the object's content with an equal paint, of the latest ones, else a new one.
        const APDFPaintInContent* Share(const APDFGraphicObject& object) {
            return Share(object.GetContent(), APDFPaintView::Of(object));
        }
        // The same for the paint of an object drawn by the content.
        const APDFPaintInContent* Share(const APDFAutoType<APDFDrawableContent>& content,
                                        const APDFPaintView& view);
        size_t size() const { return fPaints.size(); }
        void clear() {
            fUses.clear();
            fPaints.clear();
        }

    private:
        const APDFObjectPaint* SharePaint(const APDFPaintView& view);

        std::deque<APDFObjectPaint> fPaints;
        std::deque<APDFPaintInContent> fUses;
    };

    explicit APDFObjectColorInfo(const APDFAutoType<APDFGraphicObject>& object);
    // The same for an object the caller holds.
    explicit APDFObjectColorInfo(APDFGraphicObject& object);
    // Inline: a page's lists copy, move and free a compacted info for every object, and one that
    // holds nothing is plain words.
    APDFObjectColorInfo(const APDFObjectColorInfo& other) : APDFEntityColorInfo(other) {
        CopyWords(other);
        if (other.HoldsReference())
            Retain();
    }
    APDFObjectColorInfo(APDFObjectColorInfo&& other) noexcept : APDFEntityColorInfo(other) {
        CopyWords(other);
        other.fHeldKind = kHeldNone;
        other.fAreaKind = kAreaNone;
    }
    APDFObjectColorInfo& operator=(const APDFObjectColorInfo& other) {
        if (this != &other) {
            if (other.HoldsReference())
                other.Retain();
            if (HoldsReference())
                Release();
            APDFEntityColorInfo::operator=(other);
            CopyWords(other);
        }
        return *this;
    }
    APDFObjectColorInfo& operator=(APDFObjectColorInfo&& other) noexcept {
        if (this != &other) {
            if (HoldsReference())
                Release();
            APDFEntityColorInfo::operator=(other);
            CopyWords(other);
            other.fHeldKind = kHeldNone;
            other.fAreaKind = kAreaNone;
        }
        return *this;
    }
    ~APDFObjectColorInfo() {
        if (HoldsReference())
            Release();
    }

    bool IsFillReplaced() const;
    bool IsStrokeReplaced() const;
    // Empty once compacted.
    APDFAutoType<APDFGraphicObject> GetObject() const;
    // The same without a holder of its own: valid while the info holds the object.
    const APDFGraphicObject* HeldObject() const { return fHeldKind == kHeldObject ? fObject : nullptr; }

    // Keeps what the end of the page needs of the object (area, content, paint) and lets the object
    // go: a page of many objects holds a few words for each instead of the whole object. The paint
    // and content are shared with an equal entry of the cache, else added to it.
    void Compact(PaintCache& paints);
    // For an info made without an object: compacted as an object with the paint and a rectangle
    // area is.
    void CompactRectangle(const APDFPaintInContent* paint, const CGRect& rect);
    // The object's (area made on request), or what compacting kept (a rectangle comes as a new area
    // of the same rectangle).
    APDFAutoType<APDFArea> GetArea() const;
    // There is an area and it is not null.
    bool HasUsableArea() const {
        // Inline for the compacted rectangle, as the bounds below.
        return fHeldKind != kHeldObject && fAreaKind == kAreaRect ? !APDFRectArea::IsNullRect(fRect)
                                                                  : OtherHasUsableArea();
    }
    // The area's bounds; call only with a usable area.
    CGRect GetAreaBounds() const {
        // Inline for the compacted rectangle: black extraction's grid reads it for every pair.
        return fHeldKind != kHeldObject && fAreaKind == kAreaRect ? fRect : OtherAreaBounds();
    }
    // The area is the rectangle of its bounds, kept in the info: two such meet exactly when their
    // bounds do.
    bool IsKeptRectangle() const { return fHeldKind != kHeldObject && fAreaKind == kAreaRect; }
    // The exact overlap test of this area with the other's, with the tolerance t, as
    // APDFArea::IntersectsArea answers it; call only with usable areas.
    bool AreaIntersects(const APDFObjectColorInfo& other, double t) const;
    APDFAutoType<APDFDrawableContent> GetContent() const;
    bool HasFillColor() const;
    bool HasStrokeColor() const;
    const std::string& GetFillColorSpaceName() const;
    const std::string& GetStrokeColorSpaceName() const;
    const APDFColorValue& GetFillColor() const;
    const APDFColorValue& GetStrokeColor() const;

    // By the address of the first byte.
    bool operator<(const APDFObjectColorInfo& other) const {
        return std::less<const uint8_t*>()(GetBegin(), other.GetBegin());
    }

private:
    enum : uint8_t { kHeldNone, kHeldObject, kHeldPaint };
    enum : uint8_t { kAreaNone, kAreaRect, kAreaShared };

    bool HoldsReference() const { return fHeldKind == kHeldObject || fAreaKind == kAreaShared; }
    // The held object and area, when there are.
    void Retain() const;
    void Release();
    void CopyWords(const APDFObjectColorInfo& other) {
        fObject = other.fObject;
        std::memcpy(&fRect, &other.fRect, sizeof fRect);
    }
    CGRect OtherAreaBounds() const;
    bool OtherHasUsableArea() const;
    const APDFObjectPaint& Paint() const;

    union {
        APDFGraphicObject* fObject;
        const APDFPaintInContent* fPaint;
    };
    union {
        CGRect fRect;
        APDFArea* fArea;
    };
};

static_assert(sizeof(APDFObjectColorInfo) <= 56, "a page keeps one info for each painted object");

class APDFImageObjectColorInfo : public APDFObjectColorInfo {
public:
    using APDFObjectColorInfo::APDFObjectColorInfo;
};

// The stage as its analyzers see it.
class IPDFBlackColorPatchingHelper {
public:
    // In blocks: a page of many objects never holds a list twice while it grows.
    using ColorInfoList = std::deque<APDFObjectColorInfo>;

    // Keeps a copy of the info for the rewrite of its object's content; a later info with the same
    // first byte takes the place of an earlier one.
    virtual void RegisterColorInfo(const APDFObjectColorInfo& info) = 0;
    // The page's coloured and black objects, in the order they were painted.
    virtual ColorInfoList& GetColorObjects() = 0;
    virtual ColorInfoList& GetBlackObjects() = 0;
    // The lists are dropped unread as soon as the analyzer has decided (it is the last): it need
    // not leave them as its rule has them after it, only register what it replaces.
    virtual bool DropsListsAfter(const AColorPatchingAnalyzer& analyzer) const {
        (void)analyzer;
        return false;
    }
    virtual ~IPDFBlackColorPatchingHelper() = default;
};

class APDFColorPatchingHelper : public APDFGraphicsProcessorHelper, public IPDFBlackColorPatchingHelper {
public:
    struct ContentOrder {
        bool operator()(const APDFAutoType<APDFDrawableContent>& a,
                        const APDFAutoType<APDFDrawableContent>& b) const {
            return *a < *b;
        }
    };
    using ContentSet = std::set<APDFAutoType<APDFDrawableContent>, ContentOrder>;
    using InfoSet = std::set<APDFObjectColorInfo>;
    using InfoMap = std::map<APDFReferenceValue, InfoSet>;

    ~APDFColorPatchingHelper() override;

    // The stage for the job, or empty when the job switches no analyzer on.
    static APDFAutoType<APDFGraphicsProcessorHelper> Create(const AColorPatchingJobInfo& jobInfo);

    void RegisterColorInfo(const APDFObjectColorInfo& info) override;
    ColorInfoList& GetColorObjects() override { return fColorObjects; }
    ColorInfoList& GetBlackObjects() override { return fBlackObjects; }
    // For the last analyzer: the rewrite reads the registered infos only. A stage that reads the
    // lists after the analysis answers false.
    bool DropsListsAfter(const AColorPatchingAnalyzer& analyzer) const override;

    // The analyzers decide, the marked streams are rewritten, and the page's facts go.
    void PageEnded() override;
    // AQVInternalException when an object is open already.
    void BeginObject(const APDFAutoType<APDFGraphicObject>& object) override;
    // AQVInternalException when none is open. An object without area is dropped.
    void EndObject(const APDFAutoType<APDFGraphicObject>& object) override;
    void CancelObject() override;
    // While no analyzer reads each path (black extraction alone).
    bool TakesFilledRectangles() override;
    // Files what HandlePathObject files for such a path object.
    void EndFilledRectangle(const CGRect& area, const APDFAutoType<APDFDrawableContent>& content,
                            const std::string& fillSpace, const APDFColorValue& fillColor) override;
    void HandleImageObject(APDFImageObject& object) override;
    void HandleShadingObject(APDFShadingObject& object) override;
    void HandlePathObject(APDFPathObject& object) override;
    void HandleTextObject(APDFTextObject& object) override;
    // A page given up leaves nothing behind: its objects, byte positions and open object go.
    void PageGivenUp() override;

    // The replacement colour of the job, then the reduced black channel and black extraction
    // analyzers as the job switches them on; false when there is none.
    virtual bool Init(const AColorPatchingJobInfo& jobInfo);
    // The colour state tracker, then image, path and text trackers with this stage as handler.
    bool RegisterTrackers() override;
    // Called when a crowded page's records are complete and its content is not read until the
    // rewrite: the job can let the input's pages go while the analysis needs its memory.
    void SetInputRelease(std::function<void()> release) { fReleaseInput = std::move(release); }
    // Rewrites one content stream from its registered infos. The page's coloured and black lists
    // go first: the analyzers have decided, and a crowded page's records would otherwise sit beside
    // its rewritten content.
    virtual void PatchContent(const APDFAutoType<APDFDrawableContent>& content);

    // The bytes with the replacement colour before every replaced object and the colour it replaced
    // given again after it. AQVInternalException for a range that is not inside the bytes, or that starts
    // before the previous one ends. With handBackFreed, the allocator's free pages go back to the
    // system once the result's room is taken.
    TPDFCFHolder<CFDataRef> BuildPatchedContent(CFDataRef bytes, const InfoSet& infos,
                                                bool handBackFreed = false);

    // " /name cs c1 ... cn scn " (or the stroke operators): the space selected by name, then the
    // colour when it has components.
    static std::string RestoreColorText(const std::string& spaceName, const APDFColorValue& color, bool fill);

    // The document's output intent space, else DeviceRGB; made once.
    APDFAutoType<APDFColorSpace> GetOutputColorSpace();
    // The job's colour, else 0 0 and the probe's blue.
    const APDFColorValue& GetReplacementColor();
    // " r g b rg " and " r g b RG " of the replacement colour, made once.
    const std::string& WriteFillColor();
    const std::string& WriteStrokeColor();

    const APDFAutoType<APDFColorStateTracker>& GetColorStateTracker() const { return fColorStateTracker; }
    const std::vector<APDFAutoType<AColorPatchingAnalyzer>>& GetAnalyzers() const { return fAnalyzers; }
    const ContentSet& GetStreamsToPatch() const { return fStreamsToPatch; }
    const InfoMap& GetRegisteredInfos() const { return fRegisteredInfos; }
    const uint8_t* GetOpenObjectStart() const { return fOpenObjectStart; }

protected:
    APDFColorPatchingHelper() = default;

    // The range, the black and coloured flags from the colour state tracker.
    void FillObjectColorInfo(APDFObjectColorInfo& info);
    // The same for an object that paints the given sides.
    void FillColorInfo(APDFObjectColorInfo& info, bool fill, bool stroke);
    // Compacted into the black or the coloured list (the info is moved there); neither keeps
    // nothing.
    void AddObjectColorInfo(APDFObjectColorInfo& info);
    // The list an info goes to, null for neither.
    ColorInfoList* ListFor(const APDFObjectColorInfo& info) {
        return info.HasBlack() ? &fBlackObjects : info.HasColor() ? &fColorObjects : nullptr;
    }
    // The compacted info moved onto the list.
    void File(ColorInfoList& list, APDFObjectColorInfo& info);
    InfoSet& GetContentColorInfos(const APDFReferenceValue& reference);

private:
    // A form's copy for the page being finished: the new stream, its reference, and its own
    // XObject dictionary once a form inside it was copied too.
    struct PageCopy {
        APDFAutoType<APDFStream> stream;
        APDFReferenceValue reference;
        APDFAutoType<APDFDictionaryData> xobjects;
    };

    // Into the content's set, in place of one with the same first byte.
    static void InsertRegistered(InfoSet& infos, APDFObjectColorInfo&& info);
    template <class Info, class Operation> void HandleObject(APDFGraphicObject& object, Operation analyze);
    void ClearPage();
    // The coloured and black lists emptied; with trim, a crowded page's freed blocks go back to the
    // system at once.
    void ReleaseLists(bool trim);
    // The patched bytes go into the form's copy for this page.
    void PatchForm(const APDFAutoType<APDFDrawableContent>& content, const TPDFCFHolder<CFDataRef>& patched);
    // The copy of a form for this page, made on first request with the form's bytes, and named in
    // place of the form by what drew it (copied for this page in turn).
    PageCopy& CopyForPage(const APDFAutoType<APDFDrawableContent>& content);
    // The XObject dictionary through which the drawer names the forms it draws, as this page's own.
    // Empty when the drawer has no XObject names of its own.
    APDFAutoType<APDFDictionaryData> XObjectsOf(const APDFAutoType<APDFDrawableContent>& drawer);
    // The page's own resources and XObject dictionary, made once per page.
    APDFAutoType<APDFDictionaryData>& PageXObjects();
    // Remembers how a form that painted an object was drawn, so that a copy of it replaces it in
    // every drawing of the page.
    void NoteDrawing(const APDFAutoType<APDFDrawableContent>& content);

    ContentSet fStreamsToPatch;
    InfoMap fRegisteredInfos;
    // The content of the last info registered, when it is in the streams to patch as itself, and
    // its set.
    struct LastRegistered {
        const APDFDrawableContent* content = nullptr;
        InfoSet* infos = nullptr;
    } fLastRegistered;
    APDFAutoType<APDFColorStateTracker> fColorStateTracker;
    const uint8_t* fOpenObjectStart = nullptr;
    APDFAutoType<APDFColorSpace> fOutputColorSpace;
    ColorInfoList fColorObjects;
    ColorInfoList fBlackObjects;
    APDFObjectColorInfo::PaintCache fPagePaints;
    // The page held enough records to hand their memory back when they go.
    bool fCrowdedPage = false;
    std::function<void()> fReleaseInput;
    size_t fRecordsSinceRelease = 0;
    std::vector<APDFAutoType<AColorPatchingAnalyzer>> fAnalyzers;
    // An analyzer of the stage reads every path object (set with the analyzers).
    bool fPathsRead = true;
    APDFColorValue fReplacementColor;
    std::string fFillReplacementText;
    std::string fStrokeReplacementText;
    std::map<uint64_t, PageCopy> fPageCopies;
    std::map<uint64_t, std::vector<APDFAutoType<APDFDrawableContent>>> fPageDrawings;
    APDFAutoType<APDFDictionaryData> fPageXObjects;
};
