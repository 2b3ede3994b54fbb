/*
 * Follows form XObjects drawn with Do, running their content in place. OnDo looks the name up in
 * the current content and returns true without further work if it is not a form. RunForm gives the
 * form a drawing state of its own and pops it whichever result the nested run returns.
 */
#include "APDFFormTracker.h"

#include "APDFArea.h"

void APDFFormTracker::RegisterCommands() {
    Register(APDFContentBuilder::kPageMode, "Do", &APDFFormTracker::OnDo, APDFDispatcher::kFirst);
}

bool APDFFormTracker::OnDo(const APDFAutoType<APDFCommandData>& command) {
    const std::string name = command->GetNameOperand(0);
    const APDFAutoType<APDFDrawableContent>& content = RequireBuilder().GetCurrentContent();
    APDFAutoType<APDFData> value = content ? content->FindXObject(name) : APDFAutoType<APDFData>();
    APDFAutoType<APDFXForm> form = APDFAutoType<APDFXForm>::Create();
    if (!form || !form->Init(value))
        return true;
    form->SetDrawnName(name);
    return RunForm(form);
}

bool APDFFormTracker::RunForm(const APDFAutoType<APDFXForm>& form) {
    APDFDrawingContext& context = GetDrawingContext();
    context.Push();
    APDFDrawingState& state = context.GetTop();
    state.ConcatCTM(form->GetMatrix());
    // The box is in form coordinates, so the form's matrix has to be in the CTM first.
    const CGRect box = state.GetCTM().TransformRect(form->GetBBox());
    state.IntersectClip(APDFRectArea::Create(box));
    const bool ran = RequireBuilder().RunNestedContent(form);
    context.Pop();
    return ran;
}
