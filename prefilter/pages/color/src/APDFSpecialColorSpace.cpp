/*
 * Handles colour spaces that are defined in terms of another one: Indexed looks a colour up in a
 * table, while Separation and DeviceN compute it with a function. Create tries Indexed first, then
 * the other two. The alternate space, the lookup table and the tint transform are built on first
 * use, so a faulty definition can pass Init and throw later. MapToAlternate turns a colour of the
 * space into components of the alternate, which also answers for the device colour space.
 */
#include "APDFSpecialColorSpace.h"

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFNumberData.h"
#include "APDFStreamData.h"
#include "APDFString.h"
#include "AQVException.h"

#include <cmath>

// --- base --------------------------------------------------------------------------------------

APDFAutoType<APDFColorSpace> APDFSpecialColorSpace::Create(const APDFAutoType<APDFData>& value) {
    APDFAutoType<APDFColorSpace> space = APDFIndexedColorSpace::Create(value);
    if (!space)
        space = APDFTransformColorSpace::Create(value);
    return space;
}

// The second argument is null for Separation and DeviceN, and for an Indexed lookup that is not a
// stream.
bool APDFSpecialColorSpace::Init(const APDFAutoType<APDFData>& alternate, const APDFAutoType<APDFData>& own) {
    if (!alternate)
        return false;
    fAlternateDefinition = alternate;
    return APDFColorSpace::Init(own);
}

APDFAutoType<APDFColorSpace> APDFSpecialColorSpace::GetAlternate() {
    if (!fAlternate) {
        fAlternate = CreateNested(fAlternateDefinition);
        // Throwing here means the result is never empty, so callers use it unchecked.
        if (!fAlternate)
            throw AQVInternalException();
    }
    return fAlternate;
}

// A special space has no CoreGraphics space of its own; its colours go through MapToAlternate
// instead.
ACGColorSpace APDFSpecialColorSpace::GetCGColorSpace() {
    throw AQVNotFoundException();
}

ACGBitmapContext& APDFSpecialColorSpace::GetBitmapContext() {
    throw AQVNotFoundException();
}

APDFAutoType<APDFColorSpace> APDFSpecialColorSpace::GetDeviceColorSpace() {
    // An alternate that is itself special passes the question on to its own alternate.
    return GetAlternate()->GetDeviceColorSpace();
}

// --- Indexed -----------------------------------------------------------------------------------

APDFAutoType<APDFColorSpace> APDFIndexedColorSpace::Create(const APDFAutoType<APDFData>& value) {
    APDFAutoType<APDFArrayData> array = value ? value->AsArray() : nullptr;
    if (!array || array->GetCount() != 4)
        return {};
    if (APDFData::RequireName(array->At(0))->GetString() != "Indexed")
        return {};
    APDFAutoType<APDFIndexedColorSpace> space = APDFAutoType<APDFIndexedColorSpace>::Create();
    if (!space || !space->Init(array))
        return {};
    return space;
}

bool APDFIndexedColorSpace::Init(const APDFAutoType<APDFArrayData>& array) {
    APDFAutoType<APDFData> lookup = array->At(3);
    // The lookup may be a stream, which becomes the space's own data, or a binary string, kept in
    // fLookupString; GetLookupTable prefers the string.
    APDFAutoType<APDFData> stream = lookup ? APDFAutoType<APDFData>(lookup->AsStream()) : nullptr;
    if (!APDFSpecialColorSpace::Init(array->At(1), stream))
        return false;
    fLookupString = lookup ? APDFAutoType<APDFData>(lookup->AsBinaryStringData()) : nullptr;
    APDFAutoType<APDFData> highest = array->At(2);
    APDFAutoType<APDFNumberData> number = highest ? highest->AsNumber() : nullptr;
    if (!number)
        return false;
    const uint64_t index = number->GetNumberValue().GetUnsigned();
    if (index < 1 || index > 255)
        return false;
    // The definition gives the highest index, so 255 means 256 entries, as many as one byte can
    // select.
    fEntryCount = index + 1;
    return true;
}

const std::vector<std::vector<double>>& APDFIndexedColorSpace::GetLookupTable() {
    if (!fLookupTable.empty())
        return fLookupTable;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    if (fLookupString) {
        const std::vector<uint8_t>& string = fLookupString->AsBinaryStringData()->GetBytes();
        bytes = string.data();
        length = string.size();
    } else {
        const TPDFCFHolder<CFDataRef>& data = GetStreamData();
        bytes = CFDataGetBytePtr(data.Get());
        length = static_cast<uint64_t>(CFDataGetLength(data.Get()));
    }
    APDFAutoType<APDFColorSpace> base = GetAlternate();
    const uint64_t n = base->GetComponentCount();
    // Dividing needs no product that could wrap, and lets surplus bytes pass: 14 bytes of 3
    // components make 4 whole entries.
    if (!bytes || length == 0 || n == 0 || length / n < fEntryCount)
        throw AQVBadParameterException();
    // The bytes span each base component's range: L*, a*, b* for Lab, the ICC "Range", else 0 to 1.
    std::vector<APDFInterval> ranges(n, APDFInterval(0.0, 1.0));
    if (auto* lab = dynamic_cast<APDFLabColorSpace*>(base.Get()))
        ranges = lab->GetRanges();
    else if (auto* icc = dynamic_cast<APDFICCColorSpace*>(base.Get()))
        ranges = icc->GetRanges();
    // The loop below indexes the ranges by component, so a list of another length must not get
    // through.
    if (ranges.size() != n)
        throw AQVBadParameterException();
    std::vector<std::vector<double>> table(fEntryCount, std::vector<double>(n));
    // Entries lie one after another, n bytes each. Byte 128 in a range of [-100, 100] gives -100 +
    // 128 * 200 / 255, about 0.39.
    for (uint64_t i = 0; i < fEntryCount; ++i)
        for (uint64_t j = 0; j < n; ++j)
            table[i][j] = ranges[j].first + bytes[i * n + j] * (ranges[j].second - ranges[j].first) / 255.0;
    fLookupTable = std::move(table);
    return fLookupTable;
}

const std::vector<double>& APDFIndexedColorSpace::GetEntry(uint64_t index) {
    const std::vector<std::vector<double>>& table = GetLookupTable();
    if (index >= fEntryCount || index >= table.size())
        throw AQVBadParameterException();
    return table[index];
}

void APDFIndexedColorSpace::MapToAlternate(const std::vector<double>& input, std::vector<double>& output) {
    if (input.size() != 1)
        throw AQVBadParameterException();
    // The fraction is dropped before the test: 2.9 selects entry 2, and -0.5 becomes -0, which
    // still selects entry 0.
    const double value = std::trunc(input[0]);
    // Negative, NaN or huge values select no entry.
    if (!(value >= 0.0 && value < 256.0))
        throw AQVBadParameterException();
    output = GetEntry(static_cast<uint64_t>(value));
}

// --- Separation and DeviceN --------------------------------------------------------------------

APDFAutoType<APDFColorSpace> APDFTransformColorSpace::Create(const APDFAutoType<APDFData>& value) {
    APDFAutoType<APDFArrayData> array = value ? value->AsArray() : nullptr;
    // DeviceN may have a fifth element, its attributes, which is not read here.
    if (!array || array->GetCount() < 4)
        return {};
    const std::string name = APDFData::RequireName(array->At(0))->GetString();
    if (name != "Separation" && name != "DeviceN")
        return {};
    APDFAutoType<APDFTransformColorSpace> space = APDFAutoType<APDFTransformColorSpace>::Create();
    // The array holds the alternate before the tint transform, but Init takes them the other way
    // round.
    if (!space || !space->Init(array->At(1), array->At(3), array->At(2)))
        return {};
    return space;
}

bool APDFTransformColorSpace::Init(const APDFAutoType<APDFData>& names,
                                   const APDFAutoType<APDFData>& tintTransform,
                                   const APDFAutoType<APDFData>& alternate) {
    if (!APDFSpecialColorSpace::Init(alternate, nullptr))
        return false;
    // 0 and null mark the count and the function as not read yet.
    fComponentCount = 0;
    fTintTransform = nullptr;
    fNames = names;
    fTintTransformDefinition = tintTransform;
    return fNames && fTintTransformDefinition;
}

bool APDFTransformColorSpace::IsSeparation() const {
    // The shape of the names decides, not the family name in element 0: a single name is
    // Separation, an array DeviceN.
    return fNames && fNames->AsName();
}

uint64_t APDFTransformColorSpace::GetComponentCount() {
    if (fComponentCount == 0)
        fComponentCount = IsSeparation() ? 1 : APDFData::RequireArray(fNames)->GetCount();
    return fComponentCount;
}

APDFColorSpaceFamily APDFTransformColorSpace::GetFamily() {
    return IsSeparation() ? kAPDFFamilySeparation : kAPDFFamilyDeviceN;
}

APDFAutoType<APDFFunction> APDFTransformColorSpace::GetTintTransform() {
    if (!fTintTransform) {
        fTintTransform = APDFFunction::Create(fTintTransformDefinition);
        if (!fTintTransform)
            throw AQVInternalException();
    }
    return fTintTransform;
}

void APDFTransformColorSpace::MapToAlternate(const std::vector<double>& input, std::vector<double>& output) {
    // Evaluate throws unless input has as many values as the function's domain, and output must be
    // empty or already of the right size.
    GetTintTransform()->Evaluate(input, output);
}
