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
