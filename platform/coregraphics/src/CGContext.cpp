/*
 * Keeps a bitmap in memory and paints filled rectangles, cleared rectangles and scaled images into
 * it, converting colours to the bitmap's own space on the way. Painting calls turn a user space
 * rectangle into column and row ranges, then go through those pixels using the newest entry of a
 * stack of graphics states. Component values reach the bytes through shared helpers that hide
 * channel order, 8-bit or float storage and each component's range. Creation admits just the pixel
 * layouts these helpers can address, so the painting code does not check the layout again.
 */
#include "CGColorSpaceInternal.h"
#include "CGImageInternal.h"

#include <coregraphics/CGContext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The part of the context that save and restore act on. Copying it copies bare pointers, so
// whoever stores a copy must retain both spaces for it.
struct GState {
    CGColorSpaceRef fillSpace = nullptr;   // retained
    CGColorSpaceRef strokeSpace = nullptr; // retained
    // Room for 16 components and the alpha after them. The alpha's index is the fill space's
    // component count, so it moves when the space changes.
    CGFloat fill[17] = {0};                // components, then alpha
    CGColorRenderingIntent intent = kCGRenderingIntentDefault;
};

// Must run after fillSpace is set, because the component count decides where the alpha goes. In a
// four-component CMYK space black is the last ink at full, giving 0, 0, 0, 1 and alpha 1; a gray
// space gets 0 and alpha 1.
void SetBlack(GState& state) {
    for (CGFloat& value : state.fill)
        value = 0.0;
    const size_t n = CGColorSpaceGetNumberOfComponents(state.fillSpace);
    if (state.fillSpace && state.fillSpace->model == kCGColorSpaceModelCMYK && n == 4)
        state.fill[3] = 1.0;
    state.fill[n] = 1.0;
}

} // namespace

struct QVCGContext {
    // Each state on the stack holds its own two references, so states saved but never restored are
    // released here too. A pixel buffer supplied by the caller is not freed.
    ~QVCGContext() {
        for (GState& state : states) {
            CGColorSpaceRelease(state.fillSpace);
            CGColorSpaceRelease(state.strokeSpace);
        }
        CGColorSpaceRelease(space);
    }

    std::atomic<long> references{1};
    // Points either into ownData or at the caller's memory. ownData must not be resized after
    // creation, or this pointer would dangle.
    uint8_t* data = nullptr;
    std::vector<uint8_t> ownData;
    size_t width = 0;
    size_t height = 0;
    size_t bitsPerComponent = 0;
    size_t bytesPerRow = 0;
    size_t bytesPerPixel = 0;
    CGColorSpaceRef space = nullptr; // retained
    CGBitmapInfo info = 0;
    std::vector<GState> states; // the current state last; never empty
};

namespace {

// The reference is good only until a state is pushed or popped, since either can move or destroy
// the element.
GState& Current(CGContextRef context) {
    return context->states.back();
}

// The pixels whose centres lie inside the rectangle, as column and row ranges (rows counted from
// the top of the memory, y from the bottom of the grid).
bool PixelRange(CGContextRef context, CGRect rect, size_t& x0, size_t& x1, size_t& y0, size_t& y1) {
    if (CGRectIsNull(rect) || CGRectIsEmpty(rect))
        return false;
    const double minX = CGRectGetMinX(rect), maxX = CGRectGetMaxX(rect);
    const double minY = CGRectGetMinY(rect), maxY = CGRectGetMaxY(rect);
    const double w = static_cast<double>(context->width), h = static_cast<double>(context->height);
    // Centre c + 0.5 inside [min, max).
    const double first = std::ceil(std::fmax(minX - 0.5, 0.0)), last = std::ceil(std::fmin(maxX - 0.5, w));
    const double bottom = std::ceil(std::fmax(minY - 0.5, 0.0)), top = std::ceil(std::fmin(maxY - 0.5, h));
    // A rectangle wholly outside the bitmap ends here. This also keeps a negative upper bound from
    // reaching the casts to size_t below.
    if (!(first < last) || !(bottom < top))
        return false;
    x0 = static_cast<size_t>(first);
    x1 = static_cast<size_t>(last);
    // Grid row r (from the bottom) is memory row height - 1 - r.
    y0 = context->height - static_cast<size_t>(top);
    y1 = context->height - static_cast<size_t>(bottom);
    return true;
}

bool IsFloat(CGContextRef context) {
    return (context->info & kCGBitmapFloatComponents) != 0;
}

// Byte position of component i within an 8-bit pixel of four bytes, or of a narrower pixel.
size_t ComponentOffset(CGContextRef context, size_t i) {
    const uint32_t alpha = context->info & kCGBitmapAlphaInfoMask;
    const size_t components = context->space->components;
    // A skipped first slot moves the colours up by one. Little-endian order then mirrors the four
    // bytes: with the skipped slot first, components 0, 1 and 2 land at bytes 2, 1 and 0.
    size_t slot = (alpha == kCGImageAlphaNoneSkipFirst) ? i + 1 : i;
    if (!IsFloat(context) && (context->info & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little &&
        context->bytesPerPixel == 4)
        slot = 3 - slot;
    (void)components;
    return IsFloat(context) ? slot * 4 : slot;
}

// Component value to and from the stored form; 8-bit values span the component's range.
double ReadComponent(CGContextRef context, const uint8_t* pixel, size_t i) {
    if (IsFloat(context)) {
        float value;
        // Copied bytewise because neither the caller's buffer nor its row stride is checked for
        // float alignment.
        std::memcpy(&value, pixel + ComponentOffset(context, i), sizeof value);
        return value;
    }
    const double minimum = context->space->range[2 * i], maximum = context->space->range[2 * i + 1];
    return minimum + pixel[ComponentOffset(context, i)] / 255.0 * (maximum - minimum);
}

// The inverse of ReadComponent. Floats are stored as given, without clamping to the range.
void WriteComponent(CGContextRef context, uint8_t* pixel, size_t i, double value) {
    if (IsFloat(context)) {
        const float single = static_cast<float>(value);
        std::memcpy(pixel + ComponentOffset(context, i), &single, sizeof single);
        return;
    }
    const double minimum = context->space->range[2 * i], maximum = context->space->range[2 * i + 1];
    // An empty range would divide by zero, so it stores 0. Otherwise, in a range of 0 to 1, the
    // value 0.5 scales to 127.5 and rounds to 128; results beyond 0 to 255 are clamped before the
    // cast.
    double scaled = maximum > minimum ? (value - minimum) / (maximum - minimum) : 0.0;
    scaled = std::round(scaled * 255.0);
    pixel[ComponentOffset(context, i)] = static_cast<uint8_t>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
}

} // namespace

extern "C" {

// Returns a context with one reference for the caller to release, or null for an unsupported
// layout. Memory passed in stays the caller's and must outlive the context.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo) {
    if (!space || width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20))
        return nullptr;
    const bool floats = (bitmapInfo & kCGBitmapFloatComponents) != 0;
    // Just two depths pass: 8-bit integers and 32-bit floats.
    if ((bitsPerComponent != 8 || floats) && (bitsPerComponent != 32 || !floats))
        return nullptr;
    const uint32_t alpha = bitmapInfo & kCGBitmapAlphaInfoMask;
    const uint32_t order = bitmapInfo & kCGBitmapByteOrderMask;
    if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Little &&
        order != kCGBitmapByteOrder32Big)
        return nullptr;
    if ((bitmapInfo & ~(kCGBitmapAlphaInfoMask | kCGBitmapFloatComponents | kCGBitmapByteOrderMask)) != 0)
        return nullptr;
    const size_t n = space->components;
    size_t slots = 0;
    // One- and four-component spaces are stored without a spare slot, while three-component ones
    // need a skipped slot before or after the colours. Other component counts are refused, so
    // later code can rely on at most four components per pixel.
    if ((n == 1 || n == 4) && alpha == kCGImageAlphaNone)
        slots = n;
    else if (n == 3 && (alpha == kCGImageAlphaNoneSkipLast || alpha == kCGImageAlphaNoneSkipFirst))
        slots = 4;
    else
        return nullptr;
    // Three components at 8 bits take 4 slots and so 4 bytes; as floats they take 16.
    const size_t bytesPerPixel = slots * bitsPerComponent / 8;
    if (bytesPerRow == 0)
        bytesPerRow = width * bytesPerPixel;
    // Checked after a zero stride has been replaced by the tightly packed one. A larger stride is
    // allowed and leaves padding at the end of each row.
    if (bytesPerRow < width * bytesPerPixel || bytesPerRow > (size_t(1) << 30))
        return nullptr;

    auto context = std::make_unique<QVCGContext>();
    if (!data) {
        context->ownData.assign(bytesPerRow * height, 0);
        data = context->ownData.data();
    }
    context->data = static_cast<uint8_t*>(data);
    context->width = width;
    context->height = height;
    context->bitsPerComponent = bitsPerComponent;
    context->bytesPerRow = bytesPerRow;
    context->bytesPerPixel = bytesPerPixel;
    context->space = CGColorSpaceRetain(space);
    context->info = bitmapInfo;
    // The first state must exist before Current is used, as it takes the last element of the
    // stack.
    context->states.emplace_back();
    Current(context.get()).fillSpace = CGColorSpaceCreateWithName(kCGColorSpaceGenericGray);
    Current(context.get()).strokeSpace = CGColorSpaceCreateWithName(kCGColorSpaceGenericGray);
    SetBlack(Current(context.get()));
    return context.release();
}

// For a buffer the context allocated itself, the pointer is valid only as long as the context
// lives.
void* CGBitmapContextGetData(CGContextRef context) {
    return context ? context->data : nullptr;
}

size_t CGBitmapContextGetBytesPerRow(CGContextRef context) {
    return context ? context->bytesPerRow : 0;
}

size_t CGBitmapContextGetWidth(CGContextRef context) {
    return context ? context->width : 0;
}

size_t CGBitmapContextGetHeight(CGContextRef context) {
    return context ? context->height : 0;
}

size_t CGBitmapContextGetBitsPerComponent(CGContextRef context) {
    return context ? context->bitsPerComponent : 0;
}

// Counts the skipped slot as well, so 8-bit RGB reports 32, not 24.
size_t CGBitmapContextGetBitsPerPixel(CGContextRef context) {
    return context ? 8 * context->bytesPerPixel : 0;
}

// Hands out the context's own pointer without adding a reference; a caller that keeps it must
// retain it.
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context) {
    return context ? context->space : nullptr;
}

CGImageAlphaInfo CGBitmapContextGetAlphaInfo(CGContextRef context) {
    return context ? context->info & kCGBitmapAlphaInfoMask : kCGImageAlphaNone;
}

CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context) {
    return context ? context->info : 0;
}

CGContextRef CGContextRetain(CGContextRef context) {
    if (context)
        context->references.fetch_add(1);
    return context;
}

void CGContextRelease(CGContextRef context) {
    // fetch_sub returns the count before the decrease, so 1 means this was the last reference.
    // Only the count is atomic; states and pixels have no lock.
    if (context && context->references.fetch_sub(1) == 1)
        delete context;
}

void CGContextSaveGState(CGContextRef context) {
    if (!context)
        return;
    GState copy = Current(context);
    // The copy shares its spaces with the state below it, and restoring releases them once for
    // each level, so each level needs its own references.
    CGColorSpaceRetain(copy.fillSpace);
    CGColorSpaceRetain(copy.strokeSpace);
    context->states.push_back(copy);
}

void CGContextRestoreGState(CGContextRef context) {
    // The bottom state is never popped, so a restore without a matching save does nothing and
    // Current stays valid.
    if (!context || context->states.size() < 2)
        return;
    CGColorSpaceRelease(Current(context).fillSpace);
    CGColorSpaceRelease(Current(context).strokeSpace);
    context->states.pop_back();
}

void CGContextSetRenderingIntent(CGContextRef context, CGColorRenderingIntent intent) {
    if (context)
        Current(context).intent = intent;
}

void CGContextSetFillColorSpace(CGContextRef context, CGColorSpaceRef space) {
    if (!context || !space)
        return;
    GState& state = Current(context);
    // Retained before the old one is released, so setting the same space again cannot destroy it
    // in between.
    CGColorSpaceRetain(space);
    CGColorSpaceRelease(state.fillSpace);
    state.fillSpace = space;
    // The old components belong to another space, perhaps with a different count, so the colour
    // goes back to opaque black.
    SetBlack(state);
}

void CGContextSetStrokeColorSpace(CGContextRef context, CGColorSpaceRef space) {
    if (!context || !space)
        return;
    GState& state = Current(context);
    CGColorSpaceRetain(space);
    CGColorSpaceRelease(state.strokeSpace);
    state.strokeSpace = space;
}

CGColorSpaceRef QVCGContextGetStrokeColorSpace(CGContextRef context) {
    return context ? Current(context).strokeSpace : nullptr;
}

// Reads one value more than the fill space has components, the last being alpha, so set the space
// first and pass an array of that length.
void CGContextSetFillColor(CGContextRef context, const CGFloat* components) {
    if (!context || !components)
        return;
    GState& state = Current(context);
    const size_t n = CGColorSpaceGetNumberOfComponents(state.fillSpace);
    for (size_t i = 0; i <= n; ++i)
        state.fill[i] = components[i];
}

void CGContextFillRect(CGContextRef context, CGRect rect) {
    if (!context)
        return;
    size_t x0, x1, y0, y1;
    if (!PixelRange(context, rect, x0, x1, y0, y1))
        return;
    const GState& state = Current(context);
    CGFloat converted[16];
    // One conversion serves the whole rectangle, and blending then happens in the bitmap's space.
    if (!QVCGColorSpaceConvert(state.fillSpace, state.fill, context->space, state.intent, converted))
        return; // nothing can be drawn between the two spaces
    double alpha = state.fill[CGColorSpaceGetNumberOfComponents(state.fillSpace)];
    // Written so that a NaN alpha fails both tests and becomes 0.
    alpha = alpha >= 1.0 ? 1.0 : alpha > 0.0 ? alpha : 0.0;
    const size_t n = context->space->components;
    for (size_t y = y0; y < y1; ++y) {
        for (size_t x = x0; x < x1; ++x) {
            uint8_t* pixel = context->data + y * context->bytesPerRow + x * context->bytesPerPixel;
            for (size_t i = 0; i < n; ++i) {
                double value = converted[i];
                // Opaque fills skip reading the old pixel. Otherwise 1.0 at alpha 0.25 over 0
                // gives 0.25, stored as 64 in a 0 to 1 range. A skipped slot is left untouched.
                if (alpha < 1.0)
                    value = value * alpha + ReadComponent(context, pixel, i) * (1.0 - alpha);
                WriteComponent(context, pixel, i, value);
            }
        }
    }
}

void CGContextClearRect(CGContextRef context, CGRect rect) {
    if (!context)
        return;
    size_t x0, x1, y0, y1;
    if (!PixelRange(context, rect, x0, x1, y0, y1))
        return;
    // Clears whole pixels, skipped slot included, whatever the fill colour. Going row by row
    // leaves the stride padding and the pixels beside the rectangle alone.
    for (size_t y = y0; y < y1; ++y)
        std::memset(context->data + y * context->bytesPerRow + x0 * context->bytesPerPixel, 0,
                    (x1 - x0) * context->bytesPerPixel);
}

// Scales by taking the one image pixel under each bitmap pixel's centre, with no smoothing. The
// state's fill alpha plays no part.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
    if (!context || !image || !image->space)
        return;
    size_t x0, x1, y0, y1;
    if (!PixelRange(context, rect, x0, x1, y0, y1))
        return;
    const CGColorSpaceRef from = image->space;
    const size_t n = from->components;
    const size_t m = context->space->components;
    const bool alpha = image->alpha == kCGImageAlphaLast;
    // Equal spaces have equal ranges, so an 8-bit value means the same on both sides and can be
    // copied without conversion. Float bitmaps cannot take the bytes directly.
    const bool alike = QVCGColorSpaceIsSame(from, context->space) && !IsFloat(context);
    const CGColorRenderingIntent intent = Current(context).intent;
    // Neighbouring pixels are often the same colour: the last conversion is kept.
    CGFloat lastIn[16] = {-1}, lastOut[16] = {0};
    // Needed beside lastIn because a component range may include the starting value there, which
    // would otherwise pass for a cached colour.
    bool haveLast = false;
    const double minX = CGRectGetMinX(rect), maxY = CGRectGetMaxY(rect);
    // PixelRange has already turned away empty rectangles, so neither division is by zero.
    const double scaleX = static_cast<double>(image->width) / CGRectGetWidth(rect);
    const double scaleY = static_cast<double>(image->height) / CGRectGetHeight(rect);
    for (size_t y = y0; y < y1; ++y) {
        // The centre of memory row y in user space, and the image row (from the top) under it.
        const double centreY = static_cast<double>(context->height - y) - 0.5;
        // Measured down from the rectangle's top edge, since image rows count from the top while
        // user space y grows upwards. The clamp keeps rounding at the edges from selecting a row
        // outside the image.
        double row = std::floor((maxY - centreY) * scaleY);
        row = row < 0                                        ? 0
              : row > static_cast<double>(image->height - 1) ? static_cast<double>(image->height - 1)
                                                             : row;
        const UInt8* source = image->bytes.data() + static_cast<size_t>(row) * image->bytesPerRow;
        for (size_t x = x0; x < x1; ++x) {
            // An image 2 wide in a rectangle 4 wide at x = 0 has scale 0.5: bitmap column 1 gives
            // 0.75 and image column 0, column 2 gives 1.25 and image column 1.
            double column = std::floor((static_cast<double>(x) + 0.5 - minX) * scaleX);
            column = column < 0                                       ? 0
                     : column > static_cast<double>(image->width - 1) ? static_cast<double>(image->width - 1)
                                                                      : column;
            const UInt8* in = source + static_cast<size_t>(column) * image->components;
            uint8_t* pixel = context->data + y * context->bytesPerRow + x * context->bytesPerPixel;
            // The alpha byte follows the n colour bytes. Without such an alpha the pixel counts as
            // opaque.
            const double coverage = alpha ? in[n] / 255.0 : 1.0;
            if (alike && coverage >= 1.0) {
                for (size_t i = 0; i < n; ++i)
                    pixel[ComponentOffset(context, i)] = in[i];
                continue;
            }
            CGFloat components[16];
            for (size_t i = 0; i < n; ++i)
                components[i] =
                    from->range[2 * i] + in[i] / 255.0 * (from->range[2 * i + 1] - from->range[2 * i]);
            // Source space, target space and intent are fixed for the whole call, so equal
            // components are enough to reuse the last result.
            if (!haveLast || !std::equal(components, components + n, lastIn)) {
                if (!QVCGColorSpaceConvert(from, components, context->space, intent, lastOut))
                    return; // nothing can be drawn between the two spaces
                std::copy(components, components + n, lastIn);
                haveLast = true;
            }
            for (size_t i = 0; i < m; ++i) {
                double value = lastOut[i];
                if (coverage < 1.0)
                    value = value * coverage + ReadComponent(context, pixel, i) * (1.0 - coverage);
                WriteComponent(context, pixel, i, value);
            }
        }
    }
}

} // extern "C"
