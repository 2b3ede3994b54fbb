#pragma once
// Points, sizes and rectangles in double precision, as the 64-bit platform has them; ranges of indexes.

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
