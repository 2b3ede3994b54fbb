/*
 * Makes reference-counted colour spaces on top of littleCMS profiles and converts single colours
 * between them. Each creator checks its input, builds or opens a profile and stores it with a
 * digest, a littleCMS pixel format and a range per component. A conversion clamps the input to the
 * source's range, changes it into what the profile expects, runs a littleCMS transform, and undoes
 * the matching steps for the target. Transforms sit in one process-wide cache keyed by both
 * digests, both formats and the intent, so a digest has to exist before a key is built. The
 * generic spaces are shared instances whose profile and digest are made on first use; the other
 * spaces have both from creation.
 */
#include "CGColorSpaceInternal.h"

#include <corefoundation/CFData.h>
#include <corefoundation/CFString.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace {

// littleCMS reports errors through a handler; conversions that fail answer false instead.
void QuietErrors(cmsContext, cmsUInt32Number, const char*) {}

// The handler is global to littleCMS, so it is installed once per process, whichever thread comes
// first. The creators and GenericSpace call this before they touch the library.
void InitEngine() {
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(QuietErrors); });
}

// littleCMS takes and gives floating-point ink amounts as percentages from 0 to 100, while the
// spaces here count from 0 to 1. The answer tells the converter when to scale by 100. The generic
// CMYK space carries an RGB format and so is not an ink format here.
bool IsInkFormat(cmsUInt32Number format) {
    switch (T_COLORSPACE(format)) {
    case PT_CMY:
    case PT_CMYK:
    case PT_MCH5:
    case PT_MCH6:
    case PT_MCH7:
    case PT_MCH8:
    case PT_MCH9:
    case PT_MCH10:
    case PT_MCH11:
    case PT_MCH12:
    case PT_MCH13:
    case PT_MCH14:
    case PT_MCH15:
        return true;
    default:
        return false;
    }
}

// Any signature without a model of its own, such as CMY or the many-channel ones, counts as
// DeviceN.
CGColorSpaceModel ModelOf(cmsColorSpaceSignature signature) {
    switch (signature) {
    case cmsSigGrayData:
        return kCGColorSpaceModelMonochrome;
    case cmsSigRgbData:
        return kCGColorSpaceModelRGB;
    case cmsSigCmykData:
        return kCGColorSpaceModelCMYK;
    case cmsSigLabData:
        return kCGColorSpaceModelLab;
    default:
        return kCGColorSpaceModelDeviceN;
    }
}

// The digest littleCMS computes over the profile's bytes; false when it cannot be written.
bool ComputeDigest(const QVCGColorSpace& space) {
    // littleCMS writes the profile out to compute the MD5 and leaves the result in the header,
    // from where it is copied into the space.
    if (!cmsMD5computeID(space.profile))
        return false;
    cmsGetHeaderProfileID(space.profile, space.digest.data());
    return true;
}

// The range holds minimum and maximum in turn, 0 to 1 for each component: three components give 0,
// 1, 0, 1, 0, 1. Creators with other units replace it afterwards. The profile is left for the
// caller to set.
QVCGColorSpace* NewSpace(QVCGColorSpace::Kind kind, size_t components, CGColorSpaceModel model,
                         cmsUInt32Number format) {
    auto* space = new QVCGColorSpace;
    space->kind = kind;
    space->components = components;
    space->model = model;
    space->format = format;
    space->range.assign(2 * components, 0.0);
    for (size_t i = 0; i < components; ++i)
        space->range[2 * i + 1] = 1.0;
    return space;
}

// Takes over the profile; null (profile closed) when it cannot be used.
QVCGColorSpace* MakeSpace(QVCGColorSpace::Kind kind, size_t components, CGColorSpaceModel model,
                          cmsHPROFILE profile, cmsUInt32Number format) {
    if (!profile)
        return nullptr;
    QVCGColorSpace* space = NewSpace(kind, components, model, format);
    space->profile = profile;
    if (!ComputeDigest(*space)) {
        // The destructor closes the profile, so ownership has to be in the space before this point
        // and the caller must not close it again.
        delete space;
        return nullptr;
    }
    return space;
}

// The generic spaces are made once, each on its first request, and never destroyed; their profiles
// are made when first needed (building one costs more than a small job's page).
QVCGColorSpace* Generic(QVCGColorSpace::Kind kind, size_t components, CGColorSpaceModel model,
                        cmsUInt32Number format, cmsHPROFILE (*makeProfile)()) {
    QVCGColorSpace* space = NewSpace(kind, components, model, format);
    // A shared space ignores retain and release, so no release can delete it.
    space->shared = true;
    space->makeProfile = makeProfile;
    return space;
}

cmsHPROFILE MakeGrayProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = curve ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : nullptr;
    // Writing the curve into the profile stores a copy, so the curve is freed here whether or not
    // the profile was made.
    if (curve)
        cmsFreeToneCurve(curve);
    return profile;
}

QVCGColorSpace* GenericGraySpace() {
    static QVCGColorSpace* const gray = Generic(QVCGColorSpace::Kind::GenericGray, 1,
                                                kCGColorSpaceModelMonochrome, TYPE_GRAY_DBL, MakeGrayProfile);
    return gray;
}

QVCGColorSpace* GenericRGBSpace() {
    static QVCGColorSpace* const rgb = Generic(QVCGColorSpace::Kind::GenericRGB, 3, kCGColorSpaceModelRGB,
                                               TYPE_RGB_DBL, cmsCreate_sRGBProfile);
    return rgb;
}

QVCGColorSpace* GenericCMYKSpace() {
    // Converted as sRGB after the complement (see the header).
    static QVCGColorSpace* const cmyk = Generic(QVCGColorSpace::Kind::GenericCMYK, 4, kCGColorSpaceModelCMYK,
                                                TYPE_RGB_DBL, cmsCreate_sRGBProfile);
    return cmyk;
}

QVCGColorSpace* GenericSpace(QVCGColorSpace::Kind kind) {
    // The profile maker of a generic space runs later, without a call to InitEngine of its own, so
    // the handler is installed before the space is handed out.
    InitEngine();
    return kind == QVCGColorSpace::Kind::GenericGray  ? GenericGraySpace()
           : kind == QVCGColorSpace::Kind::GenericRGB ? GenericRGBSpace()
                                                      : GenericCMYKSpace();
}

// A white point as PDF gives it: X and Z positive, Y positive (scaled to 1).
bool ReadWhite(const CGFloat whitePoint[3], cmsCIEXYZ& white) {
    // Written as negated comparisons so that NaN is refused too; the sum catches infinities. A
    // white of 1.9, 2, 2.18 is accepted and becomes 0.95, 1, 1.09.
    if (!whitePoint || !(whitePoint[0] > 0) || !(whitePoint[1] > 0) || !(whitePoint[2] > 0) ||
        !std::isfinite(whitePoint[0] + whitePoint[1] + whitePoint[2]))
        return false;
    white = {whitePoint[0] / whitePoint[1], 1.0, whitePoint[2] / whitePoint[1]};
    return true;
}

bool ValidGamma(double gamma) {
    return gamma > 0 && std::isfinite(gamma);
}

// Lab relative to one white and Lab relative to D50, through XYZ and Bradford adaptation.
void LabToD50(const cmsCIEXYZ& white, double* lab) {
    // With a white of exactly D50 the values stay untouched, which spares them the rounding of a
    // trip through XYZ.
    if (white.X == cmsD50_XYZ()->X && white.Z == cmsD50_XYZ()->Z)
        return;
    cmsCIELab in = {lab[0], lab[1], lab[2]};
    cmsCIEXYZ xyz, adapted;
    cmsLab2XYZ(&white, &xyz, &in);
    cmsAdaptToIlluminant(&adapted, &white, cmsD50_XYZ(), &xyz);
    cmsCIELab out;
    cmsXYZ2Lab(cmsD50_XYZ(), &out, &adapted);
    lab[0] = out.L;
    lab[1] = out.a;
    lab[2] = out.b;
}

void LabFromD50(const cmsCIEXYZ& white, double* lab) {
    if (white.X == cmsD50_XYZ()->X && white.Z == cmsD50_XYZ()->Z)
        return;
    cmsCIELab in = {lab[0], lab[1], lab[2]};
    cmsCIEXYZ xyz, adapted;
    cmsLab2XYZ(cmsD50_XYZ(), &xyz, &in);
    // The reverse of LabToD50: the source illuminant is D50 here and the space's own white is the
    // destination. The two functions must stay mirror images, or a Lab colour would not survive a
    // round trip.
    cmsAdaptToIlluminant(&adapted, cmsD50_XYZ(), &white, &xyz);
    cmsCIELab out;
    cmsXYZ2Lab(&white, &out, &adapted);
    lab[0] = out.L;
    lab[1] = out.a;
    lab[2] = out.b;
}

// --- the transform cache -----------------------------------------------------------------------

struct Transform {
    // Owns the littleCMS handle. It is shared through shared_ptr and cannot be copied, so the
    // handle is deleted once, after the last user lets go.
    explicit Transform(cmsHTRANSFORM handle) : handle(handle) {}
    ~Transform() {
        if (handle)
            cmsDeleteTransform(handle);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    cmsHTRANSFORM handle;
};

using TransformKey =
    std::tuple<std::array<uint8_t, 16>, cmsUInt32Number, std::array<uint8_t, 16>, cmsUInt32Number, int>;

// A least-recently-used cache under one mutex. The list holds the keys in order of use, and each
// map entry holds the transform and the position of its key in the list. Both containers must
// always hold the same keys.
class TransformCache {
public:
    static constexpr size_t kCapacity = 128;

    std::shared_ptr<Transform> Find(const TransformKey& key) {
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fEntries.find(key);
        if (it == fEntries.end())
            return nullptr;
        // splice moves the node to the front without invalidating iterators, so the position
        // stored in the map entry stays right.
        fOrder.splice(fOrder.begin(), fOrder, it->second.second);
        return it->second.first;
    }

    void Insert(const TransformKey& key, const std::shared_ptr<Transform>& transform) {
        std::lock_guard<std::mutex> lock(fMutex);
        // Two threads can miss on the same key and both build a transform. The first one stored
        // stays; the second thread still uses its own for the conversion at hand.
        if (fEntries.count(key))
            return;
        fOrder.push_front(key);
        fEntries.emplace(key, std::make_pair(transform, fOrder.begin()));
        while (fEntries.size() > kCapacity) {
            // The map entry goes first because its key is read from the list's last node, which
            // pop_back then destroys. A conversion still using the evicted transform keeps it
            // alive through its own shared_ptr.
            fEntries.erase(fOrder.back());
            fOrder.pop_back();
        }
    }

private:
    std::mutex fMutex;
    std::list<TransformKey> fOrder; // most recent first
    std::map<TransformKey, std::pair<std::shared_ptr<Transform>, std::list<TransformKey>::iterator>> fEntries;
};

TransformCache& Cache() {
    // Allocated and never deleted, so conversions that run while static objects are being
    // destroyed still find a live cache.
    static TransformCache* cache = new TransformCache;
    return *cache;
}

std::atomic<bool> gCacheEnabled{true};

// The default intent, the relative one and any unknown value all become relative colorimetric. The
// cache key uses the mapped value, so they share one transform.
cmsUInt32Number EngineIntent(CGColorRenderingIntent intent) {
    switch (intent) {
    case kCGRenderingIntentAbsoluteColorimetric:
        return INTENT_ABSOLUTE_COLORIMETRIC;
    case kCGRenderingIntentPerceptual:
        return INTENT_PERCEPTUAL;
    case kCGRenderingIntentSaturation:
        return INTENT_SATURATION;
    default:
        return INTENT_RELATIVE_COLORIMETRIC;
    }
}

// Both profiles must already be made, so callers go through QVCGColorSpaceHasProfile first.
std::shared_ptr<Transform> MakeTransform(const QVCGColorSpace& source, const QVCGColorSpace& target,
                                         cmsUInt32Number intent) {
    cmsHTRANSFORM handle =
        cmsCreateTransform(source.profile, source.format, target.profile, target.format, intent, 0);
    if (!handle)
        return nullptr;
    return std::make_shared<Transform>(handle);
}

constexpr double kEndTolerance = 1e-6;

double Clamp(double value, double minimum, double maximum) {
    if (!(value >= minimum)) // NaN too
        return minimum;
    return value > maximum ? maximum : value;
}

} // namespace

// Makes the profile of a space that has a maker, once even when several threads ask together; the
// others wait for the result. A failure is final: the profile stays null, later calls do not try
// again, and each answers false. For a space without a maker this only tells whether a profile is
// there.
bool QVCGColorSpaceHasProfile(const QVCGColorSpace& space) {
    if (space.makeProfile)
        std::call_once(space.profileMade, [&space] {
            space.profile = space.makeProfile();
            if (space.profile && !ComputeDigest(space)) {
                cmsCloseProfile(space.profile);
                space.profile = nullptr;
            }
        });
    return space.profile != nullptr;
}

QVCGColorSpace::~QVCGColorSpace() {
    if (profile)
        cmsCloseProfile(profile);
}

extern "C" {

const CFStringRef kCGColorSpaceGenericRGB = QVCFStringMakeConstant("kCGColorSpaceGenericRGB");
const CFStringRef kCGColorSpaceGenericGray = QVCFStringMakeConstant("kCGColorSpaceGenericGray");
const CFStringRef kCGColorSpaceGenericCMYK = QVCFStringMakeConstant("kCGColorSpaceGenericCMYK");

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data) {
    if (!data)
        return nullptr;
    auto* provider = new QVCGDataProvider;
    // The provider keeps its own reference to the data and gives it back when its last reference
    // goes.
    provider->data = static_cast<CFDataRef>(CFRetain(data));
    return provider;
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider) {
    if (provider)
        provider->references.fetch_add(1);
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) {
    // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
    if (provider && provider->references.fetch_sub(1) == 1) {
        CFRelease(provider->data);
        delete provider;
    }
}

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
    if (!name)
        return nullptr;
    QVCGColorSpace* space = nullptr;
    if (CFEqual(name, kCGColorSpaceGenericRGB))
        space = GenericSpace(QVCGColorSpace::Kind::GenericRGB);
    else if (CFEqual(name, kCGColorSpaceGenericGray))
        space = GenericSpace(QVCGColorSpace::Kind::GenericGray);
    else if (CFEqual(name, kCGColorSpaceGenericCMYK))
        space = GenericSpace(QVCGColorSpace::Kind::GenericCMYK);
    // For an unknown name this passes null through. For a generic space the retain changes
    // nothing, so callers can pair create and release as with any other space.
    return CGColorSpaceRetain(space);
}

CGColorSpaceRef CGColorSpaceCreateCalibratedGray(const CGFloat whitePoint[3], const CGFloat[3],
                                                 CGFloat gamma) {
    InitEngine();
    cmsCIEXYZ white;
    if (!ReadWhite(whitePoint, white) || !ValidGamma(gamma))
        return nullptr;
    cmsCIExyY whiteXyY;
    // littleCMS wants the white of a gray profile as chromaticity, so the XYZ white is turned into
    // xyY.
    cmsXYZ2xyY(&whiteXyY, &white);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE profile = curve ? cmsCreateGrayProfile(&whiteXyY, curve) : nullptr;
    if (curve)
        cmsFreeToneCurve(curve);
    return MakeSpace(QVCGColorSpace::Kind::CalGray, 1, kCGColorSpaceModelMonochrome, profile, TYPE_GRAY_DBL);
}

CGColorSpaceRef CGColorSpaceCreateCalibratedRGB(const CGFloat whitePoint[3], const CGFloat[3],
                                                const CGFloat gamma[3], const CGFloat matrix[9]) {
    InitEngine();
    cmsCIEXYZ white;
    if (!ReadWhite(whitePoint, white) || !gamma || !matrix)
        return nullptr;
    for (int i = 0; i < 3; ++i)
        if (!ValidGamma(gamma[i]))
            return nullptr;
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(matrix[i]))
            return nullptr;
    // The columns of the matrix (XA YA ZA, XB YB ZB, XC YC ZC) are the colorants under the white
    // point; the profile holds them adapted to D50.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    if (!profile)
        return nullptr;
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    bool ok = cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white);
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    // Each channel gets a colorant and a curve; for green, i is 1 and the column is matrix[3],
    // matrix[4], matrix[5]. The first failure clears ok, which ends the loop and leads to the
    // cleanup below.
    for (int i = 0; i < 3 && ok; ++i) {
        cmsCIEXYZ column = {matrix[3 * i], matrix[3 * i + 1], matrix[3 * i + 2]};
        cmsCIEXYZ adapted;
        ok = cmsAdaptToIlluminant(&adapted, &white, cmsD50_XYZ(), &column) &&
             cmsWriteTag(profile, colorants[i], &adapted);
        cmsToneCurve* curve = ok ? cmsBuildGamma(nullptr, gamma[i]) : nullptr;
        ok = curve && cmsWriteTag(profile, curves[i], curve);
        if (curve)
            cmsFreeToneCurve(curve);
    }
    if (!ok) {
        // MakeSpace has not taken the profile over yet, so it has to be closed here.
        cmsCloseProfile(profile);
        return nullptr;
    }
    return MakeSpace(QVCGColorSpace::Kind::CalRGB, 3, kCGColorSpaceModelRGB, profile, TYPE_RGB_DBL);
}

CGColorSpaceRef CGColorSpaceCreateLab(const CGFloat whitePoint[3], const CGFloat[3], const CGFloat range[4]) {
    InitEngine();
    cmsCIEXYZ white;
    if (!ReadWhite(whitePoint, white) || !range)
        return nullptr;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(range[i]))
            return nullptr;
    QVCGColorSpace* space = MakeSpace(QVCGColorSpace::Kind::Lab, 3, kCGColorSpaceModelLab,
                                      cmsCreateLab4Profile(nullptr), TYPE_Lab_DBL);
    if (!space)
        return nullptr;
    // The profile itself is plain Lab on D50. The white is neither in it nor in the cache key, so
    // the converter corrects for it outside the transform.
    space->labWhite = white;
    space->range = {0.0, 100.0, range[0], range[1], range[2], range[3]};
    return space;
}

CGColorSpaceRef CGColorSpaceCreateICCBased(size_t nComponents, const CGFloat* range,
                                           CGDataProviderRef provider, CGColorSpaceRef) {
    InitEngine();
    // The converter works in arrays of 16 values, so the component count has to stay within them.
    if (!provider || nComponents == 0 || nComponents > 15)
        return nullptr;
    const CFIndex length = CFDataGetLength(provider->data);
    const UInt8* bytes = CFDataGetBytePtr(provider->data);
    if (!bytes || length <= 0 || static_cast<uint64_t>(length) > UINT32_MAX)
        return nullptr;
    // littleCMS copies the bytes when it opens a profile for reading from memory, so the space
    // keeps no hold on the provider or its data.
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(length));
    if (!profile)
        return nullptr;
    const cmsProfileClassSignature profileClass = cmsGetDeviceClass(profile);
    const cmsColorSpaceSignature signature = cmsGetColorSpace(profile);
    // Only profiles that describe colours of a device or space, with the stated number of
    // components, that can be converted from.
    const bool usable = profileClass != cmsSigLinkClass && profileClass != cmsSigAbstractClass &&
                        profileClass != cmsSigNamedColorClass &&
                        cmsChannelsOf(signature) == static_cast<cmsUInt32Number>(nComponents) &&
                        (cmsIsIntentSupported(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT) ||
                         cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT));
    // A size of 0 bytes is how littleCMS writes 8-byte doubles in a format, because its size field
    // has only three bits. The result matches the double arrays of the converter.
    const cmsUInt32Number format = usable ? cmsFormatterForColorspaceOfProfile(profile, 0, TRUE) : 0;
    if (!usable || format == 0) {
        cmsCloseProfile(profile);
        return nullptr;
    }
    QVCGColorSpace* space =
        MakeSpace(QVCGColorSpace::Kind::ICC, nComponents, ModelOf(signature), profile, format);
    // Nothing to close here: when MakeSpace fails, it has already closed the profile.
    if (!space)
        return nullptr;
    if (range) {
        for (size_t i = 0; i < 2 * nComponents; ++i)
            space->range[i] = range[i];
    } else if (signature == cmsSigLabData) {
        space->range = {0.0, 100.0, -128.0, 127.0, -128.0, 127.0};
    }
    return space;
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
    if (space && !space->shared)
        space->references.fetch_add(1);
    return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
    if (space && !space->shared && space->references.fetch_sub(1) == 1)
        delete space;
}

size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space) {
    return space ? space->components : 0;
}

CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space) {
    return space ? space->model : kCGColorSpaceModelUnknown;
}

bool QVCGSetTransformCacheEnabled(bool enabled) {
    // Turning the cache off leaves its entries in place, and they are found again once it is back
    // on.
    return gCacheEnabled.exchange(enabled);
}

// The result is written only in the last loop, after everything that can fail, so it is untouched
// when the answer is false. The components are read in full before that, so both may point to the
// same array.
bool QVCGColorSpaceConvert(CGColorSpaceRef source, const CGFloat* components, CGColorSpaceRef target,
                           CGColorRenderingIntent intent, CGFloat* result) {
    if (!source || !target || !components || !result)
        return false;
    double in[16] = {0};
    for (size_t i = 0; i < source->components; ++i)
        in[i] = Clamp(components[i], source->range[2 * i], source->range[2 * i + 1]);
    if (source->kind == QVCGColorSpace::Kind::GenericCMYK) {
        const double k = in[3];
        // The complement described in the header: cyan 0.2 with black 0.5 gives red 0.8 x 0.5 =
        // 0.4. The fourth value stays behind in the array but is not read, because the format has
        // three channels.
        for (int i = 0; i < 3; ++i)
            in[i] = (1.0 - in[i]) * (1.0 - k);
    } else if (source->kind == QVCGColorSpace::Kind::Lab) {
        LabToD50(source->labWhite, in);
    }
    // The format decides, not the model: generic CMYK has just become RGB and must not be scaled.
    // For a CMYK profile, 0.25 becomes 25.
    if (IsInkFormat(source->format))
        for (size_t i = 0; i < source->components; ++i)
            in[i] *= 100.0;

    // Has to come before the key is built, since the digest of a generic space is only filled in
    // when its profile is made.
    if (!QVCGColorSpaceHasProfile(*source) || !QVCGColorSpaceHasProfile(*target))
        return false;
    const cmsUInt32Number engineIntent = EngineIntent(intent);
    std::shared_ptr<Transform> transform;
    const TransformKey key{source->digest, source->format, target->digest, target->format,
                           static_cast<int>(engineIntent)};
    // Read once, so that the lookup and the insertion below agree even if another thread switches
    // the setting in between.
    const bool cached = gCacheEnabled.load();
    if (cached)
        transform = Cache().Find(key);
    if (!transform) {
        // Built outside the cache's lock, so a slow build does not hold up conversions that find
        // theirs.
        transform = MakeTransform(*source, *target, engineIntent);
        if (!transform)
            return false;
        if (cached)
            Cache().Insert(key, transform);
    }
    double out[16] = {0};
    cmsDoTransform(transform->handle, in, out, 1);

    if (IsInkFormat(target->format))
        for (size_t i = 0; i < target->components; ++i)
            out[i] /= 100.0;
    if (target->kind == QVCGColorSpace::Kind::GenericCMYK) {
        // Clamped first, because a value slightly above 1 would make black negative.
        const double r = Clamp(out[0], 0, 1), g = Clamp(out[1], 0, 1), b = Clamp(out[2], 0, 1);
        const double k = 1.0 - std::max({r, g, b});
        const double rest = 1.0 - k;
        // Red 0.4, green 0.2, blue 0.1 give black 0.6 and a rest of 0.4, hence cyan 0, magenta 0.5
        // and yellow 0.75. Pure black leaves a rest of 0; the test avoids dividing by it and gives
        // 0 0 0 1.
        out[0] = rest > 0 ? (rest - r) / rest : 0.0;
        out[1] = rest > 0 ? (rest - g) / rest : 0.0;
        out[2] = rest > 0 ? (rest - b) / rest : 0.0;
        out[3] = k;
    } else if (target->kind == QVCGColorSpace::Kind::Lab) {
        LabFromD50(target->labWhite, out);
    }
    for (size_t i = 0; i < target->components; ++i) {
        const double minimum = target->range[2 * i], maximum = target->range[2 * i + 1];
        // The tolerance is absolute, in the target's own units. With a range of 0 to 1, 0.9999995
        // becomes 1 while 0.99999 stays.
        double value = Clamp(out[i], minimum, maximum);
        // The transforms leave noise of about 1e-7 on exact ends (Lab black reads 1e-7 red).
        if (value - minimum < kEndTolerance)
            value = minimum;
        else if (maximum - value < kEndTolerance)
            value = maximum;
        result[i] = value;
    }
    return true;
}

} // extern "C"

// Whether two spaces hold colours alike. Two nulls count as the same, a null and a space do not.
// Different kinds are told apart before any profile has to be made.
bool QVCGColorSpaceIsSame(CGColorSpaceRef a, CGColorSpaceRef b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    if (a->kind != b->kind)
        return false;
    // Called for the digests, which the comparison below needs filled in. Range and white are
    // compared as well, because the digest covers only the profile and these two are kept beside
    // it.
    QVCGColorSpaceHasProfile(*a);
    QVCGColorSpaceHasProfile(*b);
    return a->components == b->components && a->model == b->model && a->format == b->format &&
           a->digest == b->digest && a->range == b->range && a->labWhite.X == b->labWhite.X &&
           a->labWhite.Y == b->labWhite.Y && a->labWhite.Z == b->labWhite.Z;
}
