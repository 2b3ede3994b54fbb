/*
 * Gives the base behaviour of a PDF value: it is no particular kind until a subclass says so. Each
 * As method answers an empty holder here, and a kind overrides the one that fits it, as
 * APDFDictionaryData does with AsDictionary. The Require methods are built on these answers and
 * turn an empty one into an AQVNotFoundException. A caller can therefore probe with As, or demand
 * with Require and use the result without a test.
 */
#include "APDFData.h"

#include "AQVException.h"

// A value is its own data. GetIndirect depends on this: for a value inside a dictionary, the
// owner's GetData answers the dictionary, so the comparison with the value fails.
APDFAutoType<APDFData> APDFData::GetData() {
    return APDFAutoType<APDFData>(this);
}

APDFAutoType<APDFIndirectData> APDFData::GetIndirect() {
    // Only the top-level value of an indirect object belongs to it; a value inside a container sees
    // the container as its owner's data, not itself.
    APDFElement* owner = GetOwner();
    // A value that was just made and not yet put anywhere has no owner, and so no indirect object.
    if (!owner)
        return {};
    APDFAutoType<APDFData> ownerData = owner->GetData();
    if (ownerData.Get() != this)
        return {};
    return owner->GetIndirect();
}

// Empty means "not a number" and is no error. The same holds for the other As defaults below.
APDFAutoType<APDFNumberData> APDFData::AsNumber() {
    return {};
}
APDFAutoType<APDFBooleanData> APDFData::AsBoolean() {
    return {};
}
APDFAutoType<APDFNameData> APDFData::AsName() {
    return {};
}
APDFAutoType<APDFStringData> APDFData::AsStringData() {
    return {};
}
APDFAutoType<APDFBinaryStringData> APDFData::AsBinaryStringData() {
    return {};
}
APDFAutoType<APDFArrayData> APDFData::AsArray() {
    return {};
}
APDFAutoType<APDFDictionaryData> APDFData::AsDictionary() {
    return {};
}
APDFAutoType<APDFStreamData> APDFData::AsStream() {
    return {};
}
APDFAutoType<APDFCommandData> APDFData::AsCommand() {
    return {};
}
APDFAutoType<APDFReferenceData> APDFData::AsReference() {
    return {};
}

namespace {

// Passes the holder through unless it is empty, so what the Require methods return always holds an
// object.
template <class T> APDFAutoType<T> Required(APDFAutoType<T> holder) {
    if (!holder)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return holder;
}

// Turns a holder into a plain reference, which adds no holder of its own: the caller's holder must
// live as long as the reference is used.
APDFData& Present(const APDFAutoType<APDFData>& data) {
    if (!data)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return *data;
}

} // namespace

// A value of the wrong kind throws the same exception as a missing value, so a caller that must
// tell the two apart has to test the holder first.
APDFAutoType<APDFNumberData> APDFData::RequireNumber(APDFData& data) {
    return Required(data.AsNumber());
}
APDFAutoType<APDFBooleanData> APDFData::RequireBoolean(APDFData& data) {
    return Required(data.AsBoolean());
}
APDFAutoType<APDFNameData> APDFData::RequireName(APDFData& data) {
    return Required(data.AsName());
}
// Asks AsStringData alone; AsBinaryStringData is not tried as a second choice.
APDFAutoType<APDFStringData> APDFData::RequireString(APDFData& data) {
    return Required(data.AsStringData());
}
APDFAutoType<APDFBinaryStringData> APDFData::RequireBinaryString(APDFData& data) {
    return Required(data.AsBinaryStringData());
}
APDFAutoType<APDFArrayData> APDFData::RequireArray(APDFData& data) {
    return Required(data.AsArray());
}
APDFAutoType<APDFDictionaryData> APDFData::RequireDictionary(APDFData& data) {
    return Required(data.AsDictionary());
}
APDFAutoType<APDFStreamData> APDFData::RequireStream(APDFData& data) {
    return Required(data.AsStream());
}
APDFAutoType<APDFCommandData> APDFData::RequireCommand(APDFData& data) {
    return Required(data.AsCommand());
}
APDFAutoType<APDFReferenceData> APDFData::RequireReference(APDFData& data) {
    return Required(data.AsReference());
}

// Takes a lookup result as it comes: an empty holder, such as FindValue gives for an absent key,
// throws in Present before any member is called on it. Present yields an APDFData&, so the call
// inside picks the overload above and does not recurse.
APDFAutoType<APDFNumberData> APDFData::RequireNumber(const APDFAutoType<APDFData>& data) {
    return RequireNumber(Present(data));
}
APDFAutoType<APDFBooleanData> APDFData::RequireBoolean(const APDFAutoType<APDFData>& data) {
    return RequireBoolean(Present(data));
}
APDFAutoType<APDFNameData> APDFData::RequireName(const APDFAutoType<APDFData>& data) {
    return RequireName(Present(data));
}
APDFAutoType<APDFStringData> APDFData::RequireString(const APDFAutoType<APDFData>& data) {
    return RequireString(Present(data));
}
APDFAutoType<APDFBinaryStringData> APDFData::RequireBinaryString(const APDFAutoType<APDFData>& data) {
    return RequireBinaryString(Present(data));
}
APDFAutoType<APDFArrayData> APDFData::RequireArray(const APDFAutoType<APDFData>& data) {
    return RequireArray(Present(data));
}
APDFAutoType<APDFDictionaryData> APDFData::RequireDictionary(const APDFAutoType<APDFData>& data) {
    return RequireDictionary(Present(data));
}
APDFAutoType<APDFStreamData> APDFData::RequireStream(const APDFAutoType<APDFData>& data) {
    return RequireStream(Present(data));
}
APDFAutoType<APDFCommandData> APDFData::RequireCommand(const APDFAutoType<APDFData>& data) {
    return RequireCommand(Present(data));
}
APDFAutoType<APDFReferenceData> APDFData::RequireReference(const APDFAutoType<APDFData>& data) {
    return RequireReference(Present(data));
}
