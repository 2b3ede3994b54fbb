#pragma once
// Values that wrap a point, a rectangle or a plain pointer so that they can live in arrays and
// dictionaries. They are
// objects of their own type (NSValueGetTypeID): retained, released and compared like other objects;
// two values are equal when they hold the same kind and the same numbers (the same address). They are no
// property-list values, so a dictionary holding one cannot be written as a property list.

#include <foundation/NSGeometry.h>

#include <corefoundation/CFBase.h>

typedef const struct QVNSValue* NSValueRef;

CFTypeID NSValueGetTypeID();

// New values the caller owns.
NSValueRef NSValueCreateWithPoint(NSPoint point);
NSValueRef NSValueCreateWithRect(NSRect rect);
// The same, autoreleased (see NSAutoreleasePool), as +valueWithPoint: and +valueWithRect: answer them.
NSValueRef NSValueWithPoint(NSPoint point);
NSValueRef NSValueWithRect(NSRect rect);
// A pointer value (+valueWithPointer:), autoreleased; the pointer is kept, not what it points to.
NSValueRef NSValueWithPointer(const void* pointer);

// The point or rectangle held; false (and *out untouched) when value is null, not a value, or holds
// the other kind.
bool NSValueGetPoint(CFTypeRef value, NSPoint* out);
bool NSValueGetRect(CFTypeRef value, NSRect* out);
bool NSValueGetPointer(CFTypeRef value, const void** out);
// A range value (+valueWithRange:), autoreleased, and the range it holds (false as for the others).
NSValueRef NSValueWithRange(NSRange range);
bool NSValueGetRange(CFTypeRef value, NSRange* out);
