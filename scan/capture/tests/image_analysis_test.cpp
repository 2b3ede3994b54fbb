// Page analysis and item images, on synthetic pages whose truth the test sets: photos at known
// places and angles on a lid-grey ground, a text page turned by a known angle, objects on a plain
// ground. The items are checked against that truth, not against what the code computed.
#include "capturekit_test_util.h"

#include <capturekit/ImageAnalysisHelper.h>
#include <capturekit/SCHostContract.h>
#include <capturekit/SCMPreset.h>
#include <capturekit/SCScanController.h>
#include <capturekit/ScanLog.h>

#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSValue.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sys/stat.h>

using qvtest::Str;
using qvtest::UTF8;

namespace {

// What the analysis reports to its host.
class PageRecorder : public NSObject {
    QV_OBJECT_CLASS(PageRecorder)
public:
    // Takes the path out of the dictionary at once, so nothing of the dictionary has to outlive
    // the call. The lock lets several page threads report at the same time.
    void didScanImage(id d) {
        std::lock_guard<std::mutex> g(lock);
        scanned.push_back(UTF8(static_cast<CFStringRef>(
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(d), kSCScanImageFilePath))));
    }
    void didEndPageScan(id d) {
        std::lock_guard<std::mutex> g(lock);
        // The copy is shallow: it has its own entries but shares the values. The NSRef in items
        // takes its own reference, so the one from CFDictionaryCreateCopy is released right after.
        CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(d));
        items.emplace_back(copy);
        CFRelease(copy);
    }
    // Counts ended pages, not items, since one page can give several items. Analyse reads the
    // counter without the lock, hence the atomic.
    void analysisDone(id) { ++done; }

    // Guards scanned and items while pages are being analysed. The tests read both without it, but
    // only after Analyse has seen the page count reached.
    std::mutex lock;
    std::vector<std::string> scanned;
    std::vector<NSRef<CFDictionaryRef>> items;
    std::atomic<int> done{0};
};

// The selector strings are what ties the methods to their callers: SetUp registers "analysisDone:"
// with the notification centre, and the other two are sent to the recorder as the controller's
// delegate. A changed string here would let the reports go unrecorded.
const NSClass& PageRecorder::classObject() {
    static const NSClass c = NSClass::make<PageRecorder, NSObject>("AnalysisTestRecorder")
                                 .method<&PageRecorder::didScanImage>("didScanImage:")
                                 .method<&PageRecorder::didEndPageScan>("didEndPageScan:")
                                 .method<&PageRecorder::analysisDone>("analysisDone:");
    return c;
}
QV_REGISTER_CLASS(PageRecorder);

// Set by main before the first test runs. The twenty-page test lists this folder before and after
// its run to find leftovers.
std::string gTmp; // TMPDIR of the whole run

// Waits by serving the calling thread's run loop, so that work delivered to that thread can go on
// meanwhile; a plain sleep would hold it up. The condition is tested before the deadline, so one
// that already holds gives true even with no time left. Each turn lasts at most 20 ms and ends
// early once a source was handled.
bool PumpUntil(const std::function<bool()>& ready, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

// Makes one shell word of s. The string must not contain a single quote itself, because none is
// escaped here.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Runs the page maker script through the shell with kind, output path, width, height, resolution
// and then one argument per spec, for example: photos 'photo.tif' 900 1200 300
// '450,500,300,200,0'. It returns when the script has ended, so the page is complete by then. A
// failed ASSERT marks the test as failed but leaves only this helper; the caller goes on.
void MakePage(const std::string& kind, const std::string& out, int w, int h, int dpi,
              const std::vector<std::string>& specs) {
    std::string cmd = std::string(QV_PYTHON) + " " + Quote(QV_PAGE_MAKER) + " " + kind + " " + Quote(out) +
                      " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(dpi);
    for (const std::string& s : specs) {
        cmd += " " + Quote(s);
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The URL is autoreleased, so the calling thread needs a pool that lives as long as the URL is
// used. The length is counted in bytes, which also suits paths with multi-byte characters.
CFURLRef FileURL(const std::string& path) {
    return static_cast<CFURLRef>(CFAutorelease(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), false)));
}

// Names of the direct entries, files and folders alike, without their paths. A folder that can't
// be opened gives the same empty set as an empty one.
std::set<std::string> List(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.insert(n);
            }
        }
        closedir(d);
    }
    return names;
}

// A key that is absent or holds something other than a string gives "", so a comparison in the
// test fails with a readable message instead of crashing.
std::string StringAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? UTF8(static_cast<CFStringRef>(v)) : "";
}

// Uses EXPECT, not ASSERT, because ASSERT can only stand in functions that return nothing. Without
// crop info the caller gets the -1 rectangle, whose size no page or item can have.
NSRect CropRect(CFDictionaryRef item) {
    CFDictionaryRef info = static_cast<CFDictionaryRef>(CFDictionaryGetValue(item, kSCCropBoundInfo));
    NSRect r = NSMakeRect(-1, -1, -1, -1);
    EXPECT_NE(info, nullptr);
    if (info != nullptr) {
        EXPECT_TRUE(NSValueGetRect(CFDictionaryGetValue(info, kSCCropBoundRect), &r));
    }
    return r;
}

// Needs an item that carries crop info. The start value is NAN because any comparison with it
// fails: if the number can't be read, the caller's EXPECT_NEAR or EXPECT_EQ reports it, where a
// start value of 0 would pass for an upright item.
double CropAngle(CFDictionaryRef item) {
    CFDictionaryRef info = static_cast<CFDictionaryRef>(CFDictionaryGetValue(item, kSCCropBoundInfo));
    double a = NAN;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(info, kSCCropBoundMinAngle)),
                     kCFNumberDoubleType, &a);
    return a;
}

bool FileExists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// One page through the analysis as the scan operation hands it over, on its own thread.
class AnalysisTest : public ::testing::Test {
protected:
    // The recorder, controller and preset are autoreleased into pool_, so the raw pointers stay
    // valid for the whole test. The delegate and the observer are set before any page is handed
    // over, so no report is lost.
    void SetUp() override {
        pages_ = home_.root() + "/pages";
        mkdir(pages_.c_str(), 0700);
        recorder_ = NSAutorelease(PageRecorder::alloc());
        NSNotificationCenter::defaultCenter()->addObserver(recorder_, QV_SEL("analysisDone:"),
                                                           CFSTR("SCImageAnalysisDidComplete"), nullptr);
        controller_ = NSAutorelease(SCScanController::alloc());
        controller_->setDelegate(recorder_);
        preset_ = NSAutorelease(NSObjectCast<SCMPreset>(SCMPreset::alloc()->init()));
        // The preset is handed over still unset. Each test changes preset_ afterwards and relies
        // on the controller seeing those changes when the page is analysed.
        controller_->setActionPreset(preset_);
    }
    // Runs before the fixture's members are destroyed, so the observer is taken out while the
    // recorder is still alive.
    void TearDown() override { NSNotificationCenter::defaultCenter()->removeObserver(recorder_); }

    // Hands over all pages without serving the run loop in between, then waits for one completion
    // notice per page. The counter only grows, so the target is relative: a second call for one
    // page after a first one waits for 2. If the time runs out, the ASSERT fails the test but
    // returns only from here, and the checks after the call still run.
    void Analyse(const std::vector<std::string>& pages, double seconds = 120) {
        // Read before the first page is handed over, as a quick page could otherwise end uncounted
        // and the wait would run into its time-out.
        int before = recorder_->done.load();
        for (const std::string& p : pages) {
            // As the scan operation hands a page over.
            controller_->performSelector(QV_SEL("startAnalysisForImageAtPath:"), FileURL(p));
        }
        ASSERT_TRUE(PumpUntil(
            [&] { return recorder_->done.load() == before + static_cast<int>(pages.size()); }, seconds));
    }

    // The order matters: members are destroyed from the last to the first, so the pool lets go of
    // its objects before the private home is destroyed.
    qvtest::PrivateHome home_;
    NSAutoreleasePool pool_;
    std::string pages_;
    PageRecorder* recorder_ = nullptr;
    SCScanController* controller_ = nullptr;
    SCMPreset* preset_ = nullptr;
};

// The photo content the page maker draws, written out again: red rises left to right, blue falls
// top to bottom, green is set by the photo's number; the top fifth is near black.
cv::Vec3d PhotoPixel(int x, int y, int w, int h, int k) {
    // Integer division sets the edge: in a photo 400 rows high, rows 0 to 79 are dark. This band
    // shows which side is the top.
    if (y < h / 5) {
        return {20, 20, 20};
    }
    // Red runs from 60 at the left edge to 160 at the right, blue from 140 down to 80 at the
    // bottom, and green is 90, 120 or 150 for photos 0 to 2. Width and height must be above 1, or
    // the divisions fail. The order is OpenCV's, so it can be compared channel by channel.
    return {140.0 - (y * 60 / (h - 1)), 90.0 + 30 * k, 60.0 + (x * 100 / (w - 1))}; // blue, green, red
}

struct TruePhoto {
    double x, y, w, h, angle; // centre, size, degrees counter-clockwise as seen
};

// Checks the crop bounds, the file and the picture in it each against the drawn photo, so that
// bounds and cut can't be wrong in the same way unnoticed.
TEST_F(AnalysisTest, PhotosAreCutUprightWithTheirCropBounds) {
    const int W = 1800, H = 2400;
    // One photo is straight and the others are turned in opposite directions, so a mistaken sign
    // of the angle shows. The position in this list is also the photo's number, which sets its
    // green value.
    const std::vector<TruePhoto> truth = {
        {450, 500, 600, 400, 0}, {1250, 700, 500, 700, 8}, {900, 1700, 700, 450, -15}};
    std::vector<std::string> specs;
    for (const TruePhoto& t : truth) {
        char s[128];
        std::snprintf(s, sizeof s, "%g,%g,%g,%g,%g", t.x, t.y, t.w, t.h, t.angle);
        specs.push_back(s);
    }
    std::string page = pages_ + "/photos.tif";
    MakePage("photos", page, W, H, 300, specs);
    preset_->setScanType(SCMScanTypePictures);
    // With this crop size the photos are looked for and cut out. A paper size gives the whole page
    // instead, as the next test shows.
    preset_->setCropSize(CFSTR("{1, 1}"));
    Analyse({page});

    ASSERT_EQ(recorder_->items.size(), 3u);
    EXPECT_EQ(recorder_->scanned.size(), 3u);
    std::set<size_t> matched;
    for (const auto& ref : recorder_->items) {
        CFDictionaryRef item = ref.get();
        std::string path = StringAt(item, kSCScanImageFilePath);
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the path begins with the item folder.
        EXPECT_EQ(path.rfind(ImageAnalysisHelper::itemFolder() + "/", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 5), ".tiff");
        EXPECT_EQ(StringAt(item, kSCOriginalImagePath), page);
        EXPECT_NE(CFDictionaryGetValue(item, kSCImageAnalysisData), nullptr);
        EXPECT_NE(CFDictionaryGetValue(item, kSCOriginalImage), nullptr);
        // Crop bounds: drawing coordinates (origin bottom left), centred on the photo.
        NSRect r = CropRect(item);
        // Turns the bounds' centre back into the top-left coordinates of the truth. For the first
        // photo, 600 by 400 around (450, 500), the rectangle starts at (150, 1700), and 2400 -
        // (1700 + 200) gives 500 again.
        double cx = r.origin.x + r.size.width / 2, cy = H - (r.origin.y + r.size.height / 2);
        size_t k = 0;
        // Items may come in any order, so each is matched to the photo with the nearest centre.
        // The set matched catches two items landing on the same photo.
        for (size_t i = 1; i < truth.size(); ++i) {
            if (std::hypot(truth[i].x - cx, truth[i].y - cy) < std::hypot(truth[k].x - cx, truth[k].y - cy)) {
                k = i;
            }
        }
        const TruePhoto& t = truth[k];
        matched.insert(k);
        SCOPED_TRACE("photo " + std::to_string(k));
        EXPECT_NEAR(cx, t.x, 4);
        EXPECT_NEAR(cy, t.y, 4);
        // Angles as measured: the photo's turn in image coordinates, clockwise as seen.
        EXPECT_NEAR(CropAngle(item), -t.angle, 0.5);

        // Reads the file as stored, with its alpha channel if it has one and without applying any
        // orientation tag, so a picture that is upright only by its tag would fail below.
        cv::Mat img = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(img.empty());
        EXPECT_NEAR(img.cols, t.w, 5);
        EXPECT_NEAR(img.rows, t.h, 5);
        // Tighter than the comparison with the drawn size: the bounds have to describe this very
        // cut, whatever pixels it gained or lost at the edges.
        EXPECT_NEAR(r.size.width, img.cols, 0.5);
        EXPECT_NEAR(r.size.height, img.rows, 0.5);
        // Upright: the dark band along the top, and the content where the maker drew it.
        double sum = 0;
        int n = 0;
        // Leaves out a tenth at each edge, where a slightly shifted cut may show the ground, and
        // samples every third pixel in both directions.
        for (int y = img.rows / 10; y < img.rows * 9 / 10; y += 3) {
            for (int x = img.cols / 10; x < img.cols * 9 / 10; x += 3) {
                // Scales the position to the drawn size, since the cut may be a few pixels larger
                // or smaller. In a cut 602 columns wide of a photo of 600, column 301 maps to 301
                // * 599 / 601, rounded 300.
                int py = static_cast<int>(std::lround(y * (t.h - 1) / (img.rows - 1)));
                int px = static_cast<int>(std::lround(x * (t.w - 1) / (img.cols - 1)));
                if (std::abs(py - static_cast<int>(t.h) / 5) < 6) {
                    continue; // the band's edge moves with a pixel of placement
                }
                cv::Vec3d want =
                    PhotoPixel(px, py, static_cast<int>(t.w), static_cast<int>(t.h), static_cast<int>(k));
                // Only blue, green and red are compared; alpha is left out even when the file has
                // it.
                for (int c = 0; c < 3; ++c) {
                    double got =
                        img.channels() == 4 ? img.at<cv::Vec4b>(y, x)[c] : img.at<cv::Vec3b>(y, x)[c];
                    sum += std::abs(got - want[c]);
                    ++n;
                }
            }
        }
        // The limit leaves room for resampling but not for a wrong turn. Upside down, red alone
        // would be off by 40 on average, which already brings the mean over three channels to
        // about 13.
        EXPECT_LT(sum / n, 6.0) << "mean difference from the drawn photo";
    }
    EXPECT_EQ(matched.size(), 3u);
    // Outside the scanning application the items stand for the page.
    EXPECT_FALSE(FileExists(page));
}

TEST_F(AnalysisTest, PaperSizeCropGivesThePageUnanalysed) {
    // The whole page, its sides swapped when the page states orientation 8.
    for (int orientation : {0, 8}) {
        SCOPED_TRACE(orientation);
        // Both rounds share one fixture, so the first round's item would otherwise be counted
        // again. The page is made anew under the same name.
        recorder_->items.clear();
        std::string page = pages_ + "/photos.tif";
        MakePage("photos", page, 900, 1200, 300, {"450,500,400,300,5"});
        // The orientation is written into the finished page by a second run of the page maker. It
        // is read back through the helper first, so that a tag that wasn't written can't be taken
        // for an analysis that ignores it.
        if (orientation != 0) {
            std::string cmd = std::string(QV_PYTHON) + " " + Quote(QV_PAGE_MAKER) + " orient " + Quote(page) +
                              " " + std::to_string(orientation);
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            ASSERT_EQ(ImageAnalysisHelper::getOrientationBit(FileURL(page)), orientation);
        }
        preset_->setScanType(SCMScanTypePictures);
        preset_->setCropSize(CFSTR("{8.5, 11}"));
        Analyse({page});
        ASSERT_EQ(recorder_->items.size(), 1u);
        CFDictionaryRef item = recorder_->items[0].get();
        EXPECT_EQ(StringAt(item, kSCScanImageFilePath), page);
        // No analysis data shows that the page was passed through and no photo was looked for,
        // although there is one on it.
        EXPECT_EQ(CFDictionaryGetValue(item, kSCImageAnalysisData), nullptr);
        NSRect r = CropRect(item);
        EXPECT_EQ(r.origin.x, 0);
        EXPECT_EQ(r.origin.y, 0);
        // Orientation 8 stands for a quarter turn, so the stored 900 by 1200 page is shown 1200
        // wide and 900 high, and the bounds follow the shown page.
        EXPECT_EQ(r.size.width, orientation == 8 ? 1200 : 900);
        EXPECT_EQ(r.size.height, orientation == 8 ? 900 : 1200);
        // The item is the page file itself here, so removing it as in the photo test would leave
        // the item without a file.
        EXPECT_TRUE(FileExists(page));
    }
}

// The photo lies straight on the page, so the whole turn comes from the preset: 300 by 200 becomes
// 200 by 300.
TEST_F(AnalysisTest, LandscapePresetTurnsPhotosAQuarterClockwise) {
    std::string page = pages_ + "/photo.tif";
    MakePage("photos", page, 900, 1200, 300, {"450,500,300,200,0"});
    preset_->setScanType(SCMScanTypePictures);
    preset_->setCropSize(CFSTR("{1, 1}"));
    preset_->setOrientation(SCMOrientationLandscape);
    Analyse({page});
    ASSERT_EQ(recorder_->items.size(), 1u);
    cv::Mat img = cv::imread(StringAt(recorder_->items[0].get(), kSCScanImageFilePath), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(img.channels(), 4);
    EXPECT_NEAR(img.cols, 200, 5);
    EXPECT_NEAR(img.rows, 300, 5);
    // The photo's dark top band now runs down its right side.
    auto meanOfColumns = [&](int x0, int x1) {
        // Averages green over the middle half of the rows, away from the top and bottom edges. The
        // band's green is 20 and the rest of photo 0 has 90, which is why the limits are 40 and
        // 80.
        return cv::mean(img(cv::Rect(x0, img.rows / 4, x1 - x0, img.rows / 2)))[1];
    };
    // The band takes up the last fifth, columns 160 to 199 of 200, and 170 to 189 are measured.
    // Turned the other way, it would lie on the left and both checks would fail.
    EXPECT_LT(meanOfColumns(img.cols * 85 / 100, img.cols * 95 / 100), 40);
    EXPECT_GT(meanOfColumns(img.cols * 5 / 100, img.cols * 15 / 100), 80);
}

// The row of the bar's middle in column x: the bar (a third of a line high) starts at half height
// and has an empty line above and below it.
double BarRow(const cv::Mat& img, int x) {
    // Averages the numbers of the dark rows. For 2200 rows a line is 55, so rows 1045 to 1172 are
    // searched around a bar of 18 rows starting at 1100. That leaves room for a tilted bar without
    // reaching the neighbouring text. The result is -1 if no row in the column is dark.
    double sum = 0, n = 0;
    const int line = img.rows / 40;
    for (int y = img.rows / 2 - line; y < img.rows / 2 + line + line / 3; ++y) {
        // The pixel type must match the file's channel count. Only blue is tested, so for three
        // channels the other values can stay 0.
        cv::Vec4b p =
            img.channels() == 4 ? img.at<cv::Vec4b>(y, x) : cv::Vec4b(img.at<cv::Vec3b>(y, x)[0], 0, 0, 0);
        if (p[0] < 60) {
            sum += y;
            ++n;
        }
    }
    return n > 0 ? sum / n : -1;
}

TEST_F(AnalysisTest, DocumentTurnedTwoDegreesIsStraightened) {
    const int W = 1700, H = 2200;
    std::string page = pages_ + "/turned.tif";
    MakePage("turned", page, W, H, 300, {"2"});
    preset_->setScanType(SCMScanTypeDocuments);
    preset_->setShouldStraightenSkewedPages(true);

    // Measured before the analysis, because the page file is gone afterwards. It also proves that
    // the page really is tilted; a straight one would pass the later check without any
    // straightening.
    cv::Mat before = cv::imread(page, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(before.empty());
    // The maker's bar (85% of the width) rises by tan(2°) across the columns measured.
    const int x0 = W / 5, x1 = W * 4 / 5;
    // Columns 340 to 1360 are compared, so the bar has to rise by tan(2°) * 1020, about 36 rows.
    // Row numbers grow downwards, so the left value is the larger one.
    EXPECT_NEAR(BarRow(before, x0) - BarRow(before, x1), std::tan(2 * M_PI / 180) * (x1 - x0), 3);

    Analyse({page});
    ASSERT_EQ(recorder_->items.size(), 1u);
    CFDictionaryRef item = recorder_->items[0].get();
    std::string path = StringAt(item, kSCScanImageFilePath);
    EXPECT_EQ(path.substr(path.size() - 5), ".tiff");
    cv::Mat img = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.cols, W);
    EXPECT_EQ(img.rows, H);
    EXPECT_NEAR(BarRow(img, x0) - BarRow(img, x1), 0, 2) << "still turned";
    // Turning the page back within its own frame leaves the four corners without any source
    // pixels. They must be filled with opaque white, not left black or transparent. The points lie
    // one pixel inside the edge.
    for (cv::Point c : {cv::Point(1, 1), cv::Point(W - 2, 1), cv::Point(1, H - 2), cv::Point(W - 2, H - 2)}) {
        cv::Vec4b p = img.at<cv::Vec4b>(c);
        EXPECT_EQ(p, cv::Vec4b(255, 255, 255, 255)) << c;
    }
    NSRect r = CropRect(item);
    EXPECT_EQ(r.size.width, W);
    EXPECT_EQ(r.size.height, H);
    // The item is the whole page after straightening, so no angle is left to report, though the
    // page was turned by 2°.
    EXPECT_EQ(CropAngle(item), 0);
    EXPECT_FALSE(FileExists(page));
}

// The same tilted page, but with the setting off: the page file becomes the item and has to stay
// on disk.
TEST_F(AnalysisTest, DocumentWithoutStraighteningIsThePage) {
    std::string page = pages_ + "/turned.tif";
    MakePage("turned", page, 850, 1100, 150, {"2"});
    preset_->setScanType(SCMScanTypeDocuments);
    preset_->setShouldStraightenSkewedPages(false);
    Analyse({page});
    ASSERT_EQ(recorder_->items.size(), 1u);
    EXPECT_EQ(StringAt(recorder_->items[0].get(), kSCScanImageFilePath), page);
    EXPECT_TRUE(FileExists(page));
}

struct TrueObject {
    int x, y, w, h; // bounding box, top-left origin
    const char* shape;
};

TEST_F(AnalysisTest, ObjectsAreCutAlongTheirRectangleOrOutline) {
    const int W = 1800, H = 2400;
    const std::vector<TrueObject> truth = {{200, 300, 500, 400, "box"}, {900, 1200, 600, 600, "disc"}};
    // The background setting decides the file type: a plain cut is a .tiff, one with its
    // background removed a .png.
    struct Case {
        bool removeBackground;
        const char* ext;
    };
    for (Case c : {Case{false, ".tiff"}, Case{true, ".png"}}) {
        SCOPED_TRACE(c.ext);
        recorder_->items.clear();
        std::string page = pages_ + "/objects.tif";
        std::vector<std::string> specs;
        for (const TrueObject& t : truth) {
            // Builds the maker's form of the object, for example 200,300,500,400,box. The numbers
            // are the left, top, width and height, where the photos have their centre.
            specs.push_back(std::to_string(t.x) + "," + std::to_string(t.y) + "," + std::to_string(t.w) +
                            "," + std::to_string(t.h) + "," + t.shape);
        }
        MakePage("objects", page, W, H, 300, specs);
        preset_->setScanType(SCMScanType3DObject);
        preset_->setShouldRemoveBackground(c.removeBackground);
        Analyse({page});
        ASSERT_EQ(recorder_->items.size(), 2u);
        for (const auto& ref : recorder_->items) {
            CFDictionaryRef item = ref.get();
            std::string path = StringAt(item, kSCScanImageFilePath);
            EXPECT_EQ(path.substr(path.size() - std::string(c.ext).size()), c.ext);
            // Outside the scanning application: no toggle images, no background flag.
            EXPECT_EQ(StringAt(item, kSCToggleBackgroundImagePath), path);
            EXPECT_EQ(CFDictionaryGetValue(item, kSCImageRemoveBackground), kCFBooleanFalse);
            NSRect r = CropRect(item);
            // Drawing coordinates: the bottom edge is H - (top + height).
            const TrueObject& t =
                std::abs(r.origin.x - truth[0].x) < std::abs(r.origin.x - truth[1].x) ? truth[0] : truth[1];
            SCOPED_TRACE(t.shape);
            EXPECT_NEAR(r.origin.x, t.x, 3);
            // For the box this is 2400 - 300 - 400 = 1700, for the disc 2400 - 1200 - 600 = 600.
            EXPECT_NEAR(r.origin.y, H - t.y - t.h, 3);
            EXPECT_NEAR(r.size.width, t.w, 4);
            EXPECT_NEAR(r.size.height, t.h, 4);
            EXPECT_EQ(CropAngle(item), 0);
            cv::Mat img = cv::imread(path, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(img.channels(), 4);
            EXPECT_NEAR(img.cols, t.w, 4);
            EXPECT_NEAR(img.rows, t.h, 4);
            cv::Vec4b centre = img.at<cv::Vec4b>(img.rows / 2, img.cols / 2);
            EXPECT_EQ(centre[3], 255);
            EXPECT_LT(centre[0], 100); // the object's own colour
            // One twentieth in from the corner is inside the box but outside the disc: at (30, 30)
            // in a 600 square the centre is about 382 away, and the radius is 300. So this pixel
            // tells a cut along the outline from one along the rectangle.
            cv::Vec4b corner = img.at<cv::Vec4b>(img.rows / 20, img.cols / 20);
            if (c.removeBackground && std::string(t.shape) == "disc") {
                EXPECT_EQ(corner[3], 0) << "outside the outline stays transparent";
            } else {
                EXPECT_EQ(corner[3], 255);
            }
        }
    }
}

// Covers three cases: 600 dpi is halved, 300 stays as it is, and 1200 is reduced to a quarter,
// 2400 by 3000 giving 600 by 750.
TEST(DisplayCopy, PagesAreShownAtNoMoreThan300Dpi) {
    qvtest::PrivateHome home;
    NSAutoreleasePool pool;
    struct Case {
        int dpi, w, h, shownW, shownH;
    };
    for (Case c : {Case{600, 1200, 1600, 600, 800}, Case{300, 900, 1200, 900, 1200},
                   Case{1200, 2400, 3000, 600, 750}}) {
        SCOPED_TRACE(c.dpi);
        std::string page = home.root() + "/page.tif";
        MakePage("objects", page, c.w, c.h, c.dpi, {"100,100,200,200,box"});
        CGImageRef shown = ImageAnalysisHelper::scanImageWithContentsOfURL(FileURL(page));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(CGImageGetWidth(shown), static_cast<size_t>(c.shownW));
        EXPECT_EQ(CGImageGetHeight(shown), static_cast<size_t>(c.shownH));
        // The caller owns the returned image, so each round releases its own.
        CGImageRelease(shown);
    }
    EXPECT_EQ(ImageAnalysisHelper::scanImageWithContentsOfURL(FileURL(home.root() + "/missing.tif")),
              nullptr);
}

TEST_F(AnalysisTest, TwentyPagesAtOnceLeaveTwentyItemsInThePrivateFolder) {
    const int kPages = 20;
    std::vector<std::string> pages;
    for (int i = 0; i < kPages; ++i) {
        std::string page = pages_ + "/page" + std::to_string(i) + ".tif";
        // The angles run from -10 to 9 degrees, so the pages differ and one of them is straight.
        MakePage("photos", page, 600, 800, 300, {"300,400,300,200," + std::to_string(i - 10)});
        pages.push_back(page);
    }
    preset_->setScanType(SCMScanTypePictures);
    preset_->setCropSize(CFSTR("{1, 1}"));
    std::string folder = ImageAnalysisHelper::itemFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A host that names no folder of its own gets its scanned pages there too, not in the shared
    // temporary folder.
    EXPECT_EQ(ImageAnalysisHelper::pageFolder(), folder + "/");
    // Taken once the item folder exists, so creating it can't look like a leftover. Only
    // differences count later, whatever was there before.
    std::set<std::string> tmpBefore = List(gTmp), itemsBefore = List(folder);
    // Logging is switched on by the log file's existence; every page writes to it while others run.
    std::string logPath = UTF8(SCMAnalysisLogPath());
    // The log's folder may not exist yet, so it is made first. This has to come before Analyse,
    // since the file must be there when the pages start.
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + logPath + "')\" && touch '" + logPath + "'").c_str()),
              0);

    Analyse(pages, 300);

    ASSERT_EQ(recorder_->items.size(), static_cast<size_t>(kPages));
    std::set<std::string> paths;
    for (const auto& ref : recorder_->items) {
        // Equal paths collapse in the set, so two pages that wrote to the same file would leave
        // fewer than twenty.
        paths.insert(StringAt(ref.get(), kSCScanImageFilePath));
    }
    EXPECT_EQ(paths.size(), static_cast<size_t>(kPages)) << "item files are distinct";
    std::set<std::string> itemsAfter = List(folder);
    // Exactly one new entry per page: more would be a working file left behind, fewer a lost item.
    EXPECT_EQ(itemsAfter.size() - itemsBefore.size(), static_cast<size_t>(kPages));
    for (const std::string& p : paths) {
        EXPECT_EQ(p.rfind(folder + "/", 0), 0u) << p;
        EXPECT_TRUE(FileExists(p)) << p;
    }
    // Nothing else was left in the temporary folder or beside the pages (which the items replace).
    EXPECT_EQ(List(gTmp), tmpBefore);
    EXPECT_TRUE(List(pages_).empty());
    std::ifstream logFile(logPath);
    std::string text((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    size_t starts = 0;
    // Counts the start entries, moving on by one character after each hit. One per page shows that
    // no thread's entry was lost or broken up by another's.
    for (size_t at = text.find("Start Analysis"); at != std::string::npos;
         at = text.find("Start Analysis", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, static_cast<size_t>(kPages));
    EXPECT_NE(text.find("Image Analysis dictionary"), std::string::npos);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // OpenCV's own worker pool is not instrumented; the page threads are what is under test.
    cv::setNumThreads(0);
    // mkdtemp writes the final name into this array, so it can't be a string constant. TMPDIR is
    // set before the tests start, so that all of them see the same private folder.
    char tmpl[] = "/tmp/capturekit-analysis-tmp-XXXXXX";
    gTmp = mkdtemp(tmpl);
    setenv("TMPDIR", gTmp.c_str(), 1);
    int rc = RUN_ALL_TESTS();
    // The result of the tests is kept in rc first; a failed clean-up is printed but doesn't change
    // the exit code.
    std::string cmd = "rm -rf '" + gTmp + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", gTmp.c_str());
    }
    return rc;
}
