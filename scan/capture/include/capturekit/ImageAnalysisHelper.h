#pragma once
// Page analysis and item images: every scanned page is analysed on a thread of its own and cut into
// item files (photos rotated upright, 3D objects cut along their rectangle or outline, a document
// page straightened), which are reported to the host one by one.
//
// Item files are created exclusively (never over an existing file) in a private folder (mode 0700)
// made once per process inside the user's temporary folder; itemFolder() names it.
//
// Coordinates: analysis coordinates are page pixels with the origin top left; drawing coordinates
// have the origin bottom left (a point (x, y) is drawn at (x, H - y)); angles are degrees, positive
// counter-clockwise on the drawing plane.

#include <capturekit/SCScanController.h>
#include <coregraphics/CGImage.h>
#include <foundation/NSGeometry.h>

#include <memory>
#include <string>

class SCMPreset;

namespace ImageAnalysisHelper {

// ---- the controller's side ----
// Starts the page's analysis on a detached thread (nothing without a URL).
void startAnalysisForImageAtPath(SCScanController* controller, CFURLRef pageURL);
// The page's analysis, run on its own thread: analyses, cuts, reports, posts
// "SCImageAnalysisDidComplete" with the controller as object. A page that arrived after the scan was
// cancelled gives no items; one that came before is analysed and delivered whole.
void startAnalysisForImage(SCScanController* controller, CFURLRef pageURL, bool cancelledAtDelivery = false);
// The preset an analysis follows; the controller's actionPreset when none is set here. The scanning
// application's preset panel installs its active preset through this.
void setActivePresetSource(SCMPreset* (*source)(SCScanController*));

// The page loaded for display, decoded at no more than 300 dpi (owned by the caller); null when the
// file or its properties cannot be read.
CGImageRef scanImageWithContentsOfURL(CFURLRef url);

// A page file decoded for the item cutters below: a page analysis decodes its page once and hands
// it to every cutter it runs (a 3D-object page gives its items, their toggle images and its outline
// from the one decode). Null when the file or its properties cannot be read.
struct ScannedPage;
std::shared_ptr<const ScannedPage> decodePage(CFURLRef pageURL);
// Pages decoded so far in this process (for tests that count them).
unsigned long pageDecodeCount();

// Item files cut from the page (a new array of file URLs); objType 0 for 3D objects (rectangle, or
// outline as PNG with removeBackground), 1 for photos. The URL form decodes the page itself.
CFMutableArrayRef imageItemsWithInImageAtPath(CFURLRef pageURL, CFDictionaryRef analysis, int objType,
                                              int scanMode, bool removeBackground, int orientation);
CFMutableArrayRef imageItemsWithInImage(const ScannedPage& page, CFDictionaryRef analysis, int objType,
                                        int scanMode, bool removeBackground, int orientation);
// The straightened page as a new item file (owned URL); the page URL (retained) when the page
// cannot be decoded (page null); null when writing failed.
CFURLRef rotateImage(CFURLRef pageURL, CFDictionaryRef analysis, int scanMode);
CFURLRef rotateImage(const ScannedPage* page, CFURLRef pageURL, CFDictionaryRef analysis, int scanMode);
// The transparent page: every object's outline kept, the rest transparent, written as PNG. A new
// dictionary with "transparentImageURL" (and "transparentImage") when it could be made.
CFMutableDictionaryRef originalTransparent3DImageInfoForURL(CFURLRef pageURL, CFDictionaryRef analysis,
                                                            int objType, int scanMode);
CFMutableDictionaryRef originalTransparent3DImageInfo(const ScannedPage& page, CFDictionaryRef analysis,
                                                      int objType, int scanMode);
// The crop bound information of item index (a new dictionary: "rect3D", "minAngle").
CFMutableDictionaryRef getBoundRectForImageAtIndex(long index, CFDictionaryRef analysis, CFURLRef pageURL,
                                                   CFURLRef itemURL, int objType);

// ---- building blocks ----
// "<SCAN_FILE_NAME> <next file number>" (autoreleased).
CFStringRef uniqueCropImageString();
int readTotalNumberOfPolygonPoint(CFDictionaryRef analysis, CFStringRef objectKey);
// The rectangle enclosing corners "Pts0".."Pts3" (analysis coordinates) and the corners in drawing
// coordinates.
NSRect getEnclosing2DRectAndPoints(CFDictionaryRef bound, NSPoint outPoints[4], NSRect pageRect);
// The bounding box of the corners in drawing coordinates turned by angle about the origin.
NSSize getRotatedImageSize(CFDictionaryRef bound, double angle, NSRect pageRect);
// 0 when the file states none.
int getOrientationBit(CFURLRef url);
// The analysis scan mode of a preset scan mode, and the content type of a preset scan type (-1: none).
int analysisScanMode(SInt32 presetScanMode);
int analysisContentType(SInt32 presetScanType);

// Whether the image file's header states no more pixels than the scan analysis decodes (its pixel
// budget): hosts refuse larger files before decoding them.
bool isWithinPixelBudget(CFURLRef url);
long long pixelBudget();

// The private folder item files go to (made on first use; empty when it cannot be made).
std::string itemFolder();
// A host that keeps its items (across a restart of the machine, say) names the private folder, which
// it made and owns, for the item files and the scanned page files from then on; empty goes back to a
// folder of the framework's own.
void setItemFolder(const std::string& folder);
// A host that is done with the framework's own folder (its pages and items written out elsewhere)
// removes it with the files in it; a folder the host named is never touched.
void removeOwnItemFolder();
// Where scanned page files are written, ending with "/": the host's folder, else the framework's
// private folder (the item folder), so that no other user can read a scan; the user's temporary
// folder only when no private folder can be made.
std::string pageFolder();

} // namespace ImageAnalysisHelper
