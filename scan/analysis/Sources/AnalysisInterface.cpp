// The analysis entry: down-sampling of fine pages, the engine run, and the analysis dictionary.

#include "AnalysisInterface.h"

#include "AnalysisInterfaceSupport.h"
#include "CVSSLAnalysis.h"
#include "CvCompat.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSValue.h>
#include <imageio/ImageIO.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <string>
#include <unistd.h>

// Turns the URL of a scanned page into an analysis dictionary and, on request, a cache file.
// analyzeInputAtURL drives the run: a header check against the pixel budget, a down-sampled copy
// for fine pages, the engine's region list, then a dictionary whose coordinates are scaled back to
// the page. The record handed back by downSampleImageToNewResolution carries the two sizes that
// give this scale. The copy has to outlive the engine run, so it is removed afterwards, even when
// the engine throws. analyzeInputAtURLToResultsURL wraps the same run between a search for an
// existing result and an exclusive write.
const CFStringRef kSourceImagePath = CFSTR("SourceImagePath");
const CFStringRef kTotalObjectCount = CFSTR("TotalObjectCount");
const CFStringRef kTotalpolyPoints = CFSTR("TotalPolyPoints");
const CFStringRef kPolygonPoints = CFSTR("PolygonPoints");
const CFStringRef kObjectRectBound = CFSTR("RectBound");
const CFStringRef kMinimumAngle = CFSTR("minAngle");
const CFStringRef kSkewAngke = CFSTR("SkewAngle");
const CFStringRef k3DRect = CFSTR("rect3D");

// Keys of the record passed from downSampleImageToNewResolution to analyzeInputAtURL; they do not
// appear in the analysis dictionary.
const CFStringRef kDownSampleFinalURL = CFSTR("finalURl");
const CFStringRef kDownSampleResolution = CFSTR("resolution");
const CFStringRef kDownSampleSourcePixels = CFSTR("sourcePixelSize");
const CFStringRef kDownSampleFinalPixels = CFSTR("finalPixelSize");

#ifndef QV_SCAN_MAX_PIXELS
// A build may define its own limit. The limit itself still passes: 10000 x 10000 pixels is within
// this default, 10001 x 10000 is not.
#define QV_SCAN_MAX_PIXELS 100000000LL
#endif

long long analysisPixelBudget() {
    return QV_SCAN_MAX_PIXELS;
}

using namespace QVCREGIONANALYSIS;

namespace {

// Serves both as the down-sampling target and as the resolution given to the engine.
constexpr float kAnalysisDpi = 300.0f;

// Releases a CF object at scope end.
template <typename T> struct Owned {
    // Must hold a reference this scope owns (from a Create or Copy call). Wrapping the result of a
    // Get call would release it once too often.
    T ref = nullptr;
    Owned() = default;
    explicit Owned(T r) : ref(r) {}
    ~Owned() {
        // CFRelease crashes on null, so failed Create calls can be wrapped unchecked.
        if (ref != nullptr) {
            CFRelease(ref);
        }
    }
    // A copy would release the same reference twice.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Hands the reference to the caller and empties the wrapper, so the destructor does nothing.
    T release() {
        T r = ref;
        ref = nullptr;
        return r;
    }
};

using qv::cf::UTF8;

CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Consumes the caller's reference to value: the dictionary takes its own retain, then the
// creator's is dropped. A null value leaves the key out. Pass newly created objects here; borrowed
// ones go through CFDictionarySetValue.
void SetOwned(CFMutableDictionaryRef d, CFStringRef key, CFTypeRef value) {
    if (value != nullptr) {
        CFDictionarySetValue(d, key, value);
        CFRelease(value);
    }
}

CFNumberRef NewInt32(SInt32 v) {
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
}

CFNumberRef NewDouble(double v) {
    return CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
}

CFNumberRef NewLong(long v) {
    return CFNumberCreate(nullptr, kCFNumberLongType, &v);
}

// Yields 0 for null and for values that are not numbers, so header properties can be passed in
// without checks.
double DoubleOf(CFTypeRef n) {
    double v = 0;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberDoubleType, &v);
    }
    return v;
}

// A number's value as an integer, the fraction dropped.
long IntegerOf(CFTypeRef n) {
    double v = DoubleOf(n);
    // Written as a negated range test so that NaN fails it too. Values outside the 32-bit range
    // become 0, because casting a double that does not fit the integer type is undefined.
    if (!(v > -2147483648.0 && v < 2147483648.0)) {
        return 0;
    }
    return static_cast<long>(v);
}

// The URL's own path, percent escapes decoded, not resolved against a base.
std::string RelativePath(CFURLRef url) {
    Owned<CFStringRef> path(CFURLCopyPath(url));
    if (path.ref == nullptr) {
        return std::string();
    }
    Owned<CFStringRef> plain(CFURLCreateStringByReplacingPercentEscapes(nullptr, path.ref, CFSTR("")));
    // Falls back to the escaped path when the escapes cannot be decoded.
    std::string s = UTF8(plain.ref ? plain.ref : path.ref);
    // The size test keeps a lone "/" intact.
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

// The file the URL names, resolved against its base; empty for other URLs.
std::string FilePath(CFURLRef url) {
    char buf[PATH_MAX];
    // Fails for a path longer than the buffer as well; the empty result makes analyzeInputAtURL
    // skip the engine and return null.
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return std::string();
    }
    return buf;
}

// A new folder only this user can enter, for one down-sampled copy.
std::string MakePrivateFolder() {
    // No separator is inserted, so the temporary directory's string has to end in a slash.
    std::string templ = UTF8(NSTemporaryDirectory()) + "shapefinder.XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why templ must be a writable string,
    // and creates the folder with mode 0700.
    if (mkdtemp(templ.data()) == nullptr) {
        return std::string();
    }
    return templ;
}

void RemoveDownSampledCopy(const std::string& pngPath) {
    if (pngPath.empty()) {
        return;
    }
    // The file goes first because rmdir removes empty folders only. Results are ignored, so a PNG
    // that was not written does not stop the folder's removal.
    unlink(pngPath.c_str());
    // For "/tmp/shapefinder.Ab12Cd/page.png" this is "/tmp/shapefinder.Ab12Cd".
    std::string folder = pngPath.substr(0, pngPath.rfind('/'));
    rmdir(folder.c_str());
}

CFDictionaryRef ResolutionOnly(CFTypeRef dpiNumber) {
    CFMutableDictionaryRef record = NewDictionary();
    if (dpiNumber != nullptr) {
        CFDictionarySetValue(record, kDownSampleResolution, dpiNumber);
    }
    return record;
}

// Width times height as the header states them (0 when it states none).
long long PixelCountOf(CFDictionaryRef properties) {
    double w = DoubleOf(CFDictionaryGetValue(properties, kCGImagePropertyPixelWidth));
    double h = DoubleOf(CFDictionaryGetValue(properties, kCGImagePropertyPixelHeight));
    // Also true when a size is NaN, which a plain "w <= 0" test would let through.
    if (!(w > 0 && h > 0)) {
        return 0;
    }
    // Multiplied as doubles and capped below the long long maximum, so huge stated sizes still
    // compare as over budget instead of overflowing to a small or negative count.
    double n = w * h;
    return n > 9.0e18 ? static_cast<long long>(9.0e18) : static_cast<long long>(n);
}

NSValueRef NewPoint(const QVCPoint& p) {
    return NSValueCreateWithPoint(NSMakePoint(p.x, p.y));
}

CFStringRef NewPointsKey(size_t i) {
    char key[32];
    std::snprintf(key, sizeof key, "Pts%zu", i);
    return NewString(key);
}

} // namespace

bool searchAnalysisFile(CFStringRef name) {
    if (name == nullptr) {
        return false;
    }
    CFArrayRef items = NSFileManager::defaultManager().contentsOfDirectoryAtPath(NSTemporaryDirectory());
    if (items == nullptr) {
        return false;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
        auto item = static_cast<CFStringRef>(CFArrayGetValueAtIndex(items, i));
        CFIndex length = CFStringGetLength(item);
        // Searches from the end, so "a.b.analysis" splits into "a.b" and "analysis". Names without
        // a dot, or with their last dot in front, have no stem to compare and are skipped.
        CFRange dot = CFStringFind(item, CFSTR("."), kCFCompareBackwards);
        if (dot.location == kCFNotFound || dot.location == 0) {
            continue;
        }
        Owned<CFStringRef> stem(CFStringCreateWithSubstring(nullptr, item, CFRangeMake(0, dot.location)));
        // For "page.analysis" the length is 13 and the dot is at 4, so the extension starts at 5
        // and has 13 - 4 - 1 = 8 characters.
        Owned<CFStringRef> extension(CFStringCreateWithSubstring(
            nullptr, item, CFRangeMake(dot.location + 1, length - dot.location - 1)));
        if (CFStringCompare(extension.ref, CFSTR("analysis"), kCFCompareCaseInsensitive) ==
                kCFCompareEqualTo &&
            CFStringCompare(stem.ref, name, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            return true;
        }
    }
    return false;
}

// Reads the properties of the first image without decoding its pixels, so the check stays cheap
// for a page that would be too large to load.
bool pageWithinPixelBudget(CFURLRef url) {
    Owned<CGImageSourceRef> source(url ? CGImageSourceCreateWithURL(url, nullptr) : nullptr);
    if (source.ref == nullptr) {
        return true;
    }
    Owned<CFDictionaryRef> properties(CGImageSourceCopyPropertiesAtIndex(source.ref, 0, nullptr));
    return properties.ref == nullptr || PixelCountOf(properties.ref) <= analysisPixelBudget();
}

long long AnalysisInterface::pixelBudget() {
    return analysisPixelBudget();
}

bool AnalysisInterface::isWithinPixelBudget(CFURLRef url) {
    return pageWithinPixelBudget(url);
}

// Past the resolution test, a failure leaves *record null rather than partly filled. The caller
// then has no page resolution and applies no scaling to the full-size page it analyses instead.
bool downSampleImageToNewResolution(CFURLRef url, float targetDpi, CFDictionaryRef* record) {
    *record = nullptr;
    Owned<CGImageSourceRef> source(CGImageSourceCreateWithURL(url, nullptr));
    if (source.ref == nullptr) {
        return false;
    }
    Owned<CFDictionaryRef> properties(CGImageSourceCopyPropertiesAtIndex(source.ref, 0, nullptr));
    if (properties.ref == nullptr) {
        return false;
    }
    // The vertical resolution decides; the horizontal one is a fallback. dpiNumber is borrowed
    // from properties and stays valid only as long as that dictionary.
    CFTypeRef dpiNumber = CFDictionaryGetValue(properties.ref, kCGImagePropertyDPIHeight);
    if (dpiNumber == nullptr) {
        dpiNumber = CFDictionaryGetValue(properties.ref, kCGImagePropertyDPIWidth);
    }
    // The fraction is dropped before the comparison, so a page stating 300.7 dpi counts as 300 and
    // is not copied for a 300 dpi target.
    long dpi = IntegerOf(dpiNumber);
    long long pixels = PixelCountOf(properties.ref);
    if (dpiNumber == nullptr || !(dpi > targetDpi) || pixels > analysisPixelBudget()) {
        *record = ResolutionOnly(dpiNumber);
        return false;
    }

    // The copy's longer side is the page's longer side at the target resolution, so both directions
    // come out at the target resolution whatever the page's shape.
    long width = IntegerOf(CFDictionaryGetValue(properties.ref, kCGImagePropertyPixelWidth));
    long height = IntegerOf(CFDictionaryGetValue(properties.ref, kCGImagePropertyPixelHeight));
    long longest = std::max(width, height);
    // A 600 dpi page gives a ratio of 2, so a longer side of 6600 pixels becomes 3300.
    float ratio = static_cast<float>(dpi) / targetDpi;
    double maxPixelSize = std::floor(static_cast<float>(static_cast<double>(longest) / ratio));
    // Catches missing pixel sizes, which read as 0, and pages so small that the copy would have no
    // pixels.
    if (!(maxPixelSize >= 1)) {
        return false;
    }
    Owned<CFNumberRef> maxNumber(NewDouble(maxPixelSize));
    const void* keys[] = {kCGImageSourceCreateThumbnailFromImageAlways, kCGImageSourceShouldAllowFloat,
                          kCGImageSourceThumbnailMaxPixelSize};
    // The first option makes ImageIO build the thumbnail from the page itself, not from a preview
    // embedded in the file.
    const void* values[] = {kCFBooleanTrue, kCFBooleanTrue, maxNumber.ref};
    Owned<CFDictionaryRef> options(CFDictionaryCreate(
        nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    Owned<CGImageRef> thumbnail(CGImageSourceCreateThumbnailAtIndex(source.ref, 0, options.ref));
    if (thumbnail.ref == nullptr) {
        return false;
    }

    std::string folder = MakePrivateFolder();
    if (folder.empty()) {
        return false;
    }
    std::string pngPath = folder + "/page.png";
    Owned<CFStringRef> pngString(NewString(pngPath));
    Owned<CFURLRef> pngURL(
        CFURLCreateWithFileSystemPath(nullptr, pngString.ref, kCFURLPOSIXPathStyle, false));
    Owned<CGImageDestinationRef> destination(
        pngURL.ref ? CGImageDestinationCreateWithURL(pngURL.ref, kUTTypePNG, 1, nullptr) : nullptr);
    // The PNG states its new resolution in both directions, since its pixels no longer match the
    // page's original dpi.
    Owned<CFNumberRef> target(NewDouble(targetDpi));
    const void* dpiKeys[] = {kCGImagePropertyDPIWidth, kCGImagePropertyDPIHeight};
    const void* dpiValues[] = {target.ref, target.ref};
    Owned<CFDictionaryRef> pngProperties(CFDictionaryCreate(
        nullptr, dpiKeys, dpiValues, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    bool written = false;
    if (destination.ref != nullptr) {
        CGImageDestinationAddImage(destination.ref, thumbnail.ref, pngProperties.ref);
        // The file is complete only once Finalize succeeds; adding the image does not report
        // failure.
        written = CGImageDestinationFinalize(destination.ref);
    }
    if (!written) {
        // The folder already exists here, and the caller gets no path to it after a false return,
        // so it has to be removed now.
        RemoveDownSampledCopy(pngPath);
        return false;
    }
    CFMutableDictionaryRef full = NewDictionary();
    // Plain CFDictionarySetValue, because pngString is released by its wrapper and dpiNumber
    // belongs to properties.
    CFDictionarySetValue(full, kDownSampleFinalURL, pngString.ref);
    CFDictionarySetValue(full, kDownSampleResolution, dpiNumber);
    SetOwned(full, kDownSampleSourcePixels, NewLong(longest));
    // Measured on the thumbnail itself rather than taken from maxPixelSize, so the coordinate
    // scale follows the copy that is really analysed.
    SetOwned(full, kDownSampleFinalPixels,
             NewLong(static_cast<long>(
                 std::max(CGImageGetWidth(thumbnail.ref), CGImageGetHeight(thumbnail.ref)))));
    *record = full;
    return true;
}

CRegionAnalysisRegionList* analysisRegionListFromImageAtPath(const char* path, int contentType, float dpi) {
    cvcompat::LoadedImage loaded = cvcompat::LoadColourImage(path ? path : "");
    if (loaded.image.empty()) {
        return nullptr;
    }
    // Refers into loaded, which must stay alive until FindRegions has read the pixels.
    const cv::Mat& image = loaded.image;
    tagBITMAPINFOHEADER header{};
    header.biSize = sizeof(tagBITMAPINFOHEADER);
    header.biWidth = image.cols;
    header.biHeight = image.rows;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = 0;
    // Uses the row step, not width x 3, so padding at the end of rows is counted.
    header.biSizeImage = static_cast<long>(image.step * static_cast<size_t>(image.rows));
    // Dots per inch to dots per metre, rounded to nearest: 300 / 0.0254 is about 11811.02, stored
    // as 11811.
    header.biXPelsPerMeter = static_cast<long>(dpi / 0.0254 + 0.5);
    header.biYPelsPerMeter = header.biXPelsPerMeter;
    header.biClrUsed = 0;
    header.biClrImportant = 0;

    CRegionAnalysisAPI::ConfigureUsage();
    // Type 0 asks for polygon outlines and 2 for the skew; everything else, including 1, takes the
    // photo settings with rotated rectangles.
    QVCRA_Tags tags = contentType == 0   ? QVCRA_Tags{kQVCRAOutputPolygon, kQVCRAAlgorithmObjects}
                      : contentType == 2 ? QVCRA_Tags{kQVCRAOutputRotatedRect, kQVCRAAlgorithmSkew}
                                         : QVCRA_Tags{kQVCRAOutputRotatedRect, kQVCRAAlgorithmPhotos};
    // Held by a smart pointer so the engine is freed on the early return and when FindRegions
    // throws.
    std::unique_ptr<CVSSLAnalysis> engine(CVSSLAnalysis::CVSSLAnalysisFactory(1));
    if (!engine->PropertyValid(tags)) {
        return nullptr;
    }
    return engine->FindRegions(header, image.data, tags);
}

QVCRegion ScaleRegionCoordinates(float numerator, float denominator, const QVCRegion& region) {
    // With a factor of 2, a box from left 10 to right 19 becomes 20 to (19 + 1) x 2 - 1 = 39, and
    // a point at 10 works out to 10.5 x 2 - 0.5 = 20.5, midway between page pixels 20 and 21.
    double factor = numerator / denominator;
    QVCRegion scaled = region;
    // A pixel of the analysed copy covers factor pixels of the page: the box runs from the first page
    // pixel under its first pixel to the last under its last, and a point at a pixel's centre lands
    // at the centre of the page pixels under it.
    scaled.left *= factor;
    scaled.top *= factor;
    // Right and bottom name the last pixel inside the box, hence the step to the pixel's far edge
    // before scaling and back afterwards.
    scaled.right = (scaled.right + 1) * factor - 1;
    scaled.bottom = (scaled.bottom + 1) * factor - 1;
    // A rectangle's corners are scaled from their exact values: whole pixels of the analysed copy,
    // truncated, would come back up to a scale step short.
    if (!scaled.exactPoints.empty()) {
        scaled.points = scaled.exactPoints;
    }
    for (QVCPoint& p : scaled.points) {
        p.x = (p.x + 0.5) * factor - 0.5;
        p.y = (p.y + 0.5) * factor - 0.5;
    }
    // Left in place, the unscaled corners would replace the scaled points if the region were
    // scaled again.
    scaled.exactPoints.clear();
    return scaled;
}

// A null list means failure and gives null, while an empty list is a valid result with a count of
// 0. The list is only read and stays the caller's.
CFMutableDictionaryRef createAnalysisDictionary(const char* sourcePath, const CRegionAnalysisRegionList* list,
                                                int contentType, long pageMeasure, long analysisMeasure) {
    if (list == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef analysis = NewDictionary();
    SetOwned(analysis, kSourceImagePath, NewString(sourcePath ? sourcePath : ""));
    SetOwned(analysis, kTotalObjectCount, NewInt32(static_cast<SInt32>(list->size())));
    // Skew results carry a single angle, taken from the first region, or 0 without one, and no
    // per-region entries.
    if (contentType == 2) {
        SetOwned(analysis, kSkewAngke, NewDouble(list->empty() ? 0.0 : list->front().angle));
        return analysis;
    }
    for (size_t index = 0; index < list->size(); ++index) {
        // Works on a copy because the list is const and scaling changes the coordinates.
        QVCRegion region = (*list)[index];
        // Equal measures, a coarser page and an unknown page measure of 0 leave the coordinates as
        // they are.
        if (analysisMeasure < pageMeasure) {
            region = ScaleRegionCoordinates(static_cast<float>(pageMeasure),
                                            static_cast<float>(analysisMeasure), region);
        }
        CFMutableDictionaryRef object = NewDictionary();
        CFMutableDictionaryRef bound = NewDictionary();
        SetOwned(object, kMinimumAngle, NewDouble(region.angle));
        if (contentType == 0) {
            SetOwned(bound, k3DRect,
                     NSValueCreateWithRect(NSMakeRect(region.left, region.top, region.right - region.left,
                                                      region.bottom - region.top)));
            SetOwned(object, kTotalpolyPoints, NewInt32(static_cast<SInt32>(region.points.size())));
            CFMutableDictionaryRef polygon = NewDictionary();
            for (size_t i = 0; i < region.points.size(); ++i) {
                // The dictionary retains the key itself, so the wrapper may release it at the end
                // of each pass.
                Owned<CFStringRef> key(NewPointsKey(i));
                SetOwned(polygon, key.ref, NewPoint(region.points[i]));
            }
            SetOwned(object, kPolygonPoints, polygon);
        } else if (contentType == 1) {
            // Stops at four corners, and earlier when the region holds fewer points.
            for (size_t i = 0; i < 4 && i < region.points.size(); ++i) {
                Owned<CFStringRef> key(NewPointsKey(i));
                SetOwned(bound, key.ref, NewPoint(region.points[i]));
            }
        }
        SetOwned(object, kObjectRectBound, bound);
        char key[32];
        std::snprintf(key, sizeof key, "Object%zu", index);
        Owned<CFStringRef> objectKey(NewString(key));
        SetOwned(analysis, objectKey.ref, object);
    }
    return analysis;
}

CFMutableDictionaryRef AnalysisInterface::analyzeInputAtURL(CFURLRef url, AnalysisContentType contentType,
                                                            int, CFErrorRef*) {
    if (url == nullptr) {
        return nullptr;
    }
    std::string sourcePath = RelativePath(url);
    CFDictionaryRef recordRef = nullptr;
    // A page too large to decode within the memory an analysis may take (a valid image of a few
    // kilobytes can state billions of pixels) fails like a page the engine could not analyse.
    if (!pageWithinPixelBudget(url)) {
        // Returning here, before the down-sampling step, means there is no temporary copy to clean
        // up.
        return nullptr;
    }
    bool downSampled = downSampleImageToNewResolution(url, kAnalysisDpi, &recordRef);
    Owned<CFDictionaryRef> record(recordRef);

    std::string analysedPath;
    // The two measures must share a unit: longer sides in pixels after down-sampling, such as 6600
    // and 3300, or dpi values without it, such as 200 and 300, which lead to no scaling.
    long pageMeasure = 0;
    long analysisMeasure = static_cast<long>(kAnalysisDpi);
    if (downSampled) {
        analysedPath = UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(record.ref, kDownSampleFinalURL)));
        pageMeasure = IntegerOf(CFDictionaryGetValue(record.ref, kDownSampleSourcePixels));
        analysisMeasure = IntegerOf(CFDictionaryGetValue(record.ref, kDownSampleFinalPixels));
    } else {
        analysedPath = FilePath(url);
        pageMeasure = record.ref ? IntegerOf(CFDictionaryGetValue(record.ref, kDownSampleResolution)) : 0;
    }

    CFMutableDictionaryRef analysis = nullptr;
    if (!analysedPath.empty()) {
        try {
            // The smart pointer frees the list once the dictionary is built, and also when
            // building it throws.
            std::unique_ptr<CRegionAnalysisRegionList> list(
                analysisRegionListFromImageAtPath(analysedPath.c_str(), contentType, kAnalysisDpi));
            analysis = createAnalysisDictionary(sourcePath.c_str(), list.get(), contentType, pageMeasure,
                                                analysisMeasure);
        } catch (...) {
            // Engine errors, a decoder's failure or memory running out: no dictionary for this page.
            if (analysis != nullptr) {
                CFRelease(analysis);
            }
            analysis = nullptr;
        }
    }
    // Placed after the handler so the copy is removed whether the engine succeeded, returned
    // nothing or threw.
    if (downSampled) {
        RemoveDownSampledCopy(analysedPath);
    }
    // Autoreleasing passes the last reference to the current pool, so callers must retain the
    // dictionary to keep it longer and must not release it otherwise.
    return analysis ? static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(analysis)))
                    : nullptr;
}

bool AnalysisInterface::analyzeInputAtURLToResultsURL(CFURLRef url, AnalysisContentType contentType,
                                                      int scanMode, CFURLRef*) {
    // Drains on return, freeing the autoreleased analysis; nothing from the pool is handed to the
    // caller.
    NSAutoreleasePool pool;
    if (url == nullptr) {
        return false;
    }
    Owned<CFURLRef> absolute(CFURLCopyAbsoluteURL(url));
    std::string text = UTF8(CFURLGetString(absolute.ref ? absolute.ref : url));
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    std::string name = text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
    size_t dot = name.rfind('.');
    // A leading dot is part of the name, so ".scan" is not reduced to nothing.
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    Owned<CFStringRef> nameString(NewString(name));
    // The search comes before the analysis so that an existing result saves the costly engine run.
    if (nameString.ref == nullptr || name.empty() || searchAnalysisFile(nameString.ref)) {
        return false;
    }
    CFErrorRef error = nullptr;
    CFMutableDictionaryRef analysis = analyzeInputAtURL(url, contentType, scanMode, &error);
    if (analysis == nullptr) {
        return false;
    }
    Owned<CFDataRef> data(
        CFPropertyListCreateData(nullptr, analysis, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (data.ref == nullptr) {
        return false;
    }
    // The temporary folder may be shared: never write through a link or over a file that appeared
    // since the search.
    std::string target = UTF8(NSTemporaryDirectory()) + name + ".analysis";
    // O_EXCL makes the open fail if the name already exists, and mode 0600 keeps the result
    // readable by its owner alone.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const UInt8* bytes = CFDataGetBytePtr(data.ref);
    CFIndex left = CFDataGetLength(data.ref);
    bool ok = true;
    while (left > 0) {
        // write may accept fewer bytes than asked, so the pointer and the remainder advance by
        // what was taken. An interrupted call is repeated with both unchanged.
        ssize_t n = write(fd, bytes, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too; otherwise the loop could spin without progress.
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes += n;
        left -= n;
    }
    // close runs first in the condition, so the descriptor is closed after a failed write too, and
    // its own error counts as a failed write. A partial file must go, because searchAnalysisFile
    // would take it for a finished result and block later runs.
    if (close(fd) != 0 || !ok) {
        unlink(target.c_str());
    }
    return false;
}
