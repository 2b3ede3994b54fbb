// An image-enhancer plug-in for the tests: it inverts the image's colours. Built as a shared object
// that leaves the runtime and the image class to the program that loads it.
//
// When the environment names a file in QV_TEST_ENHANCER_LOG, every call appends one line:
// "<width>x<height> resolution=<x>,<y> <key>=<value>..." with the parameters in key order.
// When it names one in QV_TEST_ENHANCER_LOAD_LOG, loading the plug-in appends "loaded" there.

#include "AImage.h"

#include <corefoundation/CFData.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFNumber.h>
#include <corefoundation/CFString.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Strings come back as UTF-8 and booleans as "true" or "false". Null and every other type, numbers
// included, give "?". The type is checked before each cast.
std::string Text(CFTypeRef value) {
    if (value && CFGetTypeID(value) == CFStringGetTypeID())
        return qv::cf::UTF8(value);
    if (value && CFGetTypeID(value) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    return "?";
}

// Logging is optional: with the variable unset or empty, or a file that won't open, it returns
// silently and the enhancement goes on.
void Note(const IImage& image, CFDictionaryRef parameters) {
    const char* path = std::getenv("QV_TEST_ENHANCER_LOG");
    if (!path || !*path)
        return;
    std::vector<std::pair<std::string, std::string>> entries;
    const CFIndex count = parameters ? CFDictionaryGetCount(parameters) : 0;
    // A null dictionary counts as zero entries, so both arrays stay empty and the line ends after
    // the resolution.
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    if (count > 0)
        CFDictionaryGetKeysAndValues(parameters, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
        entries.emplace_back(Text(keys[i]), Text(values[i]));
    // CFDictionary promises no order, so the pairs are sorted by key to give a line that tests can
    // compare whole.
    std::sort(entries.begin(), entries.end());
    FILE* log = std::fopen(path, "a");
    if (!log)
        return;
    // %g drops trailing zeros: a 20 by 10 image at 3 dpi starts "20x10 resolution=3,3", while 9.6
    // stays "9.6".
    std::fprintf(log, "%lldx%lld resolution=%g,%g", static_cast<long long>(image.width()),
                 static_cast<long long>(image.height()), image.resolution().width, image.resolution().height);
    for (const auto& [key, value] : entries)
        std::fprintf(log, " %s=%s", key.c_str(), value.c_str());
    std::fprintf(log, "\n");
    std::fclose(log);
}

// The constructor attribute runs this as the shared object is loaded, before any enhancer call, so
// a load shows even if no image follows.
__attribute__((constructor)) void NoteLoad() {
    const char* path = std::getenv("QV_TEST_ENHANCER_LOAD_LOG");
    if (!path || !*path)
        return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fputs("loaded\n", log);
        std::fclose(log);
    }
}

} // namespace

class QVInvertingEnhancer : public NSObject {
    QV_OBJECT_CLASS(QVInvertingEnhancer)

public:
    // Only 32-bit pixels with an unused first byte are handled. Other images get null before Note
    // runs, so they leave no log line.
    AImage* enhancedImageForImage(id object, CFDictionaryRef parameters) {
        IImage* image = IImage::FromId(object);
        if (!image || image->bitsPerPixel() != 32 || image->alphaInfo() != kCGImageAlphaNoneSkipFirst)
            return nullptr;
        Note(*image, parameters);
        CFDataRef data = image->data();
        const CFIndex length = data ? CFDataGetLength(data) : 0;
        std::vector<UInt8> bytes(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + length);
        const int64_t rowBytes = image->bytesPerRow();
        for (int64_t y = 0; y < image->height(); ++y)
            for (int64_t x = 0; x < image->width(); ++x)
                for (int i = 1; i < 4; ++i) {
                    // Byte 0 of each pixel is the unused one, so i runs from 1 to 3. Rows are
                    // stepped by rowBytes, which may include padding: with 80 bytes a row, x=2,
                    // y=1, i=1 is byte 89.
                    UInt8& value = bytes[static_cast<size_t>(y * rowBytes + x * 4 + i)];
                    // 0 becomes 255 and 200 becomes 55.
                    value = static_cast<UInt8>(255 - value);
                }
        // CFDataCreate copies the bytes, so the result doesn't depend on the local vector. The
        // reference created here is released below.
        CFDataRef inverted = CFDataCreate(nullptr, bytes.data(), length);
        AImage* answer =
            AImage::imageWithBitmapData(inverted, image->width(), image->height(), 8, 32, rowBytes,
                                        image->colorSpace(), kCGImageAlphaNoneSkipFirst);
        CFRelease(inverted);
        // The bitmap call takes no resolution, so it is carried over from the source here.
        if (answer)
            answer->setResolution(image->resolution());
        return answer;
    }
};

const NSClass& QVInvertingEnhancer::classObject() {
    // Built once, on the first call. The selector text must match the one callers send, and
    // conformsTo is what marks the class as an enhancer.
    static const NSClass c =
        NSClass::make<QVInvertingEnhancer, NSObject>("QVInvertingEnhancer")
            .method<&QVInvertingEnhancer::enhancedImageForImage>("enhancedImageForImage:parameters:")
            .conformsTo(IImageEnhancer::protocol());
    return c;
}
QV_REGISTER_CLASS(QVInvertingEnhancer);

// The same method without the protocol: not an enhancer.
class QVNotAnEnhancer : public NSObject {
    QV_OBJECT_CLASS(QVNotAnEnhancer)

public:
    AImage* enhancedImageForImage(id, CFDictionaryRef) { return nullptr; }
};

const NSClass& QVNotAnEnhancer::classObject() {
    // Same selector as above but no conformsTo, so only a check of the protocol tells the two
    // classes apart.
    static const NSClass c =
        NSClass::make<QVNotAnEnhancer, NSObject>("QVNotAnEnhancer")
            .method<&QVNotAnEnhancer::enhancedImageForImage>("enhancedImageForImage:parameters:");
    return c;
}
QV_REGISTER_CLASS(QVNotAnEnhancer);
