/*
 * Creates raster formats from a layout number, a data format id or a dictionary of attributes, and
 * swaps a format for a relative with other black bits or without its padding component. The
 * constructor fills three registries that map keys to creator functions; the const lookups
 * afterwards only read them. Layout and id share one registry, where the unused half of the key
 * holds its "none" value. The two modification registries are keyed by format name, so the names
 * in the descriptions must match the strings registered in the constructor.
 */
#include "render/ARasterFormatFactory.h"

#include "render/ARasterFormat.h"

#include <cctype>

namespace {

using F = IRasterFormat;

// The formats the factory can make: layout, data format, colour model, name, colour, black,
// padded, components, bits per component, black bits.
const ARasterFormatDescription kC1{
    64, F::RasterFormat_RGB24_K1, "RGBW", "RasterFormat_RGB24_K1", true, true, false, 3, 8, 1};
const ARasterFormatDescription kC2{
    64, F::RasterFormat_RGB24_K8, "RGBW", "RasterFormat_RGB24_K8", true, true, false, 3, 8, 8};
const ARasterFormatDescription kC3{
    128, F::RasterFormat_CMYK32, "RGB", "RasterFormat_CMYK32", true, true, false, 3, 8, 8};
// The padding component is counted: 4 components of 8 bits give the 32 bits of a pixel, although
// only three carry colour.
const ARasterFormatDescription kC4{
    32, F::RasterFormat_RGBX32, "RGB", "RasterFormat_RGBX32", true, false, true, 4, 8, 0};
const ARasterFormatDescription kC5{
    4, F::RasterFormat_RGB24, "RGB", "RasterFormat_RGB24", true, false, false, 3, 8, 0};
// Shares its name and data format with kC13 and differs in layout, 1 here and 2 there. A lookup by
// layout 1 gives this one, a lookup by id gives kC13.
const ARasterFormatDescription kC6{1, F::RasterFormat_K1, "Gray", "RasterFormat_K1", false, true, false, 0, 8,
                                   1};
const ARasterFormatDescription kC7{
    256, F::RasterFormat_RGB48, "RGB48", "RasterFormat_RGB48", true, false, false, 3, 16, 0};
const ARasterFormatDescription kC8{
    512, F::RasterFormat_XRGB32_K1, "RGBW64", "RasterFormat_XRGB32_K1", true, true, true, 4, 16, 1};
const ARasterFormatDescription kC9{
    64, F::RasterFormat_XRGB32_K1, "RGBW", "RasterFormat_XRGB32_K1", true, true, true, 4, 8, 1};
const ARasterFormatDescription kC10{
    2, F::RasterFormat_K8, "Gray", "RasterFormat_K8", false, true, false, 0, 8, 8};
// The same pixels as kC5 under layout 8 instead of 4. This is the one that ids and modifications
// lead to; kC5 is reached through its layout only.
const ARasterFormatDescription kC11{
    8, F::RasterFormat_RGB24, "RGB", "RasterFormat_RGB24", true, false, false, 3, 8, 0};
const ARasterFormatDescription kC12{
    16, F::RasterFormat_XRGB32, "RGB", "RasterFormat_XRGB32", true, false, true, 4, 8, 0};
const ARasterFormatDescription kC13{
    2, F::RasterFormat_K1, "Gray", "RasterFormat_K1", false, true, false, 0, 8, 1};
const ARasterFormatDescription kC14{
    2, F::RasterFormat_K2, "Gray", "RasterFormat_K2", false, true, false, 0, 8, 2};
// A source only: grey rasters whose 255 is white.
const ARasterFormatDescription kSW8{
    kLayoutSW8, F::RasterFormat_None, "Gray", "RasterFormat_W8", false, true, false, 0, 8, 8};

// The description is a template argument, so each one gets a plain function without parameters
// that a registry entry can hold.
template <const ARasterFormatDescription& D> IRasterFormat* Make() {
    return ARasterFormat::Create(D);
}

IRasterFormat* MakeAlt() {
    return ARasterFormatRGB24AltK8::Create();
}

// Leading decimal digits (after blanks and a sign); false when the attribute is missing.
bool ReadLeadingInteger(const ADictionary& attributes, const char* key, int& value) {
    AQVString text;
    if (attributes.GetString(AQVString(key), text)) {
        const char* bytes = text.GetUTF8String();
        // Text without digits still counts as present and gives 0: "  -12 bits" yields -12 and
        // "none" yields 0, both with a true result.
        value = 0;
        if (!bytes)
            return true;
        while (*bytes == ' ' || *bytes == '\t')
            ++bytes;
        bool negative = *bytes == '-';
        if (*bytes == '-' || *bytes == '+')
            ++bytes;
        long long number = 0;
        // The test on number stops the loop before long long can overflow: the largest value that
        // still takes a digit is 2147483646, which grows to about 21 billion. The clamp below then
        // brings it back into the range of int.
        while (std::isdigit(static_cast<unsigned char>(*bytes)) && number < 0x7FFFFFFF)
            number = number * 10 + (*bytes++ - '0');
        if (number > 0x7FFFFFFF)
            number = 0x7FFFFFFF;
        value = static_cast<int>(negative ? -number : number);
        return true;
    }
    // Reached only when the attribute is not available as a string, so dictionaries may hold
    // either text or a number.
    int32_t number = 0;
    if (attributes.GetInteger32(AQVString(key), number)) {
        value = number;
        return true;
    }
    return false;
}

} // namespace

ARasterFormatFactory& ARasterFormatFactory::Instance() {
    // Built on first use and never deleted, so formats can still be made while other static
    // objects are being destroyed at exit.
    static ARasterFormatFactory* factory = new ARasterFormatFactory;
    return *factory;
}

ARasterFormatFactory::ARasterFormatFactory() {
    auto& layout = fLayoutRegistry;
    // Entries found by layout leave the data format at None. The layout inside a description need
    // not lead back to it: kC1 carries layout 64, but 64 creates kC9.
    layout.Register(1, F::RasterFormat_None, Make<kC6>);
    layout.Register(2, F::RasterFormat_None, Make<kC10>);
    layout.Register(4, F::RasterFormat_None, Make<kC5>);
    layout.Register(8, F::RasterFormat_None, Make<kC11>);
    layout.Register(16, F::RasterFormat_None, Make<kC12>);
    layout.Register(32, F::RasterFormat_None, Make<kC4>);
    layout.Register(64, F::RasterFormat_None, Make<kC9>);
    layout.Register(128, F::RasterFormat_None, Make<kC3>);
    layout.Register(512, F::RasterFormat_None, Make<kC8>);
    layout.Register(256, F::RasterFormat_None, Make<kC7>);
    layout.Register(kLayoutSW8, F::RasterFormat_None, Make<kSW8>);
    // Entries found by id leave the layout at kLayoutNone. CMYK32, RGBX32 and RGB48 have no entry
    // here, so they are created by layout only.
    layout.Register(kLayoutNone, F::RasterFormat_RGB24_K8, Make<kC2>);
    layout.Register(kLayoutNone, F::RasterFormat_RGB24_K1, Make<kC1>);
    layout.Register(kLayoutNone, F::RasterFormat_XRGB32_K1, Make<kC9>);
    layout.Register(kLayoutNone, F::RasterFormat_K8, Make<kC10>);
    layout.Register(kLayoutNone, F::RasterFormat_RGB24_alt_K8, MakeAlt);
    layout.Register(kLayoutNone, F::RasterFormat_K2, Make<kC14>);
    layout.Register(kLayoutNone, F::RasterFormat_K1, Make<kC13>);
    layout.Register(kLayoutNone, F::RasterFormat_RGB24, Make<kC11>);
    layout.Register(kLayoutNone, F::RasterFormat_XRGB32, Make<kC12>);

    // Adding or removing the padding component keeps the black depth: RGB24_K1 and XRGB32_K1 turn
    // into each other.
    auto& x = fComponentXRegistry;
    const AQVString xrgbK1("RasterFormat_XRGB32_K1"), rgbK1("RasterFormat_RGB24_K1"),
        rgb("RasterFormat_RGB24"), xrgb("RasterFormat_XRGB32"), rgbx("RasterFormat_RGBX32"),
        rgb48("RasterFormat_RGB48");
    x.RegisterKeep(xrgbK1, kAddXComponent);
    x.Register(xrgbK1, kRemoveXComponent, Make<kC1>);
    x.Register(rgbK1, kAddXComponent, Make<kC9>);
    x.RegisterKeep(rgbK1, kRemoveXComponent);
    // The padding goes after the colours here, so a round trip can change the order: XRGB32 loses
    // its X and becomes RGB24, which then gains one as RGBX32.
    x.Register(rgb, kAddXComponent, Make<kC4>);
    x.RegisterKeep(rgb, kRemoveXComponent);
    x.RegisterKeep(xrgb, kAddXComponent);
    x.Register(xrgb, kRemoveXComponent, Make<kC11>);
    x.RegisterKeep(rgbx, kAddXComponent);
    x.Register(rgbx, kRemoveXComponent, Make<kC11>);
    x.RegisterKeep(rgb48, kAddXComponent);
    x.RegisterKeep(rgb48, kRemoveXComponent);

    auto& k = fBlackBitsRegistry;
    const AQVString rgbK8("RasterFormat_RGB24_K8"), k8("RasterFormat_K8"), k2("RasterFormat_K2"),
        k1("RasterFormat_K1");
    // The key -8 asks for the alternating format, where a strip goes to either colour or 8-bit
    // black; plain 8 asks for both planes side by side.
    k.Register(rgbK1, -8, MakeAlt);
    k.Register(rgbK1, 0, Make<kC11>);
    k.RegisterKeep(rgbK1, 1);
    k.Register(rgbK1, 8, Make<kC2>);
    k.Register(rgbK8, -8, MakeAlt);
    k.Register(rgbK8, 0, Make<kC11>);
    k.Register(rgbK8, 1, Make<kC1>);
    k.RegisterKeep(rgbK8, 8);
    k.Register(rgb, -8, MakeAlt);
    k.RegisterKeep(rgb, 0);
    k.Register(rgb, 1, Make<kC1>);
    k.Register(rgb, 8, Make<kC2>);
    // Padded formats stay padded when black is dropped or added, so XRGB32_K1 goes to XRGB32 and
    // not to RGB24.
    k.Register(xrgbK1, 0, Make<kC12>);
    k.RegisterKeep(xrgbK1, 1);
    k.RegisterKeep(xrgb, 0);
    k.Register(xrgb, 1, Make<kC9>);
    k.Register(k8, 1, Make<kC13>);
    k.Register(k8, 2, Make<kC14>);
    k.RegisterKeep(k8, 8);
    k.Register(k2, 1, Make<kC13>);
    k.RegisterKeep(k2, 2);
    k.Register(k2, 8, Make<kC10>);
    k.RegisterKeep(k1, 1);
    k.Register(k1, 2, Make<kC14>);
    k.Register(k1, 8, Make<kC10>);
}

// Returns null for a layout without an entry, so callers have to test the result.
IRasterFormat* ARasterFormatFactory::CreateFromLayout(uint32_t layout) const {
    const auto* entry = fLayoutRegistry.Lookup(layout, F::RasterFormat_None);
    return entry && entry->creator ? entry->creator() : nullptr;
}

IRasterFormat* ARasterFormatFactory::CreateById(IRasterFormat::RasterDataFormat dataFormat) const {
    const auto* entry = fLayoutRegistry.Lookup(kLayoutNone, dataFormat);
    return entry && entry->creator ? entry->creator() : nullptr;
}

IRasterFormat* ARasterFormatFactory::CreateRasterFormat(const ADictionary& attributes) const {
    AQVString id;
    if (!attributes.GetString(AQVString("id"), id))
        return nullptr;
    struct AChoice {
        const char* id;
        const char* model;
        const char* name;
        uint32_t layout;
        F::RasterDataFormat dataFormat;
        bool padded;
    };
    // Several ids may name one format, as "RGB" and "RGB24" do. The table fixes layout, names and
    // padding; depths and component counts come from the attributes.
    static const AChoice choices[] = {
        {"RGB", "RGB", "RasterFormat_RGB24", 8, F::RasterFormat_RGB24, false},
        {"RGB24", "RGB", "RasterFormat_RGB24", 8, F::RasterFormat_RGB24, false},
        {"RGBX32", "RGB", "RasterFormat_RGBX32", 32, F::RasterFormat_RGBX32, true},
        {"XRGB32", "RGB", "RasterFormat_XRGB32", 16, F::RasterFormat_XRGB32, true},
        {"XRGB32_K1", "RGBW", "RasterFormat_XRGB32_K1", 64, F::RasterFormat_XRGB32_K1, true},
        {"RGBW", "RGBW", "RasterFormat_XRGB32_K1", 64, F::RasterFormat_XRGB32_K1, true},
        {"RGB48", "RGB48", "RasterFormat_RGB48", 256, F::RasterFormat_RGB48, false},
        {"RGB24_alt_K8", "RGB", "RasterFormat_RGB24_alt_K8", 8, F::RasterFormat_RGB24_alt_K8, false},
        {"RGB24_K1", "RGBW", "RasterFormat_RGB24_K1", 64, F::RasterFormat_RGB24_K1, false},
        {"K8", "Gray", "RasterFormat_K8", 2, F::RasterFormat_K8, false},
        {"Gray", "Gray", "RasterFormat_K8", 2, F::RasterFormat_K8, false},
    };
    const AChoice* choice = nullptr;
    for (const AChoice& c : choices) {
        if (id.Compare(c.id) == kCFCompareEqualTo) {
            choice = &c;
            break;
        }
    }
    if (!choice)
        return nullptr;
    int colorBits = 0, blackBits = 0, colorBitsPerPixel = 0;
    // All three numbers must be present, even for a grey format, where a colour depth of 0 is the
    // way to say that there is no colour.
    if (!ReadLeadingInteger(attributes, "ColorBitsPerChannel", colorBits) ||
        !ReadLeadingInteger(attributes, "BlackBitsPerChannel", blackBits) ||
        !ReadLeadingInteger(attributes, "ColorBitsPerPixel", colorBitsPerPixel))
        return nullptr;
    ARasterFormatDescription d;
    d.layout = choice->layout;
    d.dataFormat = choice->dataFormat;
    d.colorModelName = choice->model;
    d.name = choice->name;
    d.hasColor = colorBits != 0;
    d.hasBlack = blackBits != 0;
    d.colorPadded = choice->padded;
    // 32 bits per pixel at 8 bits per channel give 4 components, padding included. A colour depth
    // of 0 skips the division and gives none.
    d.colorComponents = colorBits ? colorBitsPerPixel / colorBits : 0;
    d.colorBitsPerComponent = colorBits;
    d.blackBitsPerPixel = blackBits;
    return ARasterFormat::Create(d);
}

void ARasterFormatFactory::ModifyFormat(ASharedPtr<IRasterFormat>& format, int kind, long blackBits) const {
    if (!format)
        return;
    AQVString name = format->GetName();
    Creator creator = nullptr;
    if (kind == kModifyBlackBits) {
        const auto* entry = fBlackBitsRegistry.Lookup(name, blackBits);
        creator = entry ? entry->creator : nullptr;
    } else if (kind == kModifyAddX || kind == kModifyRemoveX) {
        // The cast requires kModifyAddX and kModifyRemoveX to have the same numeric values as the
        // component modification types used as keys in the constructor.
        const auto* entry = fComponentXRegistry.Lookup(name, static_cast<ComponentXModificationType>(kind));
        creator = entry ? entry->creator : nullptr;
    }
    // A missing entry, an entry without a creator and an unknown kind end here alike: the format
    // stays as it is and the caller is not told.
    if (!creator)
        return;
    IRasterFormat* modified = creator();
    if (modified != format.Get())
        format.Reset(modified);
}
