#pragma once
// Media rectangles of the driver core: top, left, bottom, right; y grows downwards.

struct DCMediaSizeRect {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    bool operator==(const DCMediaSizeRect&) const = default;
};

inline constexpr DCMediaSizeRect DCMediaSizeRectZero{};

inline DCMediaSizeRect DCMediaSizeRectMake(double top, double left, double bottom, double right) {
    return DCMediaSizeRect{top, left, bottom, right};
}

inline double DCMediaSizeRectGetWidth(const DCMediaSizeRect& rect) {
    return rect.right - rect.left;
}
inline double DCMediaSizeRectGetHeight(const DCMediaSizeRect& rect) {
    return rect.bottom - rect.top;
}

inline bool DCMediaSizeRectIsZero(const DCMediaSizeRect& rect) {
    return rect == DCMediaSizeRectZero;
}

// Moves the rectangle dx to the right and dy down.
inline DCMediaSizeRect DCMediaSizeRectOffset(const DCMediaSizeRect& rect, double dx, double dy) {
    return DCMediaSizeRect{rect.top + dy, rect.left + dx, rect.bottom + dy, rect.right + dx};
}

// Scales horizontal coordinates by sx and vertical ones by sy.
inline DCMediaSizeRect DCMediaSizeRectScale(const DCMediaSizeRect& rect, double sx, double sy) {
    return DCMediaSizeRect{rect.top * sy, rect.left * sx, rect.bottom * sy, rect.right * sx};
}
