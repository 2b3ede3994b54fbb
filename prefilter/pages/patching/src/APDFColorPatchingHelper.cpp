#include "APDFColorPatchingHelper.h"

#include "AColorPatchingAnalyzer.h"
#include "APDFColorStateTracker.h"
#include "APDFDocument.h"
#include "APDFGraphicsProcessor.h"
#include "APDFImageTracker.h"
#include "APDFPathTracker.h"
#include "APDFString.h"
#include "APDFTextTracker.h"
#include "AQVException.h"
#include "AReduceKChannelAnalyzer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <memory>
#include <new>

// ---- colour infos

void APDFEntityColorInfo::RefuseRange() {
    throw AQVInternalException();
}

void APDFEntityColorInfo::SetFillBlack(bool black) {
    fFillBlack = black;
    if (black)
        fFillColored = false;
}

void APDFEntityColorInfo::SetStrokeBlack(bool black) {
    fStrokeBlack = black;
    if (black)
        fStrokeColored = false;
}

void APDFEntityColorInfo::SetFillColored(bool colored) {
    fFillColored = colored;
    if (colored)
        fFillBlack = false;
}

void APDFEntityColorInfo::SetStrokeColored(bool colored) {
    fStrokeColored = colored;
    if (colored)
        fStrokeBlack = false;
}

void APDFEntityColorInfo::ReplaceFill() {
    if (fFillReplaced)
        return;
    fFillReplaced = fFillBlack;
    if (fFillReplaced)
        SetFillColored(true);
}

void APDFEntityColorInfo::ReplaceStroke() {
    if (fStrokeReplaced)
        return;
    fStrokeReplaced = fStrokeBlack;
    if (fStrokeReplaced)
        SetStrokeColored(true);
}

void APDFEntityColorInfo::ReplaceBlack() {
    ReplaceFill();
    ReplaceStroke();
}

namespace {

bool SameColor(const APDFColorValue& a, const APDFColorValue& b) {
    return a.HasSameBits(b);
}

// A page keeps one a painted object until it ends.
static_assert(sizeof(APDFObjectColorInfo) <= 56, "a page's record is a few plain words");

// A page of at least this many records (a few megabytes) hands their memory back when they go.
constexpr size_t kTrimAfterRecords = 32768;
// While a page's records grow, the input's pages are let go after every this many of the page's
// records (a few hundred kilobytes of content).
constexpr size_t kReleaseInputEvery = 8192;

// The paints a page keeps are few; a cache beyond this stops looking for equals.
constexpr size_t kMaxPagePaints = 64;

const APDFObjectPaint& NoPaint() {
    static const APDFObjectPaint none;
    return none;
}

} // namespace

bool APDFObjectPaint::Paints(const APDFPaintView& view) const {
    return fill == view.fill && stroke == view.stroke && SameColor(fillColor, view.fillColor) &&
           SameColor(strokeColor, view.strokeColor) && fillSpace == view.fillSpace &&
           strokeSpace == view.strokeSpace;
}

bool APDFObjectColorInfo::IsFillReplaced() const {
    return APDFEntityColorInfo::IsFillReplaced() && HasFillColor();
}

bool APDFObjectColorInfo::IsStrokeReplaced() const {
    return APDFEntityColorInfo::IsStrokeReplaced() && HasStrokeColor();
}

const APDFPaintInContent*
APDFObjectColorInfo::PaintCache::Share(const APDFAutoType<APDFDrawableContent>& content,
                                       const APDFPaintView& view) {
    // The latest first, as for paints.
    size_t looked = 0;
    for (auto it = fUses.rbegin(); it != fUses.rend() && looked < kMaxPagePaints; ++it, ++looked)
        if (it->content == content && it->paint->Paints(view))
            return &*it;
    const APDFObjectPaint* paint = SharePaint(view);
    APDFPaintInContent& use = fUses.emplace_back();
    use.paint = paint;
    use.content = content;
    return &use;
}

const APDFObjectPaint* APDFObjectColorInfo::PaintCache::SharePaint(const APDFPaintView& view) {
    // The latest first: a page paints runs of objects alike.
    size_t looked = 0;
    for (auto it = fPaints.rbegin(); it != fPaints.rend() && looked < kMaxPagePaints; ++it, ++looked)
        if (it->Paints(view))
            return &*it;
    APDFObjectPaint& paint = fPaints.emplace_back();
    paint.fill = view.fill;
    paint.stroke = view.stroke;
    paint.fillSpace = view.fillSpace;
    paint.strokeSpace = view.strokeSpace;
    paint.fillColor = view.fillColor;
    paint.strokeColor = view.strokeColor;
    return &paint;
}

APDFObjectColorInfo::APDFObjectColorInfo(const APDFAutoType<APDFGraphicObject>& object)
    : fObject(object.Get()), fRect() {
    fHeldKind = fObject ? kHeldObject : kHeldNone;
    fAreaKind = kAreaNone;
    Retain();
}

APDFObjectColorInfo::APDFObjectColorInfo(APDFGraphicObject& object) : fObject(&object), fRect() {
    fHeldKind = kHeldObject;
    fAreaKind = kAreaNone;
    Retain();
}

void APDFObjectColorInfo::Retain() const {
    if (fHeldKind == kHeldObject)
        fObject->Retain();
    if (fAreaKind == kAreaShared)
        fArea->Retain();
}

void APDFObjectColorInfo::Release() {
    const uint8_t held = fHeldKind, area = fAreaKind;
    fHeldKind = kHeldNone;
    fAreaKind = kAreaNone;
    if (held == kHeldObject)
        fObject->Release();
    if (area == kAreaShared)
        fArea->Release();
}

const APDFObjectPaint& APDFObjectColorInfo::Paint() const {
    return fHeldKind == kHeldPaint ? *fPaint->paint : NoPaint();
}

APDFAutoType<APDFGraphicObject> APDFObjectColorInfo::GetObject() const {
    return fHeldKind == kHeldObject ? APDFAutoType<APDFGraphicObject>(fObject)
                                    : APDFAutoType<APDFGraphicObject>();
}

void APDFObjectColorInfo::Compact(PaintCache& paints) {
    if (fHeldKind != kHeldObject)
        return;
    // This info's reference keeps the object (and its area) until the info's words are set.
    APDFGraphicObject* object = fObject;
    const APDFPaintInContent* paint = paints.Share(*object);
    const APDFAutoType<APDFArea>& area = object->GetArea();
    fPaint = paint;
    fHeldKind = kHeldPaint;
    if (APDFRectArea* rect = area ? area->AsRectArea() : nullptr) {
        fRect = rect->GetRect();
        fAreaKind = kAreaRect;
    } else if (area) {
        fArea = area.Get();
        fAreaKind = kAreaShared;
        fArea->Retain();
    }
    object->Release();
}

void APDFObjectColorInfo::CompactRectangle(const APDFPaintInContent* paint, const CGRect& rect) {
    // Made without an object, it holds nothing.
    if (fHeldKind != kHeldNone || fAreaKind != kAreaNone)
        Release();
    fPaint = paint;
    fHeldKind = kHeldPaint;
    fRect = rect;
    fAreaKind = kAreaRect;
}

APDFAutoType<APDFArea> APDFObjectColorInfo::GetArea() const {
    if (fHeldKind == kHeldObject)
        return fObject->GetArea();
    if (fAreaKind == kAreaRect)
        return APDFAutoType<APDFRectArea>::Create(fRect);
    if (fAreaKind == kAreaShared)
        return APDFAutoType<APDFArea>(fArea);
    return {};
}

bool APDFObjectColorInfo::OtherHasUsableArea() const {
    if (fHeldKind == kHeldObject) {
        APDFArea* area = fObject->GetArea().Get();
        return area && !area->IsNull();
    }
    if (fAreaKind == kAreaRect)
        return !APDFRectArea::IsNullRect(fRect);
    return fAreaKind == kAreaShared && !fArea->IsNull();
}

CGRect APDFObjectColorInfo::OtherAreaBounds() const {
    if (fHeldKind == kHeldObject)
        return fObject->GetArea()->GetBounds();
    return fAreaKind == kAreaRect ? fRect : fArea->GetBounds();
}

bool APDFObjectColorInfo::AreaIntersects(const APDFObjectColorInfo& other, double t) const {
    // Two rectangles: what a rectangle area answers for another one.
    if (fHeldKind != kHeldObject && other.fHeldKind != kHeldObject && fAreaKind == kAreaRect &&
        other.fAreaKind == kAreaRect)
        return APDFArea::RectsIntersect(other.fRect, fRect, t);
    const APDFAutoType<APDFArea> mine = GetArea(), theirs = other.GetArea();
    return mine->IntersectsArea(theirs, t);
}

APDFAutoType<APDFDrawableContent> APDFObjectColorInfo::GetContent() const {
    if (fHeldKind == kHeldObject)
        return fObject->GetContent();
    return fHeldKind == kHeldPaint ? fPaint->content : APDFAutoType<APDFDrawableContent>();
}

bool APDFObjectColorInfo::HasFillColor() const {
    return fHeldKind == kHeldObject ? fObject->HasFillColor() : Paint().fill;
}

bool APDFObjectColorInfo::HasStrokeColor() const {
    return fHeldKind == kHeldObject ? fObject->HasStrokeColor() : Paint().stroke;
}

const std::string& APDFObjectColorInfo::GetFillColorSpaceName() const {
    return fHeldKind == kHeldObject ? fObject->GetFillColorSpaceName() : Paint().fillSpace;
}

const std::string& APDFObjectColorInfo::GetStrokeColorSpaceName() const {
    return fHeldKind == kHeldObject ? fObject->GetStrokeColorSpaceName() : Paint().strokeSpace;
}

const APDFColorValue& APDFObjectColorInfo::GetFillColor() const {
    return fHeldKind == kHeldObject ? fObject->GetFillColor() : Paint().fillColor;
}

const APDFColorValue& APDFObjectColorInfo::GetStrokeColor() const {
    return fHeldKind == kHeldObject ? fObject->GetStrokeColor() : Paint().strokeColor;
}

// ---- the stage

APDFColorPatchingHelper::~APDFColorPatchingHelper() {
    ClearPage();
    fAnalyzers.clear();
    fColorStateTracker = nullptr;
    fOutputColorSpace = nullptr;
}

APDFAutoType<APDFGraphicsProcessorHelper>
APDFColorPatchingHelper::Create(const AColorPatchingJobInfo& jobInfo) {
    APDFAutoType<APDFColorPatchingHelper> stage = APDFAutoType<APDFColorPatchingHelper>::Create();
    if (!stage || !stage->Init(jobInfo))
        return {};
    return stage;
}

bool APDFColorPatchingHelper::Init(const AColorPatchingJobInfo& jobInfo) {
    fReplacementColor = jobInfo.GetReplacementColor();
    // The reduced black channel decides first, so that black extraction sees its fills as colour.
    if (APDFAutoType<AColorPatchingAnalyzer> analyzer = AReduceKChannelAnalyzer::Create(this, jobInfo))
        fAnalyzers.push_back(analyzer);
    if (APDFAutoType<AColorPatchingAnalyzer> analyzer = ABlackExtractionAnalyzer::Create(this, jobInfo))
        fAnalyzers.push_back(analyzer);
    fPathsRead = false;
    for (const APDFAutoType<AColorPatchingAnalyzer>& analyzer : fAnalyzers)
        fPathsRead = fPathsRead || analyzer->ReadsPaths();
    return !fAnalyzers.empty();
}

bool APDFColorPatchingHelper::RegisterTrackers() {
    APDFContentBuilder* builder = GetContentBuilder();
    if (!builder)
        return false;
    fColorStateTracker = APDFAutoType<APDFColorStateTracker>::Create();
    bool attached = fColorStateTracker && fColorStateTracker->Attach(this, builder);
    // Made even after a failure, attached only while all went well.
    APDFAutoType<APDFImageTracker> images = APDFAutoType<APDFImageTracker>::Create();
    attached = attached && images && images->Attach(this, builder);
    APDFAutoType<APDFPathTracker> paths = APDFAutoType<APDFPathTracker>::Create();
    attached = attached && paths && paths->Attach(this, builder);
    APDFAutoType<APDFTextTracker> text = APDFAutoType<APDFTextTracker>::Create();
    attached = attached && text && text->Attach(this, builder);
    return attached;
}

void APDFColorPatchingHelper::BeginObject(const APDFAutoType<APDFGraphicObject>&) {
    if (fOpenObjectStart)
        throw AQVInternalException();
    APDFContentBuilder* builder = GetContentBuilder();
    fOpenObjectStart = builder ? builder->GetCommandStart() : nullptr;
}

namespace {

// Closes the open object whatever its handling does: an object left open would refuse every later
// one. There must be one.
class AOpenObjectClose {
public:
    explicit AOpenObjectClose(const uint8_t*& start) : fStart(start) {
        if (!fStart)
            throw AQVInternalException();
    }
    ~AOpenObjectClose() { fStart = nullptr; }
    AOpenObjectClose(const AOpenObjectClose&) = delete;
    AOpenObjectClose& operator=(const AOpenObjectClose&) = delete;

private:
    const uint8_t*& fStart;
};

} // namespace

void APDFColorPatchingHelper::EndObject(const APDFAutoType<APDFGraphicObject>& object) {
    const AOpenObjectClose close(fOpenObjectStart);
    if (!object)
        throw AQVBadParameterException();
    const APDFAutoType<APDFGraphicObject> held(object);
    const APDFAutoType<APDFArea>& area = held->GetArea();
    if (!area || area->IsNull()) {
        CancelObject();
        return;
    }
    held->Accept(this);
}

void APDFColorPatchingHelper::CancelObject() {
    fOpenObjectStart = nullptr;
}

bool APDFColorPatchingHelper::TakesFilledRectangles() {
    return !fPathsRead;
}

void APDFColorPatchingHelper::EndFilledRectangle(const CGRect& area,
                                                 const APDFAutoType<APDFDrawableContent>& content,
                                                 const std::string& fillSpace,
                                                 const APDFColorValue& fillColor) {
    const AOpenObjectClose close(fOpenObjectStart);
    // EndObject and HandlePathObject for the path object: its area is usable, no analyzer reads
    // it, and it paints the fill alone.
    APDFObjectColorInfo info{APDFAutoType<APDFGraphicObject>()};
    FillColorInfo(info, true, false);
    NoteDrawing(content);
    ColorInfoList* list = ListFor(info);
    if (!list)
        return;
    static const APDFColorValue kNoColor;
    static const std::string kNoSpace;
    info.CompactRectangle(
        fPagePaints.Share(content, APDFPaintView{true, false, fillSpace, kNoSpace, fillColor, kNoColor}),
        area);
    File(*list, info);
}

template <class Info, class Operation>
void APDFColorPatchingHelper::HandleObject(APDFGraphicObject& object, Operation analyze) {
    Info info{object};
    FillObjectColorInfo(info);
    NoteDrawing(object.GetContent());
    // The list as it stands: an analyzer cannot change it under the loop. The stage holds its
    // analyzers for its whole life, so plain pointers do; a page of many objects makes no copy.
    std::array<AColorPatchingAnalyzer*, 4> local{};
    const size_t count = fAnalyzers.size();
    if (count <= local.size()) {
        for (size_t i = 0; i < count; ++i)
            local[i] = fAnalyzers[i].Get();
        for (size_t i = 0; i < count; ++i)
            (local[i]->*analyze)(info);
    } else {
        const std::vector<APDFAutoType<AColorPatchingAnalyzer>> analyzers = fAnalyzers;
        for (const APDFAutoType<AColorPatchingAnalyzer>& analyzer : analyzers)
            (analyzer.Get()->*analyze)(info);
    }
    AddObjectColorInfo(info);
}

void APDFColorPatchingHelper::HandleImageObject(APDFImageObject& object) {
    HandleObject<APDFImageObjectColorInfo>(object, &AColorPatchingAnalyzer::AnalyzeImage);
}

void APDFColorPatchingHelper::HandleShadingObject(APDFShadingObject& object) {
    HandleObject<APDFObjectColorInfo>(object, &AColorPatchingAnalyzer::AnalyzeShading);
}

void APDFColorPatchingHelper::HandlePathObject(APDFPathObject& object) {
    HandleObject<APDFObjectColorInfo>(object, &AColorPatchingAnalyzer::AnalyzePath);
}

void APDFColorPatchingHelper::HandleTextObject(APDFTextObject& object) {
    HandleObject<APDFObjectColorInfo>(object, &AColorPatchingAnalyzer::AnalyzeText);
}

void APDFColorPatchingHelper::FillObjectColorInfo(APDFObjectColorInfo& info) {
    const APDFGraphicObject* object = info.HeldObject();
    if (!object)
        throw AQVBadParameterException();
    FillColorInfo(info, object->HasFillColor(), object->HasStrokeColor());
}

void APDFColorPatchingHelper::FillColorInfo(APDFObjectColorInfo& info, bool fill, bool stroke) {
    APDFContentBuilder* builder = GetContentBuilder();
    APDFCommandScanner* scanner = builder ? builder->GetCurrentScanner() : nullptr;
    if (!scanner || !fColorStateTracker)
        throw AQVInternalException();
    info.SetRange(fOpenObjectStart, scanner->GetBytes());
    if (fill) {
        const bool black = fColorStateTracker->IsBlack(true);
        info.SetFillBlack(black);
        info.SetFillColored(!black && !fColorStateTracker->IsWhite(true) &&
                            !fColorStateTracker->IsUnknown(true));
    }
    if (stroke) {
        const bool black = fColorStateTracker->IsBlack(false);
        info.SetStrokeBlack(black);
        info.SetStrokeColored(!black && !fColorStateTracker->IsWhite(false) &&
                              !fColorStateTracker->IsUnknown(false));
    }
}

void APDFColorPatchingHelper::AddObjectColorInfo(APDFObjectColorInfo& info) {
    ColorInfoList* list = ListFor(info);
    if (!list)
        return;
    info.Compact(fPagePaints);
    File(*list, info);
}

void APDFColorPatchingHelper::File(ColorInfoList& list, APDFObjectColorInfo& info) {
    list.push_back(std::move(info));
    // The content read so far need not stay beside the records made of it.
    if (fReleaseInput && ++fRecordsSinceRelease == kReleaseInputEvery) {
        fRecordsSinceRelease = 0;
        fReleaseInput();
    }
}

APDFColorPatchingHelper::InfoSet&
APDFColorPatchingHelper::GetContentColorInfos(const APDFReferenceValue& reference) {
    return fRegisteredInfos[reference];
}

namespace {

// Where a byte range lies in a block of bytes, as offsets; false when it is not inside.
bool OffsetsIn(const uint8_t* base, uint64_t length, const uint8_t* begin, const uint8_t* end,
               uint64_t& first, uint64_t& last) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    const uintptr_t from = reinterpret_cast<uintptr_t>(begin), to = reinterpret_cast<uintptr_t>(end);
    if (!base || from < b || to < from || to - b > length)
        return false;
    first = from - b;
    last = to - b;
    return true;
}

uint64_t LengthOf(CFDataRef data) {
    return data ? static_cast<uint64_t>(CFDataGetLength(data)) : 0;
}

} // namespace

std::string APDFColorPatchingHelper::RestoreColorText(const std::string& spaceName,
                                                      const APDFColorValue& color, bool fill) {
    // The space first (which sets its initial colour), then the components when the content gave
    // any; "scn" takes every kind of space but patterns, which are never repainted.
    std::string text = " /" + APDFNameData::Escape(spaceName) + (fill ? " cs" : " CS");
    if (color.GetCount() > 0) {
        for (uint64_t i = 0; i < color.GetCount(); ++i) {
            // PDF numbers have no exponent: fixed point, trailing zeros dropped.
            char number[400];
            const double value = color.GetComponents()[i];
            int length = std::snprintf(number, sizeof number, " %.10f", std::isfinite(value) ? value : 0.0);
            if (length <= 0 || size_t(length) >= sizeof number)
                throw AQVInternalException();
            while (length > 2 && number[length - 1] == '0')
                --length;
            if (number[length - 1] == '.')
                --length;
            text.append(number, size_t(length));
        }
        text += fill ? " scn" : " SCN";
    }
    return text + " ";
}

void APDFColorPatchingHelper::RegisterColorInfo(const APDFObjectColorInfo& info) {
    const APDFAutoType<APDFDrawableContent> content = info.GetContent();
    if (!content)
        throw AQVBadParameterException();
    // Kept to the page's end: a few words, not the object (which its tracker then builds the next
    // one in).
    APDFObjectColorInfo copy(info);
    copy.Compact(fPagePaints);
    if (content.Get() == fLastRegistered.content) {
        // The content of the info before (a page replaces runs of objects of one stream): it is
        // in the streams to patch as itself, so the range stays, and its set is known.
        InsertRegistered(*fLastRegistered.infos, std::move(copy));
        return;
    }
    const auto [held, inserted] = fStreamsToPatch.insert(content);
    const bool itself = inserted || *held == content;
    if (!itself) {
        // The same stream run once more as a content of its own (a form drawn twice, a stream the
        // page lists twice) was decoded again: the same bytes at other addresses. The range moves
        // to the bytes of the content that will be rewritten.
        const TPDFCFHolder<CFDataRef>& from = content->GetDecodedData();
        const TPDFCFHolder<CFDataRef>& to = (*held)->GetDecodedData();
        uint64_t first = 0, last = 0;
        if (LengthOf(from.Get()) != LengthOf(to.Get()) ||
            !OffsetsIn(CFDataGetBytePtr(from.Get()), LengthOf(from.Get()), info.GetBegin(), info.GetEnd(),
                       first, last))
            throw AQVInternalException();
        const uint8_t* base = CFDataGetBytePtr(to.Get());
        copy.SetRange(base + first, base + last);
    }
    InfoSet& infos = GetContentColorInfos(content->GetReference());
    // The streams to patch hold the content, so its address names no other until the page ends.
    fLastRegistered = itself ? LastRegistered{content.Get(), &infos} : LastRegistered{};
    InsertRegistered(infos, std::move(copy));
}

void APDFColorPatchingHelper::InsertRegistered(InfoSet& infos, APDFObjectColorInfo&& info) {
    // Infos mostly come in the order of their bytes: after the last one, none has the same first
    // byte, and the place is the end.
    if (infos.empty() || *infos.rbegin() < info) {
        infos.emplace_hint(infos.end(), std::move(info));
        return;
    }
    infos.erase(info);
    infos.insert(std::move(info));
}

namespace {

// While it lives, the allocator keeps the pages of freed blocks and serves blocks of up to a few
// megabytes from them; after, its usual thresholds hold again (without their growth on the way).
class AFreedPagesKept {
public:
    explicit AFreedPagesKept(bool keep) : fKeep(keep) {
        if (fKeep) {
            mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
            mallopt(M_MMAP_THRESHOLD, kLargestFromFreed);
        }
    }
    ~AFreedPagesKept() {
        if (fKeep) {
            mallopt(M_TRIM_THRESHOLD, kUsualThreshold);
            mallopt(M_MMAP_THRESHOLD, kUsualThreshold);
        }
    }
    AFreedPagesKept(const AFreedPagesKept&) = delete;
    AFreedPagesKept& operator=(const AFreedPagesKept&) = delete;

private:
    // The most the allocator takes, and its default for both.
    static constexpr int kLargestFromFreed = 32 << 20;
    static constexpr int kUsualThreshold = 128 << 10;
    bool fKeep;
};

} // namespace

void APDFColorPatchingHelper::PageEnded() {
    // The page's facts go with the page, also when a step below fails: byte positions into a stream
    // that was rewritten, or that another page runs, must never be used again.
    struct PageScope {
        APDFColorPatchingHelper& stage;
        ~PageScope() { stage.ClearPage(); }
    } scope{*this};
    const bool crowded = fColorObjects.size() + fBlackObjects.size() >= kTrimAfterRecords;
    if (fReleaseInput && crowded)
        fReleaseInput();
    const std::vector<APDFAutoType<AColorPatchingAnalyzer>> analyzers = fAnalyzers;
    {
        // A crowded page's analysis lets its working arrays go before it registers what it
        // replaces: the registrations take their pages instead of new ones.
        const AFreedPagesKept kept(crowded);
        for (const APDFAutoType<AColorPatchingAnalyzer>& analyzer : analyzers)
            analyzer->Analyze();
    }
    for (const APDFAutoType<APDFDrawableContent>& content : fStreamsToPatch)
        PatchContent(content);
}

bool APDFColorPatchingHelper::DropsListsAfter(const AColorPatchingAnalyzer& analyzer) const {
    return !fAnalyzers.empty() && fAnalyzers.back().Get() == &analyzer;
}

void APDFColorPatchingHelper::PageGivenUp() {
    ClearPage();
}

void APDFColorPatchingHelper::ClearPage() {
    fOpenObjectStart = nullptr;
    fRecordsSinceRelease = 0;
    fPageCopies.clear();
    fPageDrawings.clear();
    fPageXObjects = nullptr;
    fLastRegistered = {};
    fStreamsToPatch.clear();
    fRegisteredInfos.clear();
    ReleaseLists(false);
    fPagePaints.clear();
    if (fColorStateTracker)
        fColorStateTracker->Reset();
    if (fCrowdedPage)
        malloc_trim(0);
    fCrowdedPage = false;
}

void APDFColorPatchingHelper::ReleaseLists(bool trim) {
    if (fColorObjects.empty() && fBlackObjects.empty())
        return;
    if (fColorObjects.size() + fBlackObjects.size() >= kTrimAfterRecords)
        fCrowdedPage = true;
    fColorObjects.clear();
    fBlackObjects.clear();
    // The records of a crowded page lie in many small blocks that the allocator keeps after they are
    // freed: they go back to the system, so that the rewritten content and the written document do
    // not add to them.
    if (trim && fCrowdedPage)
        malloc_trim(0);
}

void APDFColorPatchingHelper::PatchContent(const APDFAutoType<APDFDrawableContent>& content) {
    if (!content)
        throw AQVBadParameterException();
    const TPDFCFHolder<CFDataRef> bytes = content->GetDecodedData();
    auto found = fRegisteredInfos.find(content->GetReference());
    if (found == fRegisteredInfos.end() || found->second.empty())
        return;
    TPDFCFHolder<CFDataRef> patched;
    {
        // A crowded page's records go first, and their pages go back to the system only once the
        // rewritten content has taken its room among them: it needs no new pages of its own.
        const bool crowded = fColorObjects.size() + fBlackObjects.size() >= kTrimAfterRecords;
        const AFreedPagesKept kept(crowded);
        ReleaseLists(false);
        patched = BuildPatchedContent(bytes.Get(), found->second, crowded);
    }
    // A form may be drawn by other pages that decide otherwise: this page gets a copy.
    if (content->GetDrawer())
        PatchForm(content, patched);
    else
        content->SetDecodedData(patched);
}

namespace {

// The text that gives a replaced side its colour again, made once for a run of objects painted
// alike.
class ARestoreTexts {
public:
    const std::string& For(const std::string& spaceName, const APDFColorValue& color, bool fill) {
        Memo& memo = fill ? fFill : fStroke;
        if (!memo.valid || memo.spaceName != spaceName || !SameColor(memo.color, color)) {
            memo.text = APDFColorPatchingHelper::RestoreColorText(spaceName, color, fill);
            memo.spaceName = spaceName;
            memo.color = color;
            memo.valid = true;
        }
        return memo.text;
    }

private:
    struct Memo {
        bool valid = false;
        std::string spaceName;
        APDFColorValue color;
        std::string text;
    };
    Memo fFill, fStroke;
};

} // namespace

TPDFCFHolder<CFDataRef> APDFColorPatchingHelper::BuildPatchedContent(CFDataRef bytes, const InfoSet& infos,
                                                                     bool handBackFreed) {
    const uint8_t* base = bytes ? CFDataGetBytePtr(bytes) : nullptr;
    const uint64_t length = LengthOf(bytes);
    ARestoreTexts restore;
    // The size first, so that the result is made once at its size and written in place: a page
    // of many objects never holds its content more than twice.
    uint64_t total = length;
    uint64_t cursor = 0;
    for (const APDFObjectColorInfo& info : infos) {
        uint64_t first = 0, last = 0;
        if (!OffsetsIn(base, length, info.GetBegin(), info.GetEnd(), first, last) || first < cursor)
            throw AQVInternalException();
        if (info.IsFillReplaced())
            total += WriteFillColor().size() +
                     restore.For(info.GetFillColorSpaceName(), info.GetFillColor(), true).size();
        if (info.IsStrokeReplaced())
            total += WriteStrokeColor().size() +
                     restore.For(info.GetStrokeColorSpaceName(), info.GetStrokeColor(), false).size();
        cursor = last;
    }
    if (total > uint64_t(std::numeric_limits<CFIndex>::max()))
        throw AQVInternalException();
    // Every byte is written below: the buffer is not cleared first (a pass over a page's content).
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(
        total > 0 ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total))) : nullptr, std::free);
    if (total > 0 && !buffer)
        throw std::bad_alloc();
    // Before the bytes are read: the freed pages and the content read again are never resident at
    // once.
    if (handBackFreed)
        malloc_trim(0);
    uint8_t* out = buffer.get();
    uint64_t written = 0;
    auto append = [&](const void* from, uint64_t count) {
        if (count == 0)
            return;
        if (count > total - written)
            throw AQVInternalException();
        std::memcpy(out + written, from, count);
        written += count;
    };
    auto appendText = [&](const std::string& text) { append(text.data(), text.size()); };
    cursor = 0;
    for (const APDFObjectColorInfo& info : infos) {
        uint64_t first = 0, last = 0;
        OffsetsIn(base, length, info.GetBegin(), info.GetEnd(), first, last);
        const bool fill = info.IsFillReplaced(), stroke = info.IsStrokeReplaced();
        append(base + cursor, first - cursor);
        if (fill)
            appendText(WriteFillColor());
        if (stroke)
            appendText(WriteStrokeColor());
        append(base + first, last - first);
        // The colour the content had before goes back after the object, so that what follows it
        // paints as it did.
        if (fill)
            appendText(restore.For(info.GetFillColorSpaceName(), info.GetFillColor(), true));
        if (stroke)
            appendText(restore.For(info.GetStrokeColorSpaceName(), info.GetStrokeColor(), false));
        cursor = last;
    }
    if (cursor < length)
        append(base + cursor, length - cursor);
    if (written != total)
        throw AQVInternalException();
    TPDFCFHolder<CFDataRef> result = TPDFCFHolder<CFDataRef>::Adopt(
        CFDataCreateWithBytesNoCopy(nullptr, out, static_cast<CFIndex>(total), kCFAllocatorMalloc));
    if (!result)
        throw AQVInternalException();
    // The data frees the bytes now.
    (void)buffer.release();
    return result;
}

// ---- the replacement colour: the output colour space and the colour texts written into content

APDFAutoType<APDFColorSpace> APDFColorPatchingHelper::GetOutputColorSpace() {
    if (!fOutputColorSpace) {
        APDFGraphicsProcessor* processor = GetProcessor();
        const APDFAutoType<APDFDocument> document = processor ? processor->GetDocument() : nullptr;
        if (document)
            fOutputColorSpace = document->GetOutputIntentColorSpace();
        if (!fOutputColorSpace)
            fOutputColorSpace = APDFDeviceColorSpace::CreateByName("DeviceRGB");
        if (!fOutputColorSpace)
            throw AQVInternalException();
    }
    return fOutputColorSpace;
}

const APDFColorValue& APDFColorPatchingHelper::GetReplacementColor() {
    if (fReplacementColor.GetCount() == 0) {
        if (!fColorStateTracker)
            throw AQVNotReadyException();
        const double components[3] = {0.0, 0.0, fColorStateTracker->GetProbeValue()};
        fReplacementColor.AssignDoubles(3, components, 1.0);
    }
    return fReplacementColor;
}

namespace {

std::string FormatColor(const APDFColorValue& color, const char* format) {
    if (color.GetCount() < 3)
        throw AQVInternalException();
    const double* c = color.GetComponents();
    char text[128];
    const int length = std::snprintf(text, sizeof text, format, c[0], c[1], c[2]);
    if (length < 0 || size_t(length) >= sizeof text)
        throw AQVInternalException();
    return std::string(text, size_t(length));
}

} // namespace

const std::string& APDFColorPatchingHelper::WriteFillColor() {
    if (fFillReplacementText.empty())
        fFillReplacementText = FormatColor(GetReplacementColor(), " %f %f %f rg ");
    return fFillReplacementText;
}

const std::string& APDFColorPatchingHelper::WriteStrokeColor() {
    if (fStrokeReplacementText.empty())
        fStrokeReplacementText = FormatColor(GetReplacementColor(), " %f %f %f RG ");
    return fStrokeReplacementText;
}
