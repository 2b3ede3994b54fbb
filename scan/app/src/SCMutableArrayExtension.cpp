// The list's array operations.

#include <scandesk/SCMutableArrayExtension.h>

#include <algorithm>

namespace SCMutableArrayExtension {

// Inserts from the last object to the first, always at the same index, which keeps their order: a,
// b put at 1 into x, y gives x, b, y and then x, a, b, y. An index outside the array is clamped to
// its start or end.
void insertObjects(CFMutableArrayRef array, CFArrayRef objects, CFIndex index) {
    if (array == nullptr || objects == nullptr) {
        return;
    }
    index = std::clamp<CFIndex>(index, 0, CFArrayGetCount(array));
    for (CFIndex i = CFArrayGetCount(objects) - 1; i >= 0; --i) {
        CFArrayInsertValueAtIndex(array, index, CFArrayGetValueAtIndex(objects, i));
    }
}

void replaceObjectsAtIndexs(CFMutableArrayRef array, const std::vector<NSUInteger>& input, id object) {
    if (array == nullptr || object == nullptr) {
        return;
    }
    // Works on a copy, so the caller's list keeps its order. A repeated index just sets the same
    // object again, and one past the end is skipped.
    std::vector<NSUInteger> indexes = input;
    std::sort(indexes.begin(), indexes.end());
    const auto count = static_cast<NSUInteger>(CFArrayGetCount(array));
    for (NSUInteger i : indexes) {
        if (i < count) {
            CFArraySetValueAtIndex(array, static_cast<CFIndex>(i), object);
        }
    }
}

} // namespace SCMutableArrayExtension
