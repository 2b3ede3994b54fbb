#pragma once
// A graphics state parameter dictionary, as the "gs" operator names it: the five entries the page
// engine follows (font, line width, both alphas, rendering intent). Each getter reads the
// dictionary again and raises AQVNotFoundException for a missing or mistyped entry, so callers
// ask the presence test first.

#include "APDFArrayData.h"
#include "APDFObject.h"

#include <string>

class APDFExtGState : public APDFObject {
public:
    // The value is (or refers to) a dictionary whose "Type" is absent or "ExtGState".
    bool Init(const APDFAutoType<APDFData>& value);

    bool HasFont() const { return HasValue("Font"); }
    bool HasLineWidth() const { return HasValue("LW"); }
    bool HasStrokeAlpha() const { return HasValue("CA"); }
    bool HasFillAlpha() const { return HasValue("ca"); }
    bool HasRenderingIntent() const { return HasValue("RI"); }

    // The array as written: font reference and size.
    APDFAutoType<APDFArrayData> GetFont() const;
    double GetLineWidth() const;
    double GetStrokeAlpha() const;
    double GetFillAlpha() const;
    std::string GetRenderingIntent() const;

private:
    double GetReal(const std::string& key) const;
};
