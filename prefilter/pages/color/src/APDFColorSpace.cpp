/*
 * Builds device and CIE-based colour spaces from PDF definitions and provides their component
 * count, family, CoreGraphics space, device equivalent and black test. Creation looks at little
 * more than the shape of the definition; entries such as the white point are read when the
 * CoreGraphics space is first needed, so a bad one raises then. An ICC space for which
 * CoreGraphics makes nothing works through its "Alternate" or, lacking that entry, through a
 * generic space of the same component count. Its methods tell these cases apart by asking for the
 * CoreGraphics space first.
 */
#include "APDFColorSpace.h"

#include "APDFArrayData.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFStream.h"
#include "APDFString.h"
#include "AQVException.h"

namespace {

template <class T> APDFAutoType<APDFColorSpace> MakeWithParameters(const APDFAutoType<APDFData>& value) {
    APDFAutoType<T> space = APDFAutoType<T>::Create();
    if (!space || !space->Init(value))
        return {};
    return space;
}

} // namespace

// --- base --------------------------------------------------------------------------------------

APDFColorSpace::~APDFColorSpace() = default;

bool APDFColorSpace::Init(const APDFAutoType<APDFData>& value) {
    // A null definition is accepted and leaves a space without parameters: HasParameter then
    // answers false and GetParameter raises. A value that is no dictionary is refused.
    if (!value) {
        fParameters = nullptr;
        return true;
    }
    if (!value->AsDictionary())
        return false;
    // The value itself is kept, not its dictionary, because GetStreamData opens it as a stream.
    fParameters = value;
    return true;
}

bool APDFColorSpace::HasParameter(const std::string& key) const {
    if (!fParameters)
        return false;
    APDFAutoType<APDFDictionaryData> dictionary = fParameters->AsDictionary();
    return dictionary && dictionary->HasValue(key);
}

APDFAutoType<APDFData> APDFColorSpace::GetParameter(const std::string& key) const {
    APDFAutoType<APDFDictionaryData> dictionary = fParameters ? fParameters->AsDictionary() : nullptr;
    if (!dictionary)
        throw AQVNotFoundException();
    return dictionary->GetValue(key);
}

// Decoded data is kept for later calls. A failure is not remembered, so each further call tries
// the stream again and raises again.
const TPDFCFHolder<CFDataRef>& APDFColorSpace::GetStreamData() {
    if (!fStreamData && fParameters) {
        APDFAutoType<APDFStream> stream = APDFAutoType<APDFStream>::Create();
        try {
            if (stream && stream->Init(fParameters))
                fStreamData = stream->GetDecodedData();
        } catch (const AQVException&) {
            // A stream its filters cannot decode counts as no stream.
        }
    }
    if (!fStreamData)
        throw AQVNotFoundException();
    return fStreamData;
}

APDFAutoType<APDFColorSpace> APDFColorSpace::CreateNested(const APDFAutoType<APDFData>& definition) const {
    // Ends definitions whose alternate leads back to themselves: at the limit the result is empty,
    // just as for a definition that makes no space.
    if (fNestingDepth >= kMaxNestingDepth)
        return {};
    APDFAutoType<APDFColorSpace> space = Create(definition);
    if (space)
        space->fNestingDepth = fNestingDepth + 1;
    return space;
}

void APDFColorSpace::ReadNumbers(const std::string& key, size_t count, double* numbers) const {
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(GetParameter(key));
    // A longer array is accepted and its surplus ignored. If an element is no number, the call
    // raises with the earlier ones already written to numbers.
    if (array->GetCount() < count)
        throw AQVNotFoundException();
    for (size_t i = 0; i < count; ++i)
        numbers[i] = APDFData::RequireNumber(array->At(i))->GetNumberValue().GetReal();
}

// Converts to the device equivalent, which is looked up once, and compares exactly there. A device
// space converts to itself, so its value is tested unchanged.
bool APDFColorSpace::IsBlack(const APDFColorValue& value, CGColorRenderingIntent intent) {
    APDFAutoType<APDFColorSpace> device = fDeviceEquivalent;
    if (!device) {
        device = GetDeviceColorSpace();
        if (!device)
            throw AQVInternalException();
        // A device space is its own equivalent; holding itself would keep it alive for ever.
        if (device.Get() != this)
            fDeviceEquivalent = device;
    }
    APDFColorValue converted;
    Convert(value, *device, intent, converted);
    return IsDeviceBlack(converted, *device);
}

// --- common ------------------------------------------------------------------------------------

APDFAutoType<APDFColorSpace> APDFCommonColorSpace::Create(const APDFAutoType<APDFData>& value) {
    // A device space is written as a bare name and a CIE-based one as an array of two, so the two
    // attempts look at different kinds of value.
    APDFAutoType<APDFColorSpace> space = APDFDeviceColorSpace::Create(value);
    if (!space)
        space = APDFCIEColorSpace::Create(value);
    return space;
}

uint64_t APDFCommonColorSpace::GetComponentCount() {
    return GetCGColorSpace().GetComponentCount();
}

ACGColorSpace APDFCommonColorSpace::GetCGColorSpace() {
    // An empty result is not remembered, and CreateCGColorSpace runs again on the next call. An
    // ICC space that uses its alternate is in this state all the time, hence the early return in
    // its version.
    if (fCGColorSpace.IsEmpty())
        fCGColorSpace = CreateCGColorSpace();
    return fCGColorSpace;
}

bool APDFCommonColorSpace::IsRGB() {
    const ACGColorSpace space = GetCGColorSpace();
    if (!space.IsEmpty())
        return space.GetModel() == kCGColorSpaceModelRGB;
    // Without a CoreGraphics space the component count decides; Lab is excluded because it has
    // three components too.
    return GetComponentCount() == 3 && GetFamily() != kAPDFFamilyLab;
}

APDFAutoType<APDFColorSpace> APDFCommonColorSpace::GetDeviceColorSpace() {
    // Goes by the component count alone, so a Lab space gets DeviceRGB. Counts other than 1, 3 and
    // 4 give an empty holder, which IsBlack answers with an exception.
    switch (GetComponentCount()) {
    case 3:
        return APDFDeviceColorSpace::CreateByName("DeviceRGB");
    case 4:
        return APDFDeviceColorSpace::CreateByName("DeviceCMYK");
    case 1:
        return APDFDeviceColorSpace::CreateByName("DeviceGray");
    default:
        return {};
    }
}

// --- device ------------------------------------------------------------------------------------

APDFAutoType<APDFColorSpace> APDFDeviceColorSpace::Create(const APDFAutoType<APDFData>& value) {
    APDFAutoType<APDFNameData> name = value ? value->AsName() : nullptr;
    if (!name)
        return {};
    return CreateByName(name->GetString());
}

APDFAutoType<APDFColorSpace> APDFDeviceColorSpace::CreateByName(const std::string& name) {
    ACGColorSpace space = ACGColorSpace::CreateForDeviceName(name);
    if (space.IsEmpty())
        return {};
    APDFAutoType<APDFDeviceColorSpace> device = APDFAutoType<APDFDeviceColorSpace>::Create();
    if (!device)
        return {};
    // With the space set here, GetCGColorSpace finds it filled and creates nothing.
    device->SetCGColorSpace(space);
    return device;
}

APDFColorSpaceFamily APDFDeviceColorSpace::GetFamily() {
    // The family follows from the component count, not from the name, so "DefaultRGB" and
    // "DeviceRGB" give one family and convert into each other by copying.
    switch (GetComponentCount()) {
    case 3:
        return kAPDFFamilyDeviceRGB;
    case 4:
        return kAPDFFamilyDeviceCMYK;
    case 1:
        return kAPDFFamilyDeviceGray;
    default:
        return kAPDFFamilyUnknownDevice;
    }
}

APDFAutoType<APDFColorSpace> APDFDeviceColorSpace::GetDeviceColorSpace() {
    // Returns this very object in a new holder; IsBlack recognises it by its pointer and does not
    // store it.
    return APDFAutoType<APDFColorSpace>(this);
}

// --- CIE-based ---------------------------------------------------------------------------------

APDFAutoType<APDFColorSpace> APDFCIEColorSpace::Create(const APDFAutoType<APDFData>& value) {
    APDFAutoType<APDFArrayData> array = value ? value->AsArray() : nullptr;
    // Exactly a name and its parameters: an array holding just the name is refused, and so is one
    // with a third element.
    if (!array || array->GetCount() != 2)
        return {};
    APDFAutoType<APDFData> first = array->At(0);
    APDFAutoType<APDFNameData> name = first ? first->AsName() : nullptr;
    if (!name)
        return {};
    const std::string& family = name->GetString();
    const APDFAutoType<APDFData> parameters = array->At(1);
    if (family == "ICCBased")
        return APDFICCColorSpace::Create(parameters);
    if (family == "CalRGB")
        return APDFCalRGBColorSpace::Create(parameters);
    if (family == "CalGray")
        return APDFCalGrayColorSpace::Create(parameters);
    if (family == "Lab")
        return APDFLabColorSpace::Create(parameters);
    return {};
}

void APDFCIEColorSpace::ReadWhitePoint(double point[3]) const {
    // There is no default and no test for the entry, in contrast to "BlackPoint", which becomes 0,
    // 0, 0 when absent.
    ReadNumbers("WhitePoint", 3, point);
}

void APDFCIEColorSpace::ReadBlackPoint(double point[3]) const {
    if (!HasParameter("BlackPoint")) {
        point[0] = point[1] = point[2] = 0.0;
        return;
    }
    ReadNumbers("BlackPoint", 3, point);
}

APDFAutoType<APDFColorSpace> APDFCalGrayColorSpace::Create(const APDFAutoType<APDFData>& value) {
    return MakeWithParameters<APDFCalGrayColorSpace>(value);
}

ACGColorSpace APDFCalGrayColorSpace::CreateCGColorSpace() {
    double white[3], black[3], gamma = 1.0;
    ReadWhitePoint(white);
    ReadBlackPoint(black);
    if (HasParameter("Gamma"))
        gamma = APDFData::RequireNumber(GetParameter("Gamma"))->GetNumberValue().GetReal();
    return ACGColorSpace::CreateCalibratedGray(white, black, gamma);
}

APDFAutoType<APDFColorSpace> APDFCalRGBColorSpace::Create(const APDFAutoType<APDFData>& value) {
    return MakeWithParameters<APDFCalRGBColorSpace>(value);
}

ACGColorSpace APDFCalRGBColorSpace::CreateCGColorSpace() {
    // The defaults, gamma 1 and the identity matrix, change nothing; each is overwritten when its
    // entry is present.
    double white[3], black[3], gamma[3] = {1.0, 1.0, 1.0}, matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ReadWhitePoint(white);
    ReadBlackPoint(black);
    if (HasParameter("Gamma"))
        ReadNumbers("Gamma", 3, gamma);
    if (HasParameter("Matrix"))
        ReadNumbers("Matrix", 9, matrix);
    return ACGColorSpace::CreateCalibratedRGB(white, black, gamma, matrix);
}

APDFAutoType<APDFColorSpace> APDFLabColorSpace::Create(const APDFAutoType<APDFData>& value) {
    return MakeWithParameters<APDFLabColorSpace>(value);
}

ACGColorSpace APDFLabColorSpace::CreateCGColorSpace() {
    // "Range" holds minimum and maximum of a* and then of b*; L* is not part of it.
    double white[3], black[3], range[4] = {-100, 100, -100, 100};
    ReadWhitePoint(white);
    ReadBlackPoint(black);
    if (HasParameter("Range"))
        ReadNumbers("Range", 4, range);
    return ACGColorSpace::CreateLab(white, black, range);
}

std::vector<APDFInterval> APDFLabColorSpace::GetRanges() const {
    double range[4] = {-100, 100, -100, 100};
    if (HasParameter("Range"))
        ReadNumbers("Range", 4, range);
    // L* comes first with its fixed interval, so without "Range" the result is 0 to 100, then -100
    // to 100 twice.
    return {{0.0, 100.0}, {range[0], range[1]}, {range[2], range[3]}};
}

// --- ICC-based ---------------------------------------------------------------------------------

APDFICCColorSpace::~APDFICCColorSpace() = default;

APDFAutoType<APDFColorSpace> APDFICCColorSpace::Create(const APDFAutoType<APDFData>& value) {
    return MakeWithParameters<APDFICCColorSpace>(value);
}

uint64_t APDFICCColorSpace::ReadN() const {
    return APDFData::RequireNumber(GetParameter("N"))->GetNumberValue().GetUnsigned();
}

uint64_t APDFICCColorSpace::GetComponentCount() {
    return ReadN();
}

std::vector<APDFInterval> APDFICCColorSpace::GetRanges() const {
    const uint64_t n = ReadN();
    std::vector<double> numbers(2 * n);
    // Sets the maxima, the odd slots, while the minima stay 0: for n = 3 the array becomes 0, 1,
    // 0, 1, 0, 1. A "Range" entry then replaces all of it.
    for (uint64_t i = 0; i < n; ++i)
        numbers[2 * i + 1] = 1.0;
    if (HasParameter("Range") && n > 0)
        ReadNumbers("Range", 2 * n, numbers.data());
    std::vector<APDFInterval> ranges;
    for (uint64_t i = 0; i < n; ++i)
        ranges.emplace_back(numbers[2 * i], numbers[2 * i + 1]);
    return ranges;
}

ACGColorSpace APDFICCColorSpace::CreateCGColorSpace() {
    // Once GetAlternate has succeeded, a space without a CoreGraphics space stays with the
    // alternate, and the profile is not tried again on each call.
    if (fAlternate)
        return {};
    const uint64_t n = ReadN();
    if (n != 1 && n != 3 && n != 4)
        throw AQVBadParameterException();
    // A missing or undecodable stream raises here. The fallbacks further down are for data that
    // was read but gave no CoreGraphics space.
    const TPDFCFHolder<CFDataRef>& profile = GetStreamData();
    std::vector<double> ranges;
    for (const APDFInterval& range : GetRanges()) {
        ranges.push_back(range.first);
        ranges.push_back(range.second);
    }
    ACGColorSpace space = ACGColorSpace::CreateICCBased(n, ranges.data(), profile.Get());
    // With an "Alternate" entry the empty result is returned and tells the other methods to
    // delegate. Without one a generic space for n is used, and the flag makes GetFamily report a
    // device family and GetICCProfileData return nothing.
    if (space.IsEmpty() && !HasParameter("Alternate")) {
        fGenericFallback = true;
        space = ACGColorSpace::CreateWithName(n == 3   ? kCGColorSpaceGenericRGB
                                              : n == 4 ? kCGColorSpaceGenericCMYK
                                                       : kCGColorSpaceGenericGray);
    }
    return space;
}

APDFAutoType<APDFColorSpace> APDFICCColorSpace::GetAlternate() {
    if (fAlternate)
        return fAlternate;
    APDFAutoType<APDFColorSpace> alternate = CreateNested(GetParameter("Alternate"));
    // Values are handed to the alternate unchanged, so its count must equal "N": a DeviceCMYK
    // alternate for N = 3 raises.
    if (!alternate || alternate->GetComponentCount() != ReadN())
        throw AQVNotFoundException();
    // Stored after the checks have passed, because a set fAlternate stops CreateCGColorSpace from
    // trying the profile.
    fAlternate = alternate;
    return fAlternate;
}

APDFColorSpaceFamily APDFICCColorSpace::GetFamily() {
    // This call must come before fGenericFallback is read: creating the CoreGraphics space is what
    // sets the flag.
    if (GetCGColorSpace().IsEmpty())
        return GetAlternate()->GetFamily();
    if (!fGenericFallback)
        return kAPDFFamilyICCBased;
    switch (ReadN()) {
    case 3:
        return kAPDFFamilyDeviceRGB;
    case 4:
        return kAPDFFamilyDeviceCMYK;
    case 1:
        return kAPDFFamilyDeviceGray;
    default:
        throw AQVNotFoundException();
    }
}

TPDFCFHolder<CFDataRef> APDFICCColorSpace::GetICCProfileData() {
    if (GetCGColorSpace().IsEmpty())
        return GetAlternate()->GetICCProfileData();
    // The generic space does not come from the stream, so the stream's bytes are not given out as
    // its profile.
    if (fGenericFallback)
        return {};
    return GetStreamData();
}
