/*
 * Follows the operators of a content stream and turns them into changes of the current drawing
 * state, and switches the content builder between its modes. Handlers are registered per mode: 0
 * outside text and paths, 1 within text, 2 within a path. State handlers read the operands and
 * write them to what GetDrawingState returns, while q and Q push and pop through the drawing
 * context. Colour operators meet in ColorOf, and the operators that select a colour space meet in
 * InitialColor. The mode handlers enter a mode and dispatch the opening operator a second time,
 * then leave the mode on the closing operator.
 */
#include "APDFStateTracker.h"

#include "APDFArrayData.h"
#include "APDFFormTracker.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "AQVException.h"

namespace {

// Operands count from 0 in the order they are written: in "1 0 0 1 50 700 cm" index 4 is 50.
double RealOperand(const APDFCommandData& command, uint64_t index) {
    return command.GetNumberOperand(index).GetReal();
}

constexpr int64_t kFirst = APDFDispatcher::kFirst;

} // namespace

// The graphics state is always followed, the text state only on request. Without it nothing is
// registered here for mode 1, so a colour set between BT and ET does not reach these handlers.
void APDFStateTracker::Enable(bool withTextState) {
    if (withTextState)
        EnableTextState();
    RegisterGraphicsStateOperators();
}

// q, Q and cm are registered for mode 0 alone because PDF does not allow them inside a text
// object.
void APDFStateTracker::RegisterGraphicsStateOperators() {
    Register(0, "q", &APDFStateTracker::OnSave, kFirst);
    Register(0, "Q", &APDFStateTracker::OnRestore, kFirst);
    Register(0, "cm", &APDFStateTracker::OnConcatMatrix, kFirst);
    RegisterColorOperators(0);
}

// Takes the mode because PDF allows these operators both at page level and inside a text object.
// That is also why ri, gs and w are in this list although they set no colour; a new operator of
// this sort belongs here to be followed in both places.
void APDFStateTracker::RegisterColorOperators(int32_t mode) {
    Register(mode, "sc", &APDFStateTracker::OnFillColor, kFirst);
    Register(mode, "SC", &APDFStateTracker::OnStrokeColor, kFirst);
    Register(mode, "rg", &APDFStateTracker::OnFillRGB, kFirst);
    Register(mode, "RG", &APDFStateTracker::OnStrokeRGB, kFirst);
    Register(mode, "k", &APDFStateTracker::OnFillCMYK, kFirst);
    Register(mode, "K", &APDFStateTracker::OnStrokeCMYK, kFirst);
    Register(mode, "g", &APDFStateTracker::OnFillGray, kFirst);
    Register(mode, "G", &APDFStateTracker::OnStrokeGray, kFirst);
    Register(mode, "scn", &APDFStateTracker::OnFillColorN, kFirst);
    Register(mode, "SCN", &APDFStateTracker::OnStrokeColorN, kFirst);
    Register(mode, "cs", &APDFStateTracker::OnFillColorSpace, kFirst);
    Register(mode, "CS", &APDFStateTracker::OnStrokeColorSpace, kFirst);
    Register(mode, "ri", &APDFStateTracker::OnRenderingIntent, kFirst);
    Register(mode, "gs", &APDFStateTracker::OnGraphicsState, kFirst);
    Register(mode, "w", &APDFStateTracker::OnLineWidth, kFirst);
}

// Text state operators are legal inside and outside BT and ET and their values outlast the text
// object, hence both modes. TD and the double quote operator also move or show text, so they exist
// only in mode 1.
void APDFStateTracker::EnableTextState() {
    RegisterTextStateOperators(0);
    RegisterTextStateOperators(1);
    RegisterColorOperators(1);
    Register(1, "TD", &APDFStateTracker::OnMoveSetLeading, kFirst);
    Register(1, "\"", &APDFStateTracker::OnSpacingShowText, kFirst);
}

void APDFStateTracker::RegisterTextStateOperators(int32_t mode) {
    Register(mode, "Tc", &APDFStateTracker::OnCharSpacing, kFirst);
    Register(mode, "Tw", &APDFStateTracker::OnWordSpacing, kFirst);
    Register(mode, "Tz", &APDFStateTracker::OnHorizontalScaling, kFirst);
    Register(mode, "TL", &APDFStateTracker::OnLeading, kFirst);
    Register(mode, "Tf", &APDFStateTracker::OnFont, kFirst);
    Register(mode, "Tr", &APDFStateTracker::OnRenderMode, kFirst);
    Register(mode, "Ts", &APDFStateTracker::OnRise, kFirst);
}

// Collects the leading numbers and stops at the first operand that is not one, so "0.2 0.4 /P1
// scn" gives two components and "/P1 scn" gives none. The alpha is the caller's, since colour
// operators carry no alpha themselves.
APDFColorValue APDFStateTracker::ColorOf(const APDFCommandData& command, double alpha) {
    // One more than a colour holds: a longer list gives the empty colour (alpha 1).
    double components[APDFColorValue::kMaxComponents + 1];
    uint64_t count = 0;
    for (uint64_t i = 0; i < command.GetOperandCount(); ++i) {
        const APDFNumberValue* number = command.FindNumberOperand(i);
        if (!number)
            break;
        // Tested before the write: the array has one slot more than kMaxComponents, so once that
        // slot is filled a further number must return here or it would be stored past the end.
        if (count > APDFColorValue::kMaxComponents)
            return APDFColorValue();
        components[count++] = number->GetReal();
    }
    // Catches a list of exactly kMaxComponents + 1 numbers, which ends the loop before the test
    // inside it can see the full count.
    if (count > APDFColorValue::kMaxComponents)
        return APDFColorValue();
    return APDFColorValue(count, components, alpha);
}

// q and Q change which state is current, so handlers ask for GetDrawingState on each command
// instead of keeping a reference between commands.
bool APDFStateTracker::OnSave(const APDFAutoType<APDFCommandData>&) {
    GetDrawingContext().Push();
    return true;
}

bool APDFStateTracker::OnRestore(const APDFAutoType<APDFCommandData>&) {
    GetDrawingContext().Pop();
    return true;
}

bool APDFStateTracker::OnConcatMatrix(const APDFAutoType<APDFCommandData>& command) {
    const APDFCommandData& c = *command;
    // All six operands are read before the state is touched, so a failure in reading one leaves
    // the CTM as it was.
    const APDFMatrix matrix(RealOperand(c, 0), RealOperand(c, 1), RealOperand(c, 2), RealOperand(c, 3),
                            RealOperand(c, 4), RealOperand(c, 5));
    GetDrawingState().ConcatCTM(matrix);
    return true;
}

bool APDFStateTracker::OnLineWidth(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetLineWidth(RealOperand(*command, 0));
    return true;
}

bool APDFStateTracker::OnFillColor(const APDFAutoType<APDFCommandData>& command) {
    APDFDrawingState& state = GetDrawingState();
    // The new colour takes over the alpha already in the state, because PDF sets alpha through gs
    // and not through colour operators: with a fill alpha of 0.5, "1 0 0 rg" gives red at 0.5.
    state.SetFillColor(ColorOf(*command, state.GetFillAlpha()));
    return true;
}

bool APDFStateTracker::OnStrokeColor(const APDFAutoType<APDFCommandData>& command) {
    APDFDrawingState& state = GetDrawingState();
    state.SetStrokeColor(ColorOf(*command, state.GetStrokeAlpha()));
    return true;
}

namespace {

// Tells a pattern from a plain colour, as scn and SCN take the pattern name as their last operand,
// after any tint numbers.
bool EndsWithName(const APDFCommandData& command) {
    const uint64_t count = command.GetOperandCount();
    // The empty list must be ruled out first, since count is unsigned and count - 1 would wrap
    // round. A number at the end settles the answer without fetching the operand as an object.
    if (count == 0 || command.FindNumberOperand(count - 1))
        return false;
    APDFAutoType<APDFData> last = command.GetOperand(count - 1);
    return last && last->AsName();
}

} // namespace

// Numbers before the pattern name still count as the colour: "0.5 /P1 scn" marks the fill as a
// pattern and sets one component, while "/P1 scn" leaves the colour without components.
bool APDFStateTracker::OnFillColorN(const APDFAutoType<APDFCommandData>& command) {
    if (EndsWithName(*command))
        GetDrawingState().SetFillPattern(true);
    return OnFillColor(command);
}

bool APDFStateTracker::OnStrokeColorN(const APDFAutoType<APDFCommandData>& command) {
    if (EndsWithName(*command))
        GetDrawingState().SetStrokePattern(true);
    return OnStrokeColor(command);
}

// The short operators g, rg and k (G, RG and K for strokes) choose a device space and a colour in
// one step. The number of components comes from the operands and is not checked against the space.
bool APDFStateTracker::OnFillGray(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetFillColorSpaceName("DeviceGray");
    return OnFillColor(command);
}

bool APDFStateTracker::OnFillRGB(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetFillColorSpaceName("DeviceRGB");
    return OnFillColor(command);
}

bool APDFStateTracker::OnFillCMYK(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetFillColorSpaceName("DeviceCMYK");
    return OnFillColor(command);
}

bool APDFStateTracker::OnStrokeGray(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetStrokeColorSpaceName("DeviceGray");
    return OnStrokeColor(command);
}

bool APDFStateTracker::OnStrokeRGB(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetStrokeColorSpaceName("DeviceRGB");
    return OnStrokeColor(command);
}

bool APDFStateTracker::OnStrokeCMYK(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetStrokeColorSpaceName("DeviceCMYK");
    return OnStrokeColor(command);
}

bool APDFStateTracker::OnFillColorSpace(const APDFAutoType<APDFCommandData>& command) {
    APDFDrawingState& state = GetDrawingState();
    // The name has to be in the state before the drawing context is asked for the fill space,
    // which is looked up for the current state.
    state.SetFillColorSpaceName(command->GetNameOperand(0));
    APDFAutoType<APDFColorSpace> space;
    try {
        space = GetDrawingContext().GetFillColorSpace();
    } catch (const AQVException&) {
        // A space that cannot be made leaves its objects unjudged, not the page given up.
    }
    // After a failed lookup space is still null, and InitialColor then answers a colour without
    // components, so the colour of the previous space does not linger.
    state.SetFillColor(InitialColor(space, state.GetFillAlpha()));
    return true;
}

// Works as OnFillColorSpace does, on the stroke name, space and alpha; a change to one usually has
// to be made in both.
bool APDFStateTracker::OnStrokeColorSpace(const APDFAutoType<APDFCommandData>& command) {
    APDFDrawingState& state = GetDrawingState();
    state.SetStrokeColorSpaceName(command->GetNameOperand(0));
    APDFAutoType<APDFColorSpace> space;
    try {
        space = GetDrawingContext().GetStrokeColorSpace();
    } catch (const AQVException&) {
    }
    state.SetStrokeColor(InitialColor(space, state.GetStrokeAlpha()));
    return true;
}

APDFColorValue APDFStateTracker::InitialColor(const APDFAutoType<APDFColorSpace>& space, double alpha) {
    // Selecting a space sets its initial colour: ones for tints, 0 0 0 1 for DeviceCMYK, zeros
    // otherwise. A space that cannot say how many components it has leaves the colour unknown.
    if (!space)
        return APDFColorValue(0, nullptr, alpha);
    // Covers the family query as well as the component count, so a space that throws from either
    // gives the colour without components.
    try {
        const uint64_t count = space->GetComponentCount();
        // This bound keeps the tint loop below inside the fixed array.
        if (count == 0 || count > APDFColorValue::kMaxComponents)
            return APDFColorValue(0, nullptr, alpha);
        // Starting from zeros serves the families not named below, so DeviceRGB begins as 0 0 0,
        // which is black. A DeviceN space of three colorants gets 1 1 1, full tint.
        double components[APDFColorValue::kMaxComponents] = {};
        const APDFColorSpaceFamily family = space->GetFamily();
        if (family == kAPDFFamilySeparation || family == kAPDFFamilyDeviceN)
            for (uint64_t i = 0; i < count; ++i)
                components[i] = 1.0;
        else if (family == kAPDFFamilyDeviceCMYK && count == 4)
            components[3] = 1.0;
        return APDFColorValue(count, components, alpha);
    } catch (const AQVException&) {
        return APDFColorValue(0, nullptr, alpha);
    }
}

bool APDFStateTracker::OnRenderingIntent(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetRenderingIntent(command->GetNameOperand(0));
    return true;
}

// Looks the name up in the content being read now and copies only the entries the dictionary has;
// the rest of the state keeps its values. An unknown name, or no current content, returns false
// with nothing changed.
bool APDFStateTracker::OnGraphicsState(const APDFAutoType<APDFCommandData>& command) {
    const std::string name = command->GetNameOperand(0);
    const APDFAutoType<APDFDrawableContent>& content = RequireBuilder().GetCurrentContent();
    APDFAutoType<APDFExtGState> parameters =
        content ? content->GetExtGState(name) : APDFAutoType<APDFExtGState>();
    if (!parameters)
        return false;
    APDFDrawingState& state = GetDrawingState();
    if (parameters->HasRenderingIntent())
        state.SetRenderingIntent(parameters->GetRenderingIntent());
    if (parameters->HasFillAlpha())
        state.SetFillAlpha(parameters->GetFillAlpha());
    if (parameters->HasStrokeAlpha())
        state.SetStrokeAlpha(parameters->GetStrokeAlpha());
    if (parameters->HasLineWidth())
        state.SetLineWidth(parameters->GetLineWidth());
    if (parameters->HasFont()) {
        APDFAutoType<APDFArrayData> font = parameters->GetFont();
        state.SetFontName(APDFData::RequireName(font->At(0))->GetString());
        state.SetFontSize(APDFData::RequireNumber(font->At(1))->GetNumberValue().GetReal());
    }
    return true;
}

bool APDFStateTracker::OnCharSpacing(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetCharSpacing(RealOperand(*command, 0));
    return true;
}

bool APDFStateTracker::OnWordSpacing(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetWordSpacing(RealOperand(*command, 0));
    return true;
}

bool APDFStateTracker::OnHorizontalScaling(const APDFAutoType<APDFCommandData>& command) {
    // The operand is a percentage and the state holds a factor: "80 Tz" stores 0.8 and "100 Tz"
    // stores 1.
    GetDrawingState().SetHorizontalScaling(RealOperand(*command, 0) / 100);
    return true;
}

bool APDFStateTracker::OnLeading(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetLeading(RealOperand(*command, 0));
    return true;
}

// In "/F1 12 Tf" the name is operand 0 and the size operand 1. The name is a key into the font
// resources, not the font's own name.
bool APDFStateTracker::OnFont(const APDFAutoType<APDFCommandData>& command) {
    APDFDrawingState& state = GetDrawingState();
    state.SetFontName(command->GetNameOperand(0));
    state.SetFontSize(RealOperand(*command, 1));
    return true;
}

bool APDFStateTracker::OnRenderMode(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetRenderMode(command->GetNumberOperand(0).GetUnsigned());
    return true;
}

bool APDFStateTracker::OnRise(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetRise(RealOperand(*command, 0));
    return true;
}

// TD moves by its operands and sets the leading to minus the vertical one, so "0 -14 TD" gives a
// leading of 14. Only the leading is handled here, not the move.
bool APDFStateTracker::OnMoveSetLeading(const APDFAutoType<APDFCommandData>& command) {
    GetDrawingState().SetLeading(-RealOperand(*command, 1));
    return true;
}

// The operands are word spacing, character spacing, then the string: "2 0.5 (Hi)" with this
// operator sets 2 and 0.5. The string is not read here.
bool APDFStateTracker::OnSpacingShowText(const APDFAutoType<APDFCommandData>& command) {
    APDFDrawingState& state = GetDrawingState();
    state.SetWordSpacing(RealOperand(*command, 0));
    state.SetCharSpacing(RealOperand(*command, 1));
    return true;
}

// A form tracker is attached to the same builder, and only after the base class has attached. The
// local handle ends with this call, so this object keeps no way to reach the form tracker later.
bool APDFModeTracker::Attach(APDFContentBuilder* builder) {
    if (!APDFCommandTracker::Attach(builder))
        return false;
    APDFAutoType<APDFFormTracker> forms = APDFAutoType<APDFFormTracker>::Create();
    return forms && forms->Attach(builder);
}

// BT is heard only outside text and ET only inside it, so a nested BT or a stray ET never reaches
// these two handlers.
void APDFModeTracker::RegisterTextModeCommands() {
    Register(0, "BT", &APDFModeTracker::BeginText, kFirst);
    Register(1, "ET", &APDFModeTracker::EndText, kFirst);
}

// Only the first m or re of a path opens path mode; later ones arrive in mode 2, where no opening
// handler is registered here.
void APDFModeTracker::RegisterPathModeCommands() {
    Register(0, "m", &APDFModeTracker::BeginPath, kFirst);
    Register(0, "re", &APDFModeTracker::BeginPath, kFirst);
    // Includes n, which paints nothing but still ends the path. These take kLast so that the other
    // handlers of the painting operator run while the builder is still in path mode.
    for (const char* painting : {"f", "F", "f*", "n", "s", "S", "b", "b*", "B", "B*"})
        Register(2, painting, &APDFModeTracker::EndPath, APDFDispatcher::kLast);
}

bool APDFModeTracker::BeginText(const APDFAutoType<APDFCommandData>& command) {
    APDFContentBuilder& builder = RequireBuilder();
    if (!builder.EnterMode(APDFContentBuilder::kTextMode))
        return false;
    // The same command goes out again so that handlers registered for text mode see BT too. This
    // does not loop, because BeginText is registered for mode 0 only. The result is that of the
    // second dispatch.
    return builder.Dispatch(command);
}

bool APDFModeTracker::EndText(const APDFAutoType<APDFCommandData>&) {
    RequireBuilder().LeaveMode();
    return true;
}

bool APDFModeTracker::BeginPath(const APDFAutoType<APDFCommandData>& command) {
    APDFContentBuilder& builder = RequireBuilder();
    if (!builder.EnterMode(APDFContentBuilder::kPathMode))
        return false;
    // Without the second dispatch the path would lose its first piece: for "10 20 m" the handlers
    // of path mode get the point (10, 20) only through this call.
    return builder.Dispatch(command);
}

bool APDFModeTracker::EndPath(const APDFAutoType<APDFCommandData>&) {
    RequireBuilder().LeaveMode();
    return true;
}
