#pragma once
// Shown text as graphic objects: every text-showing operator becomes one text object whose area is
// one rectangle per glyph, the font's box placed where the glyph starts. Glyph outlines are never
// read; the tracker only follows the text and line matrices, the rest of the text state is the state
// tracker's.

#include "APDFContentBuilder.h"
#include "APDFFont.h"
#include "APDFGraphicObject.h"

#include <string>
#include <vector>

// One shown string with what places its glyphs.
class APDFTextPart : public IPDFSharedBase {
public:
    ~APDFTextPart() override;

    // The character codes as the content gives them.
    const std::string& GetText() const { return fText; }
    void SetText(const std::string& text);
    const APDFAutoType<APDFFont>& GetFont() const { return fFont; }
    void SetFont(const APDFAutoType<APDFFont>& font) { fFont = font; }
    // Spacing after each glyph, and after each word space in addition, in units of the object's
    // matrix (the text state's values divided by the font size).
    double GetCharSpacing() const { return fCharSpacing; }
    void SetCharSpacing(double value) { fCharSpacing = value; }
    double GetWordSpacing() const { return fWordSpacing; }
    void SetWordSpacing(double value) { fWordSpacing = value; }
    // Moves the first glyph along the line, in units of the object's matrix.
    double GetAdjustment() const { return fAdjustment; }
    void SetAdjustment(double value) { fAdjustment = value; }

    // The glyphs' rectangles placed from matrix, which is advanced past the part. Without a font,
    // the whole plane and the matrix unchanged: the text's extent is unknown.
    APDFAutoType<APDFArea> GetArea(APDFMatrix& matrix);
    // With a font: the glyphs' rectangles that are not null appended to glyphs, their bounds
    // answered, and matrix advanced past the part, as GetArea.
    CGRect AddGlyphAreas(APDFAreaList& glyphs, APDFMatrix& matrix);
    // One glyph's rectangle (empty for a word space); matrix is advanced past the glyph.
    APDFAutoType<APDFArea> GetGlyphArea(const uint8_t* code, APDFMatrix& matrix);
    // How far one glyph moves the next one along the line: its width through the font matrix and
    // the spacing, in units of the object's matrix.
    double GetGlyphAdvance(const uint8_t* code);
    // The same with the font's matrix and whether the code is a word space given.
    double GetGlyphAdvance(const uint8_t* code, const APDFMatrix& fontMatrix, bool wordSpace);
    // The whole part's displacement, the adjustment included; 0 without a font.
    double GetAdvance();

private:
    std::string fText;
    APDFAutoType<APDFFont> fFont;
    double fCharSpacing = 0;
    double fWordSpacing = 0;
    double fAdjustment = 0;
};

class APDFTextObject : public APDFGraphicObject {
public:
    using PartList = std::vector<APDFAutoType<APDFTextPart>>;

    ~APDFTextObject() override;

    void Accept(APDFGraphicObjectHandler* handler) override;
    // The parts one after the other from the object's matrix; a null area when no glyph has a box.
    APDFAutoType<APDFArea> CreateArea() override;

    // An empty holder is ignored.
    void AddPart(const APDFAutoType<APDFTextPart>& part);
    const PartList& GetParts() const { return fParts; }

private:
    PartList fParts;
};

class APDFTextTracker : public APDFObjectTracker {
public:
    // The text operators, in the text-object table only.
    void RegisterCommands() override;
    bool NeedsTextTracking() override { return true; }

    bool BeginTextObject(const APDFAutoType<APDFCommandData>& command);
    bool EndTextObject(const APDFAutoType<APDFCommandData>& command);
    // "Td" and "TD".
    bool MoveTextPosition(const APDFAutoType<APDFCommandData>& command);
    bool SetTextMatrix(const APDFAutoType<APDFCommandData>& command);
    bool NextLine(const APDFAutoType<APDFCommandData>& command);
    bool ShowText(const APDFAutoType<APDFCommandData>& command);
    bool ShowTextArray(const APDFAutoType<APDFCommandData>& command);
    // "'" and the double quote.
    bool NextLineShowText(const APDFAutoType<APDFCommandData>& command);

    void ShowString(const std::string& text);
    APDFAutoType<APDFTextObject> CreateTextObject();
    APDFAutoType<APDFTextPart> CreateTextPart(const std::string& text);
    void AddTextPart(double adjustment, const APDFAutoType<APDFTextObject>& object, const std::string& text);
    // Narrows the clip in a clipping mode, hands a visible object to the handler, then moves the
    // text matrix past the shown text.
    void FinishTextObject(const APDFAutoType<APDFTextObject>& object);
    // Text space x text matrix x CTM.
    APDFMatrix GetTextRenderingMatrix();
    // The line width in the units of the rendering matrix.
    double GetTextStrokeWidth();

    const APDFMatrix& GetTextMatrix() const { return fTextMatrix; }
    const APDFMatrix& GetLineMatrix() const { return fLineMatrix; }

private:
    // Where the next glyph goes, and where the current line starts: showing text moves the first,
    // the positioning operators set both from the second.
    APDFMatrix fTextMatrix;
    APDFMatrix fLineMatrix;
};
