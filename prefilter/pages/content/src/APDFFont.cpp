/*
 * Builds font objects from font dictionaries and answers questions about glyph widths, boxes and
 * metrics. Create picks the class by trial, each candidate's Init deciding whether the dictionary
 * suits it. Values are read from the dictionaries when asked for, and the descriptor, the widths
 * array and the boxes are then kept. A separate cache shares finished fonts between contents by
 * object number and generation.
 */
#include "APDFFont.h"

#include "APDFNameEntry.h"
#include "APDFNumberData.h"
#include "AQVException.h"

#include <cmath>

namespace {

// The first count numbers of an array entry; AQVNotFoundException when it is shorter.
void ReadNumbers(APDFDictionaryData& dictionary, const char* key, uint64_t count, double* numbers) {
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(dictionary.GetValue(key));
    // Checked before anything is written, so a short array leaves numbers untouched; surplus
    // entries are ignored.
    if (array->GetCount() < count)
        throw AQVNotFoundException();
    for (uint64_t i = 0; i < count; ++i)
        numbers[i] = APDFData::RequireNumber(array->At(i))->GetNumberValue().GetReal();
}

// Glyph units are thousandths of a text unit: a width of 500 becomes 0.5.
const APDFMatrix kThousandthScale(0.001, 0, 0, 0.001, 0, 0);

} // namespace

APDFFont::~APDFFont() {
    fFontDescriptor = nullptr;
}

APDFAutoType<APDFFont> APDFFont::Create(const APDFAutoType<APDFData>& value) {
    // The order matters: APDFBuiltInMetricsFont accepts the same subtypes as APDFSimpleFont
    // without asking for Widths or FontDescriptor, so tried first it would take those fonts too. A
    // null result means that no class accepted the dictionary.
    APDFAutoType<APDFSimpleFont> simple = APDFAutoType<APDFSimpleFont>::Create();
    if (simple && simple->Init(value))
        return simple;
    APDFAutoType<APDFType3Font> type3 = APDFAutoType<APDFType3Font>::Create();
    if (type3 && type3->Init(value))
        return type3;
    APDFAutoType<APDFBuiltInMetricsFont> builtIn = APDFAutoType<APDFBuiltInMetricsFont>::Create();
    if (builtIn && builtIn->Init(value))
        return builtIn;
    return {};
}

bool APDFFont::Init(const APDFAutoType<APDFData>& value) {
    if (!value || !APDFObject::Init(value))
        return false;
    return PDFNameEntry(*GetDictionary(), "Type") == "Font";
}

double APDFFont::ReadReal(APDFDictionaryData& dictionary, const char* key) {
    return APDFData::RequireNumber(dictionary.GetValue(key))->GetNumberValue().GetReal();
}

const APDFAutoType<APDFDictionaryData>& APDFFont::GetFontDescriptor() {
    if (!fFontDescriptor && HasValue("FontDescriptor"))
        fFontDescriptor = APDFData::RequireDictionary(GetValue("FontDescriptor"));
    return fFontDescriptor;
}

CGRect APDFFont::GetGlyphBox() {
    if (!fGlyphBoxMade) {
        fGlyphBox = GetFontMatrix().TransformRect(GetFontBBox());
        fGlyphBoxMade = true;
    }
    return fGlyphBox;
}

double APDFFont::GetItalicOffset() {
    // Zero stands for not computed yet, so an upright font works it out anew on each call. With a
    // height of 1 and an angle of -12 degrees the offset is the tangent of 12 degrees, about 0.21.
    if (std::fabs(fItalicOffset) >= 1e-6)
        return fItalicOffset;
    const double height = GetGlyphBox().size.height;
    fItalicOffset = height * std::tan(-GetItalicAngle() * 3.141592653589793 / 180);
    return fItalicOffset;
}

APDFSimpleFont::~APDFSimpleFont() {
    fWidths = nullptr;
}

bool APDFSimpleFont::Init(const APDFAutoType<APDFData>& value) {
    if (!APDFFont::Init(value) || !HasValue("Widths") || !HasValue("FontDescriptor"))
        return false;
    const std::string subtype = PDFNameEntry(*GetDictionary(), "Subtype");
    return subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType";
}

const APDFAutoType<APDFArrayData>& APDFSimpleFont::GetWidths() {
    if (!fWidths)
        fWidths = APDFData::RequireArray(GetValue("Widths"));
    return fWidths;
}

uint8_t APDFSimpleFont::GetFirstChar() const {
    return static_cast<uint8_t>(
        APDFData::RequireNumber(GetValue("FirstChar"))->GetNumberValue().GetUnsigned());
}

uint8_t APDFSimpleFont::GetLastChar() const {
    return static_cast<uint8_t>(
        APDFData::RequireNumber(GetValue("LastChar"))->GetNumberValue().GetUnsigned());
}

double APDFSimpleFont::GetWidth(const uint8_t* code) {
    if (!code)
        throw AQVBadParameterException();
    const uint8_t c = *code;
    const uint8_t first = GetFirstChar();
    const uint8_t last = GetLastChar();
    if (c < first || c > last)
        return GetMissingWidth();
    // Widths starts at FirstChar: with FirstChar 32, code 65 reads entry 33.
    return APDFData::RequireNumber(GetWidths()->At(c - first))->GetNumberValue().GetReal();
}

double APDFSimpleFont::GetMissingWidth() {
    const APDFAutoType<APDFDictionaryData>& descriptor = GetFontDescriptor();
    // An absent descriptor or entry means width 0, unlike the metrics below, which throw without a
    // descriptor.
    if (!descriptor || !descriptor->HasValue("MissingWidth"))
        return 0;
    return ReadReal(*descriptor, "MissingWidth");
}

bool APDFSimpleFont::IsWordSpace(const uint8_t* code) {
    return code && *code == 32;
}

APDFAutoType<APDFDictionaryData> APDFSimpleFont::GetMetricsDictionary() {
    return GetFontDescriptor();
}

CGRect APDFSimpleFont::GetFontBBox() {
    // Only a box with an area counts as read; an empty one is fetched again next time.
    if (!CGRectIsEmpty(fFontBBox))
        return fFontBBox;
    APDFAutoType<APDFDictionaryData> metrics = GetMetricsDictionary();
    if (!metrics)
        throw AQVNotFoundException();
    double box[4];
    ReadNumbers(*metrics, "FontBBox", 4, box);
    // The array holds two corners, CGRect an origin and a size: [-10 -200 990 800] becomes origin
    // (-10, -200), size 1000 by 1000.
    fFontBBox = CGRectMake(box[0], box[1], box[2] - box[0], box[3] - box[1]);
    return fFontBBox;
}

double APDFSimpleFont::ReadDescriptorReal(const char* key) {
    const APDFAutoType<APDFDictionaryData>& descriptor = GetFontDescriptor();
    if (!descriptor)
        throw AQVNotFoundException();
    return ReadReal(*descriptor, key);
}

double APDFSimpleFont::GetAscent() {
    return ReadDescriptorReal("Ascent");
}

double APDFSimpleFont::GetDescent() {
    return ReadDescriptorReal("Descent");
}

double APDFSimpleFont::GetItalicAngle() {
    return ReadDescriptorReal("ItalicAngle");
}

double APDFSimpleFont::GetCapHeight() {
    return ReadDescriptorReal("CapHeight");
}

APDFMatrix APDFSimpleFont::GetFontMatrix() {
    return kThousandthScale;
}

bool APDFType3Font::Init(const APDFAutoType<APDFData>& value) {
    // APDFSimpleFont::Init would refuse this subtype, hence InitFont.
    return InitFont(value) && PDFNameEntry(*GetDictionary(), "Subtype") == "Type3";
}

bool APDFType3Font::IsWordSpace(const uint8_t*) {
    return false;
}

APDFMatrix APDFType3Font::GetFontMatrix() {
    if (!HasValue("FontMatrix"))
        return kThousandthScale;
    double m[6];
    ReadNumbers(*GetDictionary(), "FontMatrix", 6, m);
    return APDFMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
}

APDFAutoType<APDFDictionaryData> APDFType3Font::GetMetricsDictionary() {
    // A Type3 font has its FontBBox in the font dictionary itself, not in a descriptor.
    return GetDictionary();
}

// ---- the document's fonts

APDFAutoType<APDFFont> APDFFontCache::Find(uint64_t number, uint64_t generation) const {
    auto found = fFonts.find({number, generation});
    return found == fFonts.end() ? APDFAutoType<APDFFont>() : found->second;
}

void APDFFontCache::Keep(uint64_t number, uint64_t generation, const APDFAutoType<APDFFont>& font) {
    // Type3 fonts are not shared through the cache; each content keeps its own by name in GetFont.
    if (!font || dynamic_cast<APDFType3Font*>(font.Get()))
        return;
    // A full cache is emptied as a whole. Contents still hold the fonts they have resolved, and
    // later lookups create the others again.
    if (fFonts.size() >= kMaxFonts)
        fFonts.clear();
    fFonts[{number, generation}] = font;
}
