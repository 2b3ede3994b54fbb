#pragma once
// Painted paths as graphic objects: the construction operators of a path object build one path
// object, the painting operator records its colours and hands it to the handler. "W" and "W*"
// narrow the clip of the graphics state by the path's box at once.

#include "APDFContentBuilder.h"
#include "APDFGraphicObject.h"

class APDFPathTracker : public APDFObjectTracker {
public:
    ~APDFPathTracker() override;

    // The path operators, in the path-object table only.
    void RegisterCommands() override;
    bool NeedsPathTracking() override { return true; }

    // The path being built; the first call of a path makes it and begins it with the handler.
    const APDFAutoType<APDFPathObject>& GetPathObject();

    bool OnMoveTo(const APDFAutoType<APDFCommandData>& command);
    bool OnLineTo(const APDFAutoType<APDFCommandData>& command);
    bool OnRectangle(const APDFAutoType<APDFCommandData>& command);
    bool OnCurveTo(const APDFAutoType<APDFCommandData>& command);
    bool OnCurveToV(const APDFAutoType<APDFCommandData>& command);
    bool OnCurveToY(const APDFAutoType<APDFCommandData>& command);
    bool OnClosePath(const APDFAutoType<APDFCommandData>& command);
    bool OnStroke(const APDFAutoType<APDFCommandData>& command);
    bool OnCloseStroke(const APDFAutoType<APDFCommandData>& command);
    bool OnFill(const APDFAutoType<APDFCommandData>& command);
    bool OnFillStroke(const APDFAutoType<APDFCommandData>& command);
    bool OnCloseFillStroke(const APDFAutoType<APDFCommandData>& command);
    bool OnEndPath(const APDFAutoType<APDFCommandData>& command);
    bool OnClip(const APDFAutoType<APDFCommandData>& command);

private:
    // On the open path, which GetPathObject answered for this command.
    void Fill(APDFPathObject& path);
    void Stroke(APDFPathObject& path);
    // open is fPath: the path leaves the tracker for the handler.
    void Finish(const APDFAutoType<APDFPathObject>& open);
    // Fill and Finish of a path of one rectangle for a handler that takes it as its area and paint;
    // false (nothing done) for any other path, state or handler.
    bool FinishFilledRectangle(const APDFAutoType<APDFPathObject>& open);

    APDFAutoType<APDFPathObject> fPath;
    // The content the path was begun in: a path left open when its content ended is cancelled, not
    // carried into the next content (another page's bytes, or the rest of a run that failed).
    APDFAutoType<APDFDrawableContent> fPathContent;
    // A finished path that nobody else held, emptied for the next one: a page of many paths makes
    // one object, not one a path.
    APDFAutoType<APDFPathObject> fSpare;
};
