/*
 * Turns text operators into text objects made of parts, one part per shown string, and tracks
 * where the next string starts. Each showing operator creates an object with CreateTextObject,
 * adds parts with AddTextPart, and ends in FinishTextObject, which narrows the clip if needed,
 * reports the object and moves the text matrix. fLineMatrix holds the start of the line and
 * fTextMatrix the current position. Parts measure in units of the object's matrix, which already
 * applies font size and horizontal scaling, so the tracker multiplies by both when it moves
 * fTextMatrix.
 */
#include "APDFTextTracker.h"

#include <coregraphics/CGGeometryInline.h>

#include "APDFArrayData.h"
#include "APDFNumberData.h"
#include "AQVException.h"

#include <cmath>

// ---- text parts

APDFTextPart::~APDFTextPart() = default;

void APDFTextPart::SetText(const std::string& text) {
    if (text != fText)
        fText = text;
}

APDFAutoType<APDFArea> APDFTextPart::GetArea(APDFMatrix& matrix) {
    // Without a font there are no glyph boxes to measure, so the part counts as covering the whole
    // plane, and the matrix is not moved.
    if (!fFont)
        return APDFInfiniteArea::Create();
    APDFAutoType<APDFCompoundArea> area = APDFAutoType<APDFCompoundArea>::Create();
    if (!area)
        return {};
    APDFAreaList glyphs;
    const CGRect bounds = AddGlyphAreas(glyphs, matrix);
    area->AddParts(std::move(glyphs), bounds);
    return area;
}

// Appends one rectangle per visible glyph and returns their union. The matrix is both input and
// output: it is left after the last glyph, where the next part begins. fFont must be set; GetArea
// and CreateArea check this first.
CGRect APDFTextPart::AddGlyphAreas(APDFAreaList& glyphs, APDFMatrix& matrix) {
    CGRect bounds = CGRectNull;
    const uint64_t step = fFont->GetCodeLength();
    // The adjustment comes before the first glyph and applies even when the code length is 0 and
    // no glyph follows.
    matrix.Translate(fAdjustment, 0);
    if (step == 0)
        return bounds;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(fText.data());
    const CGRect box = fFont->GetGlyphBox();
    const APDFMatrix fontMatrix = fFont->GetFontMatrix();
    // Room for one glyph per whole code: 5 bytes at 2 bytes a code make 2. Word spaces add no
    // rectangle, so fewer may be used.
    glyphs.reserve(glyphs.size() + fText.size() / step);
    // A trailing piece shorter than one code is no glyph.
    for (uint64_t at = 0; at + step <= fText.size(); at += step) {
        const uint8_t* code = bytes + at;
        const bool space = fFont->IsWordSpace(code);
        // A word space paints nothing and gets no rectangle, but the matrix still moves past it
        // below.
        if (!space) {
            APDFAutoType<APDFRectArea> glyph = APDFRectArea::Create(matrix.TransformRect(box));
            if (glyph && !glyph->IsNull()) {
                bounds = cg::Union(bounds, glyph->GetRect());
                glyphs.push_back(std::move(glyph));
            }
        }
        matrix.Translate(GetGlyphAdvance(code, fontMatrix, space), 0);
    }
    return bounds;
}

// The single-code form of the loop in AddGlyphAreas: null for a word space, and the matrix moves
// on either way. It needs a font and does not apply fAdjustment.
APDFAutoType<APDFArea> APDFTextPart::GetGlyphArea(const uint8_t* code, APDFMatrix& matrix) {
    APDFAutoType<APDFArea> area;
    if (!fFont->IsWordSpace(code))
        area = APDFRectArea::Create(matrix.TransformRect(fFont->GetGlyphBox()));
    matrix.Translate(GetGlyphAdvance(code), 0);
    return area;
}

double APDFTextPart::GetGlyphAdvance(const uint8_t* code) {
    return GetGlyphAdvance(code, fFont->GetFontMatrix(), fFont->IsWordSpace(code));
}

double APDFTextPart::GetGlyphAdvance(const uint8_t* code, const APDFMatrix& fontMatrix, bool wordSpace) {
    // Widths are in glyph space: a thousandth of text space for most fonts, the font matrix for
    // Type 3 fonts. A word space gets the word spacing on top of the character spacing.
    const double width = fontMatrix.TransformSize(fFont->GetWidth(code), 0).width;
    return width + fCharSpacing + (wordSpace ? fWordSpacing : 0);
}

// Adds up the same steps by which AddGlyphAreas moves its matrix, so the two must change together.
// No font gives 0, even with an adjustment; a code length of 0 gives the adjustment alone.
double APDFTextPart::GetAdvance() {
    if (!fFont)
        return 0;
    const uint64_t step = fFont->GetCodeLength();
    double advance = fAdjustment;
    if (step == 0)
        return advance;
    const APDFMatrix fontMatrix = fFont->GetFontMatrix();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(fText.data());
    for (uint64_t at = 0; at + step <= fText.size(); at += step)
        advance += GetGlyphAdvance(bytes + at, fontMatrix, fFont->IsWordSpace(bytes + at));
    return advance;
}

// ---- text objects

APDFTextObject::~APDFTextObject() {
    fParts.clear();
}

void APDFTextObject::Accept(APDFGraphicObjectHandler* handler) {
    if (handler)
        handler->HandleTextObject(*this);
}

APDFAutoType<APDFArea> APDFTextObject::CreateArea() {
    APDFAutoType<APDFCompoundArea> area = APDFAutoType<APDFCompoundArea>::Create();
    if (!area)
        return {};
    // The parts of one "TJ" follow one another.
    APDFMatrix matrix = GetMatrix();
    // The glyphs go straight into the object's area; each part's bounds are made on their own and
    // then joined, as a compound for each part would have.
    APDFAreaList glyphs;
    // One matrix runs through all the parts, each moving it to where the next begins, so the order
    // in fParts matters.
    for (const APDFAutoType<APDFTextPart>& part : fParts) {
        if (!part->GetFont()) {
            area->AddArea(part->GetArea(matrix));
            continue;
        }
        // The list was moved from in the previous round; clearing it gives it a known empty state
        // before it is filled again.
        glyphs.clear();
        const CGRect bounds = part->AddGlyphAreas(glyphs, matrix);
        area->AddParts(std::move(glyphs), bounds);
    }
    return area;
}

void APDFTextObject::AddPart(const APDFAutoType<APDFTextPart>& part) {
    if (!part)
        return;
    // An area worked out before this part was added would not include it.
    ResetArea();
    fParts.push_back(part);
}

// ---- the tracker

void APDFTextTracker::RegisterCommands() {
    constexpr int32_t text = APDFContentBuilder::kTextMode;
    Register(text, "BT", &APDFTextTracker::BeginTextObject);
    Register(text, "ET", &APDFTextTracker::EndTextObject);
    Register(text, "Td", &APDFTextTracker::MoveTextPosition);
    Register(text, "TD", &APDFTextTracker::MoveTextPosition);
    Register(text, "Tm", &APDFTextTracker::SetTextMatrix);
    Register(text, "T*", &APDFTextTracker::NextLine);
    Register(text, "Tj", &APDFTextTracker::ShowText);
    Register(text, "TJ", &APDFTextTracker::ShowTextArray);
    Register(text, "'", &APDFTextTracker::NextLineShowText);
    Register(text, "\"", &APDFTextTracker::NextLineShowText);
}

namespace {

double RealOperand(const APDFCommandData& command, uint64_t index) {
    return command.GetNumberOperand(index).GetReal();
}

} // namespace

bool APDFTextTracker::BeginTextObject(const APDFAutoType<APDFCommandData>&) {
    // Both matrices return to the identity, so no position carries over from an earlier text
    // object.
    fTextMatrix = fLineMatrix = APDFMatrix();
    return true;
}

// Nothing is pending at "ET", because each showing operator has already finished its own object.
bool APDFTextTracker::EndTextObject(const APDFAutoType<APDFCommandData>&) {
    return true;
}

bool APDFTextTracker::MoveTextPosition(const APDFAutoType<APDFCommandData>& command) {
    const double tx = RealOperand(*command, 0), ty = RealOperand(*command, 1);
    // The offset counts from the start of the line, not from the end of the shown text. Translate
    // changes fLineMatrix itself, and the text matrix then takes the same value.
    fTextMatrix = fLineMatrix.Translate(tx, ty);
    return true;
}

bool APDFTextTracker::SetTextMatrix(const APDFAutoType<APDFCommandData>& command) {
    const APDFCommandData& c = *command;
    fTextMatrix = fLineMatrix = APDFMatrix(RealOperand(c, 0), RealOperand(c, 1), RealOperand(c, 2),
                                           RealOperand(c, 3), RealOperand(c, 4), RealOperand(c, 5));
    return true;
}

bool APDFTextTracker::NextLine(const APDFAutoType<APDFCommandData>&) {
    // A positive leading moves down: with a leading of 12 the next line starts at y -12 relative
    // to this one.
    fTextMatrix = fLineMatrix.Translate(0, -GetDrawingState().GetLeading());
    return true;
}

bool APDFTextTracker::ShowText(const APDFAutoType<APDFCommandData>& command) {
    ShowString(command->GetStringOperand(0));
    return true;
}

bool APDFTextTracker::ShowTextArray(const APDFAutoType<APDFCommandData>& command) {
    // The operand is checked to be an array before any object is created.
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(command->GetOperand(0));
    APDFAutoType<APDFTextObject> object = CreateTextObject();
    // Numbers are thousandths and count against the writing direction: in [(A) 120 (B)] the part
    // for B gets -0.12, which at size 10 and scaling 1 is 1.2 units to the left.
    double adjustment = 0;
    for (uint64_t i = 0; i < array->GetCount(); ++i) {
        const APDFAutoType<APDFData>& element = array->At(i);
        if (APDFAutoType<APDFNumberData> number = element ? element->AsNumber() : nullptr) {
            // Only the string right after a number moves.
            adjustment = -number->GetNumberValue().GetReal() / 1000;
            continue;
        }
        AddTextPart(adjustment, object, APDFCommandData::GetStringBytes(element));
        adjustment = 0;
    }
    FinishTextObject(object);
    // A number after the last string moves no glyph of this array, but the text position.
    const APDFDrawingState& state = GetDrawingState();
    // FinishTextObject has moved the matrix past the strings, so only a trailing number is left.
    // It is 0 when the array ends with a string. A final -500 at size 10 and scaling 1 moves the
    // position by 5.
    fTextMatrix.Translate(adjustment * state.GetFontSize() * state.GetHorizontalScaling(), 0);
    return true;
}

bool APDFTextTracker::NextLineShowText(const APDFAutoType<APDFCommandData>& command) {
    // The double quote's spacing operands come first; the state tracker has taken them already.
    const uint64_t index = command->GetString() == "\"" ? 2 : 0;
    const std::string text = command->GetStringOperand(index);
    // The line must move before the string is shown, since CreateTextObject takes its matrix from
    // fTextMatrix.
    NextLine(command);
    ShowString(text);
    return true;
}

void APDFTextTracker::ShowString(const std::string& text) {
    APDFAutoType<APDFTextObject> object = CreateTextObject();
    AddTextPart(0, object, text);
    FinishTextObject(object);
}

// Copies the state as it is before the string is shown. The matrix marks the start of the text and
// the clip is the one in force before FinishTextObject narrows it. Colours are set only for the
// kinds of painting the state asks for, so text that is neither filled nor stroked has none.
APDFAutoType<APDFTextObject> APDFTextTracker::CreateTextObject() {
    APDFAutoType<APDFTextObject> object = APDFAutoType<APDFTextObject>::Create();
    if (!object)
        throw AQVInternalException();
    const APDFDrawingState& state = GetDrawingState();
    const bool filled = state.IsTextFilled(), stroked = state.IsTextStroked();
    if (filled) {
        object->SetFillColor(state.GetFillColor());
        object->SetFillColorSpaceName(state.GetFillColorSpaceName());
    }
    if (stroked) {
        object->SetStrokeColor(state.GetStrokeColor());
        object->SetStrokeColorSpaceName(state.GetStrokeColorSpaceName());
        object->SetLineWidth(GetTextStrokeWidth());
    }
    if (filled || stroked)
        object->SetClipArea(state.GetClipArea());
    object->SetContent(RequireBuilder().GetCurrentContent());
    object->SetMatrix(GetTextRenderingMatrix());
    return object;
}

APDFAutoType<APDFTextPart> APDFTextTracker::CreateTextPart(const std::string& text) {
    APDFAutoType<APDFTextPart> part = APDFAutoType<APDFTextPart>::Create();
    if (!part)
        throw AQVInternalException();
    part->SetText(text);
    const APDFDrawingState& state = GetDrawingState();
    const APDFAutoType<APDFDrawableContent>& content = RequireBuilder().GetCurrentContent();
    // With no current content there is nowhere to look up the font name, and the part keeps a null
    // font, which GetArea and GetAdvance allow for.
    part->SetFont(content ? content->GetFont(state.GetFontName()) : APDFAutoType<APDFFont>());
    // Spacing is in unscaled text space; the object's matrix applies the font size and the
    // horizontal scaling, so in its units the spacing is divided by the size alone.
    const double size = state.GetFontSize();
    // Character spacing of 2 at size 10 is stored as 0.2, and the object's matrix scales it back
    // to 2. A size of 0 would divide by zero, so the spacing becomes 0.
    part->SetCharSpacing(size != 0 ? state.GetCharSpacing() / size : 0);
    part->SetWordSpacing(size != 0 ? state.GetWordSpacing() / size : 0);
    return part;
}

void APDFTextTracker::AddTextPart(double adjustment, const APDFAutoType<APDFTextObject>& object,
                                  const std::string& text) {
    APDFAutoType<APDFTextPart> part = CreateTextPart(text);
    part->SetAdjustment(adjustment);
    object->AddPart(part);
}

// Every showing operator ends here, after all parts are added. The clip and the area use the
// matrix stored in the object, so moving fTextMatrix at the end does not shift what was shown.
void APDFTextTracker::FinishTextObject(const APDFAutoType<APDFTextObject>& object) {
    APDFDrawingState& state = GetDrawingState();
    // Each showing operator narrows the clip at once, not at "ET".
    if (state.IsTextClipping())
        state.IntersectClip(object->GetArea());
    // Text that is neither filled nor stroked is not reported to the handler, but it can still
    // narrow the clip and does move the position.
    if (state.IsTextFilled() || state.IsTextStroked()) {
        APDFGraphicObjectHandler* handler = GetHandler();
        const APDFAutoType<APDFGraphicObject> graphic(object);
        // The object is already complete, so its begin and end follow at once, unlike a path,
        // which stays open across operators.
        handler->BeginObject(graphic);
        handler->EndObject(graphic);
    }
    // Showing text moves the text matrix, so that the next string starts where this one ended. A
    // font whose widths cannot be read leaves it where it was: invisible text must not cost a page.
    double advance = 0;
    try {
        for (const APDFAutoType<APDFTextPart>& part : object->GetParts())
            advance += part->GetAdvance();
    } catch (const AQVException&) {
        // The sum of the parts read before the failure is dropped too, so the position does not
        // stop partway through the string.
        advance = 0;
    }
    // An advance of 1.5 at size 12 and scaling 1 moves the text matrix by 18. Only fTextMatrix
    // moves, so the line start stays for the next "Td" or "T*".
    fTextMatrix.Translate(advance * state.GetFontSize() * state.GetHorizontalScaling(), 0);
}

// Combines the page matrix, the text position and the text space matrix, which brings in the font
// size and scaling. It must be called before the shown text moves fTextMatrix.
APDFMatrix APDFTextTracker::GetTextRenderingMatrix() {
    const APDFDrawingState& state = GetDrawingState();
    APDFMatrix matrix = state.GetCTM();
    matrix.Concat(fTextMatrix);
    matrix.Concat(state.GetTextSpaceMatrix());
    return matrix;
}

double APDFTextTracker::GetTextStrokeWidth() {
    const APDFDrawingState& state = GetDrawingState();
    APDFMatrix matrix = state.GetCTM();
    // Inversion is done on copies here and below, so the state's matrices and fTextMatrix keep
    // their values.
    matrix.Concat(APDFMatrix(state.GetTextSpaceMatrix()).Invert());
    matrix.Concat(APDFMatrix(fTextMatrix).Invert());
    matrix.Concat(APDFMatrix(state.GetCTM()).Invert());
    const double width = state.GetLineWidth();
    // The width is sent through in both directions and the geometric mean taken, as the two may
    // scale differently: results of 4 and 1 give 2. A mirroring matrix can make the product
    // negative, so its absolute value goes to the square root.
    const CGSize size = matrix.TransformSize(width, width);
    return std::sqrt(std::fabs(size.width * size.height));
}
