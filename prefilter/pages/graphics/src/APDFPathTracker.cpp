/*
 * Gathers path construction operators into one path object and hands it to the handler when a
 * painting operator or "n" arrives. The construction methods reach the object through
 * GetPathObject, which begins it on first use; the painting methods copy colours, line width and
 * clip into it with Fill and Stroke, then Finish sends it off. fPath is the open path,
 * fPathContent the content it was begun in, and fSpare an emptied object kept for the next path.
 */
#include "APDFPathTracker.h"

#include "APDFNumberData.h"
#include "AQVException.h"

namespace {

double RealOperand(const APDFCommandData& command, uint64_t index) {
    return command.GetNumberOperand(index).GetReal();
}

// A point takes two operands, x at index and y right after it. The three points of "c" therefore
// start at 0, 2 and 4.
CGPoint PointOperand(const APDFCommandData& command, uint64_t index) {
    return CGPointMake(RealOperand(command, index), RealOperand(command, index + 1));
}

} // namespace

APDFPathTracker::~APDFPathTracker() {
    fPath = nullptr;
    fPathContent = nullptr;
    fSpare = nullptr;
}

void APDFPathTracker::RegisterCommands() {
    // Plain and starred operators share one method, so nonzero winding and even-odd painting are
    // not told apart here. The same goes for "W" and "W*".
    constexpr int32_t path = APDFContentBuilder::kPathMode;
    Register(path, "m", &APDFPathTracker::OnMoveTo);
    Register(path, "l", &APDFPathTracker::OnLineTo);
    Register(path, "re", &APDFPathTracker::OnRectangle);
    Register(path, "c", &APDFPathTracker::OnCurveTo);
    Register(path, "v", &APDFPathTracker::OnCurveToV);
    Register(path, "y", &APDFPathTracker::OnCurveToY);
    Register(path, "h", &APDFPathTracker::OnClosePath);
    Register(path, "S", &APDFPathTracker::OnStroke);
    Register(path, "s", &APDFPathTracker::OnCloseStroke);
    Register(path, "F", &APDFPathTracker::OnFill);
    Register(path, "f", &APDFPathTracker::OnFill);
    Register(path, "f*", &APDFPathTracker::OnFill);
    Register(path, "B", &APDFPathTracker::OnFillStroke);
    Register(path, "B*", &APDFPathTracker::OnFillStroke);
    Register(path, "b", &APDFPathTracker::OnCloseFillStroke);
    Register(path, "b*", &APDFPathTracker::OnCloseFillStroke);
    Register(path, "n", &APDFPathTracker::OnEndPath);
    Register(path, "W", &APDFPathTracker::OnClip);
    Register(path, "W*", &APDFPathTracker::OnClip);
}

// Returns the open path, beginning one if there is none, so a painting operator with no
// construction before it works on an empty path. The result refers to fPath itself and loses its
// object once Finish or FinishFilledRectangle moves that member away.
const APDFAutoType<APDFPathObject>& APDFPathTracker::GetPathObject() {
    const APDFAutoType<APDFDrawableContent>& content = RequireBuilder().GetCurrentContent();
    if (fPath && !(fPathContent == content)) {
        // Begun in a content that ended before the path was painted: its commands cannot be one
        // range of the content now running.
        fPath = nullptr;
        fPathContent = nullptr;
        // Pairs with the BeginObject of the dropped path. Without it the handler would get a
        // second BeginObject while the first object was still open.
        GetHandler()->CancelObject();
    }
    if (!fPath) {
        // Moving the spare out leaves fSpare empty, so the finished path can later be put back
        // there.
        fPath = fSpare ? std::move(fSpare) : APDFAutoType<APDFPathObject>::Create();
        if (!fPath)
            throw AQVInternalException();
        fPathContent = content;
        GetHandler()->BeginObject(APDFAutoType<APDFGraphicObject>(fPath));
    }
    return fPath;
}

bool APDFPathTracker::OnMoveTo(const APDFAutoType<APDFCommandData>& command) {
    // Operands are read before GetPathObject is called, so if reading one throws, no path has been
    // begun for this command. The other construction methods keep this order.
    const CGPoint point = PointOperand(*command, 0);
    GetPathObject()->MoveTo(point);
    return true;
}

bool APDFPathTracker::OnLineTo(const APDFAutoType<APDFCommandData>& command) {
    const CGPoint point = PointOperand(*command, 0);
    GetPathObject()->LineTo(point);
    return true;
}

bool APDFPathTracker::OnRectangle(const APDFAutoType<APDFCommandData>& command) {
    const APDFCommandData& c = *command;
    const double x = RealOperand(c, 0), y = RealOperand(c, 1), w = RealOperand(c, 2), h = RealOperand(c, 3);
    GetPathObject()->AppendRectangle(x, y, w, h);
    return true;
}

bool APDFPathTracker::OnCurveTo(const APDFAutoType<APDFCommandData>& command) {
    const APDFCommandData& c = *command;
    const CGPoint control1 = PointOperand(c, 0), control2 = PointOperand(c, 2), end = PointOperand(c, 4);
    GetPathObject()->CurveTo(control1, control2, end);
    return true;
}

// "v" gives no first control point; the current point serves as that one, and only the second
// control point and the end are read.
bool APDFPathTracker::OnCurveToV(const APDFAutoType<APDFCommandData>& command) {
    const CGPoint control2 = PointOperand(*command, 0), end = PointOperand(*command, 2);
    GetPathObject()->CurveToV(control2, end);
    return true;
}

// "y" gives the first control point and the end, and the end also serves as the second control
// point.
bool APDFPathTracker::OnCurveToY(const APDFAutoType<APDFCommandData>& command) {
    const CGPoint control1 = PointOperand(*command, 0), end = PointOperand(*command, 2);
    GetPathObject()->CurveToY(control1, end);
    return true;
}

bool APDFPathTracker::OnClosePath(const APDFAutoType<APDFCommandData>&) {
    GetPathObject()->ClosePath();
    return true;
}

bool APDFPathTracker::OnStroke(const APDFAutoType<APDFCommandData>&) {
    const APDFAutoType<APDFPathObject>& path = GetPathObject();
    Stroke(*path);
    Finish(path);
    return true;
}

bool APDFPathTracker::OnCloseStroke(const APDFAutoType<APDFCommandData>&) {
    const APDFAutoType<APDFPathObject>& path = GetPathObject();
    path->ClosePath();
    Stroke(*path);
    Finish(path);
    return true;
}

// Tries the shortcut for plain rectangles first. When that returns false the path is still open in
// the tracker and goes the usual way through Fill and Finish.
bool APDFPathTracker::OnFill(const APDFAutoType<APDFCommandData>&) {
    const APDFAutoType<APDFPathObject>& path = GetPathObject();
    if (FinishFilledRectangle(path))
        return true;
    Fill(*path);
    Finish(path);
    return true;
}

// Reports a filled rectangle by its area, colour and content alone, without filling in and passing
// a path object. It returns true only after the handler has been told; each false return comes
// before fPath is moved.
bool APDFPathTracker::FinishFilledRectangle(const APDFAutoType<APDFPathObject>& open) {
    APDFGraphicObjectHandler* handler = GetHandler();
    if (!handler->TakesFilledRectangles())
        return false;
    // What Fill and Finish would set: the state's fill (with components, else the object counts as
    // not filled), its clip, the matrix.
    const APDFDrawingState& state = GetDrawingState();
    const APDFAutoType<APDFArea>& clip = state.GetClipArea();
    CGRect area;
    // The shortcut needs at least one colour component, a clip that is absent or covers the whole
    // plane, and a path that yields a rectangle through the current matrix. EndFilledRectangle is
    // given no clip, so a path under a narrower one must take the usual way.
    if (state.GetFillColor().GetCount() == 0 || (clip && !clip->IsWholePlane()) ||
        !open->FilledRectangleArea(state.GetCTM(), bool(clip), area))
        return false;
    // As Finish: the path leaves the tracker before the handler sees it.
    APDFAutoType<APDFPathObject> path = std::move(fPath);
    const APDFAutoType<APDFDrawableContent> content = std::move(fPathContent);
    handler->EndFilledRectangle(area, content, state.GetFillColorSpaceName(), state.GetFillColor());
    // A further reference means someone still holds the path, and resetting it would change the
    // object under them. An occupied fSpare is kept, and this path is then simply released.
    if (!fSpare && path.GetShared()->HasOneReference()) {
        path->ResetRectangle();
        fSpare = std::move(path);
    }
    return true;
}

bool APDFPathTracker::OnFillStroke(const APDFAutoType<APDFCommandData>&) {
    const APDFAutoType<APDFPathObject>& path = GetPathObject();
    Fill(*path);
    Stroke(*path);
    Finish(path);
    return true;
}

bool APDFPathTracker::OnCloseFillStroke(const APDFAutoType<APDFCommandData>&) {
    const APDFAutoType<APDFPathObject>& path = GetPathObject();
    path->ClosePath();
    Fill(*path);
    Stroke(*path);
    Finish(path);
    return true;
}

// The path ends with no colours set by Fill or Stroke, yet the handler still gets its EndObject.
bool APDFPathTracker::OnEndPath(const APDFAutoType<APDFCommandData>&) {
    Finish(GetPathObject());
    return true;
}

bool APDFPathTracker::OnClip(const APDFAutoType<APDFCommandData>&) {
    APDFDrawingState& state = GetDrawingState();
    const APDFAutoType<APDFPathObject>& path = GetPathObject();
    // GetArea needs the matrix now, while Finish sets it only when the path is painted. The clip
    // also narrows here, so in "W f" the fill already takes the clip cut to this path's box.
    path->SetMatrix(state.GetCTM());
    // No colours and no clip yet: the box of the segments through the matrix.
    state.IntersectClip(path->GetArea());
    return true;
}

void APDFPathTracker::Fill(APDFPathObject& path) {
    const APDFDrawingState& state = GetDrawingState();
    path.SetFillColor(state.GetFillColor());
    path.SetFillColorSpaceName(state.GetFillColorSpaceName());
    path.SetClipArea(state.GetClipArea());
}

void APDFPathTracker::Stroke(APDFPathObject& path) {
    const APDFDrawingState& state = GetDrawingState();
    path.SetStrokeColor(state.GetStrokeColor());
    path.SetStrokeColorSpaceName(state.GetStrokeColorSpaceName());
    path.SetLineWidth(state.GetLineWidth());
    path.SetClipArea(state.GetClipArea());
}

// The callers pass the reference from GetPathObject, so open is fPath itself and must not be used
// after the move below; path takes its place.
void APDFPathTracker::Finish(const APDFAutoType<APDFPathObject>& open) {
    // The content now running: GetPathObject began the path in it or cancelled it.
    open->SetContent(fPathContent);
    open->SetMatrix(GetDrawingState().GetCTM());
    // A holder of its own, taken from the tracker: the handler may start the next path.
    APDFAutoType<APDFPathObject> path = std::move(fPath);
    // Both members are cleared before EndObject, so a path begun during that call starts afresh.
    fPathContent = nullptr;
    GetHandler()->EndObject(APDFAutoType<APDFGraphicObject>(path));
    // Only this holder left: the object is emptied now (its content and clip go with it) and made
    // the next path, keeping the room of its pieces.
    if (!fSpare && path.GetShared()->HasOneReference()) {
        path->Reset();
        fSpare = std::move(path);
    }
}
