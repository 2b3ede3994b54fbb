#pragma once
// Points, sizes and rectangles in double precision, as the 64-bit platform has them; ranges of indexes.

#include <corefoundation/CFBase.h>

struct NSPoint {
    double x;
    double y;
};

struct NSSize {
    double width;
    double height;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
};

inline NSPoint NSMakePoint(double x, double y) {
    return NSPoint{x, y};
}

inline NSSize NSMakeSize(double width, double height) {
    return NSSize{width, height};
}

inline NSRect NSMakeRect(double x, double y, double width, double height) {
    return NSRect{NSPoint{x, y}, NSSize{width, height}};
}

inline double NSMinX(NSRect r) {
    return r.origin.x;
}
inline double NSMinY(NSRect r) {
    return r.origin.y;
}
inline double NSMaxX(NSRect r) {
    return r.origin.x + r.size.width;
}
inline double NSMaxY(NSRect r) {
    return r.origin.y + r.size.height;
}
inline bool NSEqualRects(NSRect a, NSRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}
inline bool NSEqualPoints(NSPoint a, NSPoint b) {
    return a.x == b.x && a.y == b.y;
}
inline bool NSEqualSizes(NSSize a, NSSize b) {
    return a.width == b.width && a.height == b.height;
}
// No area: a side that is zero or negative.
inline bool NSIsEmptyRect(NSRect r) {
    return !(r.size.width > 0 && r.size.height > 0);
}
inline NSRect NSInsetRect(NSRect r, double dx, double dy) {
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}
// In a rectangle whose y grows upward: the lower and left sides belong to it, the others do not.
inline bool NSPointInRect(NSPoint p, NSRect r) {
    return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}
// The smallest rectangle of whole numbers holding r; the zero rectangle for an empty one.
NSRect NSIntegralRect(NSRect r);

struct NSRange {
    unsigned long location;
    unsigned long length;
};

inline NSRange NSMakeRange(unsigned long location, unsigned long length) {
    return NSRange{location, length};
}

// The rectangle's text form "{{x, y}, {width, height}}", each number in its shortest exact form;
// autoreleased.
CFStringRef NSStringFromRect(NSRect rect);
// Reads that form back; the numbers it cannot find read as 0 (null or text without numbers: the zero
// rectangle).
NSRect NSRectFromString(CFStringRef text);
// The size's text form "{width, height}" and back, in the same way.
CFStringRef NSStringFromSize(NSSize size);
NSSize NSSizeFromString(CFStringRef text);
