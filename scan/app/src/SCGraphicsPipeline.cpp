// Renders with OpenCV. Every function here works on its arguments only.

#include <scandesk/SCGraphicsPipeline.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

constexpr double kDisplayResolution = 300;

long IntOf(CFTypeRef n) {
    long v = 0;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &v);
    }
    return v;
}

float FloatOf(CFTypeRef n) {
    float v = 0;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberFloat32Type, &v);
    }
    return v;
}

// The colour of light of a black body at temperature T (kelvin, 1667 to 25000), as linear sRGB with
// green 1: its chromaticity (x, y) on the Planckian locus by the cubic fits of Kim et al.,
//   x = -0.2661239e9/T^3 - 0.2343589e6/T^2 + 0.8776956e3/T + 0.179910   (T <= 4000)
//   x = -3.0258469e9/T^3 + 2.1070379e6/T^2 + 0.2226347e3/T + 0.240390   (T > 4000)
//   y = -1.1063814x^3 - 1.34811020x^2 + 2.18555832x - 0.20219683        (T <= 2222)
//   y = -0.9549476x^3 - 1.37418593x^2 + 2.09137015x - 0.16748867        (T <= 4000)
//   y =  3.0817580x^3 - 5.87338670x^2 + 3.75112997x - 0.37001483        (T > 4000)
// then XYZ = (x/y, 1, (1-x-y)/y) and the sRGB matrix.
cv::Vec3d BlackBody(double t) {
    t = std::clamp(t, 1667.0, 25000.0);
    double t1 = 1e3 / t, t2 = t1 * t1, t3 = t2 * t1; // in thousands of kelvin, the fits' scale
    double x = t <= 4000 ? -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t1 + 0.179910
                         : -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t1 + 0.240390;
    double y = t <= 2222   ? -1.1063814 * x * x * x - 1.34811020 * x * x + 2.18555832 * x - 0.20219683
               : t <= 4000 ? -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867
                           : 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
    double X = x / y, Y = 1, Z = (1 - x - y) / y;
    double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    double b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    return cv::Vec3d(r / g, 1, b / g);
}

// Runs f on every pixel's straight (alpha divided out) colour, then premultiplies again.
template <typename F> void OnStraightColour(cv::Mat& pixels, F f) {
    pixels.forEach<cv::Vec4f>([&f](cv::Vec4f& p, const int*) {
        float alpha = p[3];
        if (alpha <= 0) {
            return;
        }
        if (alpha == 1) {
            f(p);
            return;
        }
        p[0] /= alpha;
        p[1] /= alpha;
        p[2] /= alpha;
        f(p);
        p[0] *= alpha;
        p[1] *= alpha;
        p[2] *= alpha;
    });
}

} // namespace

double SCMColorAdjustFilters::getConvertedContrastValue(double v) {
    return v >= 0 ? 1 + v * 3 / 100 : 1 + v * 0.75 / 100;
}

// Declares the light the picture was taken under to be of temperature T and tint: each channel is
// multiplied by gain = white(T0) / white(T), with white(T) the black body's colour (above) and T0 the
// neutral 5733.5 K, so a warmer declared light makes the picture cooler and a bluer one warmer;
// green is further multiplied by 2^(-tint / 100) (positive tint: towards magenta). At T = T0 and
// tint 0 every gain is exactly 1.
void SCMColorAdjustFilters::whiteBalance(cv::Mat& pixels, double temperature, double tint) {
    cv::Vec3d neutral = BlackBody(kNeutralTemperature);
    cv::Vec3d light = BlackBody(temperature);
    float gr = static_cast<float>(neutral[0] / light[0]);
    float gg = static_cast<float>((neutral[1] / light[1]) * std::exp2(-tint / 100));
    float gb = static_cast<float>(neutral[2] / light[2]);
    if (gr == 1 && gg == 1 && gb == 1) {
        return;
    }
    OnStraightColour(pixels, [=](cv::Vec4f& p) {
        p[0] = std::clamp(p[0] * gr, 0.0f, 1.0f);
        p[1] = std::clamp(p[1] * gg, 0.0f, 1.0f);
        p[2] = std::clamp(p[2] * gb, 0.0f, 1.0f);
    });
}

// out = in x 2^ev on each colour channel (premultiplied samples scale the same way).
void SCMColorAdjustFilters::exposure(cv::Mat& pixels, double ev) {
    float k = static_cast<float>(std::exp2(ev));
    if (k == 1) {
        return;
    }
    pixels.forEach<cv::Vec4f>([k](cv::Vec4f& p, const int*) {
        p[0] *= k;
        p[1] *= k;
        p[2] *= k;
    });
}

// On straight colour, with luma L = 0.2126 R + 0.7152 G + 0.0722 B:
//   saturation: c = c + (s - 1)(c - L)
//   brightness: c = c + b
//   contrast:   c = c + (k - 1)(c - 0.5)
// then clamped to 0..1. Written as corrections added to c, so s = 1, b = 0 and k = 1 add exactly 0.
void SCMColorAdjustFilters::colorControls(cv::Mat& pixels, double brightness, double contrast,
                                          double saturation) {
    float b = static_cast<float>(brightness), k1 = static_cast<float>(contrast - 1),
          s1 = static_cast<float>(saturation - 1);
    if (b == 0 && k1 == 0 && s1 == 0) {
        return;
    }
    OnStraightColour(pixels, [=](cv::Vec4f& p) {
        float luma = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        for (int i = 0; i < 3; ++i) {
            float c = p[i];
            c = c + s1 * (c - luma);
            c = c + b;
            c = c + k1 * (c - 0.5f);
            p[i] = std::clamp(c, 0.0f, 1.0f);
        }
    });
}

NSRef<SCImage*> SCMColorAdjustFilters::apply(SCImage* image, SCImageProcessingAttributes* processing) {
    if (image == nullptr || processing == nullptr) {
        return image;
    }
    bool tint = processing->shouldApplyTint(), temperature = processing->shouldApplyTemprature();
    bool ev = processing->shouldApplyExposure();
    bool brightness = processing->shouldApplyBrightness(), contrast = processing->shouldApplyContrast(),
         saturation = processing->shouldApplySaturation();
    if (!(tint || temperature || ev || brightness || contrast || saturation)) {
        return image; // the image object itself
    }
    cv::Mat pixels = image->pixels().clone();
    if (tint || temperature) {
        // The setting that does not apply takes the step's default.
        whiteBalance(pixels, temperature ? FloatOf(processing->tempratureValue()) : kNeutralTemperature,
                     tint ? FloatOf(processing->tintValue()) : kNeutralTint);
    }
    if (ev) {
        exposure(pixels, FloatOf(processing->exposureValue()));
    }
    if (brightness || contrast || saturation) {
        colorControls(pixels, brightness ? FloatOf(processing->brightnessValue()) : 0.0,
                      contrast ? getConvertedContrastValue(FloatOf(processing->contrastValue())) : 1.0,
                      saturation ? FloatOf(processing->saturationValue()) : 1.0);
    }
    return NSRef<SCImage*>::adopt(SCImage::createWithPixels(std::move(pixels), image->extent()));
}

SCGraphicsPipeline& SCGraphicsPipeline::defaultGraphicsPipeline() {
    static SCGraphicsPipeline* pipeline = new SCGraphicsPipeline(); // lives for the process
    return *pipeline;
}

// The table of the eight EXIF orientations (k = 1: one resolution for both axes):
//   1: ( x,  y)          2: (w - x, y)        3: (w - x, h - y)    4: (x, h - y)
//   5: (h - y, w - x)    6: (y, w - x)        7: (y, x)            8: (h - y, x)
SCAffineTransform SCGraphicsPipeline::imageTransform(int orientation, double w, double h) {
    switch (orientation) {
    case 2:
        return {-1, 0, 0, 1, w, 0};
    case 3:
        return {-1, 0, 0, -1, w, h};
    case 4:
        return {1, 0, 0, -1, 0, h};
    case 5:
        return {0, -1, -1, 0, h, w};
    case 6:
        return {0, -1, 1, 0, 0, w};
    case 7:
        return {0, 1, 1, 0, 0, 0};
    case 8:
        return {0, 1, -1, 0, h, 0};
    default:
        return {};
    }
}

SCAffineTransform SCGraphicsPipeline::imageTransformForImage(const SCImage* image,
                                                             SCImageProperties* properties) {
    if (image == nullptr) {
        return {};
    }
    int orientation = properties != nullptr ? static_cast<int>(IntOf(properties->orientation())) : 1;
    return imageTransform(orientation, image->extent().size.width, image->extent().size.height);
}

NSRef<SCImage*> SCGraphicsPipeline::processOriginalImage(SCImage* originalImage,
                                                         SCImageProperties* pageProperties) const {
    if (originalImage == nullptr) {
        return nullptr;
    }
    int orientation = pageProperties != nullptr ? static_cast<int>(IntOf(pageProperties->orientation())) : 1;
    if (orientation <= 0) {
        return originalImage;
    }
    return NSRef<SCImage*>::adopt(
        originalImage->createTransformed(imageTransformForImage(originalImage, pageProperties)));
}

namespace {

NSRef<SCImage*> Crop(SCImage* image, SCImageEditingObj* op, const SCRenderRequest& request) {
    NSRect r = op->cropRectangle();
    // Whole-number origin, as single precision.
    double x = std::ceil(static_cast<float>(r.origin.x)), y = std::ceil(static_cast<float>(r.origin.y));
    double w = r.size.width, h = r.size.height;
    if (!request.isSaving) {
        // Shown once, the rectangle keeps its whole-number origin.
        op->setCropRectangle(NSMakeRect(x, y, w, h));
    }
    double resolution = 0;
    if (request.properties != nullptr) {
        CFTypeRef v = CFDictionaryGetValue(request.properties->imagePropertiesXmlRepresentation(),
                                           kSCImagePropertyResolution);
        if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &resolution);
        }
    }
    if (request.isSaving && resolution > kDisplayResolution) {
        // The rectangle was drawn on the 300-dpi display image.
        double f = request.properties->resizeHFactor();
        x *= f;
        y *= f;
        w *= f;
        h *= f;
    }
    NSRect extent = image->extent();
    if (request.inputImage != nullptr) {
        NSRect in = request.inputImage->extent();
        if (in.origin.x != extent.origin.x || in.origin.y != extent.origin.y ||
            in.size.width != extent.size.width || in.size.height != extent.size.height) {
            x += extent.origin.x;
            y += extent.origin.y;
        }
    }
    return NSRef<SCImage*>::adopt(image->createCropped(NSMakeRect(x, y, w, h)));
}

NSRef<SCImage*> Straighten(SCImage* image, SCImageEditingObj* op, bool removeBackground) {
    NSRect e = image->extent();
    double x = e.origin.x, y = e.origin.y, w = e.size.width, h = e.size.height;
    double a = -op->straightenAngle(); // a positive pane angle turns the image clockwise
    SCAffineTransform aboutCentre = SCAffineTransform::translation(x + w / 2, y + h / 2);
    SCAffineTransform back = SCAffineTransform::translation(-(x + w / 2), -(y + h / 2));
    if (op->allowScaling()) {
        if (a == 45.0) {
            a = 44.99;
        } else if (a == -45.0) {
            a = -44.99;
        }
        float r = static_cast<float>(std::fabs(static_cast<double>(static_cast<float>(a / 180)) * M_PI));
        float A = static_cast<float>(w * std::cos(r) + h * std::sin(r));
        float B = static_cast<float>(w * std::sin(r) + h * std::cos(r));
        double k = A >= B ? B / h : A / w;
        // Scale about the origin, then turn about the centre of the unscaled extent.
        SCAffineTransform t = aboutCentre.concat(SCAffineTransform::rotationDegrees(a))
                                  .concat(back)
                                  .concat(SCAffineTransform::scale(k));
        NSRef<SCImage*> turned = NSRef<SCImage*>::adopt(image->createTransformed(t));
        if (!turned) {
            return nullptr;
        }
        NSRect e2 = turned->extent();
        return NSRef<SCImage*>::adopt(turned->createCropped(
            NSMakeRect(e2.origin.x + (e2.size.width - w) / 2, e2.origin.y + (e2.size.height - h) / 2, w, h)));
    }
    SCAffineTransform t = aboutCentre.concat(SCAffineTransform::rotationDegrees(a)).concat(back);
    NSRef<SCImage*> turned = NSRef<SCImage*>::adopt(image->createTransformed(t));
    if (!turned) {
        return nullptr;
    }
    NSRef<SCImage*> cut = NSRef<SCImage*>::adopt(turned->createCropped(e));
    if (!cut || removeBackground) {
        return cut; // the uncovered corners stay transparent
    }
    NSRef<SCImage*> white = NSRef<SCImage*>::adopt(SCImage::createWithColor(cv::Vec4f(1, 1, 1, 1), e));
    return NSRef<SCImage*>::adopt(cut->createOver(white));
}

} // namespace

NSRef<SCImage*> SCGraphicsPipeline::process(const SCRenderRequest& request) const {
    SCImage* source = request.inputImage;
    // Newest first down to the newest reset, which renders the whole page instead.
    std::vector<SCImageEditingObj*> collected;
    if (request.editing != nullptr) {
        const auto& ops = request.editing->imageEditingObjects();
        for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
            collected.push_back(it->get());
            if ((*it)->editingType() == SCEditingTypeReset) {
                bool transparent = request.processing != nullptr &&
                                   request.processing->removeBackgroundState() == kCFBooleanTrue;
                source = transparent ? request.inputTransparentOriginalImage : request.inputOriginalImage;
                break;
            }
        }
    }
    if (source == nullptr) {
        return nullptr;
    }
    NSRef<SCImage*> image(source);
    int orientation =
        request.properties != nullptr ? static_cast<int>(IntOf(request.properties->orientation())) : 1;
    if (orientation > 1) {
        image = NSRef<SCImage*>::adopt(
            image->createTransformed(imageTransformForImage(image, request.properties)));
    }
    image = SCMColorAdjustFilters::apply(image, request.processing);
    bool removeBackground =
        request.processing != nullptr && request.processing->removeBackgroundState() == kCFBooleanTrue;
    for (auto it = collected.rbegin(); it != collected.rend() && image; ++it) {
        SCImageEditingObj* op = *it;
        switch (op->editingType()) {
        case SCEditingTypeCrop:
            image = Crop(image, op, request);
            break;
        case SCEditingTypeRotate:
            image = NSRef<SCImage*>::adopt(
                image->createTransformed(SCAffineTransform::rotationDegrees(op->rotationDegree())));
            break;
        case SCEditingTypeStraighten:
        case SCEditingTypeStraightenOther:
            image = Straighten(image, op, removeBackground);
            break;
        default:
            break; // a reset and anything else render nothing
        }
    }
    return image;
}

NSSize SCGraphicsPipeline::thumbnailSize(NSSize extent) {
    float q = static_cast<float>(extent.width / extent.height);
    if (q < 1) {
        return NSMakeSize(256 * q, 256);
    }
    if (q > 1) {
        return NSMakeSize(256, 256 / q);
    }
    return NSMakeSize(256, 256);
}

NSRef<SCImage*> SCGraphicsPipeline::thumbnailRepresentation(SCImage* image) {
    if (image == nullptr || image->extent().size.height <= 0) {
        return nullptr;
    }
    NSSize size = thumbnailSize(image->extent().size);
    int w = std::max(1, static_cast<int>(std::lround(size.width)));
    int h = std::max(1, static_cast<int>(std::lround(size.height)));
    cv::Mat out;
    bool shrinking = w <= image->pixels().cols && h <= image->pixels().rows;
    cv::resize(image->pixels(), out, cv::Size(w, h), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return NSRef<SCImage*>::adopt(SCImage::createWithPixels(std::move(out), NSMakeRect(0, 0, w, h)));
}
