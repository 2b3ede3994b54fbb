// Synthetic scans and overlay pictures.

#include "synthetic_scan.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Content of one photo: smooth colour ramps, a few soft shapes and a fine texture, all well below
// the lid's brightness, like a print lying on the glass.
cv::Mat PhotoContent(cv::Size size, cv::RNG& rng) {
    cv::Mat photo(size, CV_8UC3);
    cv::Vec3d a(rng.uniform(30, 110), rng.uniform(30, 110), rng.uniform(30, 110));
    cv::Vec3d b(rng.uniform(40, 140), rng.uniform(40, 140), rng.uniform(40, 140));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // The ramp runs diagonally: t is 0 at the top-left pixel and nears 1 at the
            // bottom-right. In a 100 by 50 photo, pixel (50, 25) gets (0.5 + 0.5) / 2 = 0.5, an
            // even mix of a and b.
            double t = (double(x) / size.width + double(y) / size.height) / 2;
            cv::Vec3d c = a * (1 - t) + b * t;
            photo.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                          cv::saturate_cast<uchar>(c[2]));
        }
    }
    for (int i = 0; i < 6; ++i) {
        cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        // The upper bound of uniform is exclusive, so the two floors of 2 and 3 keep the range
        // non-empty for tiny photos: a width of 10 gives radius 2.
        int radius = rng.uniform(std::max(2, size.width / 20), std::max(3, size.width / 5));
        cv::circle(photo, centre, radius,
                   cv::Scalar(rng.uniform(20, 150), rng.uniform(20, 150), rng.uniform(20, 150)), cv::FILLED,
                   cv::LINE_AA);
    }
    cv::Mat grain(size, CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::Mat signedPhoto;
    photo.convertTo(signedPhoto, CV_16SC3);
    cv::Mat signedGrain;
    grain.convertTo(signedGrain, CV_16SC3);
    cv::Mat mixed = signedPhoto + signedGrain;
    mixed.convertTo(photo, CV_8UC3);
    return photo;
}

// Builds the 2x3 matrix from photo pixels to page pixels, used for both the drawing and the true
// corners, so the two agree. The translation is the page centre minus the rotated photo centre. At
// 90 degrees c is 0 and s is -1, which takes the photo's top-left corner to the bottom-left as
// seen.
cv::Mat PhotoToPage(const TruePhoto& p) {
    // Photo pixel (u, v) lands at centre + R * ((u, v) - (w - 1, h - 1) / 2).
    double t = -p.angle * CV_PI / 180; // counter-clockwise as seen means clockwise in y-down terms
    double c = std::cos(t), s = std::sin(t);
    double cu = (p.size.width - 1) / 2, cv_ = (p.size.height - 1) / 2;
    cv::Mat m = (cv::Mat_<double>(2, 3) << c, -s, p.centre.x - (c * cu - s * cv_), s, c,
                 p.centre.y - (s * cu + c * cv_));
    return m;
}

// A business card: near-white card stock with a few lines of dark print and a logo, brighter than
// the lid around it.
cv::Mat CardContent(cv::Size size, cv::RNG& rng) {
    cv::Mat card(size, CV_8UC3, cv::Scalar::all(rng.uniform(246, 253)));
    int margin = std::max(4, size.width / 12);
    int lineHeight = std::max(4, size.height / 12);
    for (int i = 0; i < 4; ++i) {
        // The bars fill the lower half, one bar height apart. At height 240 the bar height is 20
        // and the tops are 100, 140, 180 and 220, so the last one ends exactly at the card's edge.
        int y = size.height / 2 + i * 2 * lineHeight - lineHeight;
        int length = rng.uniform(size.width / 3, size.width - 2 * margin);
        cv::rectangle(card, cv::Rect(margin, y, length, lineHeight), cv::Scalar::all(rng.uniform(20, 80)),
                      cv::FILLED, cv::LINE_AA);
    }
    cv::circle(card, cv::Point(size.width - 2 * margin, 2 * margin), margin,
               cv::Scalar(rng.uniform(40, 200), rng.uniform(40, 120), rng.uniform(20, 90)), cv::FILLED,
               cv::LINE_AA);
    return card;
}

} // namespace

std::array<cv::Point2d, 4> Corners(const TruePhoto& p) {
    cv::Mat m = PhotoToPage(p);
    double w = p.size.width - 1, h = p.size.height - 1;
    std::array<cv::Point2d, 4> out;
    // The corners go round the photo in its own frame, so joining them in order draws its outline.
    // The far ones are at size - 1 because coordinates name pixel centres.
    const cv::Point2d uv[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int i = 0; i < 4; ++i) {
        out[i].x = m.at<double>(0, 0) * uv[i].x + m.at<double>(0, 1) * uv[i].y + m.at<double>(0, 2);
        out[i].y = m.at<double>(1, 0) * uv[i].x + m.at<double>(1, 1) * uv[i].y + m.at<double>(1, 2);
    }
    return out;
}

double ReportedAngle(const TruePhoto& photo) {
    // The sign flips because the result is measured clockwise as seen. A photo at 50 becomes -50
    // and then 40; exactly -45 and 45 are both left as they are.
    double a = -photo.angle;
    while (a < -45) {
        a += 90;
    }
    while (a > 45) {
        a -= 90;
    }
    return a;
}

double QuarterTurnDistance(double a, double b) {
    // The remainder is below 90, and the shorter way round gives 0 to 45. For 44 and -44 the
    // difference is 88, so the distance is 2.
    double d = std::fmod(std::fabs(a - b), 90.0);
    return std::min(d, 90.0 - d);
}

SyntheticScan MakeScan(cv::Size page, const std::vector<TruePhoto>& photos, unsigned seed,
                       const ScanLook& look) {
    cv::RNG rng(seed);
    SyntheticScan scan;
    // The truth list is kept as given, including photos that turn out to lie wholly off the page.
    scan.photos = photos;
    // Signed 16-bit values let the grain go above or below the lid grey without clipping at 0 or
    // 255 here.
    cv::Mat lid(page, CV_16SC3, cv::Scalar::all(look.lidGrey));
    cv::Mat grain(page, CV_16SC3);
    rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(look.noise));
    lid += grain;
    cv::Mat base;
    lid.convertTo(base, CV_32FC3);

    for (const TruePhoto& p : photos) {
        cv::Size size(static_cast<int>(std::lround(p.size.width)),
                      static_cast<int>(std::lround(p.size.height)));
        // Content is drawn before the off-page test below, so moving a photo off the page doesn't
        // change the random numbers the later ones get.
        cv::Mat content = look.cards ? CardContent(size, rng) : PhotoContent(size, rng);
        // Supersampled coverage gives the photo's edge the partial pixels a scanner sees; only the
        // photo's own box of the page is rendered finely.
        constexpr int k = 4;
        std::array<cv::Point2d, 4> corners = Corners(p);
        double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
        for (const cv::Point2d& c : corners) {
            x0 = std::min(x0, c.x);
            x1 = std::max(x1, c.x);
            y0 = std::min(y0, c.y);
            y1 = std::max(y1, c.y);
        }
        // The corners are pixel centres, so the photo's edge reaches a little beyond them; the
        // margin holds those partial pixels. The second point is exclusive: x from 10.4 to 50.2
        // gives columns 8 to 53.
        cv::Rect box(cv::Point(int(std::floor(x0)) - 2, int(std::floor(y0)) - 2),
                     cv::Point(int(std::ceil(x1)) + 3, int(std::ceil(y1)) + 3));
        box &= cv::Rect(0, 0, page.width, page.height);
        if (box.empty()) {
            continue;
        }
        // Fine photo pixel U lies at photo u = (U - (k - 1) / 2) / k; page x at fine X = k (x - box.x) + (k -
        // 1) / 2.
        cv::Mat m = PhotoToPage(p);
        // Shifts the origin to the clipped box, which may start inside the photo when the photo
        // hangs over the page's edge.
        m.at<double>(0, 2) -= box.x;
        m.at<double>(1, 2) -= box.y;
        cv::Mat toFine = m * k;
        toFine.at<double>(0, 2) += (k - 1) / 2.0;
        toFine.at<double>(1, 2) += (k - 1) / 2.0;
        // Undoes the enlargement before the photo is turned. With k = 4, fine pixels 0 to 3 map to
        // -0.375, -0.125, 0.125 and 0.375, centred on photo pixel 0.
        cv::Mat fromFine = (cv::Mat_<double>(3, 3) << 1.0 / k, 0, -(k - 1) / (2.0 * k), 0, 1.0 / k,
                            -(k - 1) / (2.0 * k), 0, 0, 1);
        cv::Mat transform = toFine * fromFine;
        cv::Mat contentFine;
        cv::resize(content, contentFine, cv::Size(), k, k, cv::INTER_NEAREST);
        cv::Mat ones(contentFine.size(), CV_8UC1, cv::Scalar(255));
        cv::Mat warped, coverage;
        cv::Size fineSize(box.width * k, box.height * k);
        // Content and coverage must use the same transform and nearest sampling, so that each fine
        // pixel is inside or outside in both. Averaging 4 by 4 of them then gives coverage in
        // sixteenths.
        cv::warpAffine(contentFine, warped, transform, fineSize, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
        cv::warpAffine(ones, coverage, transform, fineSize, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
        cv::Mat warpedSmall, coverageSmall;
        cv::resize(warped, warpedSmall, box.size(), 0, 0, cv::INTER_AREA);
        cv::resize(coverage, coverageSmall, box.size(), 0, 0, cv::INTER_AREA);
        cv::Mat w32, c32, c3;
        warpedSmall.convertTo(w32, CV_32FC3);
        coverageSmall.convertTo(c32, CV_32FC1, 1.0 / 255);
        cv::cvtColor(c32, c3, cv::COLOR_GRAY2BGR);
        // warpedSmall already holds content times coverage (black outside the photo).
        cv::Mat region = base(box);
        cv::Mat one(box.size(), CV_32FC3, cv::Scalar::all(1));
        // The content is already weighted, so only the background is scaled. At half coverage,
        // content 80 over lid 232 gives about 116 + 40 = 156. A later photo covers earlier ones in
        // the same way.
        cv::Mat blended = region.mul(one - c3) + w32;
        // The region shares its pixels with base, so copying into it changes the page; assigning
        // to it would only rebind the header.
        blended.copyTo(region);
    }
    // Painted after the photos, so the bezel hides whatever lies beneath. bezelRows is also the
    // width of the left band and must not exceed either page dimension.
    if (look.bezelRows > 0) {
        base(cv::Rect(0, 0, page.width, look.bezelRows)).setTo(cv::Scalar::all(20));
        base(cv::Rect(0, 0, look.bezelRows, page.height)).setTo(cv::Scalar::all(20));
    }
    if (look.darkCorners) {
        // The squares' side comes from the page width alone: 62 pixels at 1240. The page must be
        // at least that large both ways, or the rectangles leave the image.
        int s = std::max(20, page.width / 20);
        for (cv::Point at : {cv::Point(0, 0), cv::Point(page.width - s, 0), cv::Point(0, page.height - s),
                             cv::Point(page.width - s, page.height - s)}) {
            base(cv::Rect(at.x, at.y, s, s)).setTo(cv::Scalar::all(25));
        }
    }
    base.convertTo(scan.image, CV_8UC3);
    return scan;
}

bool WriteTIFF(const std::string& path, const cv::Mat& image, int dpi) {
    // The list alternates keys and values; resolution unit 2 means inches, which makes the two
    // resolutions dots per inch.
    std::vector<int> params = {cv::IMWRITE_TIFF_RESUNIT, 2,  cv::IMWRITE_TIFF_XDPI, dpi,
                               cv::IMWRITE_TIFF_YDPI,    dpi};
    return cv::imwrite(path, image, params);
}

bool WriteOverlayPNG(const std::string& path, const cv::Mat& page, const std::vector<DrawnBox>& boxes) {
    // Capped at 1 so small pages are not enlarged. A 2480 by 3508 page gets about 0.456 and comes
    // out 1131 by 1600.
    double k = std::min(1.0, 1600.0 / std::max(page.cols, page.rows));
    cv::Mat small;
    cv::resize(page, small, cv::Size(), k, k, cv::INTER_AREA);
    for (const DrawnBox& b : boxes) {
        std::vector<cv::Point> pts;
        for (const cv::Point2d& p : b.points) {
            pts.emplace_back(cvRound(p.x * k), cvRound(p.y * k));
        }
        // Lines are drawn after the reduction, so they stay 2 pixels thick at any page size. The
        // outline is closed from the last point to the first.
        cv::polylines(small, pts, true, b.colour, 2, cv::LINE_AA);
    }
    return cv::imwrite(path, small);
}
