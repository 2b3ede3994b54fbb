/*
 * Searches a folder for a plug-in that can enhance images for the job's imager, and runs single
 * images through it. The search reads a bundle's information first and loads code just for a
 * matching imager. ModifyImage then leads an image through reading, conversion to 32 bits, the
 * plug-in and conversion back to packed 24 bits. All of this works on a separate AImage, and the
 * document's image is changed by WriteBackImage alone, once no step has refused.
 */
#include "ASelvaraImageModifier.h"

#include "ACUPSLogger.h"
#include "AJobCFSupport.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFXObject.h"
#include "AQVException.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <corefoundation/CFArray.h>
#include <corefoundation/CFBundle.h>
#include <corefoundation/CFError.h>

#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A plug-in's classes stay registered with the runtime, so its code must never be unloaded: every
// bundle whose code was loaded is kept for the life of the process.
void KeepLoaded(CFBundleRef bundle) {
    // The vector is allocated and never deleted, so no destructor runs at exit. The search below
    // keeps it to one retain for a bundle that comes by again.
    static std::vector<CFBundleRef>* loaded = new std::vector<CFBundleRef>;
    for (CFBundleRef kept : *loaded)
        if (kept == bundle)
            return;
    CFRetain(bundle);
    loaded->push_back(bundle);
}

std::string PathOf(CFURLRef url) {
    if (!url)
        return "";
    TPDFCFHolder<CFStringRef> path =
        TPDFCFHolder<CFStringRef>::Adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return jobcf::ToUTF8(path.Get()).value_or("");
}

// The bundle's principal class once its code is loaded; null (after a warning when the code may not
// or cannot be loaded) otherwise.
const NSClass* PrincipalClass(CFBundleRef bundle) {
    CFErrorRef error = nullptr;
    // Loading must come before the class lookup, because a plug-in's classes are known to the
    // runtime only once its code is in the process.
    if (!CFBundleLoadExecutableAndReturnError(bundle, &error)) {
        TPDFCFHolder<CFURLRef> url = TPDFCFHolder<CFURLRef>::Adopt(CFBundleCopyBundleURL(bundle));
        TPDFCFHolder<CFStringRef> why =
            TPDFCFHolder<CFStringRef>::Adopt(error ? CFErrorCopyDescription(error) : nullptr);
        ACUPSLogger(ACUPSLogger::kWarning, STDERR_FILENO)
            .Log("The image enhancer plug-in %s is not used: %s", PathOf(url.Get()).c_str(),
                 jobcf::ToUTF8(why.Get()).value_or("it cannot be loaded").c_str());
        // The error belongs to this function, and its description has to be copied before it is
        // released.
        if (error)
            CFRelease(error);
        return nullptr;
    }
    // Kept even if the bundle is turned down further on, since its classes are registered by now.
    KeepLoaded(bundle);
    CFTypeRef name = CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), CFSTR("NSPrincipalClass"));
    if (!name || CFGetTypeID(name) != CFStringGetTypeID())
        return nullptr;
    return NSClassFromString(static_cast<CFStringRef>(name));
}

bool ServesImager(CFBundleRef bundle, CFStringRef imager) {
    // Needs the information dictionary alone, so CreateForJob can ask this before any plug-in code
    // is loaded. The imager's name must equal an entry of the array exactly.
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
    CFTypeRef imagers = info ? CFDictionaryGetValue(info, CFSTR("SupportedImagers")) : nullptr;
    if (!imagers || CFGetTypeID(imagers) != CFArrayGetTypeID())
        return false;
    CFArrayRef list = static_cast<CFArrayRef>(imagers);
    return CFArrayContainsValue(list, CFRangeMake(0, CFArrayGetCount(list)), imager);
}

// alloc, then init sent by selector (a plug-in's class may have its own); owned by the caller.
NSObject* NewInstance(const NSClass* cls) {
    NSObject* object = cls->alloc();
    if (!object)
        return nullptr;
    // An init may return another object than the one it was sent to, or null, so the result of the
    // call is used and not the allocated object.
    return NSObjectCast<NSObject>(object->performSelector(QV_SEL("init")));
}

// Flate as the model runs it undoes no predictor: samples behind one are not the image's pixels.
bool HasPredictor(APDFImage& image) {
    // The limit of 64 ends the walk if the filter chain loops back on itself.
    int guard = 0;
    for (APDFAutoType<APDFStreamFilter> filter = image.GetFilterChain(); filter && guard < 64;
         filter = filter->GetNext(), ++guard) {
        APDFAutoType<APDFData>& parms = filter->GetDecodeParms();
        APDFAutoType<APDFDictionaryData> dictionary = parms ? parms->AsDictionary() : nullptr;
        // In PDF a Predictor of 1 means no prediction, so that value passes, while 2 or 12 make
        // GetImage refuse the image.
        if (dictionary && dictionary->HasValue("Predictor") &&
            APDFData::RequireNumber(dictionary->GetValue("Predictor"))->GetNumberValue().GetReal() > 1)
            return true;
    }
    return false;
}

// What the enhancer answers must be in the exchanged form, with rows its data really holds.
bool IsExchangedForm(IImage& image) {
    CFDataRef data = image.data();
    // The sizes are held to 32 bits because WriteBackImage narrows them to int32_t. A positive
    // bytesPerRow makes validateData run its row checks, so the data's length must be exactly
    // height * bytesPerRow.
    const int64_t width = image.width(), height = image.height(), bytesPerRow = image.bytesPerRow();
    return data && image.bitsPerComponent() == 8 && image.bitsPerPixel() == 32 &&
           image.alphaInfo() == kCGImageAlphaNoneSkipFirst &&
           CGColorSpaceGetNumberOfComponents(image.colorSpace()) == 3 &&
           width <= std::numeric_limits<int32_t>::max() && height <= std::numeric_limits<int32_t>::max() &&
           bytesPerRow > 0 &&
           AImage::validateData(data, width, height, 8, 32, bytesPerRow, image.colorSpace(),
                                image.alphaInfo());
}

} // namespace

ASelvaraImageModifier::ASelvaraImageModifier(NSObject* enhancer, const ACUPSImagerJobInfo* jobInfo)
    : fEnhancer(enhancer ? enhancer->retain() : nullptr), fJobInfo(jobInfo) {}

ASelvaraImageModifier::~ASelvaraImageModifier() {
    if (fEnhancer)
        fEnhancer->release();
}

std::unique_ptr<IPDFImageModifier> ASelvaraImageModifier::CreateForJob(const ACUPSImagerJobInfo& jobInfo) {
    CFBundleRef main = CFBundleGetMainBundle();
    if (!main)
        return nullptr;
    TPDFCFHolder<CFURLRef> folder = TPDFCFHolder<CFURLRef>::Adopt(CFBundleCopyBuiltInPlugInsURL(main));
    if (!folder)
        return nullptr;
    return CreateForJob(jobInfo, folder.Get());
}

std::unique_ptr<IPDFImageModifier> ASelvaraImageModifier::CreateForJob(const ACUPSImagerJobInfo& jobInfo,
                                                                       CFURLRef folder) {
    NSAutoreleasePool pool;
    TPDFCFHolder<CFStringRef> imager = jobcf::MakeString(jobInfo.GetImagerName());
    const std::string base = PathOf(folder);
    TPDFCFHolder<CFStringRef> basePath = jobcf::MakeString(base);
    if (!imager || base.empty() || !basePath)
        return nullptr;
    // The first entry that passes all the tests below is used, so the order of the listing decides
    // between two plug-ins for the same imager. An entry that fails is passed over and does not
    // end the search.
    CFArrayRef entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(basePath.Get());
    for (CFIndex i = 0; entries && i < CFArrayGetCount(entries); ++i) {
        const std::optional<std::string> entry = jobcf::ToUTF8(CFArrayGetValueAtIndex(entries, i));
        TPDFCFHolder<CFStringRef> path = entry ? jobcf::MakeString(base + "/" + *entry) : nullptr;
        if (!path)
            continue;
        TPDFCFHolder<CFURLRef> url = TPDFCFHolder<CFURLRef>::Adopt(
            CFURLCreateWithFileSystemPath(nullptr, path.Get(), kCFURLPOSIXPathStyle, true));
        TPDFCFHolder<CFBundleRef> bundle =
            TPDFCFHolder<CFBundleRef>::Adopt(url ? CFBundleCreate(nullptr, url.Get()) : nullptr);
        if (!bundle || !ServesImager(bundle.Get(), imager.Get()))
            continue;
        const NSClass* cls = PrincipalClass(bundle.Get());
        if (!cls || !cls->conformsToProtocol(&IImageEnhancer::protocol()))
            continue;
        NSObject* enhancer = NewInstance(cls);
        if (!enhancer)
            continue;
        auto modifier = std::make_unique<ASelvaraImageModifier>(enhancer, &jobInfo);
        // The modifier has retained the enhancer in its constructor, so the reference from
        // NewInstance is given back here.
        enhancer->release();
        return modifier;
    }
    return nullptr;
}

// Asked twice for an image: when a page draws it, and again in ModifyImage just before the work.
bool ASelvaraImageModifier::ShouldSkipImage(const APDFAutoType<APDFImageObject>& image) {
    return !fEnhancer || !fJobInfo || !fJobInfo->IsEnhancementRequested() || !CanModifyImage(image);
}

bool ASelvaraImageModifier::CanModifyImage(const APDFAutoType<APDFImageObject>& object) {
    const APDFAutoType<APDFImage> image = object ? object->GetImage() : nullptr;
    if (!image || !fJobInfo)
        return false;
    // An entry of the wrong type makes an image that does not qualify, not a page given up.
    try {
        if (image->GetBitsPerComponent() != 8)
            return false;
        const APDFAutoType<APDFColorSpace>& space = image->GetColorSpace();
        if (!space || space->GetComponentCount() != 3 || !space->IsRGB() || image->IsImageMask())
            return false;
        // The mask kinds are tested one after another, so an image with an accepted soft mask is
        // still refused if it also has a stencil mask the job ignores.
        if (image->HasSoftMask() && fJobInfo->IgnoresImagesWithSoftMask())
            return false;
        if (image->HasStencilMask() && fJobInfo->IgnoresImagesWithExplicitMask())
            return false;
        if (image->HasColorKeyMask())
            return !fJobInfo->IgnoresImagesWithColorMask();
        return true;
    } catch (const AQVException&) {
        return false;
    }
}

AImage* ASelvaraImageModifier::GetJPEGImage(const APDFAutoType<APDFImageObject>& object) {
    const APDFAutoType<APDFImage>& image = object->GetImage();
    // For a DCT image this data is still a JPEG stream, which AImage decodes. The colour space of
    // the PDF image takes the place of the JPEG's own where the component counts agree.
    const TPDFCFHolder<CFDataRef>& jpeg = image->GetDecodedData();
    const APDFAutoType<APDFColorSpace>& space = image->GetColorSpace();
    const ACGColorSpace cgSpace = space ? space->GetCGColorSpace() : ACGColorSpace();
    return AImage::imageWithJPEGData(jpeg.Get(), cgSpace.Get());
}

AImage* ASelvaraImageModifier::GetImage(const APDFAutoType<APDFImageObject>& object) {
    const APDFAutoType<APDFImage> image = object ? object->GetImage() : nullptr;
    // Refused before either way of reading, as the samples would be differences and not colours.
    if (!image || HasPredictor(*image))
        return nullptr;
    AImage* answer = nullptr;
    if (image->IsDCTEncoded()) {
        answer = GetJPEGImage(object);
    } else {
        const TPDFCFHolder<CFDataRef>& data = image->GetDecodedData();
        const APDFAutoType<APDFColorSpace>& space = image->GetColorSpace();
        const ACGColorSpace cgSpace = space ? space->GetCGColorSpace() : ACGColorSpace();
        // Values beyond the signed range become -1, which validateData rejects, instead of
        // wrapping to some other number.
        const auto asInt = [](uint64_t value) {
            return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? -1
                       : static_cast<int64_t>(value);
        };
        answer =
            AImage::imageWithBitmapData(data.Get(), asInt(image->GetWidth()), asInt(image->GetHeight()),
                                        asInt(image->GetBitsPerComponent()), asInt(image->GetBitsPerPixel()),
                                        asInt(image->GetBytesPerRow()), cgSpace.Get(), kCGImageAlphaNone);
    }
    // Replaces the 72 by 72 default with the resolution of this drawing. The conversion to 32 bits
    // carries it over, so the plug-in sees it too.
    if (answer)
        answer->setResolution(object->GetResolution());
    return answer;
}

bool ASelvaraImageModifier::PrepareImage(AImage* image) {
    // Packed samples are repacked to 32 bits here, while an RGB JPEG already has this form from
    // the bitmap context and passes unchanged.
    return image && image->convertToAlphaInfo(kCGImageAlphaNoneSkipFirst);
}

bool ASelvaraImageModifier::RestoreImage(AImage* image) {
    // Also removes any row padding the plug-in used, since the 24-bit rows are made exactly width
    // * 3 bytes long.
    return image && image->convertToAlphaInfo(kCGImageAlphaNone);
}

CFDictionaryRef ASelvaraImageModifier::GetParameters() {
    return fJobInfo ? fJobInfo->GetParameters() : nullptr;
}

bool ASelvaraImageModifier::EnhanceImage(AImage* image, CFDictionaryRef parameters) {
    // The plug-in's answer may be autoreleased into this pool, so its data is taken over below
    // before the pool ends.
    NSAutoreleasePool pool;
    if (!image || !fEnhancer || image->alphaInfo() != kCGImageAlphaNoneSkipFirst ||
        image->bitsPerPixel() != 32)
        return false;
    const SEL enhance = IImageEnhancer::EnhanceSelector();
    if (!fEnhancer->respondsToSelector(enhance))
        return false;
    id result = nullptr;
    // Whatever the plug-in raises leaves the image as it was.
    try {
        result = fEnhancer->performSelector(enhance, NSId(image), parameters);
    } catch (...) {
        return false;
    }
    IImage* enhanced = IImage::FromId(result);
    // A null answer, an object that is no IImage and a wrong layout all end here, before the image
    // has been altered.
    if (!enhanced || !IsExchangedForm(*enhanced))
        return false;
    // Size and resolution come along with the data, so the enhanced image may be larger or
    // smaller. If the plug-in returned the very image it was given, this does nothing.
    image->assignDataAndPropertiesFromImage(enhanced);
    return true;
}

// Expects packed 24-bit rows and sizes within 32 bits, both established by ModifyImage's steps.
// The data is retained because the AImage goes away with the pool of ModifyImage.
void ASelvaraImageModifier::WriteBackImage(AImage* image, const APDFAutoType<APDFImageObject>& object) {
    const APDFAutoType<APDFImage>& target = object->GetImage();
    target->SetWidth(static_cast<int32_t>(image->width()));
    target->SetHeight(static_cast<int32_t>(image->height()));
    target->SetDecodedData(TPDFCFHolder<CFDataRef>::Retain(image->data()));
}

bool ASelvaraImageModifier::ModifyImage(const APDFAutoType<APDFImageObject>& object) {
    NSAutoreleasePool pool;
    AImage* image = nullptr;
    // An image whose samples cannot be read or converted is written as it was.
    try {
        if (!object || ShouldSkipImage(object))
            return false;
        image = GetImage(object);
        CFDataRef data = image ? image->data() : nullptr;
        // The samples must be there before the conversion, and a failed conversion, such as that
        // of an 8-bit grey JPEG, ends the work here.
        if (!data || CFDataGetLength(data) == 0 || !PrepareImage(image))
            return false;
        CFDictionaryRef parameters = GetParameters();
        // Without parameters the plug-in is not called at all.
        if (!parameters || CFDictionaryGetCount(parameters) == 0)
            return false;
        // The order matters: the plug-in works on the 32-bit form and the document takes the
        // packed one. An answer of 100 by 50 pixels with 400-byte rows is 20000 bytes and becomes
        // 15000, which is 100 * 50 * 3.
        if (!EnhanceImage(image, parameters) || !RestoreImage(image))
            return false;
        // The samples must be whole rows of the restored size before the image takes them.
        if (CFDataGetLength(image->data()) != image->width() * image->height() * 3)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // Nothing before this line has changed the document's image, so each earlier return leaves it
    // as it was.
    WriteBackImage(image, object);
    return true;
}
