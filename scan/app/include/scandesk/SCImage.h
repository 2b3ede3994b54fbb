#pragma once
// An image the renderer works on: RGBA samples as 32-bit floats (0 to 1, alpha premultiplied) over an
// extent in a plane whose origin is at the lower left, as the editing operations' rectangles are.
// Images are values: every step makes a new one, so an image handed out never changes.

#include <coregraphics/CGImage.h>
#include <foundation/NSGeometry.h>
#include <foundation/NSObject.h>

#include <opencv2/core.hpp>

#include <string>

// A point (x, y) goes to (a x + c y + tx, b x + d y + ty).
struct SCAffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static SCAffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static SCAffineTransform scale(double k) { return {k, 0, 0, k, 0, 0}; }
    static SCAffineTransform rotationDegrees(double degrees); // counter-clockwise positive
    // This transform after other: p -> this(other(p)).
    SCAffineTransform concat(const SCAffineTransform& other) const;
    NSPoint apply(NSPoint p) const { return NSPoint{a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
};

class SCImage : public NSObject {
    QV_OBJECT_CLASS(SCImage)
public:
    // New images (one reference for the caller); null for an empty picture.
    // From 8- or 16-bit samples of 1, 3 (BGR) or 4 (BGRA) channels, extent (0, 0, cols, rows).
    static SCImage* createWithMat(const cv::Mat& samples);
    // The file's samples as stored: any orientation it states is left to the renderer.
    static SCImage* createWithContentsOfFile(const std::string& path);
    // Whether the file's header states no more pixels than the scan analysis decodes (its pixel
    // budget): files a person opens must be.
    static bool isWithinPixelBudget(const std::string& path);
    // A decoded bitmap (grey, RGB, RGBA with straight alpha, or CMYK); null for none.
    static SCImage* createWithCGImage(CGImageRef image);
    // CV_32FC4 premultiplied RGBA, row 0 at the top of the extent.
    static SCImage* createWithPixels(cv::Mat pixels, NSRect extent);
    // One colour (straight RGBA) over the rectangle.
    static SCImage* createWithColor(cv::Vec4f rgba, NSRect extent);

    NSRect extent() const { return mExtent; }
    const cv::Mat& pixels() const { return mPixels; }
    // 8-bit BGRA, alpha divided out, rounded.
    cv::Mat bgra8() const;

    // The image moved by the transform; the new extent bounds the moved one. Transforms that only
    // swap, mirror and shift whole pixels move samples exactly; others sample bilinearly, and what
    // lies outside the image is transparent.
    SCImage* createTransformed(const SCAffineTransform& transform) const;
    // The part inside the rectangle, its edges rounded to whole pixels; null when nothing is left.
    SCImage* createCropped(NSRect rect) const;
    // This image over the background (source over), on the union of both extents.
    SCImage* createOver(const SCImage* background) const;

private:
    cv::Mat mPixels;
    NSRect mExtent{};
};
