/*
 * Keeps a growable platform array whose backing object may be absent; a missing array counts as
 * empty and can be made later through GetMutableArray. Constructing or assigning from another
 * array copies the list, so a change to one does not show in the other, while the elements
 * themselves are shared and retained. Move assignment hands the backing object over instead.
 */
#include "host/AArray.h"

namespace {

CFMutableArrayRef CopyOf(CFArrayRef array) {
    return array ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, array) : nullptr;
}

} // namespace

AArray::AArray(CFIndex capacity) {
    if (capacity > 0)
        fArray = CFArrayCreateMutable(kCFAllocatorDefault, capacity, &kCFTypeArrayCallBacks);
}

AArray::AArray(CFArrayRef array) : fArray(CopyOf(array)) {}

AArray::AArray(const AArray& other) : fArray(CopyOf(other.fArray)) {}

AArray::~AArray() {
    if (fArray)
        CFRelease(fArray);
    fArray = nullptr;
}

AArray& AArray::operator=(const AArray& other) {
    // The cast picks the overload that copies the list and accepts null, so a missing source
    // leaves this array missing too.
    if (this != &other)
        *this = static_cast<CFArrayRef>(other.fArray);
    return *this;
}

AArray& AArray::operator=(AArray&& other) noexcept {
    if (this != &other) {
        if (fArray)
            CFRelease(fArray);
        fArray = other.fArray;
        other.fArray = nullptr;
    }
    return *this;
}

AArray& AArray::operator=(CFArrayRef array) {
    // Copied before the release because the argument may be the very array held here.
    CFMutableArrayRef copy = CopyOf(array);
    if (fArray)
        CFRelease(fArray);
    fArray = copy;
    return *this;
}

// With create false a missing array stays missing and null comes back, so a caller can look
// without allocating.
CFMutableArrayRef AArray::GetMutableArray(bool create) {
    if (!fArray && create)
        fArray = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    return fArray;
}

void AArray::Append(CFTypeRef value) {
    if (!value)
        return;
    if (CFMutableArrayRef array = GetMutableArray())
        CFArrayAppendValue(array, value);
}

void AArray::Append(const CFTypeRef* values, CFIndex count) {
    if (!values)
        return;
    // Null entries are skipped one by one, so {a, null, b} adds two elements.
    for (CFIndex i = 0; i < count; ++i)
        Append(values[i]);
}

void AArray::AppendArray(const AArray& other) {
    // Appending to itself: copy first so the loop sees a fixed count.
    AArray source(other);
    CFMutableArrayRef array = GetMutableArray();
    CFMutableArrayRef from = source.GetMutableArray();
    if (array && from)
        CFArrayAppendArray(array, from, CFRangeMake(0, CFArrayGetCount(from)));
}

void AArray::SetValueAt(CFTypeRef value, CFIndex index) {
    // An index equal to the count is refused: the platform call would append there, but this
    // method replaces existing elements and does not grow the array.
    if (!value || index < 0 || index >= GetCount())
        return;
    CFArraySetValueAtIndex(fArray, index, value);
}

CFIndex AArray::GetCount() const {
    return fArray ? CFArrayGetCount(fArray) : 0;
}

CFTypeRef AArray::GetValueAt(CFIndex index) const {
    // The element comes back without an added reference; a caller keeping it beyond the array's
    // life must retain it.
    if (index < 0 || index >= GetCount())
        return nullptr;
    return CFArrayGetValueAtIndex(fArray, index);
}

bool AArray::operator==(const AArray& other) const {
    // A missing array compares as an empty one.
    if (!fArray || !other.fArray)
        return GetCount() == 0 && other.GetCount() == 0;
    return CFEqual(fArray, other.fArray);
}
