// Image facts read through the image-file layer; sizes in binary megabytes.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCImageProperties.h>

#include <imageio/ImageIO.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Reads the facts of a file's first image through ImageIO, keeps them in a dictionary and derives
// a scan mode and an uncompressed size from them. The order in initWithFilePath matters: the depth
// must be known before colorMode picks the scan mode, and the scan mode before computeSize can
// choose a channel count. updatedCropSize later reuses that depth and mode to work out dimension
// and size for a cropped area. Texts and numbers made here are autoreleased, and the dictionary
// retains those it stores.
const CFStringRef kSCImagePropertyResolution = CFSTR("Resolution");
const CFStringRef kSCImagePropertyPixelWidth = CFSTR("pixelWidth");
const CFStringRef kSCImagePropertyPixelHeight = CFSTR("pixelHeight");
const CFStringRef kSCImagePropertyOrientation = CFSTR("Orientation");
const CFStringRef kSCImagePropertyMode = CFSTR("Mode");
const CFStringRef kSCImagePropertySize = CFSTR("Size");
const CFStringRef kSCImagePropertyDimension = CFSTR("dimension");
const CFStringRef kSCImagePropertyTitle = CFSTR("title");
const CFStringRef kSCImagePropertyDescription = CFSTR("Description");
const CFStringRef kSCImagePropertyWidthFactor = CFSTR("widthFactor");
const CFStringRef kSCImagePropertyHeightFactor = CFSTR("heightFactor");

namespace {

// A display image of a finer scan is reduced to this resolution.
constexpr double kDisplayResolution = 300;

// The result lives until the current autorelease pool drains, so a caller that keeps it longer
// needs its own reference.
CFStringRef Text(const char* text) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8)));
}

// Null or another type gives 0, which is why an absent resolution or resize factor reads as 0.
double DoubleOf(CFTypeRef v) {
    double d = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
    }
    return d;
}

CFNumberRef Number(double v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &v)));
}

CFNumberRef FloatNumber(float v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberFloat32Type, &v)));
}

CFStringRef Format2(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", v);
    return Text(buf);
}

} // namespace

const NSClass& SCImageProperties::classObject() {
    static const NSClass c = NSClass::make<SCImageProperties, NSObject>("SCImageProperties");
    return c;
}
QV_REGISTER_CLASS(SCImageProperties);

SCImageProperties::SCImageProperties()
    : mImageProperties(NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
          nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))) {}

// A borrowed reference, null if the key is absent; replacing or removing the entry may end its
// life.
CFTypeRef SCImageProperties::value(CFStringRef key) const {
    return CFDictionaryGetValue(mImageProperties, key);
}

void SCImageProperties::set(CFStringRef key, CFTypeRef value) {
    CFDictionarySetValue(mImageProperties, key, value);
}

// Returns this object even if the file cannot be opened or has no properties. The dictionary then
// gains no entries, so a failed load shows in estimatedSize or dimension being null, not in the
// return value.
SCImageProperties* SCImageProperties::initWithFilePath(CFURLRef url) {
    CGImageSourceRef source = url != nullptr ? CGImageSourceCreateWithURL(url, nullptr) : nullptr;
    if (source == nullptr) {
        return this;
    }
    CFDictionaryRef props = CGImageSourceCopyPropertiesAtIndex(source, 0, nullptr);
    CFRelease(source);
    if (props == nullptr) {
        return this;
    }
    // The vertical resolution stands for both directions, with 72 if the file states none.
    CFTypeRef dpi = CFDictionaryGetValue(props, kCGImagePropertyDPIHeight);
    set(kSCImagePropertyResolution, dpi != nullptr ? dpi : Number(72));
    // Has to precede colorMode and computeSize, which both read mDepth through depthValue. Without
    // a depth entry they work with 8.
    if (CFTypeRef depth = CFDictionaryGetValue(props, kCGImagePropertyDepth)) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.0f", DoubleOf(depth));
        mDepth = Text(buf);
    }
    auto model = static_cast<CFStringRef>(CFDictionaryGetValue(props, kCGImagePropertyColorModel));
    mColorModel = model;
    // Besides returning the name, this call sets mScanMode, which computeSize needs further down.
    // With a null result the mode entry stays unset.
    if (CFStringRef name = colorMode(model)) {
        setMode(name);
    }
    CFTypeRef width = CFDictionaryGetValue(props, kCGImagePropertyPixelWidth);
    CFTypeRef height = CFDictionaryGetValue(props, kCGImagePropertyPixelHeight);
    set(kSCImagePropertyPixelWidth, width);
    set(kSCImagePropertyPixelHeight, height);
    // Orientation 1 is the upright position in the TIFF and EXIF numbering, so a file that states
    // none is taken as not rotated.
    CFTypeRef orientation = CFDictionaryGetValue(props, kCGImagePropertyOrientation);
    set(kSCImagePropertyOrientation, orientation != nullptr ? orientation : Number(1));
    auto w = static_cast<unsigned>(DoubleOf(width));
    auto h = static_cast<unsigned>(DoubleOf(height));
    setEstimatedSize(Format2(computeSize(w, h)));
    char dimension[64];
    snprintf(dimension, sizeof dimension, "%d x %d", static_cast<int>(w), static_cast<int>(h));
    setDimension(Text(dimension));
    // The values fetched above belong to props, so this release has to follow their last use; the
    // dictionary has retained what was stored in it.
    CFRelease(props);
    return this;
}

// An unknown depth counts as 8 bits per channel.
int SCImageProperties::depthValue() const {
    return mDepth ? std::atoi(qv::cf::UTF8(mDepth).c_str()) : 8;
}

// Chooses by depth first, then by model. One bit means black and white whatever the model; 16 bits
// with "Gray" gives the optimum grey mode. Other pairs, such as 8 bits with "CMYK", return null
// and leave mScanMode as it was.
CFStringRef SCImageProperties::colorMode(CFStringRef colorModel) {
    int depth = depthValue();
    std::string model = qv::cf::UTF8(colorModel);
    const char* key = nullptr;
    if (depth == 1) {
        mScanMode = SCScanModeBlackAndWhite;
        key = "BLACK_AND_WHITE";
    } else if (depth == 8 && model == "RGB") {
        mScanMode = SCScanModeStandardColor;
        key = "STANDARD_COLOR";
    } else if (depth == 16 && model == "RGB") {
        mScanMode = SCScanModeOptimumColor;
        key = "OPTIMUM_COLOR";
    } else if (depth == 8 && model == "Gray") {
        mScanMode = SCScanModeGrayscale;
        key = "GRAYSCALE";
    } else if (depth == 16 && model == "Gray") {
        mScanMode = SCScanModeOptimumGray;
        key = "OPTIMUM_GRAY";
    }
    return key != nullptr ? SCLocalizedString(Text(key)) : nullptr;
}

// width x height x channels x depth / 8 / 2^20.
double SCImageProperties::computeSize(unsigned width, unsigned height) const {
    int channels = 0;
    switch (mScanMode) {
    case SCScanModeStandardColor:
    case SCScanModeOptimumColor:
        channels = 3;
        break;
    case SCScanModeGrayscale:
    case SCScanModeBlackAndWhite:
    case SCScanModeOptimumGray:
        channels = 1;
        break;
    // A mode outside the list keeps 0 channels, which makes the size 0.
    default:
        break;
    }
    // Converting width first makes the whole product a double, so large scans cannot overflow
    // unsigned arithmetic. The divisor is 8 bits times 2^20 bytes: 2480 x 3508 pixels in 8-bit RGB
    // give 208796160 bits, or about 24.89 MB, and the same area at one bit about 1.04 MB.
    return static_cast<double>(width) * height * channels * depthValue() / 8388608.0;
}

// Expects a bare number of megabytes as text and adds the unit itself; null leaves the stored size
// unchanged.
void SCImageProperties::setEstimatedSize(CFStringRef megabytes) {
    if (megabytes == nullptr) {
        return;
    }
    std::string text = qv::cf::UTF8(megabytes);
    double value = std::atof(text.c_str());
    std::string stored;
    // Exactly 1024 still counts as megabytes, and the text is kept as given. Above that it is
    // divided and formatted again, so "1536.00" is stored as "1.50" with the gigabyte unit.
    if (value <= 1024) {
        stored = text + " " + qv::cf::UTF8(SCLocalizedString(CFSTR("MB")));
    } else {
        char buf[64];
        snprintf(buf, sizeof buf, "%.2f", value / 1024);
        stored = std::string(buf) + " " + qv::cf::UTF8(SCLocalizedString(CFSTR("GB")));
    }
    set(kSCImagePropertySize, Text(stored.c_str()));
}

CFStringRef SCImageProperties::estimatedSize() const {
    return static_cast<CFStringRef>(value(kSCImagePropertySize));
}

// Builds the text anew on each call with no decimals, so 300 gives "300" and the localized unit;
// with no stored resolution the number is 0.
CFStringRef SCImageProperties::resolution() const {
    char buf[96];
    snprintf(buf, sizeof buf, "%.f %s", DoubleOf(value(kSCImagePropertyResolution)),
             qv::cf::UTF8(SCLocalizedString(CFSTR("PPI"))).c_str());
    return Text(buf);
}

void SCImageProperties::setResolution(CFNumberRef resolution) {
    if (resolution != nullptr) {
        set(kSCImagePropertyResolution, resolution);
    }
}

CFNumberRef SCImageProperties::orientation() const {
    CFTypeRef v = value(kSCImagePropertyOrientation);
    // Covers an object whose file could not be read, where no orientation was stored.
    return v != nullptr ? static_cast<CFNumberRef>(v) : Number(1);
}

void SCImageProperties::setOrientation(CFNumberRef orientation) {
    if (orientation != nullptr) {
        set(kSCImagePropertyOrientation, orientation);
    }
}

CFStringRef SCImageProperties::title() const {
    return static_cast<CFStringRef>(value(kSCImagePropertyTitle));
}

void SCImageProperties::setTitle(CFStringRef title) {
    // Null keeps the present title, whereas setDescription turns null into an empty text.
    if (title != nullptr) {
        set(kSCImagePropertyTitle, title);
    }
}

CFStringRef SCImageProperties::dimension() const {
    return static_cast<CFStringRef>(value(kSCImagePropertyDimension));
}

void SCImageProperties::setDimension(CFStringRef dimension) {
    if (dimension != nullptr) {
        set(kSCImagePropertyDimension, dimension);
    }
}

CFStringRef SCImageProperties::mode() const {
    return static_cast<CFStringRef>(value(kSCImagePropertyMode));
}

void SCImageProperties::setMode(CFStringRef mode) {
    if (mode != nullptr) {
        set(kSCImagePropertyMode, mode);
    }
}

// Gives an empty string instead of null when nothing is stored, unlike title and mode.
CFStringRef SCImageProperties::userDescription() const {
    CFTypeRef v = value(kSCImagePropertyDescription);
    return v != nullptr ? static_cast<CFStringRef>(v) : CFSTR("");
}

void SCImageProperties::setDescription(CFStringRef text) {
    set(kSCImagePropertyDescription, text != nullptr ? text : CFSTR(""));
}

CFNumberRef SCImageProperties::depth() const {
    return Number(depthValue());
}

// Gives 0 until updatedCropSize or a loaded dictionary supplies a factor.
float SCImageProperties::resizeWFactor() const {
    return static_cast<float>(DoubleOf(value(kSCImagePropertyWidthFactor)));
}

float SCImageProperties::resizeHFactor() const {
    return static_cast<float>(DoubleOf(value(kSCImagePropertyHeightFactor)));
}

// Scales a size measured on the reduced display image back to scan pixels, then stores and returns
// the new dimension and size. At 600 ppi the factor is 2, so 1000 x 1500 becomes "2000 x 3000",
// which in 8-bit RGB is "17.17" megabytes.
CFDictionaryRef SCImageProperties::updatedCropSize(NSSize displayedSize, CFStringRef) {
    double w = displayedSize.width;
    double h = displayedSize.height;
    int resolution = static_cast<int>(DoubleOf(value(kSCImagePropertyResolution)));
    // At 300 or below the display image is not reduced, so the displayed size already is the pixel
    // size.
    if (resolution > kDisplayResolution) {
        double f;
        // Stored factors take precedence over a new calculation. Those written below are equal, so
        // the height factor serves both sides.
        if (value(kSCImagePropertyHeightFactor) != nullptr && value(kSCImagePropertyWidthFactor) != nullptr) {
            f = resizeHFactor();
        } else {
            // Dividing by a double keeps the fraction: 400 gives about 1.333, not 1.
            float factor = static_cast<float>(resolution / kDisplayResolution);
            set(kSCImagePropertyHeightFactor, FloatNumber(factor));
            set(kSCImagePropertyWidthFactor, FloatNumber(factor));
            f = factor;
        }
        w *= f;
        h *= f;
    }
    char dimension[96];
    snprintf(dimension, sizeof dimension, "%.f x %.f", w, h);
    set(kSCImagePropertyDimension, Text(dimension));
    // The casts drop fractions, while the dimension text above rounds to the nearest whole number.
    CFStringRef size = Format2(computeSize(static_cast<unsigned>(w), static_cast<unsigned>(h)));
    setEstimatedSize(size);
    const void* keys[] = {CFSTR("size"), CFSTR("dimension")};
    // The returned size is the bare number, such as "17.17"; the stored entry also carries its
    // unit. The new dictionary retains both values, so they last as long as it does.
    const void* values[] = {size, value(kSCImagePropertyDimension)};
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
}

void SCImageProperties::setImagePropertiesXmlRepresentation(CFDictionaryRef dictionary) {
    // The object's own dictionary is refused, since clearing it would destroy the entries about to
    // be copied.
    if (dictionary == nullptr || dictionary == mImageProperties.get()) {
        return;
    }
    CFDictionaryRemoveAllValues(mImageProperties);
    CFIndex n = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        CFDictionarySetValue(mImageProperties, keys[i], values[i]);
    }
}
