#pragma once
// The graphics state a content stream sets while it is interpreted: colours and their spaces, the
// transformation matrix, the clipping area, the line width and the text state. A state is a value;
// copies share only the clipping area, which no operation changes in place.

#include "APDFArea.h"
#include "APDFColorValue.h"
#include "APDFMatrix.h"

#include <cstdint>
#include <string>

class APDFColorState {
public:
    APDFColorState();
    virtual ~APDFColorState() = default;
    APDFColorState(const APDFColorState&) = default;
    APDFColorState& operator=(const APDFColorState&) = default;

    const APDFColorValue& GetFillColor() const { return fFillColor; }
    const APDFColorValue& GetStrokeColor() const { return fStrokeColor; }
    void SetFillColor(const APDFColorValue& color) { fFillColor = color; }
    void SetStrokeColor(const APDFColorValue& color) { fStrokeColor = color; }
    double GetFillAlpha() const { return fFillColor.GetAlpha(); }
    double GetStrokeAlpha() const { return fStrokeColor.GetAlpha(); }
    // The components stay.
    void SetFillAlpha(double alpha) { fFillColor.SetAlpha(alpha); }
    void SetStrokeAlpha(double alpha) { fStrokeColor.SetAlpha(alpha); }

    // The operand of cs or CS as written; resolved only when a space is asked for.
    const std::string& GetFillColorSpaceName() const { return fFillColorSpaceName; }
    const std::string& GetStrokeColorSpaceName() const { return fStrokeColorSpaceName; }
    // Clear that side's pattern flag; the colour stays as it was.
    void SetFillColorSpaceName(const std::string& name);
    void SetStrokeColorSpaceName(const std::string& name);

    const std::string& GetRenderingIntent() const { return fRenderingIntent; }
    // An empty name is ignored.
    void SetRenderingIntent(const std::string& intent);

    bool IsFillPattern() const { return fFillPattern; }
    bool IsStrokePattern() const { return fStrokePattern; }
    void SetFillPattern(bool pattern) { fFillPattern = pattern; }
    void SetStrokePattern(bool pattern) { fStrokePattern = pattern; }

private:
    APDFColorValue fFillColor;
    APDFColorValue fStrokeColor;
    std::string fFillColorSpaceName = "DeviceGray";
    std::string fStrokeColorSpaceName = "DeviceGray";
    std::string fRenderingIntent = "RelativeColorimetric";
    bool fFillPattern = false;
    bool fStrokePattern = false;
};

class APDFGraphicsState {
public:
    APDFGraphicsState();
    virtual ~APDFGraphicsState() = default;
    APDFGraphicsState(const APDFGraphicsState&) = default;
    APDFGraphicsState& operator=(const APDFGraphicsState&) = default;

    const APDFMatrix& GetCTM() const { return fCTM; }
    // The matrix first, then the old CTM (the "cm" rule).
    void ConcatCTM(const APDFMatrix& matrix) { fCTM.Concat(matrix); }
    double GetLineWidth() const { return fLineWidth; }
    void SetLineWidth(double width) { fLineWidth = width; }

    // Graphic objects share it: the state never changes an area it handed out, it takes a new one.
    const APDFAutoType<APDFArea>& GetClipArea() const { return fClipArea; }
    // A new area: the states below keep the one they had.
    void IntersectClip(const APDFAutoType<APDFArea>& area);
    // A copy for a graphic object to keep.
    APDFAutoType<APDFArea> CopyClipArea() const;

private:
    APDFMatrix fCTM;
    APDFAutoType<APDFArea> fClipArea;
    double fLineWidth = 1.0;
};

class APDFTextState {
public:
    APDFTextState() = default;
    virtual ~APDFTextState() = default;
    APDFTextState(const APDFTextState&) = default;
    APDFTextState& operator=(const APDFTextState&) = default;

    double GetCharSpacing() const { return fCharSpacing; }
    void SetCharSpacing(double value) { fCharSpacing = value; }
    double GetWordSpacing() const { return fWordSpacing; }
    void SetWordSpacing(double value) { fWordSpacing = value; }
    // A factor: 1.0 is 100 %.
    double GetHorizontalScaling() const { return fHorizontalScaling; }
    void SetHorizontalScaling(double value) { fHorizontalScaling = value; }
    double GetLeading() const { return fLeading; }
    void SetLeading(double value) { fLeading = value; }
    const std::string& GetFontName() const { return fFontName; }
    void SetFontName(const std::string& name) { fFontName = name; }
    double GetFontSize() const { return fFontSize; }
    void SetFontSize(double value) { fFontSize = value; }
    uint32_t GetRenderMode() const { return fRenderMode; }
    // 8 or more leaves the mode as it was.
    void SetRenderMode(uint32_t mode);
    double GetRise() const { return fRise; }
    void SetRise(double value) { fRise = value; }

private:
    double fCharSpacing = 0;
    double fWordSpacing = 0;
    double fHorizontalScaling = 1.0;
    double fLeading = 0;
    std::string fFontName;
    double fFontSize = 0;
    uint32_t fRenderMode = 0;
    double fRise = 0;
};

class APDFDrawingState : public APDFColorState, public APDFGraphicsState, public APDFTextState {
public:
    // (font size x horizontal scaling, 0, 0, font size, 0, rise).
    APDFMatrix GetTextSpaceMatrix() const;
    bool IsTextFilled() const;
    bool IsTextStroked() const;
    bool IsTextClipping() const;
    // The CoreGraphics intent of the rendering intent name, compared exactly; 0 for any other name.
    int32_t GetRenderingIntentCode() const;
};
