// Object detection: background growing from the page corners, then the outer contours of what is
// left.

#include "obj_det_find_objects.h"

#include <CvCompat.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Grey values below this count as bezel in findBezelMargins, which looks at no more than the first
// kBezelSearch rows and columns.
constexpr int kDarkBezel = 45;
constexpr int kBezelSearch = 24;
// The distance of the seeds from the page corners, then the side of the square over which
// testvalidseedpoint measures how even the tone is.
constexpr int kSeedInset = 6;
constexpr int kSeedWindow = 6;
// Both the seed test and the growing ask for a grey above this, so a change moves where the
// background may start as well as how far it spreads.
constexpr int kBrightBackground = 160;
constexpr int kColourDifference = 30;
constexpr int kNestedMargin = 10;
constexpr int kLidReach = 4;
// These bounds keep the threshold search from dividing by an empty class or taking the logarithm
// of a zero variance.
constexpr double kMinimumValue = 1.1920928955078125e-7;
constexpr double kMaximumValue = 0.9999998807907104;

// Working images are released by their destructors; a failed allocation is an allocation error.
cv::Mat NewImage(int rows, int cols, int type) {
    cv::Mat m;
    try {
        m.create(rows, cols, type);
    } catch (const cv::Exception&) {
        throw std::bad_alloc();
    }
    return m;
}

void SetCorner(cv::Point& p, int x, int y) {
    p.x = x;
    p.y = y;
}

// Holds the queue for one call so that an error in between still frees it.
struct QueueHolder {
    OBJDET_Queue queue;
    ~QueueHolder() { OBJDET_QueueDelete(&queue); }
};

} // namespace

// The corners run top left, bottom left, bottom right, top right and name the last pixel, so a
// page 100 wide has width 100 but its right corners at x = 99. obj_det_process calls this before
// its work and again when findObjects reports nothing.
void obj_det_initialize(const cv::Mat& page, multipleObjectRegions* workArea) {
    int w = page.cols;
    int h = page.rows;
    workArea->count = 1;
    singleObjectRegion& r = workArea->regions[0];
    r.x = 0;
    r.y = 0;
    r.width = w;
    r.height = h;
    SetCorner(r.startPoint, 0, 0);
    SetCorner(r.corners[0], 0, 0);
    SetCorner(r.corners[1], 0, h - 1);
    SetCorner(r.corners[2], w - 1, h - 1);
    SetCorner(r.corners[3], w - 1, 0);
    r.angle = 0;
    r.outlineCount = 4;
    for (int i = 0; i < 4; ++i) {
        r.outline[i] = r.corners[i];
        r.exactCorners[i] = r.corners[i];
    }
}

// Walks inward to the first row, then the first column, where fewer than 0.5 percent of the pixels
// are dark, and sets the margin 2 past it. With w = 1000, 4 dark pixels pass (400 < 500) and 5 do
// not. A page without a bezel thus gets 2, and one whose first 24 rows all fail gets 24.
void findBezelMargins(const cv::Mat& image, int& top, int& left) {
    int w = image.cols;
    int h = image.rows;
    top = kBezelSearch;
    for (int y = 0; y < std::min(h, kBezelSearch); ++y) {
        const unsigned char* row = image.ptr<unsigned char>(y);
        int dark = 0;
        for (int x = 0; x < w; ++x) {
            dark += row[x] < kDarkBezel;
        }
        if (dark * 100 < 0.5 * w) {
            top = y + 2;
            break;
        }
    }
    left = kBezelSearch;
    for (int x = 0; x < std::min(w, kBezelSearch); ++x) {
        int dark = 0;
        for (int y = 0; y < h; ++y) {
            dark += image.ptr<unsigned char>(y)[x] < kDarkBezel;
        }
        if (dark * 100 < 0.5 * h) {
            left = x + 2;
            break;
        }
    }
}

// Works in place on a single 8-bit channel. Without it, a dark bezel reaching the seeds near the
// corners would fail the brightness test of testvalidseedpoint, and the blurs that follow would
// carry the dark into the lid beside it.
void padBezelLines(cv::Mat& image) {
    int top = 0, left = 0;
    findBezelMargins(image, top, left);
    int w = image.cols;
    int h = image.rows;
    // The margins can lie past a tiny image's last row or column: nothing is inside to repeat then.
    if (top >= h || left >= w) {
        return;
    }
    const unsigned char* source = image.ptr<unsigned char>(top);
    // Rows are copied before the columns are filled, so row[left] of a copied row already holds a
    // value from inside the bezel. With top = 5 and left = 4, the block x 0..3, y 0..4 ends up
    // holding pixel (4, 5).
    for (int y = 0; y < top; ++y) {
        std::copy(source, source + w, image.ptr<unsigned char>(y));
    }
    for (int y = 0; y < h; ++y) {
        unsigned char* row = image.ptr<unsigned char>(y);
        std::fill(row, row + left, row[left]);
    }
    unsigned char corner = image.ptr<unsigned char>(top)[left];
    for (int y = 0; y < top; ++y) {
        unsigned char* row = image.ptr<unsigned char>(y);
        std::fill(row, row + left, corner);
    }
    unsigned char* last = image.ptr<unsigned char>(h - 1);
    std::fill(last, last + left, last[left]);
}

namespace {

// The difference image for one pixel, with its neighbours looked up one by one.
unsigned char MaxDiffAt(const cv::Mat& grey, int x, int y) {
    int w = grey.cols, h = grey.rows;
    int a = grey.ptr<unsigned char>(y)[x];
    // These starting values lose to any neighbour. For a = 100 with neighbours 90 and 130 the two
    // differences are 30 and 10, so the answer is 30.
    int hi = 0, lo = 255;
    for (int dy : {-3, 3}) {
        for (int dx : {-3, 3}) {
            int nx = x + dx, ny = y + dy;
            if (nx >= 0 && nx < w && ny >= 0 && ny < h) {
                int n = grey.ptr<unsigned char>(ny)[nx];
                hi = std::max(hi, n);
                lo = std::min(lo, n);
            }
        }
    }
    // With no neighbour at all (an image narrower than 4 pixels) there is no difference.
    return static_cast<unsigned char>(std::max(0, std::max(hi - a, a - lo)));
}

// max(max - a, a - min) over the four diagonal neighbours at distance 3, all inside the image.
void DiagonalDifferences(const unsigned char* __restrict row, const unsigned char* __restrict above,
                         const unsigned char* __restrict below, unsigned char* __restrict d, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        unsigned char a = row[x];
        unsigned char n0 = above[x - 3], n1 = above[x + 3], n2 = below[x - 3], n3 = below[x + 3];
        unsigned char hi = std::max(std::max(n0, n1), std::max(n2, n3));
        unsigned char lo = std::min(std::min(n0, n1), std::min(n2, n3));
        // Each difference is taken only in the direction where it is positive, because it is
        // stored in an unsigned byte and would wrap otherwise. The result equals that of
        // MaxDiffAt.
        unsigned char up = hi > a ? static_cast<unsigned char>(hi - a) : 0;
        unsigned char down = a > lo ? static_cast<unsigned char>(a - lo) : 0;
        d[x] = std::max(up, down);
    }
}

// 255 where two of the three channels differ by more than 30: where the largest and the smallest
// channel do. The spread is worked out for every byte of the row (over it and the next two) in
// byte lanes, then read at each pixel's first byte.
void FlagColourfulPixels(const unsigned char* __restrict c, unsigned char* __restrict d, int w,
                         unsigned char* __restrict spread) {
    // Ends at the last byte that still has two after it. For w = 4 the row has 12 bytes and j runs
    // 0..9, pixel 3 being read at spread[9]. Entries between the pixels' first bytes mix two
    // pixels and are not read.
    const int n = 3 * w - 2;
    for (int j = 0; j < n; ++j) {
        unsigned char a = c[j], b = c[j + 1], e = c[j + 2];
        unsigned char hi = std::max(std::max(a, b), e);
        unsigned char lo = std::min(std::min(a, b), e);
        spread[j] = static_cast<unsigned char>(hi - lo);
    }
    for (int x = 0; x < w; ++x) {
        // 255 lies above the difference limit obj_det_process passes to the growing, so a
        // colourful pixel never counts as flat there.
        d[x] = spread[3 * x] > kColourDifference ? 255 : d[x];
    }
}

} // namespace

// out must already have the size of grey, as rows are written through pointers. The histogram is
// added to, not cleared, so the caller starts it at zero. Passing a one-channel image as colour
// skips the colour test.
void computeMaxDiffImage(const cv::Mat& grey, cv::Mat& out, double histogram[256], const cv::Mat& colour) {
    int w = grey.cols;
    int h = grey.rows;
    // Four part counts, so that neighbouring pixels of one value do not wait for each other.
    uint32_t counts[4][256] = {};
    std::vector<unsigned char> spread(colour.channels() == 3 ? static_cast<size_t>(3 * w) : 0);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        unsigned char* d = out.ptr<unsigned char>(y);
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            ++counts[0][row[x]];
            ++counts[1][row[x + 1]];
            ++counts[2][row[x + 2]];
            ++counts[3][row[x + 3]];
        }
        for (; x < w; ++x) {
            ++counts[0][row[x]];
        }
        // The fast path needs rows y - 3 and y + 3. In other rows x0 becomes w, which sends the
        // whole row through the checked MaxDiffAt.
        bool inner = y >= 3 && y + 3 < h;
        int x0 = inner ? std::min(3, w) : w;
        // With w = 10 the fast path covers x = 3..6. With w = 5, x1 is raised to x0 = 3, so the
        // fast part is empty and the tail loop takes over at 3 without doing a pixel twice.
        int x1 = inner ? std::max(x0, w - 3) : w;
        for (int x = 0; x < x0; ++x) {
            d[x] = MaxDiffAt(grey, x, y);
        }
        if (x1 > x0) {
            // All four neighbours inside: no checks. The larger difference, on bytes.
            DiagonalDifferences(row, grey.ptr<unsigned char>(y - 3), grey.ptr<unsigned char>(y + 3), d, x0,
                                x1);
        }
        for (int x = std::max(x1, x0); x < w; ++x) {
            d[x] = MaxDiffAt(grey, x, y);
        }
        if (colour.channels() == 3) {
            FlagColourfulPixels(colour.ptr<unsigned char>(y), d, w, spread.data());
        }
    }
    for (int i = 0; i < 256; ++i) {
        // The first count is made a double so that the whole sum is done in doubles and cannot
        // wrap at 32 bits.
        histogram[i] += double(counts[0][i]) + counts[1][i] + counts[2][i] + counts[3][i];
    }
}

// Tries every split into values up to t and values above it, and keeps the cheapest. The histogram
// must sum to 1, because the weight of the upper class is taken as 1 - p1. When no split leaves
// two filled classes, as on a page of a single tone, the answer is 0.
int obj_det_kittler_illingworth_threshold(const double histogram[256], int mode) {
    double best = 1000000.0;
    int answer = 0;
    for (int t = 0; t < 256; ++t) {
        double p1 = 0;
        for (int i = 0; i <= t; ++i) {
            p1 += histogram[i];
        }
        // Rounding can bring p1 slightly above 1, which would make the other weight negative.
        double p2 = std::max(0.0, 1.0 - p1);
        if (std::min(p1, p2) < kMinimumValue || std::max(p1, p2) > kMaximumValue) {
            continue;
        }
        double m1 = 0, m2 = 0;
        for (int i = 0; i < 256; ++i) {
            (i <= t ? m1 : m2) += i * histogram[i];
        }
        m1 /= p1;
        m2 /= p2;
        double s1 = 0, s2 = 0;
        for (int i = 0; i < 256; ++i) {
            if (i <= t) {
                s1 += (i - m1) * (i - m1) * histogram[i];
            } else {
                s2 += (i - m2) * (i - m2) * histogram[i];
            }
        }
        s1 /= p1;
        s2 /= p2;
        double j;
        if (mode == 1) {
            j = p1 * s1 + p2 * s2;
        } else {
            // This cost takes logarithms of both variances, so a split with a class of a single
            // value is passed over here, while mode 1 accepts it.
            if (std::min(s1, s2) < kMinimumValue) {
                continue;
            }
            // The first term is the same for every t and does not affect which split wins.
            j = 0.5 * (std::log10(6.2832) + 1) - p1 * std::log10(p1) - p2 * std::log10(p2) +
                0.5 * (p1 * std::log10(s1) + p2 * std::log10(s2));
        }
        // The strict comparison keeps the lowest t among equals. With half the pixels at 50 and
        // half at 200, in mode 1 every t from 50 to 199 costs 0 and the answer is 50.
        if (j < best) {
            best = j;
            answer = t;
        }
    }
    return answer;
}

// Divides by count, not count - 1, and answers 0 for an empty sample.
float findstandarddeviation(const unsigned char* bytes, int count) {
    if (count <= 0) {
        return 0.0f;
    }
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    double mean = sum / count;
    double squares = 0;
    for (int i = 0; i < count; ++i) {
        squares += (bytes[i] - mean) * (bytes[i] - mean);
    }
    return static_cast<float>(std::sqrt(squares / count));
}

// A seed passes when it is brighter than 160, its surroundings vary by less than 15 and its colour
// is near neutral.
bool testvalidseedpoint(int x, int y, const cv::Mat& colour, const cv::Mat& grey) {
    int w = grey.cols;
    int h = grey.rows;
    // On a tiny page the seed positions fall outside the image. They must be refused here, since
    // the growing reads the pixel of a queued position without checking it.
    if (x < 0 || y < 0 || x >= w || y >= h) {
        return false;
    }
    // The window lies inward from the seed's own corner of the page.
    int x0 = 2 * x <= w ? x : x - (kSeedWindow - 1);
    // For h = 100 a seed at y = 6 looks at rows 6..11 and one at y = 94 at rows 89..94, so the
    // window stays on the page side of the seed.
    int y0 = 2 * y <= h ? y : y - (kSeedWindow - 1);
    unsigned char samples[kSeedWindow * kSeedWindow];
    int n = 0;
    for (int yy = y0; yy < y0 + kSeedWindow; ++yy) {
        for (int xx = x0; xx < x0 + kSeedWindow; ++xx) {
            // On small pages the window can pass the far edge; what lies outside is left out of
            // the sample. The seed itself is inside, so n is at least 1.
            if (xx >= 0 && yy >= 0 && xx < w && yy < h) {
                samples[n++] = grey.ptr<unsigned char>(yy)[xx];
            }
        }
    }
    float s = findstandarddeviation(samples, n);
    if (grey.ptr<unsigned char>(y)[x] <= kBrightBackground || s >= 15) {
        return false;
    }
    if (colour.channels() == 1) {
        return true;
    }
    if (colour.channels() != 3) {
        return false;
    }
    const unsigned char* c = colour.ptr<unsigned char>(y) + 3 * x;
    return std::abs(c[0] - c[1]) < kColourDifference && std::abs(c[0] - c[2]) < kColourDifference;
}

namespace {

// The growing over one layout of A, B and D and one of the mask; the ring is worked on as a copy of
// the caller's, so that the mask's byte stores do not make the compiler reload its counters.
void Grow(OBJDET_Queue& ring, const unsigned char* __restrict greyA, unsigned char* __restrict mask, int w,
          int height, ptrdiff_t stride, ptrdiff_t mstride, unsigned char label, int differenceLimit,
          int greyTolerance, const unsigned char* __restrict maxDiff, const unsigned char* __restrict greyB) {
    // The copy shares the items array and frees nothing, as OBJDET_Queue has no destructor. Only
    // the head, tail and count drift apart until they are written back at the end.
    OBJDET_Queue q = ring;
    int x = 0, y = 0;
    // First in, first out: the background spreads in even fronts from the seed, which keeps the
    // number of waiting positions near the length of the front.
    while (OBJDET_Dequeue(&q, &x, &y) == 0) {
        const ptrdiff_t at = y * stride + x;
        const ptrdiff_t m = y * mstride + x;
        const int g = greyA[at];
        // Decided by the pixel being grown from, not by the neighbour: beside an edge or in
        // colour, only the narrow step in B can carry the growing on.
        const bool flat = maxDiff[at] <= differenceLimit;
        const int b = greyB[at];
        // Neighbour (nx, ny) at offset n of A and B and mn of the mask; true when the growing ends.
        auto visit = [&](int nx, int ny, ptrdiff_t n, ptrdiff_t mn) {
            // 255 means not reached yet, and any other value stops the growing. The label must
            // therefore not be 255, or pixels would be queued again and again.
            if (mask[mn] != 255) {
                return false;
            }
            const int bn = greyB[n];
            // A neighbour must be bright in B and then follow either by tone in A from a flat
            // pixel or by a step of at most 1 in B. With limit 6 and tolerance 1, going from A
            // 200, B 201 to A 201, B 204 is allowed when the difference at the start is 4, but
            // refused when it is 9.
            if (bn <= kBrightBackground ||
                !((flat && std::abs(greyA[n] - g) <= greyTolerance) || std::abs(bn - b) <= 1)) {
                return false;
            }
            OBJDET_Enqueue(&q, nx, ny);
            // The growing ends one item short of a full ring of this capacity, so the enqueue
            // above is not refused and its answer needs no check. The pixel that triggers the end
            // stays unlabelled, and pixels labelled so far keep their label.
            if (q.count == kObjDetQueueCapacity - 1) {
                return true;
            }
            // Marking at the time of queueing, not when the position is taken out, keeps other
            // neighbours from queueing the same pixel. The seed gets its label through the visit
            // to its own position.
            mask[mn] = label;
            return false;
        };
        bool stop = false;
        if (x >= 1 && y >= 1 && x + 1 < w && y + 1 < height) {
            // Inside the frame: the nine neighbours in order, rows outer, columns inner.
            stop = visit(x - 1, y - 1, at - stride - 1, m - mstride - 1) ||
                   visit(x, y - 1, at - stride, m - mstride) ||
                   visit(x + 1, y - 1, at - stride + 1, m - mstride + 1) || visit(x - 1, y, at - 1, m - 1) ||
                   visit(x, y, at, m) || visit(x + 1, y, at + 1, m + 1) ||
                   visit(x - 1, y + 1, at + stride - 1, m + mstride - 1) ||
                   visit(x, y + 1, at + stride, m + mstride) ||
                   visit(x + 1, y + 1, at + stride + 1, m + mstride + 1);
        } else {
            // On the page border the range of neighbours is cut to the image, in the same order as
            // above.
            for (int ny = std::max(y - 1, 0); !stop && ny <= std::min(y + 1, height - 1); ++ny) {
                for (int nx = std::max(x - 1, 0); !stop && nx <= std::min(x + 1, w - 1); ++nx) {
                    stop = visit(nx, ny, ny * stride + nx, ny * mstride + nx);
                }
            }
        }
        if (stop) {
            break;
        }
    }
    ring = q;
}

} // namespace

void LabelComponent2D(OBJDET_Queue* queue, const unsigned char* greyA, unsigned char* mask, int height,
                      int maskStride, unsigned char label, int differenceLimit, int greyTolerance,
                      const unsigned char* maxDiff, const cv::Mat& imageB) {
    // The one stride passed for A, B and D is B's step, so the three must have the same size and
    // row layout. The width also comes from B, while the mask keeps its own stride.
    Grow(*queue, greyA, mask, imageB.cols, height, static_cast<ptrdiff_t>(imageB.step), maskStride, label,
         differenceLimit, greyTolerance, maxDiff, imageB.data);
}

// Adds the horizontal and vertical distance between successive points, so it also works on
// contours that keep just the ends of straight runs. The step from the last point back to the
// first is not counted: a 10 x 5 box given by its corners (0,0), (0,4), (9,4), (9,0) yields 1 + 4
// + 9 + 4 = 18.
int cityBlockDistCtrPerimeter(const std::vector<cv::Point>& contour) {
    int perimeter = 1;
    for (size_t i = 1; i < contour.size(); ++i) {
        perimeter += std::abs(contour[i].x - contour[i - 1].x) + std::abs(contour[i].y - contour[i - 1].y);
    }
    return perimeter;
}

// Answers the length of the contour, which differs from outlineCount when the contour is too long
// to store.
int polygonRepresentation(const std::vector<cv::Point>& contour, singleObjectRegion* record) {
    int n = static_cast<int>(contour.size());
    if (n <= kMaxOutlinePoints) {
        std::copy(contour.begin(), contour.end(), record->outline);
        record->outlineCount = n;
    } else {
        // The box stands in for a long contour, so x, y, width and height of the record must be
        // set before the call, as findObjects does.
        int x = record->x, y = record->y, w = record->width, h = record->height;
        SetCorner(record->outline[0], x, y);
        SetCorner(record->outline[1], x + w - 1, y);
        SetCorner(record->outline[2], x + w - 1, y + h - 1);
        SetCorner(record->outline[3], x, y + h - 1);
        record->outlineCount = 4;
    }
    return n;
}

// Turns each point by changing its direction and keeping its distance from the origin. With angle
// 90, (10, 0) has direction 0 and lands at (0, -10).
void obj_det_cart2polar(const cv::Point* points, double angle, int count, cv::Point* out) {
    for (int i = 0; i < count; ++i) {
        double x = points[i].x, y = points[i].y;
        double direction = x == 0 ? 90.0 : std::atan2(y, x) * 180.0 / CV_PI;
        double r = std::sqrt(x * x + y * y);
        double turned = (direction - angle) * CV_PI / 180.0;
        out[i].x = static_cast<int>(r * std::cos(turned));
        out[i].y = static_cast<int>(r * std::sin(turned));
    }
}

// Turns all corners by the angle of region i, which makes its own rectangle upright, so that lying
// inside it becomes a plain comparison of ranges. The regions are marked first and removed
// afterwards, so a marked one still counts as a container for others.
void obj_det_subregions(multipleObjectRegions* workArea) {
    int n = workArea->count;
    bool marked[kMaxObjectRegions] = {};
    for (int i = 0; i < n; ++i) {
        const singleObjectRegion& a = workArea->regions[i];
        cv::Point turned[4];
        obj_det_cart2polar(a.corners, a.angle, 4, turned);
        int xmin = turned[0].x, xmax = turned[0].x, ymin = turned[0].y, ymax = turned[0].y;
        for (const cv::Point& p : turned) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
        // The margin of 10 pixels also absorbs what the truncation in obj_det_cart2polar takes off
        // the coordinates.
        xmin -= kNestedMargin;
        xmax += kNestedMargin;
        ymin -= kNestedMargin;
        ymax += kNestedMargin;
        for (int j = 0; j < n; ++j) {
            if (j == i) {
                continue;
            }
            cv::Point other[4];
            obj_det_cart2polar(workArea->regions[j].corners, a.angle, 4, other);
            bool inside = true;
            for (const cv::Point& p : other) {
                inside = inside && p.x >= xmin && p.x <= xmax && p.y >= ymin && p.y <= ymax;
            }
            if (inside) {
                marked[j] = true;
            }
        }
    }
    // Closes the gaps in place and keeps the order. kept never passes i, so no region is
    // overwritten before it has been looked at.
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (!marked[i]) {
            if (kept != i) {
                workArea->regions[kept] = workArea->regions[i];
            }
            ++kept;
        }
    }
    workArea->count = kept;
}

int findObjects(cv::Mat& mask, multipleObjectRegions* workArea, bool removeNested) {
    // Each pass of the default 3 x 3 kernel takes a pixel off every side of the white areas:
    // specks up to 4 pixels across vanish, and a block 100 wide inside the page becomes 96. The
    // caller's mask stays eroded.
    cv::erode(mask, mask, cv::Mat());
    cv::erode(mask, mask, cv::Mat());
    // The contours are searched in a copy, so the mask handed back does not depend on what the
    // search does to its input.
    cv::Mat copy = NewImage(mask.rows, mask.cols, CV_8UC1);
    mask.copyTo(copy);
    workArea->count = 0;

    std::vector<std::vector<cv::Point>> contours;
    cvcompat::FindExternalContours(copy, contours, cv::CHAIN_APPROX_SIMPLE);

    int w = mask.cols;
    int h = mask.rows;
    // A tenth of the page's half perimeter. For 1000 x 1400 this is 240: a 50 x 50 square measures
    // 1 + 3 x 49 = 148 and is dropped, while an 81 x 81 one measures 241 and passes.
    int minimumPerimeter = (2 * (w + h)) / 20;
    double pageArea = static_cast<double>(w) * h;
    for (const std::vector<cv::Point>& contour : contours) {
        // Further contours are ignored once the fixed array of regions is full.
        if (workArea->count >= kMaxObjectRegions) {
            break;
        }
        if (cityBlockDistCtrPerimeter(contour) <= minimumPerimeter) {
            continue;
        }
        cv::Rect box = cv::boundingRect(contour);
        double area = cv::contourArea(contour);
        // Drops what covers under a thousandth of the page or under a twentieth of its own box. A
        // diagonal streak about 10 wide across a 500 x 500 box has an area near 7000, or 3 percent
        // of the box, and goes.
        if (area / pageArea < 0.001 || area / (static_cast<double>(box.width) * box.height) < 0.05) {
            continue;
        }
        cv::RotatedRect rect = cvcompat::MinAreaRect2(contour);
        cv::Point2f corners[4];
        cvcompat::BoxPoints(rect, corners);

        // Filled directly in the next free slot, which counts as a region only after the increment
        // at the end of the loop.
        singleObjectRegion& r = workArea->regions[workArea->count];
        r.x = box.x;
        r.y = box.y;
        r.width = box.width;
        r.height = box.height;
        r.startPoint = contour.front();
        for (int i = 0; i < 4; ++i) {
            // The whole-number corners are cut towards zero; exactCorners receives the values
            // before that cut.
            r.corners[i].x = static_cast<int>(corners[i].x);
            r.corners[i].y = static_cast<int>(corners[i].y);
            r.exactCorners[i] = corners[i];
        }
        r.angle = rect.angle;
        polygonRepresentation(contour, &r);
        ++workArea->count;
    }
    // An object in the hollow of an L-shaped one has a contour of its own yet lies inside the
    // other's rectangle; this step removes it. It relies on the corners and angle stored above.
    if (removeNested) {
        obj_det_subregions(workArea);
    }
    return workArea->count;
}

int obj_det_process(const cv::Mat& page, cv::Mat& mask, multipleObjectRegions* workArea, bool removeNested) {
    return obj_det_process(page, mask, workArea, removeNested, nullptr);
}

// During the growing the mask holds 255 for pixels not reached, 0 for background and 1 for pixels
// barred by notLid. If no corner gives a usable seed, a threshold makes the mask instead; either
// way findObjects turns it into regions.
int obj_det_process(const cv::Mat& page, cv::Mat& mask, multipleObjectRegions* workArea, bool removeNested,
                    const cv::Mat* notLid) {
    int w = page.cols;
    int h = page.rows;
    bool colourPage = page.channels() == 3;
    cv::Mat a = NewImage(h, w, CV_8UC1);
    cv::Mat b = NewImage(h, w, CV_8UC1);
    cv::Mat d = NewImage(h, w, CV_8UC1);
    cv::Mat c;
    if (colourPage) {
        c = NewImage(h, w, CV_8UC3);
    }
    obj_det_initialize(page, workArea);
    // The mask must already be allocated at page size, because the growing writes to it through a
    // raw pointer.
    mask.setTo(255);

    if (colourPage) {
        cv::cvtColor(page, a, cv::COLOR_BGR2GRAY);
    } else {
        page.copyTo(a);
    }
    a.copyTo(b);
    // Both grey copies are padded before they are blurred, or the dark bezel would smear inward.
    // The colour copy is not padded; it serves only to compare channels.
    padBezelLines(a);
    padBezelLines(b);
    cvcompat::SmoothBlur(b, b, 3);
    cvcompat::SmoothBlur(a, a, 5);
    if (colourPage) {
        cvcompat::SmoothBlur(page, c, 5);
    }

    double histogram[256] = {};
    computeMaxDiffImage(a, d, histogram, colourPage ? c : a);
    for (double& v : histogram) {
        // Turns counts into shares that sum to 1, as the threshold search expects.
        v /= static_cast<double>(w) * h;
    }

    const cv::Mat& colour = colourPage ? c : a;
    const cv::Point seeds[4] = {{kSeedInset, kSeedInset},
                                {w - kSeedInset, h - kSeedInset},
                                {kSeedInset, h - kSeedInset},
                                {w - kSeedInset, kSeedInset}};
    // Pixels that are not lid carry a label of their own while the background grows, so that it
    // never enters them, and are foreground again afterwards.
    constexpr unsigned char kNotLid = 1;
    // A notLid of another size or type is ignored, and the page is then handled as if none had
    // been given.
    const bool blocked = notLid != nullptr && notLid->size() == mask.size() && notLid->type() == CV_8UC1;
    if (blocked) {
        mask.setTo(kNotLid, *notLid == 255);
    }
    int validSeeds = 0;
    {
        // One ring serves all four seeds and is freed at the end of this block, before the contour
        // work.
        QueueHolder holder;
        OBJDET_QueueInitial(&holder.queue, kObjDetQueueCapacity, 0);
        for (const cv::Point& seed : seeds) {
            if (!testvalidseedpoint(seed.x, seed.y, colour, a)) {
                continue;
            }
            // A growing that ended early leaves positions in the ring, and they must not run into
            // the next seed's. The mask is kept, so the seeds add up to one background.
            OBJDET_Reset(&holder.queue);
            OBJDET_Enqueue(&holder.queue, seed.x, seed.y);
            LabelComponent2D(&holder.queue, a.data, mask.data, h, static_cast<int>(mask.step), 0, 6, 1,
                             d.data, b);
            ++validSeeds;
        }
    }
    // From here on the reference colour may point to an empty image and must not be read.
    d.release();
    c.release();
    if (blocked && validSeeds > 0) {
        // The growing's one-level steps stop short in the rings a coarse JPEG leaves beside strong
        // edges; pixels of the lid's very tone a few steps from the grown lid are lid too, unless
        // they touch anything that is not.
        cv::Mat sure = *notLid == 0;
        cv::erode(sure, sure, cv::Mat());
        for (int step = 0; step < kLidReach; ++step) {
            // Taken anew in every pass, so each adds one ring of pixels around the last and the
            // background gains at most 4 pixels.
            cv::Mat grown = mask == 0;
            cv::dilate(grown, grown, cv::Mat());
            mask.setTo(0, grown & sure & (mask == 255));
        }
    }
    if (blocked) {
        mask.setTo(255, mask == kNotLid);
    }

    if (validSeeds == 0) {
        int t = obj_det_kittler_illingworth_threshold(histogram, 1);
        // Inverted, so values up to t become foreground and brighter ones background, matching the
        // split used by the search. This overwrites the whole mask, including anything notLid had
        // set.
        cv::threshold(a, mask, t, 255, cv::THRESH_BINARY_INV);
    }
    a.release();
    b.release();
    // findObjects starts its count from zero, so the whole page has to be entered again when
    // nothing is left.
    if (findObjects(mask, workArea, removeNested) == 0) {
        obj_det_initialize(page, workArea);
    }
    return 0;
}
