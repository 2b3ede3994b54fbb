/*
 * Gives out a PDF stream's content in decoded form and writes it back encoded. GetDecodedData
 * builds the filter chain from the Filter and DecodeParms entries, runs the raw bytes through it
 * and keeps the result. SetDecodedData encodes with the current chain, then updates the entries
 * and the bytes. SetFilter swaps only the cached chain, names and parameters; the dictionary and
 * the bytes follow at the next SetDecodedData, so old content must be decoded before SetFilter is
 * called.
 */
#include "APDFStream.h"

#include "APDFArrayData.h"
#include "APDFDictionaryData.h"
#include "APDFStreamData.h"
#include "APDFString.h"
#include "AQVException.h"

#include <limits>

namespace {

// The arrays built here only list values that belong to the dictionary (or to nobody yet): they
// must not become their owners, or a value would be left with an owner that dies with this object.
void AppendUnowned(APDFArrayData& array, const APDFAutoType<APDFData>& value) {
    array.GetContentRef().push_back(value);
}

// Before such an array is stored in the dictionary it takes its elements over.
void AdoptElements(APDFArrayData& array) {
    for (APDFAutoType<APDFData>& element : array.GetContentRef())
        if (element)
            element->SetOwner(&array);
}

APDFAutoType<APDFArrayData> NewArray() {
    APDFAutoType<APDFArrayData> array = APDFAutoType<APDFArrayData>::Create();
    if (!array)
        throw AQVInternalException();
    return array;
}

} // namespace

APDFStream::~APDFStream() {
    fDecodedData = nullptr;
    fDecodeParms = nullptr;
    fFilterNames = nullptr;
    fFilterChain = nullptr;
    fStreamData = nullptr;
}

bool APDFStream::Init(const APDFAutoType<APDFData>& value) {
    if (!APDFObject::Init(value))
        return false;
    if (value)
        fStreamData = value->AsStream();
    // A value that is not a stream fails here even though the base class took it.
    return !fStreamData.IsEmpty();
}

TPDFCFHolder<CFDataRef> APDFStream::CopyRawData() const {
    if (!fStreamData)
        return {};
    const APDFDataProxy& range = fStreamData->GetDataProxy();
    const TPDFCFHolder<CFDataRef>& backing = fStreamData->GetBacking();
    // Bytes set from a data are handed out as that data, so they outlive a later SetData.
    if (backing && APDFDataProxy(backing.Get()).GetBytes() == range.GetBytes() &&
        CFIndex(range.GetLength()) == CFDataGetLength(backing.Get()))
        return backing;
    // This data neither copies nor frees the bytes (kCFAllocatorNull), so it is valid only as long
    // as the memory behind the range.
    return TPDFCFHolder<CFDataRef>::Adopt(CFDataCreateWithBytesNoCopy(
        kCFAllocatorDefault, range.GetBytes(), CFIndex(range.GetLength()), kCFAllocatorNull));
}

// Lets callers treat both forms of an entry alike: an array is returned itself, not as a copy, a
// single value comes as a new array of one, and a missing entry as an empty array.
APDFAutoType<APDFArrayData> APDFStream::ArrayOf(const std::string& key) {
    APDFAutoType<APDFArrayData> array;
    if (HasValue(key)) {
        APDFAutoType<APDFData>& value = GetValue(key);
        array = value->AsArray();
        if (!array) {
            array = NewArray();
            AppendUnowned(*array, value);
        }
    } else {
        array = NewArray();
    }
    return array;
}

const APDFAutoType<APDFArrayData>& APDFStream::GetFilterNames() {
    if (!fFilterNames)
        fFilterNames = ArrayOf("Filter");
    return fFilterNames;
}

const APDFAutoType<APDFArrayData>& APDFStream::GetDecodeParmsArray() {
    // After SetFilter the parameters are those of the new chain, not the dictionary's old ones.
    if (!fDecodeParms && !fChainReplaced) {
        APDFAutoType<APDFArrayData> parms = ArrayOf("DecodeParms");
        // Parameters are matched to filters by position, so a list of another length is ignored:
        // one filter without DecodeParms compares 0 with 1, and the result stays empty.
        if (parms->GetCount() == GetFilterNames()->GetCount())
            fDecodeParms = parms;
    }
    return fDecodeParms;
}

// A single filter is stored as a plain name, two or more as an array; no filter gives an empty
// result.
APDFAutoType<APDFData> APDFStream::GetFilterValue() {
    const APDFAutoType<APDFArrayData>& names = GetFilterNames();
    if (names->GetCount() == 0)
        return {};
    if (names->GetCount() == 1)
        return names->At(0);
    return names;
}

APDFAutoType<APDFData> APDFStream::GetDecodeParmsValue() {
    const APDFAutoType<APDFArrayData>& parms = GetDecodeParmsArray();
    if (!parms || parms->GetCount() == 0)
        return {};
    if (parms->GetCount() == 1)
        return parms->At(0);
    return parms;
}

APDFAutoType<APDFStreamFilter> APDFStream::CreateFilter(const std::string& name) {
    if (APDFFlateDecodeFilter::MatchesName(name))
        return APDFAutoType<APDFFlateDecodeFilter>::Create();
    if (APDFASCII85DecodeFilter::MatchesName(name))
        return APDFAutoType<APDFASCII85DecodeFilter>::Create();
    if (APDFASCIIHexDecodeFilter::MatchesName(name))
        return APDFAutoType<APDFASCIIHexDecodeFilter>::Create();
    if (APDFRunLengthDecodeFilter::MatchesName(name))
        return APDFAutoType<APDFRunLengthDecodeFilter>::Create();
    // An unknown filter raises, since leaving it out of the chain would give wrongly decoded
    // bytes.
    throw AQVNotFoundException();
}

// Links the filters in the order of the names, so the head is the first to decode. The member is
// set only after the loop, so an exception on the way leaves no half-built chain behind. Without
// filters the result is empty.
const APDFAutoType<APDFStreamFilter>& APDFStream::GetFilterChain() {
    if (fFilterChain)
        return fFilterChain;
    const APDFAutoType<APDFArrayData>& names = GetFilterNames();
    // Each filter carries its own decode parameters, so a chain rebuilt from it keeps them.
    const APDFAutoType<APDFArrayData>& parms = GetDecodeParmsArray();
    APDFAutoType<APDFStreamFilter> head;
    APDFAutoType<APDFStreamFilter> last;
    for (uint64_t i = 0; i < names->GetCount(); ++i) {
        const std::string name = APDFData::RequireName(names->At(i))->GetString();
        APDFAutoType<APDFStreamFilter> filter = CreateFilter(name);
        if (!filter)
            throw AQVInternalException();
        if (parms && i < parms->GetCount())
            filter->SetDecodeParms(parms->At(i));
        if (last)
            last->SetNext(filter);
        else
            head = filter;
        last = filter;
    }
    fFilterChain = head;
    return fFilterChain;
}

const TPDFCFHolder<CFDataRef>& APDFStream::GetDecodedData() {
    if (fDecodedData)
        return fDecodedData;
    if (!fStreamData)
        throw AQVNotReadyException();
    const APDFAutoType<APDFStreamFilter>& chain = GetFilterChain();
    TPDFCFHolder<CFDataRef> raw = CopyRawData();
    if (!raw)
        throw AQVInternalException();
    // With no filter the decoded data is the raw data itself.
    fDecodedData = chain ? chain->Decode(raw) : raw;
    return fDecodedData;
}

void APDFStream::SetDecodedData(const TPDFCFHolder<CFDataRef>& data) {
    if (!data)
        return;
    if (!fStreamData)
        throw AQVNotReadyException();
    const APDFAutoType<APDFStreamFilter>& chain = GetFilterChain();
    if (!chain) {
        RemoveValue("Filter");
        fStreamData->SetData(data);
    } else {
        // Encoding comes before any entry is changed, so a failure here leaves the dictionary and
        // the bytes as they were. The size limit is the same as in SetData, which stores Length as
        // an int32_t.
        TPDFCFHolder<CFDataRef> encoded = chain->Encode(data);
        if (!encoded || CFDataGetLength(encoded.Get()) > std::numeric_limits<int32_t>::max())
            throw AQVInternalException();
        StoreEntry("Filter", GetFilterValue());
        if (APDFAutoType<APDFData> parms = GetDecodeParmsValue())
            StoreEntry("DecodeParms", parms);
        else if (fChainReplaced)
            RemoveValue("DecodeParms"); // the parameters of the old chain would not fit the new one
        fStreamData->SetData(encoded);
    }
    // Cleared last because data may refer to this very field, which GetDecodedData returns by
    // reference.
    fDecodedData = nullptr;
}

void APDFStream::StoreEntry(const std::string& key, const APDFAutoType<APDFData>& value) {
    APDFAutoType<APDFArrayData> array = value->AsArray();
    if (array) {
        AdoptElements(*array);
        // The entry already stands for this array (maybe through a reference): it stays, so that an
        // array of another object is not taken over.
        if (HasValue(key) && GetValue(key)->AsArray() == array)
            return;
    }
    SetValue(key, value);
}

void APDFStream::SetFilter(const APDFAutoType<APDFStreamFilter>& filter) {
    APDFAutoType<APDFArrayData> names = NewArray();
    APDFAutoType<APDFArrayData> parms = NewArray();
    bool anyParms = false;
    for (APDFStreamFilter* f = filter.Get(); f; f = f->GetNext().Get()) {
        APDFAutoType<APDFNameData> name = APDFAutoType<APDFNameData>::Create();
        if (!name)
            throw AQVInternalException();
        const char* text = f->GetName();
        name->SetValue(reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text));
        AppendUnowned(*names, name);
        // Appended even when empty, to keep parameters and names in step: if only the second of
        // two filters has parameters, the list holds an empty element and then those.
        AppendUnowned(*parms, f->GetDecodeParms());
        anyParms = anyParms || !f->GetDecodeParms().IsEmpty();
    }
    // The names are replaced along with the chain: with an empty filter, GetFilterChain would
    // otherwise rebuild the old chain from the old names.
    fFilterChain = filter;
    fFilterNames = names;
    fDecodeParms = anyParms ? parms : APDFAutoType<APDFArrayData>();
    fChainReplaced = true;
}
