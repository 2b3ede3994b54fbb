/*
 * Cuts scanned pages into item images and hands them to the controller's delegate. Each page gets
 * a thread of its own, which picks an analysis by the preset's scan type, decodes the page at most
 * once for cutting, writes the cuts as new files in a shared item folder and then waits for its
 * turn, so that delivery follows arrival. Analysis results count rows from the top while drawing
 * counts y from the bottom, so heights are flipped between the two. Log, folder and turns are
 * shared by the page threads under locks. A page that yields no cuts is delivered whole.
 */
#include <capturekit/ImageAnalysisHelper.h>

#include <capturekit/SCHostContract.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCMPreset.h>
#include <capturekit/SCMUtility.h>
#include <capturekit/ScanLog.h>

#include <AnalysisInterface.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSThread.h>
#include <foundation/NSValue.h>
#include <imageio/ImageIO.h>

#include <dirent.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ImageAnalysisHelper {
namespace {

// An optional hook that supplies the preset for a controller; while it is null, or when it returns
// null, PresetFor uses the controller's own action preset. It is atomic because page threads read
// it while another thread may set it.
std::atomic<SCMPreset* (*)(SCScanController*)> gPresetSource{nullptr};

// The analysis log, made anew by every page; a page thread that logs holds its own reference, so a
// log still being written is never freed by the next page's replacement.
std::mutex gAnalysisLoggerLock;
NSRef<ScanLog*> g_Analysis_Logger;

void ReplaceAnalysisLogger() {
    // The new log is built and enabled before the lock is taken, so the lock covers just the swap.
    // The reference from alloc is given back once g_Analysis_Logger holds its own.
    ScanLog* log = ScanLog::alloc()->initWithPath(SCMAnalysisLogPath());
    if (log != nullptr) {
        log->setLogEnabled(true);
    }
    std::lock_guard<std::mutex> g(gAnalysisLoggerLock);
    g_Analysis_Logger = log;
    if (log != nullptr) {
        log->release();
    }
}

void AnalysisLog(CFStringRef text, bool bars = false) {
    NSRef<ScanLog*> log;
    {
        std::lock_guard<std::mutex> g(gAnalysisLoggerLock);
        // Only the copying of the reference happens under the lock; the writing below runs without
        // it, so one page's slow log write does not hold up the others.
        log = g_Analysis_Logger;
    }
    if (log.get() != nullptr) {
        if (bars) {
            log.get()->logHBar(1);
        }
        log.get()->log(text);
        if (bars) {
            log.get()->logHBar(1);
        }
    }
}

void AnalysisLogValue(CFStringRef title, CFTypeRef value) {
    AnalysisLog(title);
    CFStringRef d = CFCopyDescription(value);
    AnalysisLog(d, true);
    CFRelease(d);
}

std::string PathOf(CFURLRef url) {
    // An empty result stands for failure: a null URL, or a path that does not fit the buffer with
    // its terminator. LoadPage passes such a path on and gets an empty matrix back.
    char path[4096];
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path)) {
        return {};
    }
    return path;
}

CFURLRef CreateFileURL(const std::string& path) {
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                   static_cast<CFIndex>(path.size()), false);
}

using qv::cf::UTF8;

// Gives null for a null dictionary, a missing key or a value of another type, so lookups can be
// nested without a test at each level. The result is borrowed and lives as long as d does.
CFDictionaryRef DictAt(CFDictionaryRef d, CFStringRef key) {
    if (d == nullptr) {
        return nullptr;
    }
    CFTypeRef v = CFDictionaryGetValue(d, key);
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v)
                                                                     : nullptr;
}

// When the key is missing or holds something other than a number, *out is left as it was. Callers
// that ignore the result depend on this and set their default, mostly 0, beforehand.
bool NumberAt(CFDictionaryRef d, CFStringRef key, double* out) {
    CFTypeRef v = d != nullptr ? CFDictionaryGetValue(d, key) : nullptr;
    return v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, out);
}

CFStringRef ObjectKey(long i) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Object%ld"), i)));
}

CFStringRef PointKey(long i) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Pts%ld"), i)));
}

// Objects are numbered from 0, so a count of 3 stands for "Object0" to "Object2". A null analysis,
// a missing count or a negative one gives 0, and the loops over objects then do nothing.
long ObjectCount(CFDictionaryRef analysis) {
    double n = 0;
    return NumberAt(analysis, kTotalObjectCount, &n) && n > 0 ? static_cast<long>(n) : 0;
}

// The page's resolution: vertical, else horizontal; 0 when none is stated.
struct PageInfo {
    long width = 0, height = 0;
    double dpiX = 0, dpiY = 0;
    // The fraction is cut off, not rounded: 299.9 dpi gives 299, and anything below 1 counts as
    // not stated.
    int resolution() const { return static_cast<int>(dpiY > 0 ? dpiY : dpiX); }
};

// Reads the properties of the first image in the file without decoding its samples. A missing
// resolution is accepted and stays 0, but both sides must be positive for success. On an
// unreadable file info keeps its zeros, which getBoundRectForImageAtIndex relies on because it
// ignores the result.
bool ReadPageInfo(CFURLRef url, PageInfo* info) {
    CGImageSourceRef src = CGImageSourceCreateWithURL(url, nullptr);
    if (src == nullptr) {
        return false;
    }
    CFDictionaryRef props = CGImageSourceCopyPropertiesAtIndex(src, 0, nullptr);
    CFRelease(src);
    if (props == nullptr) {
        return false;
    }
    double w = 0, h = 0;
    NumberAt(props, kCGImagePropertyPixelWidth, &w);
    NumberAt(props, kCGImagePropertyPixelHeight, &h);
    NumberAt(props, kCGImagePropertyDPIWidth, &info->dpiX);
    NumberAt(props, kCGImagePropertyDPIHeight, &info->dpiY);
    info->width = static_cast<long>(w);
    info->height = static_cast<long>(h);
    CFRelease(props);
    return info->width > 0 && info->height > 0;
}

// ---- bitmap contexts ----
// A context is an 8- or 16-bit image with one (grey), three (colour, no alpha) or four (colour and
// premultiplied alpha, cleared to transparent) channels, in OpenCV's blue-green-red order.
int ContextChannels(const cv::Mat& source, int scanMode, int objType) {
    // Everything but plain grey gets alpha. Grey gets it too for object type 0 or scan mode 1;
    // otherwise, as with scan mode 0 and object type 1, it stays at one channel and what is not
    // drawn is black instead of transparent.
    int c = source.channels();
    if (c == 3 || c == 4 || c == 2) {
        return 4;
    }
    if (objType == 0 || scanMode == 1) {
        return 4; // grey drawn with alpha is kept as colour with alpha
    }
    return 1;
}

cv::Mat ToChannels(const cv::Mat& src, int channels) {
    // A matching image is returned as it is, sharing its samples with src, so the result must be
    // treated as read-only.
    if (src.channels() == channels) {
        return src;
    }
    cv::Mat out;
    // The row is the channel count of the source, the column the count wanted. The zeros only fill
    // the table: equal counts have returned above, two-channel sources take the branch below, and
    // contexts have one or four channels.
    static const int codes[5][5] = {{0, 0, 0, 0, 0},
                                    {0, 0, 0, cv::COLOR_GRAY2BGR, cv::COLOR_GRAY2BGRA},
                                    {0, 0, 0, 0, 0},
                                    {0, cv::COLOR_BGR2GRAY, 0, 0, cv::COLOR_BGR2BGRA},
                                    {0, cv::COLOR_BGRA2GRAY, 0, cv::COLOR_BGRA2BGR, 0}};
    int s = src.channels();
    if (s == 2) {
        std::vector<cv::Mat> planes;
        cv::split(src, planes);
        // Grey with alpha becomes colour with alpha by repeating the grey plane: (90, 255) turns
        // into (90, 90, 90, 255). The recursive call then reduces it if fewer channels are wanted.
        cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, out);
        return ToChannels(out, channels);
    }
    cv::cvtColor(src, out, codes[s][channels]);
    return out;
}

// Counts attempts to decode, failed ones included. Relaxed order is enough because no other data
// is published through the counter.
std::atomic<unsigned long> gPageDecodes{0};

cv::Mat LoadPage(const std::string& path) {
    gPageDecodes.fetch_add(1, std::memory_order_relaxed);
    cv::Mat m;
    try {
        // The unchanged mode keeps the file's depth and channels and does not apply a stored
        // orientation, so the samples stay in the same rows and columns as the file. Failure of
        // any kind, and depths other than 8 and 16 bits, end as an empty matrix, which callers
        // test for.
        m = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        m.release();
    }
    if (!m.empty() && m.depth() != CV_8U && m.depth() != CV_16U) {
        m.release();
    }
    return m;
}

// A 3×3 affine transform of drawing coordinates.
using Affine = cv::Matx33d;
Affine Translate(double x, double y) {
    return Affine(1, 0, x, 0, 1, y, 0, 0, 1);
}
// Positive angles turn counter-clockwise, because y points up in drawing coordinates: 90 degrees
// takes (1, 0) to (0, 1). Points are column vectors, so in a product of transforms the rightmost
// one is applied first.
Affine Rotate(double degrees) {
    double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return Affine(c, -s, 0, s, c, 0, 0, 0, 1);
}

// Draws image over (0, 0, w, h) of user space through ctm into ctx, where mask (ctx-sized, top-left
// rows) allows; ctx keeps what lies outside the drawn image.
void DrawImage(cv::Mat& ctx, const Affine& ctm, const cv::Mat& image, const cv::Mat& mask) {
    // Both flips are needed because rows run down while user space runs up. With an identity ctm
    // and equal heights they cancel and the image lands on its own rows; an image of 100 rows in a
    // context of 200 moves down by 200 - 100 = 100 rows and sits at the bottom.
    double ih = image.rows, ch = ctx.rows;
    Affine fromImage(1, 0, 0, 0, -1, ih, 0, 0, 1); // image rows → user space
    Affine toContext(1, 0, 0, 0, -1, ch, 0, 0, 1); // drawing → context rows
    // Pixel centres sit half a pixel inside the continuous coordinates the transforms work in.
    Affine a = Translate(-0.5, -0.5) * toContext * ctm * fromImage * Translate(0.5, 0.5);
    cv::Mat m = (cv::Mat_<double>(2, 3) << a(0, 0), a(0, 1), a(0, 2), a(1, 0), a(1, 1), a(1, 2));
    // The warp draws on a copy of the context. The transparent border mode leaves pixels that the
    // image does not reach untouched, so they keep the context's content, and the copy lets the
    // mask choose afterwards which pixels are taken over.
    cv::Mat drawn = ctx.clone();
    cv::warpAffine(ToChannels(image, ctx.channels()), drawn, m, ctx.size(), cv::INTER_LINEAR,
                   cv::BORDER_TRANSPARENT);
    // No mask at all means draw everywhere. A mask of zeros is not empty in this sense and lets
    // nothing through. In the first case ctx, a reference to the caller's matrix, takes over the
    // new buffer.
    if (mask.empty()) {
        ctx = drawn;
    } else {
        drawn.copyTo(ctx, mask);
    }
}

// The context takes the depth of the source, so a 16-bit page is cut in 16 bits and DrawImage has
// only channels to convert, never the sample depth. Zero samples mean transparent where there is
// alpha and black where there is none.
cv::Mat NewContext(const cv::Mat& source, int width, int height, int scanMode, int objType) {
    // Made by the constructor: OpenCV's matrix expressions (zeros) fill a table on first use without a lock.
    return cv::Mat(height, width, CV_MAKETYPE(source.depth(), ContextChannels(source, scanMode, objType)),
                   cv::Scalar::all(0));
}

// The integral sub-image of rect (top-left coordinates), clipped to the image.
cv::Mat SubImage(const cv::Mat& image, double x, double y, double w, double h) {
    // Rounding outwards keeps pixels that are covered only in part: x = 10.4 with w = 5.2 runs
    // from 10 to 16, six columns. The clone matters because the caller's context is cleared for
    // the next item. A rectangle wholly outside gives an empty matrix, which EncodeAndWrite
    // refuses.
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    int x1 = static_cast<int>(std::ceil(x + w)), y1 = static_cast<int>(std::ceil(y + h));
    cv::Rect r = cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, image.cols, image.rows);
    return r.area() > 0 ? image(r).clone() : cv::Mat();
}

// A mask of the polygon given in drawing coordinates of a context of height h.
cv::Mat PolygonMask(cv::Size size, const std::vector<NSPoint>& drawingPoints) {
    // Points are flipped back into rows, so y = 30 in a context 100 high falls on row 70. With
    // fewer than three points the mask stays all zero and DrawImage then draws nothing.
    cv::Mat mask(size, CV_8U, cv::Scalar::all(0));
    std::vector<cv::Point> pts;
    for (const NSPoint& p : drawingPoints) {
        pts.emplace_back(static_cast<int>(std::lround(p.x)),
                         static_cast<int>(std::lround(size.height - p.y)));
    }
    if (pts.size() >= 3) {
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(255));
    }
    return mask;
}

// ---- item files ----
std::mutex gFolderLock;
// Guarded by gFolderLock together with gOwnFolder. It is empty until the host names a folder or
// itemFolder makes one.
std::string gFolder;
bool gOwnFolder = false; // made here, not named by the host

// Writes bytes to a new file "<folder>/<unique name>.<ext>" created exclusively; the path, or empty.
std::string WriteNewItemFile(const std::vector<uchar>& bytes, const char* ext) {
    std::string folder = itemFolder();
    if (folder.empty()) {
        return {};
    }
    // A name that is already taken leads to another try with a new name; any other error, such as
    // a missing folder, would only repeat and ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + "/" + UTF8(uniqueCropImageString()) + "." + ext;
        // Exclusive creation makes the test for an existing file and its creation one step, so two
        // page threads that arrive at the same name cannot write into the same file. Only the
        // owner may read or write it.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return {};
        }
        // One call to write may take only part of the bytes or be interrupted by a signal, so the
        // loop goes on from where the last call stopped. A return of 0 ends it, since repeating
        // could loop forever.
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        bool ok = done == bytes.size() && close(fd) == 0;
        if (!ok) {
            unlink(path.c_str());
            return {};
        }
        return path;
    }
    return {};
}

std::string EncodeAndWrite(const cv::Mat& image, const char* ext, const PageInfo& page) {
    std::vector<uchar> bytes;
    std::vector<int> params;
    // Only TIFF items carry the resolution, and an axis without one borrows from the other: 0 by
    // 300 dpi is written as 300 by 300.
    if (std::string(ext) == "tiff" && page.resolution() > 0) {
        params = {cv::IMWRITE_TIFF_RESUNIT, 2,
                  cv::IMWRITE_TIFF_XDPI,    static_cast<int>(page.dpiX > 0 ? page.dpiX : page.dpiY),
                  cv::IMWRITE_TIFF_YDPI,    static_cast<int>(page.dpiY > 0 ? page.dpiY : page.dpiX)};
    }
    try {
        // The image is encoded in memory first, so an empty image or a failed encoding leaves no
        // file behind.
        if (image.empty() || !cv::imencode(std::string(".") + ext, image, bytes, params)) {
            return {};
        }
    } catch (const cv::Exception&) {
        return {};
    }
    return WriteNewItemFile(bytes, ext);
}

// The quarter turn of an item by angle (a context of h × w).
cv::Mat RotatedImage(const cv::Mat& image, double angle) {
    double w = image.cols, h = image.rows;
    // The matrix constructor takes rows before columns, so the sides are exchanged here. An image
    // 200 wide and 100 high gets a context 100 wide and 200 high, and the transform moves its
    // centre from (100, 50) to (50, 100). The sides fit for quarter turns only.
    cv::Mat ctx(image.cols, image.rows, image.type(), cv::Scalar::all(0));
    Affine ctm = Translate(h / 2, w / 2) * Rotate(angle) * Translate(-w / 2, -h / 2);
    DrawImage(ctx, ctm, image, cv::Mat());
    return ctx;
}

// Writes an item as TIFF, turned a quarter to the right first when orientation is not 0.
CFURLRef SaveClipImage(const cv::Mat& image, const PageInfo& page, int orientation) {
    // Every orientation other than 0 gives the same turn; the angle is negative because positive
    // ones turn counter-clockwise. The URL is the caller's to release, and null stands for an item
    // that could not be encoded or written.
    std::string path = EncodeAndWrite(orientation != 0 ? RotatedImage(image, -90) : image, "tiff", page);
    return path.empty() ? nullptr : CreateFileURL(path);
}

// The cut photo turned by angle about its centre, cut to size s.
CFURLRef RotateClip(const cv::Mat& cut, double angle, NSSize s, const PageInfo& page, int scanMode,
                    int orientation) {
    double w = cut.cols, h = cut.rows;
    // The canvas has twice the sides of the cut, so its centre is at (w, h). Read from the right,
    // the transform first moves the cut to the middle and then turns it about that centre.
    cv::Mat ctx = NewContext(cut, 2 * cut.cols, 2 * cut.rows, scanMode, 1);
    Affine ctm = Translate(w, h) * Rotate(angle) * Translate(-w, -h) * Translate(w / 2, h / 2);
    DrawImage(ctx, ctm, cut, cv::Mat());
    float cw = static_cast<float>(2 * w), chh = static_cast<float>(2 * h);
    // Takes a piece of size s around the centre of the canvas. For a cut 300 wide and s.width 280
    // it starts at (600 - 280) / 2 = 160 and ends at 440.
    cv::Mat item = SubImage(ctx, (cw - s.width) / 2, (chh - s.height) / 2, s.width, s.height);
    return SaveClipImage(item, page, orientation);
}

// Flips the outline from page rows into drawing coordinates: on a page 1000 high, y = 200 becomes
// 800, which PolygonMask turns back into row 200. Points that cannot be read are left out, and an
// object without an outline gives an empty list, hence a mask that lets nothing through.
std::vector<NSPoint> PolygonInDrawing(CFDictionaryRef object, double pageHeight) {
    std::vector<NSPoint> pts;
    CFDictionaryRef poly = DictAt(object, kPolygonPoints);
    double n = 0;
    NumberAt(object, kTotalpolyPoints, &n);
    for (long i = 0; poly != nullptr && i < static_cast<long>(n); ++i) {
        NSPoint p;
        if (NSValueGetPoint(CFDictionaryGetValue(poly, PointKey(i)), &p)) {
            pts.push_back(NSMakePoint(p.x, pageHeight - p.y));
        }
    }
    return pts;
}

bool Rect3D(CFDictionaryRef object, NSRect* r) {
    CFDictionaryRef bound = DictAt(object, kObjectRectBound);
    return bound != nullptr && NSValueGetRect(CFDictionaryGetValue(bound, k3DRect), r);
}

SCMPreset* PresetFor(SCScanController* controller) {
    // The hook is loaded once into a local, so that a change between the test and the call cannot
    // make it null.
    auto source = gPresetSource.load();
    SCMPreset* p = source != nullptr ? source(controller) : nullptr;
    return p != nullptr ? p : controller->actionPreset();
}

bool Responds(id receiver, SEL selector) {
    NSObject* o = NSObjectCast<NSObject>(receiver);
    return o != nullptr && o->respondsToSelector(selector);
}

// True for a crop size of one by one, as in "{1, 1}", which asks for each item's own bounds;
// "{210, 297}" is an ordinary size and gives false. Blanks in the pattern match any amount of
// white space, none included.
bool IsItemBoundsCrop(SCMPreset* preset) {
    CFStringRef crop = preset->cropSize();
    if (crop == nullptr) {
        return false;
    }
    double w = 0, h = 0;
    std::string s = UTF8(crop);
    return std::sscanf(s.c_str(), " { %lf , %lf }", &w, &h) == 2 && w == 1.0 && h == 1.0;
}

void SetNumber(CFMutableDictionaryRef d, CFStringRef key, double v) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
    CFDictionarySetValue(d, key, n);
    CFRelease(n);
}

} // namespace

// A page decoded for the cutters: its samples as the file holds them, its size and resolution.
struct ScannedPage {
    cv::Mat pixels;
    // The cutters take the page's size from the pixels and use this for the resolution written
    // into the items.
    PageInfo info;
};

// Null when either the samples or the properties cannot be read, so a page that is returned has
// both. It is shared as const because several cutters read the same samples in turn.
std::shared_ptr<const ScannedPage> decodePage(CFURLRef pageURL) {
    auto page = std::make_shared<ScannedPage>();
    page->pixels = LoadPage(PathOf(pageURL));
    if (page->pixels.empty() || !ReadPageInfo(pageURL, &page->info)) {
        return nullptr;
    }
    return page;
}

unsigned long pageDecodeCount() {
    return gPageDecodes.load(std::memory_order_relaxed);
}

void setItemFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(gFolderLock);
    gFolder = folder;
    // Giving up ownership keeps removeOwnItemFolder from emptying a folder that belongs to the
    // host.
    gOwnFolder = false;
}

void removeOwnItemFolder() {
    std::lock_guard<std::mutex> g(gFolderLock);
    if (!gOwnFolder || gFolder.empty()) {
        return;
    }
    if (DIR* d = opendir(gFolder.c_str())) {
        int fd = dirfd(d);
        // Names are removed relative to the opened folder, so the path is not looked up again for
        // each file. The folder is forgotten afterwards, and the next call of itemFolder makes a
        // new one.
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                unlinkat(fd, n.c_str(), 0); // files only: the framework makes no folders in it
            }
        }
        closedir(d);
    }
    rmdir(gFolder.c_str());
    gFolder.clear();
    gOwnFolder = false;
}

std::string pageFolder() {
    std::string folder = itemFolder();
    // The slash is added because itemFolder does not put one at the end of the folders it makes.
    // Without an item folder the system's temporary directory is used.
    return folder.empty() ? UTF8(NSTemporaryDirectory()) : folder + "/";
}

// The folder is made on first need and under the lock, so that page threads starting together
// share one. If it cannot be made, the result is empty and the next call tries again.
std::string itemFolder() {
    std::lock_guard<std::mutex> g(gFolderLock);
    if (gFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR counts only when it is an absolute path; otherwise /tmp is used. The call below
        // replaces the X characters within the string itself, which then holds the real name.
        std::string tmpl =
            std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/capturekit-items-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) { // mkdtemp makes it 0700
            gFolder = tmpl;
            gOwnFolder = true;
        }
    }
    return gFolder;
}

void setActivePresetSource(SCMPreset* (*source)(SCScanController*)) {
    gPresetSource.store(source);
}

// Standard colour gives 1, grey 0 and any other mode 4. The cutters receive the same number as
// their scan mode, where 1 makes ContextChannels add alpha to a grey page.
int analysisScanMode(SInt32 presetScanMode) {
    return presetScanMode == SCMScanModeStandardColor ? 1 : presetScanMode == SCMScanModeGrayscale ? 0 : 4;
}

// The results 2, 0 and 1 are the content types that startAnalysisForImage passes for documents, 3D
// objects and pictures; -1 means that the scan type has none.
int analysisContentType(SInt32 presetScanType) {
    switch (presetScanType) {
    case 2:
        return 2;
    case 3:
        return 0;
    case 1:
        return 1;
    default:
        return -1;
    }
}

// Builds a name only and does not look at the disk; WriteNewItemFile finds out whether it is free
// by trying to create the file.
CFStringRef uniqueCropImageString() {
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(
        nullptr, nullptr, CFSTR("%@ %@"), SCMLocalizedString(CFSTR("SCAN_FILE_NAME"), CFSTR("")),
        SCMUtility::nextFileNumberString())));
}

int readTotalNumberOfPolygonPoint(CFDictionaryRef analysis, CFStringRef objectKey) {
    double n = 0;
    return NumberAt(DictAt(analysis, objectKey), kTotalpolyPoints, &n) ? static_cast<int>(n) : 0;
}

// Gives its results in two systems: the rectangle counts y from the top, ready for SubImage, while
// outPoints count from the bottom, ready for PolygonMask. With corners at y from 100 to 300 on a
// page 1000 high, the rectangle starts at 100 and is 200 high, and the points lie between 900 and
// 700. A null bound counts as four corners at (0, 0).
NSRect getEnclosing2DRectAndPoints(CFDictionaryRef bound, NSPoint outPoints[4], NSRect pageRect) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (long i = 0; i < 4; ++i) {
        NSPoint p = NSMakePoint(0, 0);
        if (bound != nullptr) {
            NSValueGetPoint(CFDictionaryGetValue(bound, PointKey(i)), &p);
        }
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
        outPoints[i] = NSMakePoint(p.x, pageRect.size.height - p.y);
    }
    return NSMakeRect(minX, minY, maxX - minX, maxY - minY);
}

// Turns the four corners and measures the box around them. Turning about the origin instead of the
// centre shifts the box but not its size. A square standing on its corner, with diagonals of 20,
// measures about 14.1 by 14.1 after a turn of 45 degrees.
NSSize getRotatedImageSize(CFDictionaryRef bound, double angle, NSRect pageRect) {
    NSPoint pts[4];
    getEnclosing2DRectAndPoints(bound, pts, pageRect);
    double r = angle * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const NSPoint& p : pts) {
        double x = c * p.x - s * p.y, y = s * p.x + c * p.y;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return NSMakeSize(maxX - minX, maxY - minY);
}

// Gives 0 when the file cannot be read or states no orientation. getBoundRectForImageAtIndex
// singles out the value 8 and exchanges width and height for it.
int getOrientationBit(CFURLRef url) {
    CGImageSourceRef src = CGImageSourceCreateWithURL(url, nullptr);
    if (src == nullptr) {
        return 0;
    }
    CFDictionaryRef props = CGImageSourceCopyPropertiesAtIndex(src, 0, nullptr);
    CFRelease(src);
    double o = 0;
    if (props != nullptr) {
        NumberAt(props, kCGImagePropertyOrientation, &o);
        CFRelease(props);
    }
    return static_cast<int>(o);
}

bool isWithinPixelBudget(CFURLRef url) {
    return AnalysisInterface::isWithinPixelBudget(url);
}

long long pixelBudget() {
    return AnalysisInterface::pixelBudget();
}

CGImageRef scanImageWithContentsOfURL(CFURLRef url) {
    PageInfo info;
    if (!ReadPageInfo(url, &info)) {
        return nullptr;
    }
    CGImageSourceRef src = CGImageSourceCreateWithURL(url, nullptr);
    if (src == nullptr) {
        return nullptr;
    }
    int res = info.resolution();
    double maxSide = static_cast<double>(std::max(info.width, info.height));
    // Up to 300 dpi, or with no resolution stated, the limit is the longer side and the image
    // keeps its size. Above that the limit is the height scaled to 300 dpi: 7000 rows at 600 dpi
    // give 3500.
    if (res > 300) {
        maxSide = std::floor(static_cast<float>(info.height) / (static_cast<float>(res) / 300.0f));
    }
    CFMutableDictionaryRef opts = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    // Makes the image from the full page even if the file carries a small preview of its own. The
    // caller owns the result and must release it; it may be null.
    CFDictionarySetValue(opts, kCGImageSourceCreateThumbnailFromImageAlways, kCFBooleanTrue);
    CFDictionarySetValue(opts, kCGImageSourceShouldAllowFloat, kCFBooleanTrue);
    SetNumber(opts, kCGImageSourceThumbnailMaxPixelSize, maxSide);
    CGImageRef image = CGImageSourceCreateThumbnailAtIndex(src, 0, opts);
    CFRelease(opts);
    CFRelease(src);
    return image;
}

CFMutableArrayRef imageItemsWithInImageAtPath(CFURLRef pageURL, CFDictionaryRef analysis, int objType,
                                              int scanMode, bool removeBackground, int orientation) {
    std::shared_ptr<const ScannedPage> page = decodePage(pageURL);
    if (page == nullptr) {
        // An undecodable page gives an empty array, not null, so the caller can count and release
        // the result in the same way as any other.
        return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    }
    return imageItemsWithInImage(*page, analysis, objType, scanMode, removeBackground, orientation);
}

CFMutableArrayRef imageItemsWithInImage(const ScannedPage& scanned, CFDictionaryRef analysis, int objType,
                                        int scanMode, bool removeBackground, int orientation) {
    CFMutableArrayRef items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    const cv::Mat& page = scanned.pixels;
    const PageInfo& info = scanned.info;
    const double W = page.cols, H = page.rows;
    NSRect pageRect = NSMakeRect(0, 0, W, H);
    // One context serves all objects. DrawImage keeps what lies outside its mask, so the context
    // must be cleared before each object or earlier items would show through in later ones.
    cv::Mat ctx = NewContext(page, page.cols, page.rows, scanMode, objType);
    for (long i = 0; i < ObjectCount(analysis); ++i) {
        CFDictionaryRef object = DictAt(analysis, ObjectKey(i));
        if (object == nullptr) {
            continue;
        }
        ctx.setTo(cv::Scalar::all(0));
        CFURLRef url = nullptr;
        if (objType == 0 && !removeBackground) {
            NSRect r;
            if (!Rect3D(object, &r)) {
                continue;
            }
            // The clip is given in drawing coordinates, the cut below in rows, and both start from
            // the truncated y. On a page 1000 high with y = 100.7 and height 200, y0 is 100 and
            // clipY is 700, so the clip reaches from 700 to 900, which is from row 300 up to row
            // 100.
            double y0 = std::trunc(r.origin.y);
            double clipY = std::trunc(H - y0 - r.size.height);
            std::vector<NSPoint> clip = {NSMakePoint(r.origin.x, clipY),
                                         NSMakePoint(r.origin.x + r.size.width, clipY),
                                         NSMakePoint(r.origin.x + r.size.width, clipY + r.size.height),
                                         NSMakePoint(r.origin.x, clipY + r.size.height)};
            DrawImage(ctx, Affine::eye(), page, PolygonMask(ctx.size(), clip));
            url = SaveClipImage(SubImage(ctx, r.origin.x, y0, r.size.width, r.size.height), info, 0);
        } else if (objType == 1) {
            CFDictionaryRef bound = DictAt(object, kObjectRectBound);
            NSPoint pts[4];
            // First everything outside the four corners is masked away, then the upright box
            // around them is cut out, and last RotateClip turns that piece and trims it to the
            // size the photo has when it stands straight.
            NSRect e = getEnclosing2DRectAndPoints(bound, pts, pageRect);
            DrawImage(ctx, Affine::eye(), page, PolygonMask(ctx.size(), {pts[0], pts[1], pts[2], pts[3]}));
            double angle = 0;
            NumberAt(object, kMinimumAngle, &angle);
            NSSize s = getRotatedImageSize(bound, angle, pageRect);
            cv::Mat cut = SubImage(ctx, e.origin.x, e.origin.y, e.size.width, e.size.height);
            // Without this test an item that lies outside the page would ask RotateClip for a
            // canvas without pixels.
            if (!cut.empty()) {
                url = RotateClip(cut, angle, s, info, scanMode, orientation);
            }
        } else {
            NSRect r;
            if (!Rect3D(object, &r)) {
                continue;
            }
            // This branch follows the object's outline instead of its rectangle. What lies outside
            // the outline stays transparent in the cut, and the PNG keeps that alpha.
            DrawImage(ctx, Affine::eye(), page, PolygonMask(ctx.size(), PolygonInDrawing(object, H)));
            std::string path = EncodeAndWrite(
                SubImage(ctx, r.origin.x, r.origin.y, r.size.width, r.size.height), "png", info);
            url = path.empty() ? nullptr : CreateFileURL(path);
        }
        if (url != nullptr) {
            // The array holds a reference of its own, so the one from creation is given back.
            // Objects without a URL are left out, and the array can be shorter than the object
            // count.
            CFArrayAppendValue(items, url);
            CFRelease(url);
        }
    }
    return items;
}

CFURLRef rotateImage(CFURLRef pageURL, CFDictionaryRef analysis, int scanMode) {
    std::shared_ptr<const ScannedPage> page = decodePage(pageURL);
    return rotateImage(page.get(), pageURL, analysis, scanMode);
}

CFURLRef rotateImage(const ScannedPage* scanned, CFURLRef pageURL, CFDictionaryRef analysis, int scanMode) {
    if (scanned == nullptr) {
        // A page that could not be decoded is returned as it is. It is retained so that the caller
        // releases the result in either case.
        CFRetain(pageURL);
        return pageURL;
    }
    const cv::Mat& page = scanned->pixels;
    const PageInfo& info = scanned->info;
    const double W = page.cols, H = page.rows;
    double a = 0;
    // A missing angle leaves 0, and the page is then redrawn without a turn.
    NumberAt(analysis, kSkewAngke, &a);
    cv::Mat ctx = NewContext(page, page.cols, page.rows, scanMode, 2);
    // The page is drawn on opaque white, so the corners that the turn uncovers are neither black
    // nor transparent. Full scale is 65535 for 16-bit samples and 255 for 8-bit ones.
    ctx.setTo(cv::Scalar::all(ctx.depth() == CV_16U ? 65535 : 255));
    double r = a * M_PI / 180.0;
    // The sides of the upright box around the turned page; half of each gives the point about
    // which the page turns. At 2 degrees a page of 1000 by 2000 has a box of about 1069 by 2034.
    double bw = std::abs(W * std::cos(r)) + std::abs(H * std::sin(r));
    double bh = std::abs(W * std::sin(r)) + std::abs(H * std::cos(r));
    Affine ctm = Translate(bw / 2, bh / 2) * Rotate(a) * Translate(-bw / 2, -bh / 2);
    DrawImage(ctx, ctm, page, cv::Mat());
    return SaveClipImage(ctx, info, 0);
}

CFMutableDictionaryRef originalTransparent3DImageInfoForURL(CFURLRef pageURL, CFDictionaryRef analysis,
                                                            int objType, int scanMode) {
    std::shared_ptr<const ScannedPage> page = decodePage(pageURL);
    if (page == nullptr) {
        return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    }
    return originalTransparent3DImageInfo(*page, analysis, objType, scanMode);
}

CFMutableDictionaryRef originalTransparent3DImageInfo(const ScannedPage& scanned, CFDictionaryRef analysis,
                                                      int objType, int scanMode) {
    CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    const cv::Mat& page = scanned.pixels;
    const PageInfo& info = scanned.info;
    cv::Mat ctx = NewContext(page, page.cols, page.rows, scanMode, objType);
    // Unlike the item cutter, this loop does not clear the context, so all objects collect in one
    // picture of the page's size with everything between them transparent.
    for (long i = 0; i < ObjectCount(analysis); ++i) {
        CFDictionaryRef object = DictAt(analysis, ObjectKey(i));
        if (object != nullptr) {
            DrawImage(ctx, Affine::eye(), page, PolygonMask(ctx.size(), PolygonInDrawing(object, page.rows)));
        }
    }
    std::string path = EncodeAndWrite(ctx, "png", info);
    // Without a written file the dictionary stays empty, and an image that cannot be read back
    // leaves only the URL in it. Readers must therefore expect either key to be missing.
    if (!path.empty()) {
        CFURLRef url = CreateFileURL(path);
        CFDictionarySetValue(out, CFSTR("transparentImageURL"), url);
        CGImageRef image = scanImageWithContentsOfURL(url);
        if (image != nullptr) {
            CFDictionarySetValue(out, CFSTR("transparentImage"), image);
            CGImageRelease(image);
        }
        CFRelease(url);
    }
    return out;
}

CFMutableDictionaryRef getBoundRectForImageAtIndex(long index, CFDictionaryRef analysis, CFURLRef pageURL,
                                                   CFURLRef itemURL, int objType) {
    CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    PageInfo page;
    ReadPageInfo(pageURL, &page);
    const double W = page.width, H = page.height;
    int o = getOrientationBit(pageURL);
    CFDictionaryRef object = DictAt(analysis, ObjectKey(index));
    // The whole page is the answer unless the object supplies something better. The rectangle is
    // in drawing coordinates, with y from the bottom.
    NSRect rect = o == 8 ? NSMakeRect(0, 0, H, W) : NSMakeRect(0, 0, W, H);
    double angle = 0;
    NSRect r;
    if (object != nullptr && objType == 0 && Rect3D(object, &r)) {
        // Flips the top edge to a bottom edge: on a page 1000 high, y = 100 with height 200
        // becomes 1000 - 100 - 200 = 700.
        rect = NSMakeRect(r.origin.x, H - r.origin.y - r.size.height, r.size.width, r.size.height);
    } else if (object != nullptr && objType == 1) {
        CFDictionaryRef bound = DictAt(object, kObjectRectBound);
        NSPoint p0 = NSMakePoint(0, 0), p2 = NSMakePoint(0, 0);
        if (bound != nullptr) {
            NSValueGetPoint(CFDictionaryGetValue(bound, PointKey(0)), &p0);
            NSValueGetPoint(CFDictionaryGetValue(bound, PointKey(2)), &p2);
        }
        // The centre lies halfway between corners 0 and 2, and the size is read from the item's
        // file. Corners (100, 200) and (300, 600) give the centre (200, 400); an item of 180 by
        // 380 on a page 1000 high then gets x = 200 - 90 = 110 and y = 600 - 190 = 410. For
        // orientation 8 the same item gives (210, 110) with 380 by 180.
        long cx = static_cast<long>((p0.x + p2.x) / 2), cy = static_cast<long>((p0.y + p2.y) / 2);
        PageInfo item;
        ReadPageInfo(itemURL, &item);
        long w = item.width, h = item.height;
        rect = o == 8 ? NSMakeRect(cy - h / 2, cx - w / 2, h, w)
                      : NSMakeRect(cx - w / 2, (static_cast<long>(H) - cy) - h / 2, w, h);
        NumberAt(object, kMinimumAngle, &angle);
    }
    CFDictionarySetValue(out, kSCCropBoundRect, NSValueWithRect(rect));
    SetNumber(out, kSCCropBoundMinAngle, angle);
    return out;
}

namespace {
// Pages are analysed side by side, but their items reach the host in the order the pages were
// scanned: a page takes its turn when its analysis is started and hands its items over in it.
struct DeliveryTurns {
    std::mutex lock;
    std::condition_variable changed;
    // next is the number the next page to start will get, serving the number of the page that may
    // deliver now. Both change only under the lock. Each number handed out must be ended once, or
    // every later page waits forever.
    uint64_t next = 0, serving = 0;
};
DeliveryTurns& Turns() {
    static DeliveryTurns* turns = new DeliveryTurns(); // lives for the process: page threads may outlive main
    return *turns;
}
thread_local int64_t tPageTurn = -1; // the turn of the page this thread analyses; -1 for none

// Waits for the page's turn; its end lets the next page deliver.
class DeliveryTurn {
public:
    DeliveryTurn() : turn_(tPageTurn) {
        if (turn_ < 0) {
            return;
        }
        DeliveryTurns& t = Turns();
        std::unique_lock<std::mutex> g(t.lock);
        // The condition is tested before sleeping and after each wake-up, so a turn that came up
        // earlier is not missed and a wake-up meant for another page does no harm.
        t.changed.wait(g, [&] { return t.serving == static_cast<uint64_t>(turn_); });
    }
    ~DeliveryTurn() {
        if (turn_ < 0) {
            return;
        }
        DeliveryTurns& t = Turns();
        {
            std::lock_guard<std::mutex> g(t.lock);
            ++t.serving;
        }
        // All waiting pages are woken because each waits for a number of its own, and waking a
        // single one could pick the wrong page. Resetting the thread's turn then tells the thread
        // that its turn has been used.
        t.changed.notify_all();
        tPageTurn = -1;
    }
    DeliveryTurn(const DeliveryTurn&) = delete;
    DeliveryTurn& operator=(const DeliveryTurn&) = delete;

private:
    int64_t turn_;
};
} // namespace

void startAnalysisForImageAtPath(SCScanController* controller, CFURLRef pageURL) {
    if (pageURL == nullptr) {
        return;
    }
    // OpenCV fills its codec table on first use without a lock of its own: fill it before the first
    // page thread starts, so that page threads only ever read it.
    static std::once_flag codecsReady;
    // The same for its matrix-expression singletons, which it makes on first use.
    std::call_once(codecsReady, [] {
        (void)cv::haveImageWriter(".png");
        cv::Mat warm = cv::Mat::zeros(1, 1, CV_8UC1);
        (void)warm;
    });
    // Whether the scan was cancelled when the page arrived (here, on the main thread, where the
    // cancel is pressed): a page that came before the cancel is kept whole.
    NSRef<SCMICScanProgressWC*> progress(controller->scanProgressWC());
    const bool cancelledAtDelivery = progress.get() != nullptr && progress->isScanCancelled();
    // The thread outlives this call, so it needs its own references to the controller and the URL;
    // it gives them back as its last steps.
    controller->retain();
    CFRetain(pageURL);
    uint64_t turn;
    {
        // The number is drawn here, before the thread exists, so turns follow the order of the
        // calls and not the order in which the threads happen to run.
        std::lock_guard<std::mutex> g(Turns().lock);
        turn = Turns().next++;
    }
    NSThread::detachNewThread([controller, pageURL, turn, cancelledAtDelivery] {
        tPageTurn = static_cast<int64_t>(turn);
        startAnalysisForImage(controller, pageURL, cancelledAtDelivery);
        if (tPageTurn >= 0) {
            DeliveryTurn unused; // a page that returned before delivering still ends its turn
        }
        CFRelease(pageURL);
        controller->release();
    });
}

// Does the whole work for one page on the calling thread. Called on a thread without a turn, it
// delivers without waiting. Each cutting step may fail or find nothing, because the page itself
// then takes the place of its items.
void startAnalysisForImage(SCScanController* controller, CFURLRef pageURL, bool cancelledAtDelivery) {
    NSAutoreleasePool pool;
    ReplaceAnalysisLogger();
    AnalysisLog(CFSTR("Start Analysis"));
    SCMPreset* preset = PresetFor(controller);
    // Without a preset the page is treated as an automatic colour scan, which matches none of the
    // cutting branches below.
    const SInt32 scanType = preset != nullptr ? preset->scanType() : SCMScanTypeAutomatic;
    const int mode = analysisScanMode(preset != nullptr ? preset->scanMode() : SCMScanModeStandardColor);
    const bool scanApp = SCMUtility::isQVScanAppActive();
    NSRef<CFMutableArrayRef> items, toggles;
    CFDictionaryRef analysis = nullptr;
    bool removeBackground = false;
    NSRef<CFURLRef> transparentURL;
    CGImageRef transparentDisplay = nullptr; // the transparent page as shown (owned)
    // Takes over a newly created array: the list holds its own reference and the one from creation
    // is released, so callers must pass an array they own.
    auto adopt = [](NSRef<CFMutableArrayRef>& list, CFMutableArrayRef made) {
        list = made;
        CFRelease(made);
    };
    // The scan's progress window, when the scan has one: its cancel, and its analysing text.
    NSRef<SCMICScanProgressWC*> progress(controller->scanProgressWC());
    auto analyse = [&](int contentType) {
        if (SCMICScanProgressWC* wc = progress.get()) {
            // Waits until the main thread has updated the window, so the text is in place before
            // the analysis begins.
            NSThread::performOnMainThread([wc] { wc->updateStatusTextForAnalyzing(); }, true);
        }
        analysis = AnalysisInterface::analyzeInputAtURL(pageURL, contentType, mode, nullptr);
        AnalysisLogValue(CFSTR("Image Analysis dictionary"), analysis);
    };
    // A page the scanner delivered before a cancel is kept whole: the person asked to stop scanning,
    // not to lose what was scanned. Only a page that arrives after the cancel is dropped.
    auto cancelled = [&]() { return cancelledAtDelivery; };
    auto pageList = [&]() {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(a, pageURL);
        return a;
    };
    // The page is decoded once, when the first cutter needs it, and shared by the cutters after it.
    std::shared_ptr<const ScannedPage> decoded;
    bool decodeTried = false;
    auto page = [&]() -> const ScannedPage* {
        // The separate flag remembers a failed attempt as well; testing the pointer alone would
        // decode a broken page again for every cutter.
        if (!decodeTried) {
            decodeTried = true;
            decoded = decodePage(pageURL);
        }
        return decoded.get();
    };
    auto cutItems = [&](int objType, bool removeBackground, int orientation) {
        const ScannedPage* p = page();
        return p != nullptr
                   ? imageItemsWithInImage(*p, analysis, objType, mode, removeBackground, orientation)
                   : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    };

    if (preset != nullptr && scanType == SCMScanTypeDocuments) {
        // Documents that are not to be straightened are neither analysed nor decoded here; the
        // list stays null and the fallback below supplies the page.
        if (preset->shouldStraightenSkewedPages() && !cancelled()) {
            analyse(2);
            if (!cancelled()) {
                if (analysis == nullptr) {
                    adopt(items, pageList());
                } else if (CFURLRef straight = rotateImage(page(), pageURL, analysis, mode)) {
                    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
                    CFArrayAppendValue(a, straight);
                    CFRelease(straight);
                    adopt(items, a);
                }
            }
        }
    } else if (preset != nullptr && scanType == SCMScanType3DObject) {
        if (!cancelled()) {
            analyse(0);
            bool r = preset->shouldRemoveBackground();
            if (!cancelled()) {
                adopt(items, analysis == nullptr ? pageList() : cutItems(0, r, 0));
            }
            if (!cancelled() && scanApp && analysis != nullptr) {
                // The second list holds the same objects cut with the opposite background setting.
                // It is made only while the scan app is active, and only then is the preset's
                // choice noted in removeBackground.
                adopt(toggles, cutItems(0, !r, 0));
                removeBackground = r;
                CFMutableDictionaryRef t =
                    page() != nullptr ? originalTransparent3DImageInfo(*page(), analysis, 0, mode)
                                      : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
                // The dictionary only lends its values, so the URL and the image below are
                // retained before it is released.
                transparentURL = static_cast<CFURLRef>(CFDictionaryGetValue(t, CFSTR("transparentImageURL")));
                // Its display copy was made with it: not read again.
                if (const void* shown = CFDictionaryGetValue(t, CFSTR("transparentImage"))) {
                    transparentDisplay = CGImageRetain(static_cast<CGImageRef>(const_cast<void*>(shown)));
                }
                CFRelease(t);
            }
        }
    } else if (preset != nullptr && scanType == SCMScanTypePictures && IsItemBoundsCrop(preset)) {
        if (!cancelled()) {
            analyse(1);
            if (!cancelled()) {
                // Only pictures pass the preset's orientation on; any value but 0 turns each cut a
                // quarter to the right.
                adopt(items, analysis == nullptr ? pageList() : cutItems(1, false, preset->orientation()));
            }
        }
    }
    // From here on both lists hold at least one entry, so the delivery loop need not handle a page
    // without items. Without toggled cuts each item is its own counterpart.
    if (items.get() == nullptr || CFArrayGetCount(items.get()) == 0) {
        adopt(items, pageList());
    }
    if (toggles.get() == nullptr || CFArrayGetCount(toggles.get()) == 0) {
        adopt(toggles, CFArrayCreateMutableCopy(nullptr, 0, items.get()));
    }
    AnalysisLogValue(CFSTR("Image list"), items.get());
    AnalysisLogValue(CFSTR("Toggle image list"), toggles.get());
    // The samples are let go before the page waits for its turn.
    decoded.reset();

    // Waits here until earlier pages have delivered. The turn lasts until the function returns, so
    // the messages, the notification and the release of the images all happen within it, while the
    // analysis above runs beside that of other pages.
    DeliveryTurn turn;
    CGImageRef display = scanImageWithContentsOfURL(pageURL);
    id receiver = controller->delegate();
    const int objType = scanType == SCMScanType3DObject ? 0 : 1;
    if (!cancelled()) {
        for (CFIndex i = 0; i < CFArrayGetCount(items.get()); ++i) {
            // Frees the autoreleased objects of each item at the end of its round instead of
            // keeping them until the whole page is done.
            NSAutoreleasePool itemPool;
            CFURLRef item = static_cast<CFURLRef>(CFArrayGetValueAtIndex(items.get(), i));
            CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
            CFMutableDictionaryRef bound = getBoundRectForImageAtIndex(i, analysis, pageURL, item, objType);
            CFStringRef itemPath = CFURLCopyFileSystemPath(item, kCFURLPOSIXPathStyle);
            CFStringRef pagePath = CFURLCopyFileSystemPath(pageURL, kCFURLPOSIXPathStyle);
            // The delegate may implement either message, both or neither. The same dictionary
            // serves both: the call waits for the main thread to finish, so more entries can be
            // added afterwards without changing it under the receiver.
            if (Responds(receiver, QV_SEL("didScanImage:"))) {
                CFDictionarySetValue(d, kSCScanImageFilePath, itemPath);
                NSThread::performOnMainThread(QV_SEL("didScanImage:"), receiver, d, true);
            }
            if (Responds(receiver, QV_SEL("didEndPageScan:"))) {
                CFDictionarySetValue(d, kSCScanImageFilePath, itemPath);
                if (display != nullptr) {
                    CFDictionarySetValue(d, kSCOriginalImage, display);
                }
                SInt32 st = scanType;
                CFNumberRef stn = CFNumberCreate(nullptr, kCFNumberSInt32Type, &st);
                CFDictionarySetValue(d, kSCScanType, stn);
                CFRelease(stn);
                if (analysis != nullptr) {
                    CFDictionarySetValue(d, kSCImageAnalysisData, analysis);
                }
                CFDictionarySetValue(d, kSCImageRemoveBackground,
                                     removeBackground ? kCFBooleanTrue : kCFBooleanFalse);
                CFDictionarySetValue(d, kSCOriginalImagePath, pagePath);
                CFURLRef toggle = i < CFArrayGetCount(toggles.get())
                                      ? static_cast<CFURLRef>(CFArrayGetValueAtIndex(toggles.get(), i))
                                      : item; // a cut dropped in one list only: the item stands for itself
                CFStringRef togglePath = CFURLCopyFileSystemPath(toggle, kCFURLPOSIXPathStyle);
                CFDictionarySetValue(d, kSCToggleBackgroundImagePath, togglePath);
                CFRelease(togglePath);
                CFDictionarySetValue(d, kSCCropBoundInfo, bound);
                // Outside 3D scans in the scan app there is no transparent version, so the page's
                // own picture and path take its place under these keys. An image that could not be
                // made is left out.
                CGImageRef td = transparentDisplay != nullptr ? transparentDisplay : display;
                if (td != nullptr) {
                    CFDictionarySetValue(d, kSCTransparentOriginalImage, td);
                }
                if (transparentURL.get() != nullptr) {
                    CFStringRef tp = CFURLCopyFileSystemPath(transparentURL.get(), kCFURLPOSIXPathStyle);
                    CFDictionarySetValue(d, kSCTransparentOriginalImageURL, tp);
                    CFRelease(tp);
                } else {
                    CFDictionarySetValue(d, kSCTransparentOriginalImageURL, pagePath);
                }
                NSThread::performOnMainThread(QV_SEL("didEndPageScan:"), receiver, d, true);
            }
            CFRelease(itemPath);
            CFRelease(pagePath);
            CFRelease(bound);
            CFRelease(d);
        }
        // The preset is used here without a null test because a page without one has the automatic
        // scan type, and the type is compared first in each part.
        bool itemsStandForPage =
            (scanType == SCMScanTypeDocuments && preset->shouldStraightenSkewedPages()) ||
            ((scanType == SCMScanTypePictures || scanType == SCMScanType3DObject) &&
             IsItemBoundsCrop(preset));
        if (!scanApp && itemsStandForPage) {
            unlink(PathOf(pageURL).c_str());
        }
    } else if (Responds(receiver, QV_SEL("didEndScanJob:"))) {
        // Reached only by a page that arrived after the cancel: the delegate gets the halted end
        // of the job instead of items.
        CFMutableDictionaryRef end = SCCreateJobEndDictionary(SCScanJobStatusHalted, -1);
        NSThread::performOnMainThread(QV_SEL("didEndScanJob:"), receiver, end, true);
        CFRelease(end);
    }
    // Either image may be null here, which CGImageRelease accepts.
    CGImageRelease(display);
    CGImageRelease(transparentDisplay);
    // This and the notification follow for delivered and dropped pages alike, still within the
    // page's turn, so they too come in the order of the pages. The notification is posted from the
    // page's thread.
    controller->setBreakLoop(false);
    NSNotificationCenter::defaultCenter()->postNotificationName(CFSTR("SCImageAnalysisDidComplete"),
                                                                controller);
}

} // namespace ImageAnalysisHelper

void SCScanController::startAnalysisForImageAtPath(id pageURL) {
    // The argument is untyped, so its type is checked before the cast; null or anything that is
    // not a URL is ignored.
    CFTypeRef url = static_cast<CFTypeRef>(pageURL);
    if (url != nullptr && CFGetTypeID(url) == CFURLGetTypeID()) {
        ImageAnalysisHelper::startAnalysisForImageAtPath(this, static_cast<CFURLRef>(url));
    }
}
