/*
 * Reads image and form XObjects from their stream dictionaries, and writes back image sizes and
 * samples. Each Init runs its base class first and then checks the subtype, so the getters rely on
 * an Init that succeeded. The colour space, resources, matrix and bounding box are kept once read,
 * so a later change to those entries goes unnoticed; the other image entries are read on each
 * call. Replacing the samples of a JPEG image also rebuilds its filter chain.
 */
#include "APDFXObject.h"

#include "APDFArrayData.h"
#include "APDFBooleanData.h"
#include "APDFNameEntry.h"
#include "APDFNumberData.h"
#include "AQVException.h"

namespace {

// The first count numbers of an array entry; AQVNotFoundException when it is shorter.
void ReadNumbers(const APDFAutoType<APDFData>& value, uint64_t count, double* numbers) {
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(value);
    if (array->GetCount() < count)
        throw AQVNotFoundException();
    // Elements beyond count are ignored. If one of the numbers throws, the output is partly
    // filled, so callers pass a local array and copy from it only afterwards.
    for (uint64_t i = 0; i < count; ++i)
        numbers[i] = APDFData::RequireNumber(array->At(i))->GetNumberValue().GetReal();
}

} // namespace

bool APDFXObject::Init(const APDFAutoType<APDFData>& value) {
    if (!value || !APDFStream::Init(value))
        return false;
    // "Type" is optional for XObjects; producers such as ghostscript leave it out.
    const std::string type = PDFNameEntry(*GetDictionary(), "Type");
    return type.empty() || type == "XObject";
}

APDFImage::~APDFImage() {
    fColorSpace = nullptr;
}

bool APDFImage::Init(const APDFAutoType<APDFData>& value) {
    return APDFXObject::Init(value) && PDFNameEntry(*GetDictionary(), "Subtype") == "Image";
}

uint64_t APDFImage::ReadUnsigned(const char* key) const {
    return APDFData::RequireNumber(GetValue(key))->GetNumberValue().GetUnsigned();
}

uint64_t APDFImage::GetWidth() const {
    return ReadUnsigned("Width");
}

uint64_t APDFImage::GetHeight() const {
    return ReadUnsigned("Height");
}

// One bit is the fallback for images that state no depth, as stencil masks may do. With the single
// component assumed when there is no colour space, such an image has 1 bit per pixel.
uint64_t APDFImage::GetBitsPerComponent() const {
    return HasValue("BitsPerComponent") ? ReadUnsigned("BitsPerComponent") : 1;
}

// Made on the first request. A null result is not remembered, so the next call tries again.
const APDFAutoType<APDFColorSpace>& APDFImage::GetColorSpace() {
    if (!fColorSpace && HasValue("ColorSpace"))
        fColorSpace = APDFColorSpace::Create(GetValue("ColorSpace"));
    return fColorSpace;
}

uint64_t APDFImage::GetComponentCount() {
    const APDFAutoType<APDFColorSpace>& space = GetColorSpace();
    return space ? space->GetComponentCount() : 1;
}

uint64_t APDFImage::GetBitsPerPixel() {
    return GetBitsPerComponent() * GetComponentCount();
}

uint64_t APDFImage::GetBytesPerRow() {
    // Rows are padded to whole bytes: 10 pixels of 3 components at 1 bit are 30 bits, and (30 + 7)
    // / 8 gives 4 bytes.
    return (GetWidth() * GetBitsPerPixel() + 7) / 8;
}

bool APDFImage::IsImageMask() const {
    return HasValue("ImageMask") && APDFData::RequireBoolean(GetValue("ImageMask"))->GetBoolean();
}

// An image that is itself a stencil mask cannot have a mask, so its "Mask" entry is ignored. For
// other images the type of the entry decides: an array is a range of colour keys, a stream is a
// stencil.
bool APDFImage::HasMask() const {
    return !IsImageMask() && HasValue("Mask");
}

bool APDFImage::HasColorKeyMask() const {
    return HasMask() && GetValue("Mask")->AsArray();
}

bool APDFImage::HasStencilMask() const {
    return HasMask() && GetValue("Mask")->AsStream();
}

bool APDFImage::HasSoftMask() const {
    return !IsImageMask() && HasValue("SMask");
}

bool APDFImage::IsDCTEncoded() {
    const APDFAutoType<APDFArrayData>& names = GetFilterNames();
    const uint64_t count = names ? names->GetCount() : 0;
    if (count == 0)
        return false;
    // Filters are listed in decoding order, so the last one yields the samples. DCT anywhere else
    // in the list does not count.
    APDFAutoType<APDFData> last = names->At(count - 1);
    APDFAutoType<APDFNameData> name = last ? last->AsName() : APDFAutoType<APDFNameData>();
    return name && APDFDCTDecodeFilter::MatchesName(name->GetString());
}

void APDFImage::SetDimension(const char* key, int32_t value) {
    APDFAutoType<APDFNumberData> number = APDFData::RequireNumber(GetValue(key));
    const APDFNumberValue wanted(value);
    // An equal value returns early, so setting the same size again does not mark the number as
    // changed.
    if (number->GetNumberValue() == wanted)
        return;
    number->NotifyChanged();
    number->GetContentRef() = wanted;
}

void APDFImage::SetWidth(int32_t width) {
    SetDimension("Width", width);
}

void APDFImage::SetHeight(int32_t height) {
    SetDimension("Height", height);
}

APDFAutoType<APDFStreamFilter> APDFImage::CreateFilter(const std::string& name) {
    if (APDFDCTDecodeFilter::MatchesName(name))
        return APDFAutoType<APDFDCTDecodeFilter>::Create();
    return APDFStream::CreateFilter(name);
}

void APDFImage::SetDecodedData(const TPDFCFHolder<CFDataRef>& data) {
    if (IsDCTEncoded()) {
        // The samples are no JPEG data any more: the DCT filter gives way to Flate, unless the chain
        // already compresses with Flate before it.
        APDFAutoType<APDFStreamFilter> head;
        APDFAutoType<APDFStreamFilter> tail;
        bool flate = false;
        // Builds a new chain and leaves the old filters untouched. An ASCII85, DCT chain becomes
        // ASCII85, Flate, while Flate, DCT becomes Flate alone.
        for (APDFAutoType<APDFStreamFilter> filter = GetFilterChain(); filter; filter = filter->GetNext()) {
            const std::string name = filter->GetName();
            APDFAutoType<APDFStreamFilter> replacement;
            if (APDFFlateDecodeFilter::MatchesName(name)) {
                flate = true;
                replacement = CreateFilter(name);
                replacement->SetDecodeParms(filter->GetDecodeParms());
            } else if (APDFDCTDecodeFilter::MatchesName(name)) {
                if (flate)
                    break;
                // The DCT decode parameters are not carried over, as they mean nothing to Flate;
                // the other filters keep theirs.
                replacement = CreateFilter("FlateDecode");
            } else {
                replacement = CreateFilter(name);
                replacement->SetDecodeParms(filter->GetDecodeParms());
            }
            if (!replacement)
                throw AQVInternalException();
            if (tail)
                tail->SetNext(replacement);
            else
                head = replacement;
            tail = replacement;
        }
        SetFilter(head);
    }
    // Comes after the chain is replaced, so the stream takes the samples with a filter list that
    // no longer names DCT.
    APDFStream::SetDecodedData(data);
}

APDFXForm::~APDFXForm() {
    fResources = nullptr;
}

bool APDFXForm::Init(const APDFAutoType<APDFData>& value) {
    return APDFXObject::Init(value) && PDFNameEntry(*GetDictionary(), "Subtype") == "Form";
}

const APDFAutoType<APDFResource>& APDFXForm::GetResources() {
    // A form without its own resources uses those of the page it is drawn on.
    if (!fResources && HasValue("Resources")) {
        APDFAutoType<APDFData>& value = GetValue("Resources");
        // Built in a local and kept only when Init succeeds, so callers get either usable
        // resources or null, and a failure is tried again on the next call.
        APDFAutoType<APDFResource> resources = APDFAutoType<APDFResource>::Create();
        if (resources && resources->Init(value))
            fResources = resources;
    }
    return fResources;
}

const APDFMatrix& APDFXForm::GetMatrix() {
    // Without a "Matrix" entry the default matrix is returned and the flag stays false. The flag
    // is set only after all six numbers are read, so a malformed array throws on each call instead
    // of leaving a half-read matrix.
    if (!fMatrixRead && HasValue("Matrix")) {
        double m[6];
        ReadNumbers(GetValue("Matrix"), 6, m);
        fMatrix = APDFMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
        fMatrixRead = true;
    }
    return fMatrix;
}

CGRect APDFXForm::GetBBox() {
    if (!fBBoxRead) {
        double box[4];
        ReadNumbers(GetValue("BBox"), 4, box);
        // The entry holds two corners while CGRect wants an origin and a size: [10 20 110 70]
        // becomes origin (10, 20), width 100 and height 50.
        fBBox = CGRectMake(box[0], box[1], box[2] - box[0], box[3] - box[1]);
        fBBoxRead = true;
    }
    return fBBox;
}
