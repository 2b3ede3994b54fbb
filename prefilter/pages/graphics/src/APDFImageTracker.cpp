/*
 * Turns the operators "sh" and "Do" into graphic objects for the handler, both registered for page
 * mode. An object is created, announced with BeginObject, filled in, and handed over complete with
 * EndObject. Its content comes from the builder and the rest from the drawing state as it stands
 * when the operator runs.
 */
#include "APDFImageTracker.h"

#include "AQVException.h"

void APDFImageTracker::RegisterCommands() {
    // PDF's shading operator is "sh".
    Register(APDFContentBuilder::kPageMode, "sh", &APDFImageTracker::OnShading);
    Register(APDFContentBuilder::kPageMode, "Do", &APDFImageTracker::OnDo);
}

bool APDFImageTracker::OnShading(const APDFAutoType<APDFCommandData>&) {
    APDFAutoType<APDFShadingObject> shading = APDFAutoType<APDFShadingObject>::Create();
    if (!shading)
        throw AQVInternalException();
    // The handler takes the base type, so this is a second holder of the same object; what is set
    // through shading shows in it.
    const APDFAutoType<APDFGraphicObject> object(shading);
    APDFGraphicObjectHandler* handler = GetHandler();
    handler->BeginObject(object);
    shading->SetContent(RequireBuilder().GetCurrentContent());
    shading->SetClipArea(GetDrawingState().GetClipArea());
    handler->EndObject(object);
    return true;
}

bool APDFImageTracker::OnDo(const APDFAutoType<APDFCommandData>& command) {
    const std::string name = command->GetNameOperand(0);
    const APDFAutoType<APDFDrawableContent>& content = RequireBuilder().GetCurrentContent();
    APDFAutoType<APDFData> value = content ? content->FindXObject(name) : APDFAutoType<APDFData>();
    APDFAutoType<APDFImage> image = APDFAutoType<APDFImage>::Create();
    // A value that Init refuses ends the command before any object is begun, and the result is the
    // same true as for a drawn image.
    if (!image || !image->Init(value))
        return true;
    return BuildImageObject(image);
}

bool APDFImageTracker::BuildImageObject(const APDFAutoType<APDFImage>& image) {
    APDFAutoType<APDFImageObject> drawn = APDFAutoType<APDFImageObject>::Create();
    if (!drawn)
        throw AQVInternalException();
    const APDFAutoType<APDFGraphicObject> object(drawn);
    APDFGraphicObjectHandler* handler = GetHandler();
    handler->BeginObject(object);
    const APDFDrawingState& state = GetDrawingState();
    // The matrix places the image on the page, so it is copied now, before later operators change
    // the state.
    drawn->SetMatrix(state.GetCTM());
    drawn->SetContent(RequireBuilder().GetCurrentContent());
    // A stencil mask is painted in the fill colour.
    if (image->IsImageMask()) {
        drawn->SetFillColor(state.GetFillColor());
        drawn->SetFillColorSpaceName(state.GetFillColorSpaceName());
    }
    drawn->SetImage(image);
    drawn->SetClipArea(state.GetClipArea());
    handler->EndObject(object);
    return true;
}
