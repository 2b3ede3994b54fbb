#pragma once
// Fonts as far as the page engine needs them: where glyphs lie, never what they look like. Simple
// fonts (Type1, MMType1, TrueType with "Widths" and "FontDescriptor") and Type 3 fonts answer code
// lengths, widths, word spaces, the font box and the font matrix. A font written without them (the
// standard 14 fonts, composite fonts) answers built-in metrics. Entries are read when first asked
// for; a missing or mistyped one raises AQVNotFoundException then.

#include "APDFArrayData.h"
#include "APDFDictionaryData.h"
#include "APDFMatrix.h"
#include "APDFObject.h"

#include <coregraphics/CGGeometry.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <utility>

class APDFFont : public APDFObject {
public:
    ~APDFFont() override;

    // A simple font, else a Type 3 font, else a font of built-in metrics, else empty; nothing is
    // raised for a dictionary that is no font.
    static APDFAutoType<APDFFont> Create(const APDFAutoType<APDFData>& value);

    // The value is (or refers to) a dictionary whose "Type" is "Font".
    bool Init(const APDFAutoType<APDFData>& value);

    // Codes are passed as a pointer to their first byte in the shown string.
    virtual uint64_t GetCodeLength() = 0;
    // In thousandths of a text-space unit.
    virtual double GetWidth(const uint8_t* code) = 0;
    virtual double GetMissingWidth() = 0;
    virtual bool IsWordSpace(const uint8_t* code) = 0;
    virtual CGRect GetFontBBox() = 0;
    virtual double GetAscent() = 0;
    virtual double GetDescent() = 0;
    virtual double GetItalicAngle() = 0;
    virtual double GetCapHeight() = 0;
    virtual APDFMatrix GetFontMatrix() = 0;
    // Glyph box height times the tangent of the negated italic angle, cached once not (near) zero.
    virtual double GetItalicOffset();

    // "FontDescriptor" as a dictionary, read once; empty (and asked again) while it is absent.
    const APDFAutoType<APDFDictionaryData>& GetFontDescriptor();
    // The font box through the font matrix: the box of every glyph in text-space units. Made once:
    // every glyph drawn asks for it.
    CGRect GetGlyphBox();

protected:
    // A real number entry of a dictionary; AQVNotFoundException when missing or no number.
    static double ReadReal(APDFDictionaryData& dictionary, const char* key);

private:
    APDFAutoType<APDFDictionaryData> fFontDescriptor;
    double fItalicOffset = 0;
    bool fGlyphBoxMade = false;
    CGRect fGlyphBox = CGRectZero;
};

class APDFSimpleFont : public APDFFont {
public:
    ~APDFSimpleFont() override;

    // A font of subtype "Type1", "MMType1" or "TrueType" that has "Widths" and "FontDescriptor".
    bool Init(const APDFAutoType<APDFData>& value);

    uint64_t GetCodeLength() override { return 1; }
    double GetWidth(const uint8_t* code) override;
    double GetMissingWidth() override;
    bool IsWordSpace(const uint8_t* code) override;
    CGRect GetFontBBox() override;
    double GetAscent() override;
    double GetDescent() override;
    double GetItalicAngle() override;
    double GetCapHeight() override;
    APDFMatrix GetFontMatrix() override;

    // Where "FontBBox" is read: the descriptor here, the font itself for Type 3.
    virtual APDFAutoType<APDFDictionaryData> GetMetricsDictionary();

    // "Widths", read once.
    const APDFAutoType<APDFArrayData>& GetWidths();
    // "FirstChar" and "LastChar", read on every call; their low eight bits.
    uint8_t GetFirstChar() const;
    uint8_t GetLastChar() const;

protected:
    // Accepts the dictionary as a font of the given subtypes without the simple-font entries.
    bool InitFont(const APDFAutoType<APDFData>& value) { return APDFFont::Init(value); }
    // The descriptor's entry as a real number.
    double ReadDescriptorReal(const char* key);

private:
    CGRect fFontBBox = CGRectZero;
    APDFAutoType<APDFArrayData> fWidths;
};

class APDFType3Font : public APDFSimpleFont {
public:
    // A font of subtype "Type3"; nothing else is required.
    bool Init(const APDFAutoType<APDFData>& value);

    bool IsWordSpace(const uint8_t* code) override;
    double GetAscent() override { return 0; }
    double GetDescent() override { return 0; }
    double GetItalicAngle() override { return 0; }
    double GetCapHeight() override { return 0; }
    // "FontMatrix" when present, else the thousandth scale of the other fonts.
    APDFMatrix GetFontMatrix() override;
    APDFAutoType<APDFDictionaryData> GetMetricsDictionary() override;
};

// A font dictionary without the entries of a simple font: the standard 14 fonts written without
// "Widths" or "FontDescriptor", other simple fonts without them, and composite fonts. The standard
// fonts answer their published metrics through their encoding; any other glyph is an em wide and
// its box the em square with room for descenders, so text always has a finite area.
class APDFBuiltInMetricsFont : public APDFSimpleFont {
public:
    // Subtype "Type1", "MMType1", "TrueType" or "Type0".
    bool Init(const APDFAutoType<APDFData>& value);

    // 2 for a composite font of an Identity encoding; 1 otherwise (as many glyphs as bytes at most).
    uint64_t GetCodeLength() override;
    // "Widths" where it has the code; else the standard font's width; else an em.
    double GetWidth(const uint8_t* code) override;
    bool IsWordSpace(const uint8_t* code) override;
    // The descriptor's "FontBBox" when there is one; else the standard font's; else the em box.
    CGRect GetFontBBox() override;

    // The standard font the "BaseFont" names (a subset prefix and the usual other names allowed);
    // -1 for none.
    int GetStandardFont();

private:
    // Glyph indexes of the 256 codes through "Encoding" ("BaseEncoding", "Differences").
    void ReadEncoding();
    // GetWidth without the kept widths.
    double ReadWidth(const uint8_t* code);

    int fStandard = -2; // not looked up yet
    bool fEncodingRead = false;
    // Read once: every glyph of every string asks for them.
    int8_t fHasWidths = -1; // not looked up yet
    uint8_t fFirst = 0, fLast = 0;
    bool fBoxRead = false;
    CGRect fBox = CGRectZero;
    uint16_t fGlyphs[256] = {};
    int64_t fCodeLength = 0;
    // Widths of one-byte codes once read: every glyph asks twice (its area and its advance).
    double fCodeWidths[256] = {};
    std::bitset<256> fCodeWidthRead;
};

// The fonts a document's pages name, by the reference of their dictionary: pages share their fonts,
// and a font reads the same entries on every page. At most kMaxFonts are kept (all go when it is
// full), so a document of many fonts holds no more than a few. Type 3 fonts are not kept: their
// glyphs are content of their own.
class APDFFontCache {
public:
    static constexpr size_t kMaxFonts = 256;

    // Empty when none is kept for the reference.
    APDFAutoType<APDFFont> Find(uint64_t number, uint64_t generation) const;
    void Keep(uint64_t number, uint64_t generation, const APDFAutoType<APDFFont>& font);
    void Clear() { fFonts.clear(); }
    size_t GetCount() const { return fFonts.size(); }

private:
    std::map<std::pair<uint64_t, uint64_t>, APDFAutoType<APDFFont>> fFonts;
};
