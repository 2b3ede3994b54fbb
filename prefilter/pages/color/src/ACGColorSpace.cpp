/*
 * Wraps CoreGraphics colour spaces and bitmap contexts in holders that own one reference: copying
 * retains, destruction releases. The colour space factories pass the reference of a Create call
 * straight to a holder, and an empty holder is the result when nothing could be made. A context is
 * created from such a holder, with row length and pixel layout derived from its component count
 * where the caller leaves them open. Drawing then goes through the context's own methods, which
 * forward to the held CoreGraphics context.
 */
#include "ACGColorSpace.h"
#include "ACGBitmapContext.h"
#include "AQVException.h"

ACGColorSpace::ACGColorSpace(const ACGColorSpace& other) : fSpace(CGColorSpaceRetain(other.fSpace)) {}

ACGColorSpace& ACGColorSpace::operator=(const ACGColorSpace& other) {
    // Retained before the old reference is released: on self-assignment, releasing first could
    // free the very space that is to be kept.
    CGColorSpaceRef space = CGColorSpaceRetain(other.fSpace);
    CGColorSpaceRelease(fSpace);
    fSpace = space;
    return *this;
}

ACGColorSpace::~ACGColorSpace() {
    CGColorSpaceRelease(fSpace);
}

void ACGColorSpace::Reset() {
    CGColorSpaceRelease(fSpace);
    // Without the null the destructor would release the same reference again; releasing null does
    // nothing.
    fSpace = nullptr;
}

ACGColorSpace ACGColorSpace::CreateCalibratedGray(const double whitePoint[3], const double blackPoint[3],
                                                  double gamma) {
    return ACGColorSpace(CGColorSpaceCreateCalibratedGray(whitePoint, blackPoint, gamma));
}

ACGColorSpace ACGColorSpace::CreateCalibratedRGB(const double whitePoint[3], const double blackPoint[3],
                                                 const double gamma[3], const double matrix[9]) {
    return ACGColorSpace(CGColorSpaceCreateCalibratedRGB(whitePoint, blackPoint, gamma, matrix));
}

ACGColorSpace ACGColorSpace::CreateLab(const double whitePoint[3], const double blackPoint[3],
                                       const double range[4]) {
    return ACGColorSpace(CGColorSpaceCreateLab(whitePoint, blackPoint, range));
}

ACGColorSpace ACGColorSpace::CreateICCBased(size_t components, const double* range, CFDataRef profile) {
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(profile);
    if (!provider)
        return {};
    ACGColorSpace space(CGColorSpaceCreateICCBased(components, range, provider, nullptr));
    // The colour space keeps its own hold on the provider, so the local reference goes whether or
    // not a space was made.
    CGDataProviderRelease(provider);
    return space;
}

ACGColorSpace ACGColorSpace::CreateWithName(CFStringRef name) {
    return ACGColorSpace(CGColorSpaceCreateWithName(name));
}

// The "Default" and "Device" names lead to the same generic space. Any other name gives an empty
// holder, which APDFDeviceColorSpace::CreateByName takes to mean that this is no device space.
ACGColorSpace ACGColorSpace::CreateForDeviceName(const std::string& name) {
    if (name == "DefaultRGB" || name == "DeviceRGB")
        return CreateWithName(kCGColorSpaceGenericRGB);
    if (name == "DefaultGray" || name == "DeviceGray")
        return CreateWithName(kCGColorSpaceGenericGray);
    if (name == "DefaultCMYK" || name == "DeviceCMYK")
        return CreateWithName(kCGColorSpaceGenericCMYK);
    return {};
}

// --- bitmap contexts ---------------------------------------------------------------------------

ACGBitmapContext::ACGBitmapContext(const ACGBitmapContext& other)
    : fContext(CGContextRetain(other.fContext)) {}

ACGBitmapContext& ACGBitmapContext::operator=(const ACGBitmapContext& other) {
    CGContextRef context = CGContextRetain(other.fContext);
    CGContextRelease(fContext);
    fContext = context;
    return *this;
}

ACGBitmapContext::~ACGBitmapContext() {
    CGContextRelease(fContext);
}

ACGBitmapContext ACGBitmapContext::Create(void* data, size_t width, size_t height, const ACGColorSpace& space,
                                          uint32_t bitmapInfo, size_t bytesPerRow, size_t bitsPerComponent) {
    const size_t components = space.GetComponentCount();
    // Three components take four bytes per pixel just as four do, the last one being the skipped
    // byte of the layout chosen below.
    if (bytesPerRow == kDefaultBytesPerRow) {
        if (components == 3 || components == 4)
            bytesPerRow = 4 * width;
        else if (components == 1)
            bytesPerRow = width;
    }
    if (bitmapInfo == kDefaultBitmapInfo) {
        if (components == 3)
            bitmapInfo = kCGImageAlphaNoneSkipLast;
        else if (components == 1 || components == 4)
            bitmapInfo = kCGImageAlphaNone;
        // Rounds up to a multiple of 16: a gray row of 17 pixels grows to 32 bytes, one of 16
        // stays. A length given by the caller is rounded too when the layout was left open, so a
        // buffer passed in data must have room for the rounded rows.
        if (bitmapInfo != kDefaultBitmapInfo && bytesPerRow != kDefaultBytesPerRow)
            bytesPerRow = (bytesPerRow + 15) / 16 * 16;
    }
    ACGBitmapContext context;
    context.fContext =
        CGBitmapContextCreate(data, width, height, bitsPerComponent, bytesPerRow, space.Get(), bitmapInfo);
    return context;
}

void ACGBitmapContext::SaveGState() {
    CGContextSaveGState(fContext);
}
void ACGBitmapContext::RestoreGState() {
    CGContextRestoreGState(fContext);
}
void ACGBitmapContext::SetRenderingIntent(CGColorRenderingIntent intent) {
    CGContextSetRenderingIntent(fContext, intent);
}

void ACGBitmapContext::SetFillColorSpace(const ACGColorSpace& space) {
    if (space.IsEmpty())
        throw AQVBadParameterException();
    CGContextSetFillColorSpace(fContext, space.Get());
}

// CoreGraphics reads one value per component of the current fill space and then the alpha, so the
// fill space must be set first.
void ACGBitmapContext::SetFillColor(const double* components) {
    CGContextSetFillColor(fContext, components);
}

void ACGBitmapContext::FillRect(const CGRect& rect, bool clearFirst) {
    // Clearing keeps earlier pixels from showing through a fill whose alpha is below 1.
    if (clearFirst)
        CGContextClearRect(fContext, rect);
    CGContextFillRect(fContext, rect);
}

void* ACGBitmapContext::GetData() const {
    return CGBitmapContextGetData(fContext);
}
