// Fonts written without widths: the published metrics of the standard 14 fonts, a finite em-based
// bound for any other.

#include "APDFFont.h"

#include "APDFNameEntry.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "AQVException.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct AStandardGlyphWidth {
    uint16_t glyph; // index into kGlyphNames
    uint16_t width;
};

// Metrics of one standard font. GlyphWidth does a binary search in widths, so an entry out of
// glyph order could be missed.
struct AStandardFontMetrics {
    const char* name;
    int16_t box[4];
    const AStandardGlyphWidth* widths; // sorted by glyph
    uint16_t count;
    const uint16_t* encoding; // built-in encoding, code to glyph
};

#include "APDFStandardFontMetrics.inc"

constexpr uint16_t kGlyphCount = sizeof kGlyphNames / sizeof kGlyphNames[0];
// An em, and the em square with room for descenders: the bound of a glyph nothing describes.
constexpr double kEm = 1000;
const CGRect kEmBox = CGRectMake(0, -300, 1000, 1300);

uint16_t FindGlyph(const std::string& name) {
    const char* const* end = kGlyphNames + kGlyphCount;
    // Binary search by strcmp, so kGlyphNames has to be in byte order. lower_bound returns the
    // first name not below the one sought, which may be a different name, hence the comparison
    // afterwards.
    const char* const* found =
        std::lower_bound(kGlyphNames, end, name,
                         [](const char* a, const std::string& b) { return std::strcmp(a, b.c_str()) < 0; });
    return found != end && name == *found ? uint16_t(found - kGlyphNames) : kNoGlyph;
}

// The width of the glyph in the font; the font's widest glyph for one it does not have, so that
// the area stays a bound.
double GlyphWidth(const AStandardFontMetrics& font, uint16_t glyph) {
    const AStandardGlyphWidth* end = font.widths + font.count;
    const AStandardGlyphWidth* found = std::lower_bound(
        font.widths, end, glyph, [](const AStandardGlyphWidth& a, uint16_t b) { return a.glyph < b; });
    if (found != end && found->glyph == glyph)
        return found->width;
    uint16_t widest = 0;
    for (const AStandardGlyphWidth* w = font.widths; w != end; ++w)
        widest = std::max(widest, w->width);
    return widest;
}

const uint16_t* NamedEncoding(const std::string& name) {
    if (name == "StandardEncoding")
        return kStandardEncoding;
    if (name == "WinAnsiEncoding")
        return kWinAnsiEncoding;
    if (name == "MacRomanEncoding")
        return kMacRomanEncoding;
    // Null tells the caller to keep the encoding it already has.
    return nullptr;
}

// Names a viewer takes for the standard fonts.
struct AAlias {
    const char* alias;
    const char* standard;
};
// The right-hand names have to match kStandardFonts exactly, as GetStandardFont compares them with
// it next.
const AAlias kAliases[] = {
    {"Arial", "Helvetica"},
    {"ArialMT", "Helvetica"},
    {"Arial,Bold", "Helvetica-Bold"},
    {"Arial-BoldMT", "Helvetica-Bold"},
    {"Arial,Italic", "Helvetica-Oblique"},
    {"Arial-ItalicMT", "Helvetica-Oblique"},
    {"Arial,BoldItalic", "Helvetica-BoldOblique"},
    {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
    {"Helvetica,Bold", "Helvetica-Bold"},
    {"Helvetica,Italic", "Helvetica-Oblique"},
    {"Helvetica,BoldItalic", "Helvetica-BoldOblique"},
    {"TimesNewRoman", "Times-Roman"},
    {"TimesNewRomanPSMT", "Times-Roman"},
    {"TimesNewRoman,Bold", "Times-Bold"},
    {"TimesNewRomanPS-BoldMT", "Times-Bold"},
    {"TimesNewRoman,Italic", "Times-Italic"},
    {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
    {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"},
    {"CourierNew", "Courier"},
    {"CourierNewPSMT", "Courier"},
    {"CourierNew,Bold", "Courier-Bold"},
    {"CourierNewPS-BoldMT", "Courier-Bold"},
    {"CourierNew,Italic", "Courier-Oblique"},
    {"CourierNewPS-ItalicMT", "Courier-Oblique"},
    {"CourierNew,BoldItalic", "Courier-BoldOblique"},
    {"CourierNewPS-BoldItalicMT", "Courier-BoldOblique"},
};

} // namespace

bool APDFBuiltInMetricsFont::Init(const APDFAutoType<APDFData>& value) {
    if (!InitFont(value))
        return false;
    const std::string subtype = PDFNameEntry(*GetDictionary(), "Subtype");
    // Widths and FontDescriptor are not asked for, and Type0 is accepted as well, so this class
    // takes fonts that the others in APDFFont::Create turn down.
    return subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType" || subtype == "Type0";
}

int APDFBuiltInMetricsFont::GetStandardFont() {
    // -2 means not looked up yet and -1 no standard font; other values index kStandardFonts.
    if (fStandard != -2)
        return fStandard;
    fStandard = -1;
    if (PDFNameEntry(*GetDictionary(), "Subtype") == "Type0")
        return fStandard;
    // For "ABCDEF+Arial,Bold" the prefix goes, leaving "Arial,Bold", and the alias table then
    // gives "Helvetica-Bold". A name such as "abcdef+Arial" keeps its prefix, since six capitals
    // are required.
    std::string name = PDFNameEntry(*GetDictionary(), "BaseFont");
    // A subset is named "ABCDEF+Name".
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        name.erase(0, 7);
    // The loop goes on after a match, so a target that is itself an alias further down would be
    // replaced again.
    for (const AAlias& alias : kAliases)
        if (name == alias.alias)
            name = alias.standard;
    for (size_t i = 0; i < sizeof kStandardFonts / sizeof kStandardFonts[0]; ++i)
        if (name == kStandardFonts[i].name)
            fStandard = int(i);
    return fStandard;
}

uint64_t APDFBuiltInMetricsFont::GetCodeLength() {
    // 0 means not worked out yet. Only a Type0 font with one of the two Identity encodings gets
    // two-byte codes here; other fonts stay at one byte.
    if (fCodeLength == 0) {
        fCodeLength = 1;
        if (PDFNameEntry(*GetDictionary(), "Subtype") == "Type0") {
            const std::string encoding = PDFNameEntry(*GetDictionary(), "Encoding");
            if (encoding == "Identity-H" || encoding == "Identity-V")
                fCodeLength = 2;
        }
    }
    return uint64_t(fCodeLength);
}

// Builds the table from code to glyph in layers: the font's built-in encoding, then a named
// encoding in its place, then single codes changed by Differences. A font that is not standard
// leaves the table alone, as ReadWidth does not use it then.
void APDFBuiltInMetricsFont::ReadEncoding() {
    fEncodingRead = true;
    const int standard = GetStandardFont();
    if (standard < 0)
        return;
    const uint16_t* base = kStandardFonts[standard].encoding;
    APDFAutoType<APDFArrayData> differences;
    if (HasValue("Encoding")) {
        APDFAutoType<APDFData> encoding = GetValue("Encoding");
        if (APDFAutoType<APDFNameData> name = encoding ? encoding->AsName() : nullptr) {
            if (const uint16_t* named = NamedEncoding(name->GetString()))
                base = named;
        } else if (APDFAutoType<APDFDictionaryData> dictionary =
                       encoding ? encoding->AsDictionary() : nullptr) {
            if (const uint16_t* named = NamedEncoding(PDFNameEntry(*dictionary, "BaseEncoding")))
                base = named;
            if (APDFAutoType<APDFData> list = dictionary->FindValue("Differences"))
                differences = list->AsArray();
        }
    }
    // A copy, because Differences changes entries and the base tables are shared.
    std::copy(base, base + 256, fGlyphs);
    if (!differences)
        return;
    // A number sets the code, and each name takes the current code and moves on by one: [65 /B /C
    // 97 /a] puts B at 65, C at 66 and a at 97.
    int64_t code = -1;
    for (uint64_t i = 0; i < differences->GetCount(); ++i) {
        APDFAutoType<APDFData> element = differences->At(i);
        if (!element)
            continue;
        if (APDFAutoType<APDFNumberData> number = element->AsNumber()) {
            code = int64_t(number->GetNumberValue().GetReal());
        } else if (APDFAutoType<APDFNameData> name = element->AsName()) {
            // Codes outside the table are passed over but still counted. A name not in kGlyphNames
            // stores kNoGlyph.
            if (code >= 0 && code < 256)
                fGlyphs[code] = FindGlyph(name->GetString());
            ++code;
        }
    }
}

double APDFBuiltInMetricsFont::GetWidth(const uint8_t* code) {
    if (!code)
        throw AQVBadParameterException();
    // The remembered widths are indexed by a single byte, so longer codes bypass them.
    if (GetCodeLength() != 1)
        return ReadWidth(code);
    if (!fCodeWidthRead[*code]) {
        fCodeWidths[*code] = ReadWidth(code);
        fCodeWidthRead[*code] = true;
    }
    return fCodeWidths[*code];
}

double APDFBuiltInMetricsFont::ReadWidth(const uint8_t* code) {
    // Widths written in the font come first, where they cover the code.
    if (fHasWidths < 0) {
        fHasWidths =
            GetCodeLength() == 1 && HasValue("Widths") && HasValue("FirstChar") && HasValue("LastChar");
        if (fHasWidths) {
            fFirst = GetFirstChar();
            fLast = GetLastChar();
        }
    }
    if (fHasWidths) {
        const uint8_t c = *code, first = fFirst, last = fLast;
        const APDFAutoType<APDFArrayData>& widths = GetWidths();
        // Unlike APDFSimpleFont::GetWidth this also checks the array length, and an uncovered code
        // falls through to the standard metrics: with FirstChar 32 and 10 widths, code 50 would
        // need entry 18.
        if (c >= first && c <= last && uint64_t(c - first) < widths->GetCount())
            if (APDFAutoType<APDFNumberData> width = widths->At(c - first)->AsNumber())
                return width->GetNumberValue().GetReal();
    }
    const int standard = GetStandardFont();
    // Without standard metrics the code counts as a full em, 1000 units.
    if (standard < 0 || GetCodeLength() != 1)
        return kEm;
    if (!fEncodingRead)
        ReadEncoding();
    return GlyphWidth(kStandardFonts[standard], fGlyphs[*code]);
}

bool APDFBuiltInMetricsFont::IsWordSpace(const uint8_t* code) {
    // A two-byte code is not a word space, even when its first byte is 32.
    return GetCodeLength() == 1 && code && *code == 32;
}

CGRect APDFBuiltInMetricsFont::GetFontBBox() {
    if (fBoxRead)
        return fBox;
    const APDFAutoType<APDFDictionaryData>& descriptor = GetFontDescriptor();
    // Starting from the null rectangle sends a missing box down the same path as an empty one: the
    // standard font's box, or the em box when the font is not standard.
    CGRect box = CGRectNull;
    if (descriptor && descriptor->HasValue("FontBBox"))
        box = APDFSimpleFont::GetFontBBox();
    if (CGRectIsNull(box) || CGRectIsEmpty(box)) {
        const int standard = GetStandardFont();
        if (standard < 0) {
            box = kEmBox;
        } else {
            const int16_t* b = kStandardFonts[standard].box;
            box = CGRectMake(b[0], b[1], b[2] - b[0], b[3] - b[1]);
        }
    }
    fBox = box;
    fBoxRead = true;
    return fBox;
}
