// Arrays.

#include "CFInternal.h"

#include <algorithm>
#include <cstdio>

// Holds ordered arrays of raw pointers whose ownership is decided by the callbacks given at
// creation. Calls on an array first check that the reference is a QVCFArray, and the changing ones
// also that it is mutable; a reference that fails gets an empty answer or no change. Ranges are
// then cut to the stored values by ClampRange. Values enter through Keep and leave through Drop,
// which pairs retains with releases, and are compared through Same. No lock is taken, so threads
// sharing a mutable array must order their own access.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, QVRetainCallBack, QVReleaseCallBack, CFCopyDescription,
                                                QVEqualCallBack};

CFTypeID CFArrayGetTypeID(void) {
    return kQVTypeArray;
}

namespace {

QVCFArray* ArrayOf(CFArrayRef a) {
    return QVCast<QVCFArray>(a, kQVTypeArray);
}

// Gate of the changing calls: an immutable array gives null just like a wrong reference, so a
// change to it is ignored silently.
QVCFArray* MutableArray(CFMutableArrayRef a) {
    auto* array = ArrayOf(a);
    return array != nullptr && array->isMutable ? array : nullptr;
}

// Store the result, not the argument: a retain callback may answer a different pointer from the
// one it was given. Without callbacks the bare pointer is kept and the caller remains responsible
// for its lifetime.
const void* Keep(const QVCFArray* a, const void* v) {
    return a->hasCallBacks && a->callBacks.retain ? a->callBacks.retain(nullptr, v) : v;
}

void Drop(const QVCFArray* a, const void* v) {
    if (a->hasCallBacks && a->callBacks.release) {
        a->callBacks.release(nullptr, v);
    }
}

// Identity is tested first, so the equal callback runs only for different pointers. Without that
// callback, two values are the same only when their pointers are.
bool Same(const QVCFArray* a, const void* x, const void* y) {
    if (x == y) {
        return true;
    }
    return a->hasCallBacks && a->callBacks.equal && a->callBacks.equal(x, y);
}

// The callbacks are copied by value, so the caller's struct need not outlive the call. A null
// callBacks leaves hasCallBacks false, which turns Keep and Drop into no-ops.
QVCFArray* NewArray(const CFArrayCallBacks* callBacks, bool isMutable) {
    auto* a = new QVCFArray();
    a->isMutable = isMutable;
    if (callBacks != nullptr) {
        a->callBacks = *callBacks;
        a->hasCallBacks = true;
    }
    return a;
}

// Cuts r in place to the stored values; false means the range cannot be used. With 5 values, {3,
// 10} becomes {3, 2}, {5, 1} becomes the empty {5, 0}, and {6, 0} is refused. Comparing with n -
// location avoids adding location and length, which could overflow.
bool ClampRange(const QVCFArray* a, CFRange& r) {
    CFIndex n = static_cast<CFIndex>(a->values.size());
    if (r.location < 0 || r.length < 0 || r.location > n) {
        return false;
    }
    r.length = std::min(r.length, n - r.location);
    return true;
}

} // namespace

QVCFArray::~QVCFArray() {
    for (const void* v : values) {
        Drop(this, v);
    }
}

// The cast is unchecked, so other must already be known to be an array. Order matters, and this
// array's equal callback decides, not the other's.
bool QVCFArray::Equal(const QVCFObject* other) const {
    auto* o = static_cast<const QVCFArray*>(other);
    if (values.size() != o->values.size()) {
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (!Same(this, values[i], o->values[i])) {
            return false;
        }
    }
    return true;
}

// Two values print as "(", one indented line each with a comma between them, then ")" on its own
// line; an empty array prints as "()".
std::u16string QVCFArray::Describe() const {
    std::u16string s = u"(";
    for (size_t i = 0; i < values.size(); ++i) {
        s += i == 0 ? u"\n    " : u",\n    ";
        if (hasCallBacks && callBacks.copyDescription) {
            CFStringRef d = callBacks.copyDescription(values[i]);
            s += QVStringText(d);
            // The description callback hands over an owned string, so it is released once its text
            // is appended.
            CFRelease(d);
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", values[i]);
            s += QVASCII(buf);
        }
    }
    s += values.empty() ? u")" : u"\n)";
    return s;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    // A null values pointer is accepted as long as the count is zero, which makes an empty array.
    if (numValues < 0 || (values == nullptr && numValues > 0)) {
        return nullptr;
    }
    QVCFArray* a = NewArray(callBacks, false);
    a->values.reserve(static_cast<size_t>(numValues));
    for (CFIndex i = 0; i < numValues; ++i) {
        a->values.push_back(Keep(a, values[i]));
    }
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
    auto* src = ArrayOf(theArray);
    if (src == nullptr) {
        return nullptr;
    }
    // An immutable array cannot change, so its copy is the same object with one more reference;
    // only a mutable source is really copied.
    if (!src->isMutable) {
        return static_cast<CFArrayRef>(CFRetain(src));
    }
    QVCFArray* a = NewArray(src->hasCallBacks ? &src->callBacks : nullptr, false);
    for (const void* v : src->values) {
        a->values.push_back(Keep(a, v));
    }
    return a;
}

// The capacity argument is ignored; the array grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
    return NewArray(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef theArray) {
    auto* src = ArrayOf(theArray);
    if (src == nullptr) {
        // A null source gives an empty mutable array that retains its values, while a reference to
        // something other than an array gives null.
        return theArray == nullptr ? NewArray(&kCFTypeArrayCallBacks, true) : nullptr;
    }
    QVCFArray* a = NewArray(src->hasCallBacks ? &src->callBacks : nullptr, true);
    for (const void* v : src->values) {
        a->values.push_back(Keep(a, v));
    }
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    auto* a = ArrayOf(theArray);
    return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    auto* a = ArrayOf(theArray);
    if (a == nullptr || !ClampRange(a, range)) {
        return 0;
    }
    CFIndex n = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        n += Same(a, a->values[static_cast<size_t>(i)], value) ? 1 : 0;
    }
    return n;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    auto* a = ArrayOf(theArray);
    if (a == nullptr || idx < 0 || idx >= static_cast<CFIndex>(a->values.size())) {
        return nullptr;
    }
    return a->values[static_cast<size_t>(idx)];
}

void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    auto* a = ArrayOf(theArray);
    if (a == nullptr || values == nullptr || !ClampRange(a, range)) {
        return;
    }
    // Copies at most the clamped number of pointers, without retaining them; the buffer must have
    // room for that many.
    std::copy_n(a->values.begin() + range.location, range.length, values);
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    auto* a = ArrayOf(theArray);
    if (a == nullptr || !ClampRange(a, range)) {
        return kCFNotFound;
    }
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (Same(a, a->values[static_cast<size_t>(i)], value)) {
            return i;
        }
    }
    return kCFNotFound;
}

CFIndex CFArrayGetLastIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    auto* a = ArrayOf(theArray);
    if (a == nullptr || !ClampRange(a, range)) {
        return kCFNotFound;
    }
    // Walks backwards. For an empty range i starts one below location, so the loop is skipped and
    // nothing is found.
    for (CFIndex i = range.location + range.length - 1; i >= range.location; --i) {
        if (Same(a, a->values[static_cast<size_t>(i)], value)) {
            return i;
        }
    }
    return kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void* context) {
    auto* a = ArrayOf(theArray);
    if (a == nullptr || applier == nullptr || !ClampRange(a, range)) {
        return;
    }
    // A snapshot, so that an applier that changes the array cannot invalidate the walk.
    std::vector<const void*> snapshot(a->values.begin() + range.location,
                                      a->values.begin() + range.location + range.length);
    for (const void* v : snapshot) {
        applier(v, context);
    }
}

// Finds the first position whose value does not compare less than the one sought, which is also
// where it could be inserted. In 10, 20, 20, 30 a search for 20 narrows [0, 4) to [0, 2), [0, 1)
// and [1, 1), giving 1; a search for 40 gives 4. The range must already be sorted by the same
// comparator.
CFIndex CFArrayBSearchValues(CFArrayRef theArray, CFRange range, const void* value,
                             CFComparatorFunction comparator, void* context) {
    auto* a = ArrayOf(theArray);
    if (a == nullptr || comparator == nullptr || !ClampRange(a, range)) {
        return 0;
    }
    CFIndex lo = range.location, hi = range.location + range.length;
    while (lo < hi) {
        CFIndex mid = lo + (hi - lo) / 2;
        if (comparator(a->values[static_cast<size_t>(mid)], value, context) == kCFCompareLessThan) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    auto* a = MutableArray(theArray);
    if (a != nullptr) {
        a->values.push_back(Keep(a, value));
    }
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    auto* a = MutableArray(theArray);
    // An index equal to the count is allowed and appends; anything beyond it is ignored.
    if (a == nullptr || idx < 0 || idx > static_cast<CFIndex>(a->values.size())) {
        return;
    }
    a->values.insert(a->values.begin() + idx, Keep(a, value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    auto* a = MutableArray(theArray);
    if (a == nullptr || idx < 0 || idx > static_cast<CFIndex>(a->values.size())) {
        return;
    }
    // Setting one past the end appends, and there is no old value to release.
    if (idx == static_cast<CFIndex>(a->values.size())) {
        a->values.push_back(Keep(a, value));
        return;
    }
    const void* old = a->values[static_cast<size_t>(idx)];
    // The new value is retained before the old one is released, so storing the same object again
    // cannot destroy it in between.
    a->values[static_cast<size_t>(idx)] = Keep(a, value);
    Drop(a, old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    auto* a = MutableArray(theArray);
    if (a == nullptr || idx < 0 || idx >= static_cast<CFIndex>(a->values.size())) {
        return;
    }
    const void* old = a->values[static_cast<size_t>(idx)];
    // The slot is gone before the release runs, so code triggered by that release does not meet
    // the removed value in the array.
    a->values.erase(a->values.begin() + idx);
    Drop(a, old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    auto* a = MutableArray(theArray);
    if (a == nullptr) {
        return;
    }
    // Emptying the array first means that release callbacks see it already empty and cannot
    // disturb the loop.
    std::vector<const void*> old;
    old.swap(a->values);
    for (const void* v : old) {
        Drop(a, v);
    }
}

void CFArrayReplaceValues(CFMutableArrayRef theArray, CFRange range, const void** newValues,
                          CFIndex newCount) {
    auto* a = MutableArray(theArray);
    if (a == nullptr || !ClampRange(a, range) || newCount < 0 || (newValues == nullptr && newCount > 0)) {
        return;
    }
    // New values are retained before old ones are released, since the same object may be in both
    // sets.
    std::vector<const void*> kept;
    for (CFIndex i = 0; i < newCount; ++i) {
        kept.push_back(Keep(a, newValues[i]));
    }
    std::vector<const void*> old(a->values.begin() + range.location,
                                 a->values.begin() + range.location + range.length);
    // Replacing {1, 2} of A, B, C, D by X leaves A, X, D; the counts need not match, and an empty
    // range makes this a plain insertion.
    a->values.erase(a->values.begin() + range.location, a->values.begin() + range.location + range.length);
    a->values.insert(a->values.begin() + range.location, kept.begin(), kept.end());
    for (const void* v : old) {
        Drop(a, v);
    }
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2) {
    auto* a = MutableArray(theArray);
    CFIndex n = a ? static_cast<CFIndex>(a->values.size()) : 0;
    if (a == nullptr || idx1 < 0 || idx2 < 0 || idx1 >= n || idx2 >= n) {
        return;
    }
    // The values only trade places, so no retain or release is due.
    std::swap(a->values[static_cast<size_t>(idx1)], a->values[static_cast<size_t>(idx2)]);
}

void CFArraySortValues(CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator,
                       void* context) {
    auto* a = MutableArray(theArray);
    if (a == nullptr || comparator == nullptr || !ClampRange(a, range)) {
        return;
    }
    // Stable, so values that compare equal keep their order. The comparator must define a
    // consistent ordering, as std::stable_sort requires.
    std::stable_sort(
        a->values.begin() + range.location, a->values.begin() + range.location + range.length,
        [&](const void* x, const void* y) { return comparator(x, y, context) == kCFCompareLessThan; });
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange) {
    auto* a = MutableArray(theArray);
    auto* o = ArrayOf(otherArray);
    if (a == nullptr || o == nullptr || !ClampRange(o, otherRange)) {
        return;
    }
    // Copied out first because otherArray may be theArray itself, where push_back could invalidate
    // the iterators being read.
    std::vector<const void*> add(o->values.begin() + otherRange.location,
                                 o->values.begin() + otherRange.location + otherRange.length);
    for (const void* v : add) {
        a->values.push_back(Keep(a, v));
    }
}
