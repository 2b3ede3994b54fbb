// The analysis entry on synthetic scans with known truth: photo corners and angles, object boxes and
// outlines, coordinates back in the page file's pixels at 300, 301 and 600 dpi (portrait and
// landscape), the whole page when nothing is found, the dictionary's shape per content type, and no
// temporary file left behind. On a failed check the test prints the dictionary as JSON and writes a
// picture of the found (red) and true (green) boxes into analysis-failures/.

#include "analysis_json.h"
#include "synthetic_scan.h"

#include <AnalysisInterface.h>
#include <AnalysisInterfaceSupport.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSValue.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sorted because readdir promises no order, and the tests compare whole listings with ==. A folder
// that can't be opened gives an empty list, the same as an empty folder.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The caller owns the URL returned and must release it; the string made on the way is released
// here.
CFURLRef FileURL(const std::string& path) {
    CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
    CFRelease(s);
    return u;
}

// Returns a borrowed reference that must not be released and that lives no longer than the
// dictionary. A null dictionary gives null, so lookups can be chained through an entry that may be
// absent, as Objects does with "RectBound".
CFTypeRef Get(CFDictionaryRef d, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = d ? CFDictionaryGetValue(d, k) : nullptr;
    CFRelease(k);
    return v;
}

// A missing entry or one of another type gives NAN. NAN compares unequal to everything and fails
// EXPECT_NEAR and EXPECT_LE too, so an absent number fails a check instead of passing as 0.
double Number(CFTypeRef n) {
    double v = NAN;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberDoubleType, &v);
    }
    return v;
}

// One object of an analysis dictionary.
struct FoundObject {
    double angle = NAN;
    std::vector<cv::Point2d> corners; // "Pts0".."Pts3" of a photo
    bool hasRect = false;
    NSRect rect{};                    // "rect3D" of an object outline
    std::vector<cv::Point2d> outline; // "PolygonPoints"
    double totalPolyPoints = NAN;
    // -1 when the object has no "RectBound" at all, 0 when it has an empty one; the content type
    // test relies on the difference.
    CFIndex boundEntries = 0;
};

// Turns the nested dictionaries into plain values, so that the checks needn't deal with Core
// Foundation types. Objects are looked up by name, "Object0" up to the stated total. A gap in the
// numbering is reported and skipped, which leaves the result shorter than the total and makes the
// size comparisons fail as well.
std::vector<FoundObject> Objects(CFDictionaryRef analysis) {
    std::vector<FoundObject> out;
    int count = static_cast<int>(Number(Get(analysis, "TotalObjectCount")));
    for (int i = 0; i < count; ++i) {
        auto o = static_cast<CFDictionaryRef>(Get(analysis, ("Object" + std::to_string(i)).c_str()));
        if (o == nullptr) {
            ADD_FAILURE() << "no Object" << i;
            continue;
        }
        FoundObject f;
        f.angle = Number(Get(o, "minAngle"));
        auto bound = static_cast<CFDictionaryRef>(Get(o, "RectBound"));
        f.boundEntries = bound ? CFDictionaryGetCount(bound) : -1;
        for (int k = 0; k < 4; ++k) {
            NSPoint p;
            // Only corners that are really there are added. CheckPhotos accepts objects with
            // exactly four, so a missing one rules the object out rather than standing in as a
            // point at the origin.
            if (NSValueGetPoint(Get(bound, ("Pts" + std::to_string(k)).c_str()), &p)) {
                f.corners.emplace_back(p.x, p.y);
            }
        }
        f.hasRect = NSValueGetRect(Get(bound, "rect3D"), &f.rect);
        f.totalPolyPoints = Number(Get(o, "TotalPolyPoints"));
        auto polygon = static_cast<CFDictionaryRef>(Get(o, "PolygonPoints"));
        // The number of entries sets how many names are tried. An entry under another name, or one
        // that isn't a point, leaves the outline shorter than "TotalPolyPoints", which
        // CheckOutlines notices.
        for (CFIndex k = 0; polygon && k < CFDictionaryGetCount(polygon); ++k) {
            NSPoint p;
            if (NSValueGetPoint(Get(polygon, ("Pts" + std::to_string(k)).c_str()), &p)) {
                f.outline.emplace_back(p.x, p.y);
            }
        }
        out.push_back(f);
    }
    return out;
}

// The upright box around a turned photo: the smallest and largest coordinates of its four corners.
// Corners with x of 10, 40, 30 and 5 give a box that starts at 5 and is 35 wide.
cv::Rect2d TrueBox(const TruePhoto& p) {
    auto c = Corners(p);
    double x0 = c[0].x, x1 = x0, y0 = c[0].y, y1 = y0;
    for (const cv::Point2d& q : c) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return cv::Rect2d(x0, y0, x1 - x0, y1 - y0);
}

// Gives each test a private folder with two parts: pages_ for the inputs and tmp_, which TMPDIR
// points to while the test runs. Keeping them apart lets a test tell a leftover temporary file
// from something written beside the user's page. The usual path is WriteScan, Analyze, then
// Objects and one of the Check methods, with Explain when a check fails.
class AnalysisInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        savedTmp_ = base ? base : "";
        // Remembered apart from the value, because a TMPDIR that was unset must be unset again and
        // not left as an empty string.
        hadTmp_ = base != nullptr;
        // A TMPDIR that is unset or relative is passed over for /tmp, so that root_ is an absolute
        // path wherever the test is started.
        std::string templ = std::string(base && *base == '/' ? base : "/tmp") + "/qvanalysis.XXXXXX";
        // mkdtemp writes the final name over the X's in place, which is why it gets the string's
        // own buffer and why root_ is taken from templ afterwards.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        root_ = templ;
        pages_ = root_ + "/pages";
        tmp_ = root_ + "/tmp";
        mkdir(pages_.c_str(), 0700);
        mkdir(tmp_.c_str(), 0700);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    // The environment is put back before the folder goes, so TMPDIR doesn't name a deleted folder
    // for whatever runs next in this process.
    void TearDown() override {
        if (hadTmp_) {
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    std::string WriteScan(const std::string& name, const SyntheticScan& scan, int dpi) {
        std::string path = pages_ + "/" + name;
        EXPECT_TRUE(WriteTIFF(path, scan.image, dpi));
        return path;
    }

    // The analysis dictionary of the file (retained; the caller releases it), with the checks every
    // call must pass: no file left in the temporary folder, nothing new beside the page.
    CFDictionaryRef Analyze(const std::string& path, int contentType) {
        // Taken before the call, so files that a test has put beside the page itself, such as a
        // decoy, don't count as new.
        std::vector<std::string> before = Listing(pages_);
        // The pool is destroyed after the return value has been worked out, so the CFRetain in the
        // return statement takes hold before the pool lets go of its objects.
        NSAutoreleasePool pool;
        CFURLRef url = FileURL(path);
        // The address of a member serves as a marker that is neither null nor a real error object.
        // It is only compared, never used as an object. Starting from null would hide a call that
        // writes null.
        CFErrorRef error = reinterpret_cast<CFErrorRef>(&errorSentinel_);
        CFErrorRef* errorOut = &error;
        CFMutableDictionaryRef d = AnalysisInterface::analyzeInputAtURL(url, contentType, 0, errorOut);
        CFRelease(url);
        EXPECT_EQ(error, reinterpret_cast<CFErrorRef>(&errorSentinel_))
            << "the error out-pointer is never written";
        // The message calls front() on the listing, which is fine because gtest evaluates it only
        // when the check fails, and then the listing has an entry.
        EXPECT_TRUE(Listing(tmp_).empty()) << "left in the temporary folder: " << Listing(tmp_).front();
        EXPECT_EQ(Listing(pages_), before);
        return d ? static_cast<CFDictionaryRef>(CFRetain(d)) : nullptr;
    }

    // On a failed check: the dictionary as JSON and a picture of found and true boxes.
    void Explain(const std::string& name, const cv::Mat& page, CFDictionaryRef analysis,
                 const std::vector<TruePhoto>& truth) {
        // Draws the true boxes first and the found ones after them. An object contributes its
        // corners, its upright box or both, depending on what its content type delivered, so the
        // same method serves photos and outlines.
        std::printf("analysis of %s:\n%s\n", name.c_str(), AnalysisJSON(analysis).c_str());
        std::vector<DrawnBox> boxes;
        for (const TruePhoto& p : truth) {
            auto c = Corners(p);
            // Colours are in OpenCV's order of blue, green, red: this one is green and the (0, 0,
            // 255) used below is red.
            boxes.push_back({{c.begin(), c.end()}, cv::Scalar(0, 200, 0)});
        }
        for (const FoundObject& f : Objects(analysis)) {
            if (!f.corners.empty()) {
                boxes.push_back({f.corners, cv::Scalar(0, 0, 255)});
            }
            if (f.hasRect) {
                const NSRect& r = f.rect;
                boxes.push_back({{{r.origin.x, r.origin.y},
                                  {r.origin.x + r.size.width, r.origin.y},
                                  {r.origin.x + r.size.width, r.origin.y + r.size.height},
                                  {r.origin.x, r.origin.y + r.size.height}},
                                 cv::Scalar(0, 0, 255)});
            }
        }
        // The folder lies in the working directory, outside root_, so the pictures outlast
        // TearDown. The result is ignored because the folder may be there from an earlier failure.
        mkdir("analysis-failures", 0755);
        std::string out = "analysis-failures/" + name + ".png";
        if (WriteOverlayPNG(out, page, boxes)) {
            std::printf("found (red) and true (green) boxes: %s/%s\n", getcwd(cwd_, sizeof cwd_),
                        out.c_str());
        }
    }

    // Every true photo has one found photo whose corners lie within tolerance of its own, and whose
    // angle is the photo's within half a degree.
    bool CheckPhotos(const std::vector<FoundObject>& found, const std::vector<TruePhoto>& truth,
                     double tolerance) {
        // A wrong count already makes the result false, but the matching still runs, so the log
        // also shows which photos were missed or misplaced.
        bool ok = found.size() == truth.size();
        EXPECT_EQ(found.size(), truth.size());
        // Marks found photos that are taken, so that one found photo can't answer for two true
        // ones.
        std::vector<bool> used(found.size(), false);
        for (const TruePhoto& p : truth) {
            auto c = Corners(p);
            int match = -1;
            double best = 1e9;
            for (size_t i = 0; i < found.size(); ++i) {
                if (used[i] || found[i].corners.size() != 4) {
                    continue;
                }
                // The distance between two photos is that of the worst corner: for every true
                // corner the nearest found one, and of those the largest distance. The order and
                // the starting corner of the found points therefore don't matter. Nearest
                // distances of 0.5, 1, 0.2 and 2.8 give 2.8, within a tolerance of 3.
                double worst = 0;
                for (const cv::Point2d& t : c) {
                    double nearest = 1e9;
                    for (const cv::Point2d& q : found[i].corners) {
                        nearest = std::min(nearest, cv::norm(t - q));
                    }
                    worst = std::max(worst, nearest);
                }
                // The closest free candidate wins even if it is outside the tolerance, so the
                // failure below can state how far off it was.
                if (worst < best) {
                    best = worst;
                    match = static_cast<int>(i);
                }
            }
            // Reached when no found photo with four corners is left, for instance when fewer were
            // found than the page holds.
            if (match < 0) {
                ADD_FAILURE() << "no photo found for the one at " << p.centre;
                ok = false;
                continue;
            }
            used[static_cast<size_t>(match)] = true;
            EXPECT_LE(best, tolerance) << "corners of the photo at " << p.centre;
            double angleOff = QuarterTurnDistance(found[static_cast<size_t>(match)].angle, ReportedAngle(p));
            EXPECT_LE(angleOff, 0.5) << "angle of the photo at " << p.centre << ": "
                                     << found[static_cast<size_t>(match)].angle << " for "
                                     << ReportedAngle(p);
            // Checked apart from the distance above, since that compares with a quarter turn in
            // mind: the reported angle itself must also lie in -45..45.
            EXPECT_GE(found[static_cast<size_t>(match)].angle, -45);
            EXPECT_LE(found[static_cast<size_t>(match)].angle, 45);
            ok = ok && best <= tolerance && angleOff <= 0.5;
        }
        return ok;
    }

    // Object outlines: the box within tolerance of the photo's box, an outline that closes and lies
    // along the photo's edge.
    bool CheckOutlines(const std::vector<FoundObject>& found, const std::vector<TruePhoto>& truth,
                       double tolerance) {
        bool ok = found.size() == truth.size();
        EXPECT_EQ(found.size(), truth.size());
        for (const TruePhoto& p : truth) {
            cv::Rect2d box = TrueBox(p);
            const FoundObject* match = nullptr;
            for (const FoundObject& f : found) {
                // Objects are matched by the top left corner alone. The right and bottom edges are
                // checked after that, so a box of the wrong size is reported as such and not as a
                // missing object. If several fit, the last one is taken.
                if (f.hasRect && std::abs(f.rect.origin.x - box.x) <= tolerance &&
                    std::abs(f.rect.origin.y - box.y) <= tolerance) {
                    match = &f;
                }
            }
            if (match == nullptr) {
                ADD_FAILURE() << "no object found with the box of the photo at " << p.centre;
                ok = false;
                continue;
            }
            EXPECT_NEAR(match->rect.origin.x + match->rect.size.width, box.x + box.width, tolerance);
            EXPECT_NEAR(match->rect.origin.y + match->rect.size.height, box.y + box.height, tolerance);
            EXPECT_EQ(match->angle, 0);
            // The total includes the closing point, which repeats the first: a plain rectangle
            // counts 5.
            EXPECT_EQ(match->totalPolyPoints, static_cast<double>(match->outline.size()));
            ok = ok &&
                 std::abs(match->rect.origin.x + match->rect.size.width - box.x - box.width) <= tolerance &&
                 std::abs(match->rect.origin.y + match->rect.size.height - box.y - box.height) <= tolerance;
            // The smallest closed outline around an area is a triangle with its first point
            // repeated, four points. The early exit also keeps front() and back() below from being
            // called on an empty outline.
            if (match->outline.size() < 4) {
                ADD_FAILURE() << "outline of " << match->outline.size() << " points";
                ok = false;
                continue;
            }
            EXPECT_EQ(match->outline.front(), match->outline.back());
            auto c = Corners(p);
            std::vector<cv::Point2f> edge;
            for (const cv::Point2d& q : c) {
                edge.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
            }
            double worst = 0;
            for (const cv::Point2d& q : match->outline) {
                // With its last argument true, pointPolygonTest gives the signed distance to the
                // nearest edge, positive inside and negative outside. The absolute value treats an
                // outline that runs inside the photo's edge like one that runs outside it.
                worst = std::max(
                    worst, std::abs(cv::pointPolygonTest(edge, cv::Point2f(float(q.x), float(q.y)), true)));
            }
            EXPECT_LE(worst, tolerance) << "outline point off the photo's edge";
            ok = ok && worst <= tolerance;
        }
        return ok;
    }

    std::string root_, pages_, tmp_, savedTmp_;
    bool hadTmp_ = false;
    int errorSentinel_ = 0;
    char cwd_[1024] = {};
};

// Sizes are in inches so that one layout can be read at any resolution; Make turns them into
// pixels.
struct ScanCase {
    const char* name;
    int dpi;
    double widthInches, heightInches;
    // Photos in inches: centre x, centre y, width, height; angle in degrees.
    std::vector<std::array<double, 5>> photos;
    // Goes into ScanLook's bezelRows unscaled, as a count of rows, unlike the measures above.
    int bezel = 0;
};

// The cases cover pages at 300 dpi, just above it at 301, where the scale is hardly different from
// 1, and at 600, where it is 2. The two 600 dpi pages, one upright and one wide, would show up a
// mix-up of the horizontal and vertical scales.
const ScanCase kScans[] = {
    {"300dpi", 300, 6, 7, {{1.8, 1.9, 2.4, 1.6, 12}, {4.4, 2.2, 1.6, 2.2, -25}, {3.0, 5.2, 3.4, 2.0, 3}}},
    {"300dpi_bezel", 300, 5, 5, {{2.5, 2.6, 3.0, 2.2, -38}}, 4},
    {"301dpi", 301, 5, 6, {{2.5, 3.0, 3.0, 2.0, 21}}},
    {"600dpi_portrait", 600, 4, 5, {{1.2, 1.4, 1.6, 1.2, 8}, {2.8, 3.5, 1.4, 1.8, -33}}},
    {"600dpi_landscape", 600, 6, 4, {{1.6, 1.5, 2.0, 1.4, 17}, {4.3, 2.4, 2.2, 1.5, -6}}},
};

// Multiplies places and sizes by the resolution and leaves the angle alone. The first photo at 300
// dpi, centred at 1.8 by 1.9 inches, has its centre at pixel (540, 570).
SyntheticScan Make(const ScanCase& c, unsigned seed) {
    std::vector<TruePhoto> photos;
    for (const auto& p : c.photos) {
        photos.push_back({{p[0] * c.dpi, p[1] * c.dpi}, {p[2] * c.dpi, p[3] * c.dpi}, p[4]});
    }
    ScanLook look;
    look.bezelRows = c.bezel;
    return MakeScan(cv::Size(int(c.widthInches * c.dpi), int(c.heightInches * c.dpi)), photos, seed, look);
}

// Photo corners come within 3 page pixels at every resolution: on pages analysed on their 300-dpi
// copy the rectangle's exact corners are scaled, about pixel centres. Object boxes and outlines, whole
// pixels of the copy, come within 3 of its pixels: 3 x dpi / 300 page pixels above 300 dpi.
constexpr double kCornerTolerance = 3.0;
// At 300 dpi this is 3, at 301 it is 3.01 and at 600 it is 6. The lower bound of 1 on the scale
// keeps resolutions below 300 from tightening the tolerance.
double OutlineTolerance(int dpi) {
    return 3.0 * std::max(1.0, dpi / 300.0);
}

// Content type 1 reports photos by their corners. The seed moves on with each case, so no two
// pages are made from the same one, while a rerun makes the same pages again.
TEST_F(AnalysisInterfaceTest, PhotosAtKnownPlacesAndAngles) {
    unsigned seed = 100;
    for (const ScanCase& c : kScans) {
        SyntheticScan scan = Make(c, seed++);
        std::string path = WriteScan(std::string(c.name) + ".tif", scan, c.dpi);
        CFDictionaryRef d = Analyze(path, 1);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(qv::cf::UTF8(Get(d, "SourceImagePath")), path);
        if (!CheckPhotos(Objects(d), scan.photos, kCornerTolerance)) {
            Explain(std::string("photos_") + c.name, scan.image, d, scan.photos);
        }
        // The skew entry belongs to content type 2, so photos must come without it.
        EXPECT_EQ(Get(d, "SkewAngle"), nullptr);
        CFRelease(d);
    }
}

// Uses the same layouts as the photo test with content type 0, which reports an upright box and an
// outline in place of four corners. The tolerance grows with the resolution here, while the photo
// test keeps it fixed.
TEST_F(AnalysisInterfaceTest, ObjectOutlinesAtKnownPlaces) {
    unsigned seed = 200;
    for (const ScanCase& c : kScans) {
        SyntheticScan scan = Make(c, seed++);
        std::string path = WriteScan(std::string(c.name) + ".tif", scan, c.dpi);
        CFDictionaryRef d = Analyze(path, 0);
        ASSERT_NE(d, nullptr) << c.name;
        if (!CheckOutlines(Objects(d), scan.photos, OutlineTolerance(c.dpi))) {
            Explain(std::string("outlines_") + c.name, scan.image, d, scan.photos);
        }
        CFRelease(d);
    }
}

TEST_F(AnalysisInterfaceTest, NothingFoundGivesTheWholePage) {
    for (int dpi : {300, 600}) {
        // Two inches by two and a half: 600 x 750 pixels at 300 dpi, 1200 x 1500 at 600.
        cv::Size size(4 * dpi / 2, 5 * dpi / 2);
        SyntheticScan scan = MakeScan(size, {}, 7);
        std::string path = WriteScan("blank" + std::to_string(dpi) + ".tif", scan, dpi);
        // The whole analysed page, scaled back: within a scale step of the page's own corners.
        double slack = dpi / 300.0;
        CFDictionaryRef photos = Analyze(path, 1);
        ASSERT_NE(photos, nullptr);
        std::vector<FoundObject> found = Objects(photos);
        ASSERT_EQ(found.size(), 1u) << dpi;
        // Top left, bottom left, bottom right, top right. The comparison below goes index by
        // index, so unlike CheckPhotos it also fixes the order in which the corners are reported.
        std::vector<cv::Point2d> corners = {
            {0, 0}, {0, size.height - 1.0}, {size.width - 1.0, size.height - 1.0}, {size.width - 1.0, 0}};
        ASSERT_EQ(found[0].corners.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_LE(cv::norm(found[0].corners[i] - corners[i]), slack) << dpi << " corner " << i;
        }
        EXPECT_EQ(found[0].angle, 0);
        CFRelease(photos);

        CFDictionaryRef outlines = Analyze(path, 0);
        ASSERT_NE(outlines, nullptr);
        found = Objects(outlines);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_TRUE(found[0].hasRect);
        EXPECT_EQ(found[0].rect.origin.x, 0);
        EXPECT_EQ(found[0].rect.origin.y, 0);
        // The size is the last pixel minus the first, one less than the number of pixels: a page
        // 600 wide gives 599.
        EXPECT_NEAR(found[0].rect.size.width, size.width - 1, slack);
        EXPECT_NEAR(found[0].rect.size.height, size.height - 1, slack);
        EXPECT_EQ(found[0].totalPolyPoints, 5);
        CFRelease(outlines);
    }
}

// Fixes which keys appear for each content type, counting entries as well as looking them up, so
// that an extra key fails the test as a missing one does.
TEST_F(AnalysisInterfaceTest, ShapeOfTheDictionaryPerContentType) {
    SyntheticScan scan = MakeScan(cv::Size(900, 1000), {{{450, 500}, {500, 400}, 15}}, 8);
    std::string path = WriteScan("shape.tif", scan, 300);

    // Document skew: exactly the source, one object and the angle, here the photo's turn (15 degrees
    // counter-clockwise as seen, a skew of -15).
    CFDictionaryRef skew = Analyze(path, 2);
    ASSERT_NE(skew, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(skew), 3);
    EXPECT_EQ(Number(CFDictionaryGetValue(skew, kTotalObjectCount)), 1);
    EXPECT_NEAR(Number(CFDictionaryGetValue(skew, kSkewAngke)), -15, 0.5);
    EXPECT_EQ(qv::cf::UTF8(CFDictionaryGetValue(skew, kSourceImagePath)), path);
    CFRelease(skew);

    // Another content type: analysed like photos, each object with its angle and an empty bound.
    CFDictionaryRef other = Analyze(path, 5);
    ASSERT_NE(other, nullptr);
    std::vector<FoundObject> found = Objects(other);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].angle, -15, 0.5);
    EXPECT_EQ(found[0].boundEntries, 0);
    auto object = static_cast<CFDictionaryRef>(Get(other, "Object0"));
    EXPECT_EQ(CFDictionaryGetCount(object), 2); // "minAngle" and "RectBound"
    CFRelease(other);

    // The exported constants are the dictionary's keys.
    struct Key {
        CFStringRef constant;
        const char* text;
    } keys[] = {{kSourceImagePath, "SourceImagePath"},
                {kTotalObjectCount, "TotalObjectCount"},
                {kTotalpolyPoints, "TotalPolyPoints"},
                {kPolygonPoints, "PolygonPoints"},
                {kObjectRectBound, "RectBound"},
                {kMinimumAngle, "minAngle"},
                {kSkewAngke, "SkewAngle"},
                {k3DRect, "rect3D"}};
    for (const Key& k : keys) {
        EXPECT_EQ(qv::cf::UTF8(k.constant), k.text);
    }
    CFDictionaryRef outline = Analyze(path, 0);
    ASSERT_NE(outline, nullptr);
    auto o = static_cast<CFDictionaryRef>(CFDictionaryGetValue(outline, CFSTR("Object0")));
    ASSERT_NE(o, nullptr);
    for (CFStringRef k : {kMinimumAngle, kObjectRectBound, kTotalpolyPoints, kPolygonPoints}) {
        EXPECT_TRUE(CFDictionaryContainsKey(o, k)) << qv::cf::UTF8(k);
    }
    EXPECT_TRUE(CFDictionaryContainsKey(
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(o, kObjectRectBound)), k3DRect));
    CFRelease(outline);
}

// Coordinates of the analysed copy in page pixels: the box covers the page pixels under the copy's
// pixels, points stay at their pixels' centres, and a rectangle's corners come from their exact
// values rather than from whole pixels.
TEST(ScaleRegionCoordinates, PixelsOfTheCopyBecomePixelsOfThePage) {
    // At a scale of 2 the box edges show how whole pixels are covered. The left edge becomes 10 x
    // 2 = 20, the first page pixel under copy pixel 10; the right edge becomes (30 + 1) x 2 - 1 =
    // 61, the last one under copy pixel 30.
    QVCREGIONANALYSIS::QVCRegion r;
    r.left = 10;
    r.top = 20;
    r.right = 30;
    r.bottom = 40;
    r.angle = -12.5;
    r.points = {{10, 20}, {30, 40}, {10, 20}};
    QVCREGIONANALYSIS::QVCRegion s = ScaleRegionCoordinates(600, 300, r);
    EXPECT_EQ(s.left, 20);
    EXPECT_EQ(s.top, 40);
    EXPECT_EQ(s.right, 61);
    EXPECT_EQ(s.bottom, 81);
    ASSERT_EQ(s.points.size(), 3u);
    // Points are scaled about pixel centres: (10 + 0.5) x 2 - 0.5 = 20.5, and 40 becomes 80.5 in
    // the same way. The angle stays, since both directions scale alike.
    EXPECT_EQ(s.points[0].x, 20.5);
    EXPECT_EQ(s.points[1].y, 80.5);
    EXPECT_EQ(s.angle, -12.5);

    // When exact points are present they take the place of the whole ones: (10.75 + 0.5) x 2 - 0.5
    // = 22 instead of 20.5, and 39.9 becomes 80.3. They are used up by this, so the scaled region
    // comes back with none.
    r.exactPoints = {{10.75, 20.25}, {29.5, 39.9}, {10.75, 20.25}};
    s = ScaleRegionCoordinates(600, 300, r);
    EXPECT_DOUBLE_EQ(s.points[0].x, 22.0);
    EXPECT_DOUBLE_EQ(s.points[0].y, 41.0);
    EXPECT_DOUBLE_EQ(s.points[1].x, 59.5);
    EXPECT_DOUBLE_EQ(s.points[1].y, 80.3);
    EXPECT_TRUE(s.exactPoints.empty());
    // Not scaled: the dictionary keeps the whole pixels.
    auto* list = QVCREGIONANALYSIS::CRegionAnalysisRegionList::RegionListFactory(1);
    // r still holds both kinds of points. With equal resolutions the dictionary must show (10, 20)
    // and not (10.75, 20.25).
    list->push_back(r);
    CFMutableDictionaryRef d = createAnalysisDictionary("/p.tif", list, 1, 300, 300);
    NSPoint p;
    auto object = static_cast<CFDictionaryRef>(CFDictionaryGetValue(d, CFSTR("Object0")));
    auto bound = static_cast<CFDictionaryRef>(CFDictionaryGetValue(object, kObjectRectBound));
    ASSERT_TRUE(NSValueGetPoint(CFDictionaryGetValue(bound, CFSTR("Pts0")), &p));
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    CFRelease(d);
    delete list;
}

// The down-sampled copy of a wide 600-dpi page is 300 dpi in both directions (its longer side half
// the page's), lives in a private folder of its own, and says 300 dpi.
TEST_F(AnalysisInterfaceTest, DownSampledCopyOfAWidePage) {
    SyntheticScan scan = MakeScan(cv::Size(2400, 1200), {}, 3);
    std::string path = WriteScan("wide.tif", scan, 600);
    NSAutoreleasePool pool;
    CFURLRef url = FileURL(path);
    CFDictionaryRef record = nullptr;
    ASSERT_TRUE(downSampleImageToNewResolution(url, 300, &record));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Number(CFDictionaryGetValue(record, kDownSampleResolution)), 600);
    EXPECT_EQ(Number(CFDictionaryGetValue(record, kDownSampleSourcePixels)), 2400);
    // 2400 x 300 / 600 = 1200, counted along the longer side; the copy's 600 rows below confirm
    // that the shorter side follows the same scale.
    EXPECT_EQ(Number(CFDictionaryGetValue(record, kDownSampleFinalPixels)), 1200);
    std::string png = qv::cf::UTF8(CFDictionaryGetValue(record, kDownSampleFinalURL));
    cv::Mat copy = cv::imread(png);
    EXPECT_EQ(copy.cols, 1200);
    EXPECT_EQ(copy.rows, 600);
    std::string folder = png.substr(0, png.rfind('/'));
    // rfind with start 0 can match only at the beginning, so this checks that the folder lies
    // under tmp_.
    EXPECT_EQ(folder.rfind(tmp_ + "/", 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Listing(pages_), std::vector<std::string>{"wide.tif"}); // nothing beside the page
    // Its resolution as a PNG reader sees it: the pHYs chunk, 11811 pixels per metre.
    std::ifstream in(png, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    // PNG stores its numbers with the highest byte first. The cast to uint8_t comes before
    // widening, because a plain char of 128 or more may be negative and would fill the upper bits.
    auto be32 = [&](size_t i) {
        return (unsigned(uint8_t(bytes[i])) << 24) | (unsigned(uint8_t(bytes[i + 1])) << 16) |
               (unsigned(uint8_t(bytes[i + 2])) << 8) | unsigned(uint8_t(bytes[i + 3]));
    };
    // The four letters of the chunk's type are followed by the horizontal and then the vertical
    // pixels per metre, hence the offsets 4 and 8. 300 dpi is 300 / 0.0254 = 11811.02.
    EXPECT_EQ(be32(at + 4), 11811u);
    EXPECT_EQ(be32(at + 8), 11811u);
    // The test removes the copy and its folder itself, so the empty listing at the end speaks for
    // the refused pages that follow.
    unlink(png.c_str());
    rmdir(folder.c_str());
    CFRelease(record);

    // Pages at or below the target, and pages stating no resolution, are not copied.
    std::string plain = WriteScan("plain.tif", scan, 300);
    CFURLRef plainURL = FileURL(plain);
    record = nullptr;
    // False means that no copy was made, and the record tells why: a page at the target still gets
    // its resolution noted, one that states none gets an empty record, and a missing file gets no
    // record.
    EXPECT_FALSE(downSampleImageToNewResolution(plainURL, 300, &record));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(record), 1);
    EXPECT_EQ(Number(CFDictionaryGetValue(record, kDownSampleResolution)), 300);
    CFRelease(record);
    std::string bare = pages_ + "/bare.png";
    cv::imwrite(bare, scan.image);
    CFURLRef bareURL = FileURL(bare);
    EXPECT_FALSE(downSampleImageToNewResolution(bareURL, 300, &record));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(record), 0);
    CFRelease(record);
    CFURLRef missing = FileURL(pages_ + "/missing.tif");
    EXPECT_FALSE(downSampleImageToNewResolution(missing, 300, &record));
    // The variable still held the previous record's pointer, so finding null here shows that the
    // call itself wrote it.
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(Listing(tmp_).empty());
    for (CFURLRef u : {url, plainURL, bareURL, missing}) {
        CFRelease(u);
    }
}

// A file of the user's named like the old fixed temporary name stays untouched.
TEST_F(AnalysisInterfaceTest, UsersFilesBesideThePageAreNeverReplaced) {
    SyntheticScan scan = MakeScan(cv::Size(1400, 1600), {{{700, 800}, {700, 600}, 10}}, 5);
    // 400 dpi is above 300, so this page is analysed through a down-sampled copy; a 300 dpi page
    // would need no temporary file and would show nothing.
    std::string path = WriteScan("scan1.tif", scan, 400);
    std::string decoy = pages_ + "/scan1temp.png";
    std::ofstream(decoy) << "the user's own file";
    CFDictionaryRef d = Analyze(path, 1);
    ASSERT_NE(d, nullptr);
    CFRelease(d);
    std::ifstream in(decoy);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Analyze compares the names beside the page but not what is in the files, so the content is
    // checked here.
    EXPECT_EQ(text, "the user's own file");
}

// Covers a null URL, a file that is no image, a missing file and a URL that isn't a file's. Each
// must give null without a crash, even with a null error pointer, and leave nothing in the
// temporary folder.
TEST_F(AnalysisInterfaceTest, InputsThatCannotBeAnalysed) {
    NSAutoreleasePool pool;
    EXPECT_EQ(AnalysisInterface::analyzeInputAtURL(nullptr, 1, 0, nullptr), nullptr);
    std::string text = pages_ + "/notes.tif";
    std::ofstream(text) << "II*\0 but nothing after";
    for (const std::string& p : {text, pages_ + "/missing.tif"}) {
        CFURLRef url = FileURL(p);
        EXPECT_EQ(AnalysisInterface::analyzeInputAtURL(url, 1, 0, nullptr), nullptr) << p;
        CFRelease(url);
    }
    CFURLRef web = CFURLCreateWithString(nullptr, CFSTR("http://127.0.0.1/scan.tif"), nullptr);
    EXPECT_EQ(AnalysisInterface::analyzeInputAtURL(web, 1, 0, nullptr), nullptr);
    CFRelease(web);
    EXPECT_TRUE(Listing(tmp_).empty());
}

// A URL relative to a folder: the file in that folder is analysed, and the dictionary names the
// relative path.
TEST_F(AnalysisInterfaceTest, RelativeURLsNameTheFileOfTheirBase) {
    TruePhoto photo{{500, 450}, {500, 360}, -14};
    SyntheticScan scan = MakeScan(cv::Size(1000, 900), {photo}, 6);
    WriteScan("relative scan.tif", scan, 300);
    CFStringRef folder = CFStringCreateWithCString(nullptr, pages_.c_str(), kCFStringEncodingUTF8);
    // The true marks the base as a folder. Without it the relative part would replace the last
    // component of the base and not be added below it.
    CFURLRef base = CFURLCreateWithFileSystemPath(nullptr, folder, kCFURLPOSIXPathStyle, true);
    CFURLRef url = CFURLCreateWithString(nullptr, CFSTR("relative%20scan.tif"), base);
    ASSERT_NE(url, nullptr);
    NSAutoreleasePool pool;
    // Called directly, since Analyze builds an absolute URL from a path. The result isn't
    // retained, so it is read while the pool above is still alive.
    CFMutableDictionaryRef d = AnalysisInterface::analyzeInputAtURL(url, 1, 0, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qv::cf::UTF8(Get(d, "SourceImagePath")), "relative scan.tif");
    EXPECT_TRUE(CheckPhotos(Objects(d), scan.photos, 3.0));
    CFRelease(url);
    CFRelease(base);
    CFRelease(folder);
}

// Pixels are analysed as stored, whatever the file's EXIF orientation says.
TEST_F(AnalysisInterfaceTest, ExifOrientationIsNotApplied) {
    TruePhoto photo{{300, 250}, {300, 200}, 7};
    SyntheticScan scan = MakeScan(cv::Size(900, 600), {photo}, 12);
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", scan.image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,    'M',  'M',
                                  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The first two bytes of a JPEG are its start marker, and the segment has to come right after
    // them.
    jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
    std::string path = pages_ + "/turned.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    // The stored picture is 900 wide and 600 high. 900 rows show that the orientation is present
    // and readable, so the check below can't pass merely because the tag was ignored as damaged.
    ASSERT_EQ(cv::imread(path).rows, 900) << "OpenCV turns this file when asked to";
    CFDictionaryRef d = Analyze(path, 1);
    ASSERT_NE(d, nullptr);
    // The true corners are in stored pixels, so coordinates turned with the picture would miss
    // them.
    if (!CheckPhotos(Objects(d), scan.photos, 3.0)) {
        Explain("exif", scan.image, d, scan.photos);
    }
    CFRelease(d);
}

// The return value is false in every call here, also in the one that writes a file, so the outcome
// is read from the temporary folder instead.
TEST_F(AnalysisInterfaceTest, CachedVariantWritesOnlyPropertyLists) {
    SyntheticScan scan = MakeScan(cv::Size(800, 900), {{{400, 450}, {400, 300}, 5}}, 9);
    std::string path = WriteScan("a b.tif", scan, 300);
    CFURLRef url = FileURL(path); // ".../a%20b.tif"
    // The cache name is the page's name as it stands in the URL, with the space still escaped, and
    // .analysis in place of its extension.
    std::string cache = tmp_ + "/a%20b.analysis";

    // Photos and objects hold point values: nothing is written.
    EXPECT_FALSE(AnalysisInterface::analyzeInputAtURLToResultsURL(url, 1, 0, nullptr));
    EXPECT_FALSE(AnalysisInterface::analyzeInputAtURLToResultsURL(url, 0, 0, nullptr));
    EXPECT_TRUE(Listing(tmp_).empty());

    // Document skew: a property list under the escaped name, as python's plistlib reads it.
    EXPECT_FALSE(AnalysisInterface::analyzeInputAtURLToResultsURL(url, 2, 0, nullptr));
    ASSERT_EQ(Listing(tmp_), std::vector<std::string>{"a%20b.analysis"});
    // Both paths are passed in single quotes because the page's name has a space. The photo is
    // turned by 5 degrees, a skew of -5, so the script adds 5 and expects nearly 0. A failed
    // assert ends Python with a status other than 0.
    std::string check = "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                        "assert set(d) == {'SourceImagePath', 'TotalObjectCount', 'SkewAngle'}, d; "
                        "assert d['SourceImagePath'] == sys.argv[2] and d['TotalObjectCount'] == 1, d; "
                        "assert abs(d['SkewAngle'] + 5) < 0.5, d\" '" +
                        cache + "' '" + path + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);

    // A cache file of that name in any case is found again: nothing is analysed or written.
    unlink(cache.c_str());
    // Placeholder text instead of a property list, in a file with the name in capitals. If the
    // page were analysed again, a second file would show up in the listing.
    std::ofstream(tmp_ + "/A%20B.ANALYSIS") << "kept";
    EXPECT_FALSE(AnalysisInterface::analyzeInputAtURLToResultsURL(url, 2, 0, nullptr));
    EXPECT_EQ(Listing(tmp_), std::vector<std::string>{"A%20B.ANALYSIS"});
    CFStringRef name = CFStringCreateWithCString(nullptr, "a%20b", kCFStringEncodingUTF8);
    // The search takes the escaped name without its extension: the unescaped name and the name
    // with the extension are both not found.
    EXPECT_TRUE(searchAnalysisFile(name));
    CFRelease(name);
    EXPECT_FALSE(searchAnalysisFile(CFSTR("a b")));
    EXPECT_FALSE(searchAnalysisFile(CFSTR("a%20b.ANALYSIS")));

    EXPECT_FALSE(AnalysisInterface::analyzeInputAtURLToResultsURL(nullptr, 2, 0, nullptr));
    CFRelease(url);
}

// Pages analysed on several threads at once give what they give one at a time.
TEST_F(AnalysisInterfaceTest, ThreadedAnalysesAgreeWithSerialOnes) {
    // The pages differ in photo places and angles, so a result that ended up with the wrong thread
    // would not match. The last page, at 450 dpi, brings the down-sampled copy into the run.
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        SyntheticScan scan = MakeScan(
            cv::Size(900, 1000),
            {{{300.0 + 40 * i, 300}, {300, 200}, 5.0 * i}, {{600, 700}, {250, 300}, -8.0 * i}}, 50 + i);
        paths.push_back(
            WriteScan("t" + std::to_string(i) + (i % 2 ? ".tif" : ".x.tif"), scan, i == 3 ? 450 : 300));
    }
    // Does without Analyze, whose check for an empty temporary folder could trip over another
    // thread's file in use; the folder is checked once at the end. Each call has its own pool on
    // the thread that runs it, and the text is made before that pool ends.
    auto json = [](const std::string& path, int type) {
        NSAutoreleasePool pool;
        CFURLRef url = FileURL(path);
        CFMutableDictionaryRef d = AnalysisInterface::analyzeInputAtURL(url, type, 0, nullptr);
        CFRelease(url);
        return AnalysisJSON(d);
    };
    std::vector<std::string> serial;
    for (const std::string& p : paths) {
        serial.push_back(json(p, p.size() % 2));
    }
    // Sized before the threads start, so each thread writes to its own element and the vector
    // doesn't move under them.
    std::vector<std::string> threaded(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        // i is copied into the thread, since the loop changes it at once. The rest is captured by
        // reference, which holds because the threads are joined before those variables go away.
        threads.emplace_back([&, i] { threaded[i] = json(paths[i], int(paths[i].size() % 2)); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(threaded[i], serial[i]) << paths[i];
        // Two analyses that failed alike would also agree, so the serial one must have given a
        // real result.
        EXPECT_NE(serial[i], "null");
    }
    EXPECT_TRUE(Listing(tmp_).empty());
}

} // namespace
