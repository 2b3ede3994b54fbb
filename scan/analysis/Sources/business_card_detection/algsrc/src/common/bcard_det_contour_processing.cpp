// Business-card detection: edge contours of the page, grouped into cards by distance and size.
// The page's resolution is passed down every call (nothing library-wide), so detections of
// several pages may run at once.

#include "bcard_det_contour_processing.h"

#include <CvCompat.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

// Finds business cards in a page image and writes each as a turned rectangle into the result.
// bcard_det makes a grey copy, which is blurred, traced for edges and thickened; its outer
// contours are sorted into card candidates and pieces. Neighbours are then merged in passes of
// mostly growing distance, and what survives is boxed, with the whole page as the result if
// nothing does. The two contour lists are the shared state: a merge moves the points into one card
// and leaves the absorbed entry empty in place, so every later step has to skip empty entries.
const char* const kNoImageMemory = "Unable to allocate memory to the image";
const char* const kNoMemory = "Unable to allocate memory";
const char* const kTooClose = "Highly closely spaced contours";
const char* const kTooMany = "Too many cards detected";

constexpr double kSmallestArea = 1500;
constexpr size_t kMergeRoom = 50000;
constexpr float kCardLength = 4.3f; // inches
constexpr float kCardWidth = 2.4f;
constexpr double kPiApprox = 3.14;
constexpr double kFiveDegrees = 0.08722222222222223; // with pi taken as 3.14
constexpr int kBezelRows = 16;
constexpr int kSkewWindow = 100;
constexpr int kSkewBins = 361;

// Step that leaves at most 100 samples of n points, to bound the pairwise loops: 250 points give
// 349 / 100 = 3, hence 84 samples. The lower bound of 1 keeps an empty contour from giving a step
// of 0.
int SampleStep(size_t n) {
    return std::max(1, static_cast<int>((n + 99) / 100));
}

long Squared(const cv::Point& a, const cv::Point& b) {
    long dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The sign of point s against the line through a and b: > 0 on one side, < 0 on the other.
long Side(const cv::Point& a, const cv::Point& b, const cv::Point& s) {
    return static_cast<long>(b.x - a.x) * (s.y - a.y) - static_cast<long>(b.y - a.y) * (s.x - a.x);
}

double Side(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& s) {
    return double(b.x - a.x) * (s.y - a.y) - double(b.y - a.y) * (s.x - a.x);
}

bool Fits(const cv::RotatedRect& r, float maxLength, float maxWidth) {
    float longer = std::max(r.size.width, r.size.height);
    float shorter = std::min(r.size.width, r.size.height);
    return longer <= maxLength && shorter <= maxWidth;
}

// The size is tested before anything is inserted, so the card is unchanged when this throws. The
// two must be different vectors, as a vector's own range may not be inserted into itself.
void Append(CardContour& card, const CardContour& part) {
    if (card.size() + part.size() > kMergeRoom) {
        throw std::logic_error(kTooClose);
    }
    card.insert(card.end(), part.begin(), part.end());
}

// Undoes the latest Append by dropping points from the end, so nothing may be added between the
// two calls.
void TakeOff(CardContour& card, size_t count) {
    card.resize(card.size() - count);
}

cv::RotatedRect Rect(const CardContour& c) {
    return cvcompat::MinAreaRect2(c);
}

// Folds a rectangle's angle into -45..45, because a quarter turn leaves its edge directions the
// same: -80 becomes 10. At most one turn is made.
double QuarterTurned(double a) {
    if (a > 45) {
        a -= 90;
    } else if (a < -45) {
        a += 90;
    }
    return a;
}

} // namespace

int bcard_det_min(float a, float b) {
    return static_cast<int>(std::min(a, b));
}

int bcard_det_max(float a, float b) {
    return static_cast<int>(std::max(a, b));
}

int bcard_det_min_i(int a, int b) {
    return std::min(a, b);
}

int bcard_det_max_i(int a, int b) {
    return std::max(a, b);
}

void bcard_det_bezelEdgeRemoval(cv::Mat& edges) {
    for (int x = 0; x < edges.cols; ++x) {
        int cleared = 0;
        for (int y = 0; y < std::min(kBezelRows, edges.rows) && cleared < 2; ++y) {
            uint8_t& p = edges.ptr<uint8_t>(y)[x];
            if (p == 255) {
                p = 0;
                ++cleared;
            }
        }
    }
    for (int y = 0; y < edges.rows; ++y) {
        uint8_t* row = edges.ptr<uint8_t>(y);
        int cleared = 0;
        for (int x = 0; x < std::min(kBezelRows, edges.cols) && cleared < 2; ++x) {
            if (row[x] == 255) {
                row[x] = 0;
                ++cleared;
            }
        }
    }
}

// Works on squared distances to spare the root: at 300 dpi the far limit is 36 x 90,000 =
// 3,240,000, the square of 1,800 pixels. An empty contour gives 0.
int bcard_det_areContoursClose(const CardContour& one, const CardContour& two, long squaredLimit, int dpi) {
    const long far = 36L * dpi * dpi;
    int s1 = SampleStep(one.size()), s2 = SampleStep(two.size());
    for (size_t i = 0; i < one.size(); i += static_cast<size_t>(s1)) {
        for (size_t j = 0; j < two.size(); j += static_cast<size_t>(s2)) {
            long d = Squared(one[i], two[j]);
            if (d < squaredLimit) {
                return 1;
            }
            if (d > far) {
                return -1;
            }
        }
    }
    return 0;
}

// Tells whether a piece may belong to the card. A piece shaped like a right-angled corner is taken
// as a card's corner, and the card's sampled points must lie between its two arms; other shapes
// pass without a look at the card.
bool bcard_det_ifsameside(const CardContour& piece, const CardContour& card) {
    if (piece.empty()) {
        return true;
    }
    int sp = SampleStep(piece.size());
    // P and Q: the sampled points of the piece farthest apart.
    size_t p = 0, q = 0;
    long x = -1;
    for (size_t i = 0; i < piece.size(); i += static_cast<size_t>(sp)) {
        for (size_t j = i; j < piece.size(); j += static_cast<size_t>(sp)) {
            long d = Squared(piece[i], piece[j]);
            if (d > x) {
                x = d;
                p = i;
                q = j;
            }
        }
    }
    // R: the sampled point farthest from both.
    size_t r = p;
    double best = -1;
    for (size_t i = 0; i < piece.size(); i += static_cast<size_t>(sp)) {
        double s =
            std::sqrt(double(Squared(piece[i], piece[p]))) + std::sqrt(double(Squared(piece[i], piece[q])));
        if (s > best) {
            best = s;
            r = i;
        }
    }
    long rp = Squared(piece[r], piece[p]), rq = Squared(piece[r], piece[q]);
    if (x <= 0) {
        return true;
    }
    // Shorter arm over the long side PQ: the sine of the smallest angle if R is a right angle. For
    // P (0,100), R (0,0), Q (100,0), x is 20,000 and both squared arms are 10,000, so the ratio is
    // 0.707, about 45 degrees, and the piece is a corner.
    double ratio = std::min(1.0, std::sqrt(double(std::min(rq, rp))) / std::sqrt(double(x)));
    // By the cosine rule rp + rq - x is 2 |RP| |RQ| cos R, zero at a right angle. The bound is in
    // squared pixels, so longer arms must be squarer: with arms of 100 pixels cos R may reach
    // 0.125, about 7 degrees off.
    if (std::asin(ratio) < kFiveDegrees || std::labs(rp + rq - x) > 2500) {
        return true; // a straight piece, or no right angle at R
    }
    // A corner: the card must lie inside it.
    const cv::Point& P = piece[p];
    const cv::Point& Q = piece[q];
    const cv::Point& R = piece[r];
    // P shows which side of line QR is inside, and Q which side of line PR, so the corner may face
    // any way.
    long pSide = Side(Q, R, P), qSide = Side(P, R, Q);
    int sc = SampleStep(card.size());
    for (size_t i = 0; i < card.size(); i += static_cast<size_t>(sc)) {
        long a = Side(Q, R, card[i]), b = Side(P, R, card[i]);
        if (a == 0 || b == 0 || (a > 0) != (pSide > 0) || (b > 0) != (qSide > 0)) {
            return false;
        }
    }
    return true;
}

bool checkoverlap(const cv::RotatedRect& one, const cv::RotatedRect& two) {
    cv::Point2f a[4], b[4];
    cvcompat::BoxPoints(one, a);
    cvcompat::BoxPoints(two, b);
    auto inside = [](const cv::Point2f& p, const cv::Point2f* box) {
        for (int k = 0; k < 4; ++k) {
            double edge = Side(box[k], box[(k + 1) % 4], p);
            // The next corner but one lies on the inner side of this edge, so the test holds
            // whichever way round the corners are listed.
            double ref = Side(box[k], box[(k + 1) % 4], box[(k + 2) % 4]);
            if (edge != 0 && (edge > 0) != (ref > 0)) {
                return false;
            }
        }
        return true;
    };
    for (int i = 0; i < 4; ++i) {
        if (inside(a[i], b) || inside(b[i], a)) {
            return true;
        }
    }
    return false;
}

// Votes over point pairs: each point is joined to those up to 100 positions before and after it,
// and the direction, folded to within 45 degrees of zero, is counted in a quarter-degree bin. The
// fullest bin wins, and its running mean gives an angle finer than the bin. An empty contour gives
// 0.
float bcard_det_getskewangle(const CardContour& contour) {
    int counts[kSkewBins] = {};
    double means[kSkewBins] = {};
    int n = static_cast<int>(contour.size());
    for (int i = 0; i < n; ++i) {
        int from = std::max(0, i - kSkewWindow), to = std::min(n - 1, i + kSkewWindow);
        for (int j = from; j <= to; ++j) {
            if (Squared(contour[i], contour[j]) <= 4) {
                continue;
            }
            double dir =
                std::atan2(double(contour[j].y - contour[i].y), double(contour[j].x - contour[i].x)) * 180.0 /
                kPiApprox;
            for (int k = 0; dir > 45 && k < 8; ++k) {
                dir -= 90;
            }
            for (int k = 0; dir < -45 && k < 8; ++k) {
                dir += 90;
            }
            double value = dir * 4;
            int bin = static_cast<int>(value);
            // Negative directions take the upper half: -10 degrees is -40, bin 320, and is shifted
            // back after the vote. Values between -1 and 1 truncate to bin 0 and move to 360, so
            // directions just either side of zero share one bin and average correctly, as 359.6
            // and 360.8 do.
            if (bin <= 0) {
                bin += 360;
                value += 360;
            }
            bin = std::clamp(bin, 0, kSkewBins - 1);
            ++counts[bin];
            means[bin] += (value - means[bin]) / counts[bin];
        }
    }
    int best = 0;
    for (int b = 1; b < kSkewBins; ++b) {
        if (counts[b] > counts[best]) {
            best = b;
        }
    }
    double mean = means[best];
    if (mean > 180) {
        mean -= 360;
    }
    return static_cast<float>(mean * 0.25);
}

// Turns the points by -angle about the image's centre, takes the upright bounds there and turns
// their midpoint back. An empty or null contour gives a zero rectangle.
void bcard_det_MinAreaRect_angle(float angle, cv::RotatedRect* box, const CardContour* contour,
                                 const cv::Mat& image) {
    if (contour == nullptr || contour->empty()) {
        *box = cv::RotatedRect(cv::Point2f(0, 0), cv::Size2f(0, 0), 0);
        return;
    }
    double cx = image.cols / 2.0, cy = image.rows / 2.0;
    double t = angle * CV_PI / 180.0;
    int xmin = INT32_MAX, ymin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
    for (const cv::Point& p : *contour) {
        double x = p.x - cx, y = p.y - cy;
        double r = std::sqrt(x * x + y * y);
        double dir = std::atan2(y, x);
        int tx = static_cast<int>(r * std::cos(dir - t));
        int ty = static_cast<int>(r * std::sin(dir - t));
        xmin = std::min(xmin, tx);
        xmax = std::max(xmax, tx);
        ymin = std::min(ymin, ty);
        ymax = std::max(ymax, ty);
    }
    // The bounds' corners turned back; the box's centre is their midpoint.
    auto back = [&](double x, double y) {
        return cv::Point2d(x * std::cos(t) - y * std::sin(t) + cx, x * std::sin(t) + y * std::cos(t) + cy);
    };
    cv::Point2d a = back(xmin, ymin), b = back(xmax, ymax);
    *box = cv::RotatedRect(cv::Point2f(float((a.x + b.x) / 2), float((a.y + b.y) / 2)),
                           cv::Size2f(float(xmax - xmin), float(ymax - ymin)), angle);
}

// Each card tries the contours of the second list at each radius. Growing radii join near contours
// first, before a distant one can use up the allowed size. Absorbed contours are emptied, not
// erased, so indices stay valid even when both lists are the same object.
void bcard_det_contours_operations(int distance, std::vector<CardContour>& cards,
                                   std::vector<CardContour>& two, float maxLength, float maxWidth,
                                   bool withPieceTest, int dpi) {
    std::vector<int> radii;
    // Up to 11 the radii run from 2 to the distance itself; above that they are the odd numbers
    // below it, so 12 gives 3 to 11. Distances 0 and 1 give none, and the call does nothing.
    if (distance <= 11) {
        for (int r = 2; r <= distance; ++r) {
            radii.push_back(r);
        }
    } else {
        for (int r = 3; r < distance; r += 2) {
            radii.push_back(r);
        }
    }
    if (radii.empty()) {
        return;
    }
    try {
        CardContour room;
        room.reserve(kMergeRoom);
    } catch (const std::bad_alloc&) {
        throw std::logic_error(kNoMemory);
    }
    bool sameList = &cards == &two;
    for (int r : radii) {
        // Squared limit in pixels, scaled with the resolution: at 300 dpi 75 x 300 / 4 is 5,625,
        // and radius 2 gives 22,500 / 8 = 2,812, about 53 pixels.
        long limit = (static_cast<long>(dpi / 4) * dpi / 4 * r * r) / 8;
        for (size_t i = 0; i < cards.size(); ++i) {
            for (size_t j = 0; j < two.size() && !cards[i].empty(); ++j) {
                if ((sameList && j == i) || two[j].empty()) {
                    continue;
                }
                if (bcard_det_areContoursClose(cards[i], two[j], limit, dpi) != 1 ||
                    (withPieceTest && !bcard_det_ifsameside(two[j], cards[i]))) {
                    continue;
                }
                size_t added = two[j].size();
                Append(cards[i], two[j]);
                // The rectangle of the union does not follow from the two separate ones, so the
                // points are joined first, measured, and taken off again if the shape is too
                // large.
                cv::RotatedRect merged = Rect(cards[i]);
                if (!Fits(merged, maxLength, maxWidth)) {
                    TakeOff(cards[i], added);
                    continue;
                }
                two[j].clear(); // removed from its list
                // The larger rectangle may now cover other cards. They are taken in whatever their
                // distance, if the result still fits, and each success enlarges the rectangle that
                // the following cards are tested against.
                for (size_t k = 0; k < cards.size(); ++k) {
                    if (k == i || cards[k].empty() || !checkoverlap(merged, Rect(cards[k]))) {
                        continue;
                    }
                    size_t more = cards[k].size();
                    Append(cards[i], cards[k]);
                    cv::RotatedRect grown = Rect(cards[i]);
                    if (Fits(grown, maxLength, maxWidth)) {
                        cards[k].clear();
                        merged = grown;
                    } else {
                        TakeOff(cards[i], more);
                    }
                }
            }
        }
    }
}

// Runs from strict to loose: first 85% and 90% of the card's sides, about 1,096 by 648 pixels at
// 300 dpi, then the full 1,290 by 720. The last two distances join cards only; a piece that found
// no card by then is not reported.
void bcard_det_groupCloserContours(std::vector<CardContour>& cards, std::vector<CardContour>& pieces,
                                   const cv::Mat& copy, multipleBizRegions* result, int dpi) {
    const float L = static_cast<float>(dpi) * kCardLength;
    const float W = static_cast<float>(dpi) * kCardWidth;
    for (int d = 0; d <= 5; ++d) {
        bcard_det_contours_operations(d, cards, cards, L * 0.85f, W * 0.9f, false, dpi);
        bcard_det_contours_operations(d, cards, pieces, L * 0.85f, W * 0.9f, true, dpi);
    }
    bcard_det_contours_operations(8, cards, pieces, L * 0.85f, W * 0.9f, true, dpi);
    bcard_det_contours_operations(8, cards, pieces, L, W, true, dpi);
    bcard_det_contours_operations(12, cards, cards, L, W, false, dpi);
    bcard_det_contours_operations(12, cards, pieces, L, W, true, dpi);
    bcard_det_contours_operations(24, cards, cards, L, W, false, dpi);
    bcard_det_contours_operations(81, cards, cards, L, W, false, dpi);

    result->count = 0;
    for (const CardContour& card : cards) {
        if (card.empty()) {
            continue;
        }
        cv::RotatedRect rect = Rect(card);
        float a = bcard_det_getskewangle(card);
        float b = static_cast<float>(QuarterTurned(rect.angle));
        // Where the rectangle is more than 5 degrees off the dominant edge direction, the box is
        // rebuilt along that direction: a skew of 2 against a rectangle at -80, folded to 10,
        // gives a box at -88.
        if (std::fabs(a - b) > 5) {
            bcard_det_MinAreaRect_angle(a - 90, &rect, &card, copy);
        }
        cv::Point2f corners[4];
        cvcompat::BoxPoints(rect, corners);
        singleBizRegion& r = result->regions[result->count];
        int xmin = INT32_MAX, ymin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
        for (int k = 0; k < 4; ++k) {
            r.corners[k] = cv::Point(static_cast<int>(corners[k].x), static_cast<int>(corners[k].y));
            r.outline[k] = r.corners[k];
            xmin = std::min(xmin, r.corners[k].x);
            ymin = std::min(ymin, r.corners[k].y);
            xmax = std::max(xmax, r.corners[k].x);
            ymax = std::max(ymax, r.corners[k].y);
        }
        r.angle = rect.angle;
        r.x = xmin;
        r.y = ymin;
        r.width = xmax - xmin + 1;
        r.height = ymax - ymin + 1;
        r.startPoint = cv::Point(0, 0);
        r.outlineCount = 4;
        ++result->count;
        // Thrown as soon as the last slot is filled, so the next card's index cannot leave the
        // array.
        if (result->count >= kMaxBizRegions) {
            throw std::logic_error(kTooMany);
        }
    }
    if (result->count == 0) {
        int w = copy.cols, h = copy.rows;
        singleBizRegion& r = result->regions[0];
        r.angle = 0;
        r.x = 0;
        r.y = 0;
        r.width = w;
        r.height = h;
        r.startPoint = cv::Point(0, 0);
        r.corners[0] = cv::Point(0, 0);
        r.corners[1] = cv::Point(0, h);
        r.corners[2] = cv::Point(w, h);
        r.corners[3] = cv::Point(w, 0);
        r.outlineCount = 4;
        for (int k = 0; k < 4; ++k) {
            r.outline[k] = r.corners[k];
        }
        result->count = 1;
    }
}

// Small areas leave first, which also keeps the division from a zero area. A 100 by 60 rectangle
// round an area of 5,000 scores 160 / 5,000 = 0.032 and 5,000 / 6,000 = 0.83, a candidate; 400 by
// 10 round 3,500 scores 0.117 and is a piece.
CardContourKind bcard_det_contourKind(double area, const cv::RotatedRect& rect) {
    if (area <= kSmallestArea) {
        return CardContourKind::Ignored;
    }
    double w = rect.size.width, h = rect.size.height;
    if ((w + h) / area > 0.05 || area / (w * h) < 0.2) {
        return CardContourKind::Piece;
    }
    return CardContourKind::Candidate;
}

void bcard_det_findBusinessCard(cv::Mat& grey, const cv::Mat& copy, multipleBizRegions* result, int dpi) {
    cv::Mat work;
    try {
        work.create(grey.rows, grey.cols, CV_8UC1);
    } catch (const cv::Exception&) {
        throw std::logic_error(kNoImageMemory);
    }
    if (work.data == nullptr) {
        throw std::logic_error(kNoImageMemory);
    }
    cvcompat::SmoothBlur(grey, work, 5);
    cv::Canny(work, grey, 8, 30, 3);
    // Has to come before the dilation: it clears at most two pixels per line, and the edges are
    // still thin here.
    bcard_det_bezelEdgeRemoval(grey);
    // Five rounds with the default 3 x 3 kernel widen each edge by 5 pixels all round, which
    // closes small gaps so that a broken outline can become one contour.
    cv::dilate(grey, work, cv::Mat(), cv::Point(-1, -1), 5);

    std::vector<std::vector<cv::Point>> contours;
    cvcompat::FindExternalContours(work, contours, cv::CHAIN_APPROX_TC89_L1);
    std::vector<CardContour> cards, pieces;
    for (std::vector<cv::Point>& contour : contours) {
        // A full card list ends the scan for pieces too, whereas a full piece list only drops
        // further pieces.
        if (cards.size() >= kMaxCardContours) {
            break;
        }
        double area = cv::contourArea(contour);
        if (area <= kSmallestArea) {
            continue;
        }
        if (bcard_det_contourKind(area, Rect(contour)) == CardContourKind::Piece) {
            if (pieces.size() < kMaxCardContours) {
                pieces.push_back(std::move(contour));
            }
        } else {
            cards.push_back(std::move(contour));
        }
    }
    bcard_det_groupCloserContours(cards, pieces, copy, result, dpi);
}

void bcard_det(const cv::Mat& page, const cv::Mat& copy, multipleBizRegions* result, int dpi) {
    cv::Mat grey;
    if (page.channels() == 3) {
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    } else {
        // A deep copy, because the detection overwrites grey with its edge map and the caller's
        // page must stay as it is.
        grey = page.clone();
    }
    bcard_det_findBusinessCard(grey, copy, result, dpi);
}
