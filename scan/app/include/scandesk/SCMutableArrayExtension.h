#pragma once
// The two array operations the list's reordering uses.

#include <foundation/NSObject.h>

#include <vector>

namespace SCMutableArrayExtension {

// Inserts the objects at the index, keeping their order (each inserted at that index, last first).
// An index past the end appends.
void insertObjects(CFMutableArrayRef array, CFArrayRef objects, CFIndex index);

// Replaces the object at each index, in ascending order, with the object; indexes at or beyond the
// count (taken before the first replacement) are skipped.
void replaceObjectsAtIndexs(CFMutableArrayRef array, const std::vector<NSUInteger>& indexes, id object);

} // namespace SCMutableArrayExtension
