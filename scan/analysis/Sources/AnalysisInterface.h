#pragma once
// The analysis library's entry: a scanned page image in, an analysis dictionary out, saying where
// the objects or photos lie on the page or how far a document page is skewed.
//
// Analysis dictionary (coordinates in pixels of the page file, origin top-left, y downwards):
//   "SourceImagePath"   string, the relative path of the URL passed in
//   "TotalObjectCount"  number (32-bit), regions found; 1 for document skew
//   "SkewAngle"         number (double), degrees; document skew only
//   "Object%d"          dictionary per region, from 0; all content types but document skew:
//     "minAngle"          number (double), degrees
//     "RectBound"         dictionary: "rect3D" (a rectangle value) for object outlines, "Pts0".."Pts3"
//                         (point values, the rotated rectangle's corners) for photos, else empty
//     "TotalPolyPoints"   number (32-bit), outline points with the closing one; object outlines only
//     "PolygonPoints"     dictionary of "Pts%d" point values, the outline; object outlines only
// Point and rectangle values are NSValues (foundation/NSValue.h).

#include <corefoundation/CoreFoundation.h>

// 0 object outlines, 1 photos, 2 document skew; other values are analysed like photos and give
// each object only its angle and an empty "RectBound".
typedef SInt32 AnalysisContentType;

extern const CFStringRef kSourceImagePath;
extern const CFStringRef kTotalObjectCount;
extern const CFStringRef kTotalpolyPoints;
extern const CFStringRef kPolygonPoints;
extern const CFStringRef kObjectRectBound;
extern const CFStringRef kMinimumAngle;
extern const CFStringRef kSkewAngke;
extern const CFStringRef k3DRect;

class AnalysisInterface {
public:
    AnalysisInterface() = delete;

    // The analysis dictionary of the page file at url (autoreleased), or null: a null or non-file
    // URL, a file that cannot be decoded, an analysis that failed. Pages finer than 300 dpi are
    // analysed on a down-sampled copy in a private temporary folder, removed before this returns.
    // scanMode is not read; *outErr is never written. Safe to call from several threads at once.
    static CFMutableDictionaryRef analyzeInputAtURL(CFURLRef url, AnalysisContentType contentType,
                                                    int scanMode, CFErrorRef* outErr);

    // Caches the analysis of url as "<name>.analysis" in the temporary folder unless such a file is
    // there already (name: the URL's last path component, escapes kept, without its extension).
    // Only a dictionary that is a property list is written (document skew); object and photo
    // dictionaries hold point values and leave no file. resultsURL is not read. Always false.
    static bool analyzeInputAtURLToResultsURL(CFURLRef url, AnalysisContentType contentType, int scanMode,
                                              CFURLRef* resultsURL);

    // The largest page, in pixels, that is decoded (the build's QV_SCAN_MAX_PIXELS), and whether the
    // file's header states no more than that (a file whose header cannot be read counts as within:
    // its decoding fails on its own).
    static long long pixelBudget();
    static bool isWithinPixelBudget(CFURLRef url);
};
