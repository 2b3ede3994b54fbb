#pragma once
// The steps of the analysis entry, open to the tests.

#include "RegionAnalysisAPI.h"

#include <corefoundation/CoreFoundation.h>

// Down-sampling record keys: the down-sampled PNG's path, the page file's dpi as read, the longer
// sides in pixels of the page and of the PNG (their ratio is the coordinates' scale), and the page's
// pixel count as its header states it.
extern const CFStringRef kDownSampleFinalURL;         // "finalURl"
extern const CFStringRef kDownSampleResolution;       // "resolution"
extern const CFStringRef kDownSampleSourcePixels;     // "sourcePixelSize"
extern const CFStringRef kDownSampleFinalPixels;      // "finalPixelSize"
extern const CFStringRef kDownSampleSourcePixelCount; // "sourcePixelCount"

// Pages whose header states more pixels than this are not decoded: their analysis fails.
long long analysisPixelBudget();

// True when the temporary folder holds "<name>.analysis", both parts compared without case.
bool searchAnalysisFile(CFStringRef name);

// When the page file states more than targetDpi, writes a copy scaled to targetDpi as PNG into a new
// private folder under the temporary folder and answers true with the full record in *record. Else
// answers false with *record holding only "resolution" (empty without one), or null when the file
// cannot be read; a page above the pixel budget is not copied. The caller owns *record and removes
// the PNG's folder.
bool downSampleImageToNewResolution(CFURLRef url, float targetDpi, CFDictionaryRef* record);

// The regions of the image file (null when it cannot be decoded); the caller owns the list. Engine
// errors are std::logic_error.
QVCREGIONANALYSIS::CRegionAnalysisRegionList* analysisRegionListFromImageAtPath(const char* path,
                                                                                int contentType, float dpi);

// The analysis dictionary (owned by the caller) of list, or null for a null list. Regions are scaled
// by pageMeasure / analysisMeasure when analysisMeasure is the smaller: two dpi values, or the
// page's and the analysed copy's longer sides in pixels.
CFMutableDictionaryRef createAnalysisDictionary(const char* sourcePath,
                                                const QVCREGIONANALYSIS::CRegionAnalysisRegionList* list,
                                                int contentType, long pageMeasure, long analysisMeasure);

// region scaled by f = numerator / denominator: a pixel of the analysed image covers f page pixels,
// so the box runs from left x f to (right + 1) x f - 1 (likewise top and bottom), and points, pixel
// centres, land at (x + 0.5) x f - 0.5; a rotated rectangle's corners are scaled from their exact
// values. The angle stays.
QVCREGIONANALYSIS::QVCRegion ScaleRegionCoordinates(float numerator, float denominator,
                                                    const QVCREGIONANALYSIS::QVCRegion& region);
