// The text blocks' orientation: Canny edges of the page, widened until words and lines join, and
// the minimum-area rectangles of the edges in each joined block.

#include "lib_deskew_context.h"
#include "lib_deskew_tables.h"

#include <CvCompat.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <vector>

struct deskew_content_boundary {
    cv::Mat page;     // header over the input page
    cv::Mat edges;    // Canny edges
    cv::Mat widened;  // horizontal widening, then the combined image
    cv::Mat vertical; // vertical widening, then the final blocks
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Point> points; // the edges of one block
};

namespace {

constexpr int kWideningStart = 14;
constexpr int kBoundsMargin = 32;
constexpr float kMedianWindow = 0.15f;

struct Bounds {
    int left, top, right, bottom; // inclusive; empty when right < left
};

// dst(x, y) = 255 where src holds a value of 128 or more in x .. x + len - 1 of its row, over the
// columns and rows given; 0 elsewhere inside them.
void WidenRows(const cv::Mat& src, cv::Mat& dst, int len, int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* s = src.ptr<uint8_t>(y);
        uint8_t* d = dst.ptr<uint8_t>(y);
        int next = 1 << 30; // the closest edge at or right of x
        for (int x = std::min(src.cols - 1, x1 + len); x >= x0; --x) {
            if (s[x] >= 128) {
                next = x;
            }
            if (x <= x1) {
                d[x] = next - x < len ? 255 : 0;
            }
        }
    }
}

void WidenColumns(const cv::Mat& src, cv::Mat& dst, int len, int x0, int x1, int y0, int y1) {
    std::vector<int> next(static_cast<size_t>(src.cols), 1 << 30);
    for (int y = std::min(src.rows - 1, y1 + len); y >= y0; --y) {
        const uint8_t* s = src.ptr<uint8_t>(y);
        uint8_t* d = dst.ptr<uint8_t>(y);
        for (int x = x0; x <= x1; ++x) {
            if (s[x] >= 128) {
                next[static_cast<size_t>(x)] = y;
            }
            if (y <= y1) {
                d[x] = next[static_cast<size_t>(x)] - y < len ? 255 : 0;
            }
        }
    }
}

// The minimum-area rectangle of the page edges inside one block. The block's outline is made of
// the widening's horizontal and vertical runs, so on a word-sized block it is squared off to the
// pixel grid and its rectangle lies at 0 degrees whatever the skew; the letters' own edges keep
// it. mask is a page-sized scratch image; false when the block holds too few edges.
bool BlockEdgesRectangle(const cv::Mat& edges, cv::Mat& mask, const std::vector<cv::Point>& contour,
                         std::vector<cv::Point>& points, cv::RotatedRect* rect) {
    cv::Rect box = cv::boundingRect(contour) & cv::Rect(0, 0, edges.cols, edges.rows);
    if (box.empty()) {
        return false;
    }
    cv::Mat area = mask(box);
    area.setTo(0);
    const std::vector<std::vector<cv::Point>> one{contour};
    cv::drawContours(area, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                     cv::Point(-box.x, -box.y));
    points.clear();
    for (int y = 0; y < box.height; ++y) {
        const uint8_t* inside = area.ptr<uint8_t>(y);
        const uint8_t* edge = edges.ptr<uint8_t>(box.y + y) + box.x;
        for (int x = 0; x < box.width; ++x) {
            if (inside[x] != 0 && edge[x] >= 128) {
                points.emplace_back(box.x + x, box.y + y);
            }
        }
    }
    if (points.size() < 3) {
        return false;
    }
    *rect = cvcompat::MinAreaRect2(points);
    return true;
}

} // namespace

// From row and column 14: set where an edge lies within len pixels to the right; the bounds are the
// set pixels' extent widened by 32 and clipped to the image.
Bounds edge_widening_hori_with_bounds(const cv::Mat& edges, cv::Mat& out, int len) {
    out.setTo(0);
    Bounds b{edges.cols, edges.rows, -1, -1};
    if (edges.cols <= kWideningStart || edges.rows <= kWideningStart) {
        return b;
    }
    WidenRows(edges, out, len, kWideningStart, edges.cols - 1, kWideningStart, edges.rows - 1);
    for (int y = kWideningStart; y < out.rows; ++y) {
        const uint8_t* row = out.ptr<uint8_t>(y);
        for (int x = kWideningStart; x < out.cols; ++x) {
            if (row[x]) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
    }
    if (b.right < b.left) {
        return b;
    }
    b.left = std::max(0, b.left - kBoundsMargin);
    b.top = std::max(0, b.top - kBoundsMargin);
    b.right = std::min(edges.cols - 1, b.right + kBoundsMargin);
    b.bottom = std::min(edges.rows - 1, b.bottom + kBoundsMargin);
    return b;
}

void edge_widening_verti(const cv::Mat& edges, cv::Mat& out, int len, const Bounds& b) {
    out.setTo(0);
    if (b.right >= b.left) {
        WidenColumns(edges, out, len, b.left, b.right, b.top, b.bottom);
    }
}

void edge_widening_hori(const cv::Mat& in, cv::Mat& out, int len, const Bounds& b) {
    out.setTo(0);
    if (b.right >= b.left) {
        WidenRows(in, out, len, b.left, b.right, b.top, b.bottom);
    }
}

bool lib_create_deskew_content_boundary(deskew_context* ctx, const deskew_image* input) {
    if (input->pu8_data == nullptr || input->u32_width == 0 || input->u32_height == 0) {
        return false;
    }
    auto* b = new (std::nothrow) deskew_content_boundary;
    if (b == nullptr) {
        return false;
    }
    ctx->content_boundary = b;
    try {
        int rows = static_cast<int>(input->u32_height);
        int cols = static_cast<int>(input->u32_width);
        int type = input->u32_components == 3 ? CV_8UC3 : CV_8UC1;
        b->page = cv::Mat(rows, cols, type, input->pu8_data,
                          static_cast<size_t>(input->u32_stride) * input->u32_components);
        b->edges.create(rows, cols, CV_8UC1);
        b->widened.create(rows, cols, CV_8UC1);
        b->vertical.create(rows, cols, CV_8UC1);
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void lib_destroy_deskew_content_boundary(deskew_context* ctx) {
    delete ctx->content_boundary;
    ctx->content_boundary = nullptr;
}

bool boundaryCandidate(float w, float h, double area, uint32_t dpi, float* fill, int32_t* elongation) {
    float small = dpi >= 150 ? 10.0f : 8.0f;
    float large = dpi >= 150 ? 100.0f : 75.0f;
    area = std::fabs(area);
    if (area == 0) {
        area = 1;
    }
    float ratio = static_cast<float>(w * h / area);
    bool sized = (w > small && h > large) || (w > large && h > small);
    if (!(ratio < 2.0f) || !sized) {
        return false;
    }
    *fill = 1.0f / ratio;
    float longer = std::max(w, h), shorter = std::max(std::min(w, h), 1e-6f);
    *elongation = static_cast<int32_t>(longer / shorter);
    return true;
}

float skew_angle_with_confidence(int n, float* angles, float* fills, int32_t* elongations,
                                 float* confidence_out, float* lengths) {
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return angles[a] < angles[b]; });
    std::vector<float> a(order.size()), f(order.size()), l(order.size(), 1.0f);
    std::vector<int32_t> e(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        a[i] = angles[order[i]];
        f[i] = fills[order[i]];
        e[i] = elongations[order[i]];
        if (lengths != nullptr) {
            l[i] = lengths[order[i]];
        }
    }
    std::copy(a.begin(), a.end(), angles);
    std::copy(f.begin(), f.end(), fills);
    std::copy(e.begin(), e.end(), elongations);
    if (lengths != nullptr) {
        std::copy(l.begin(), l.end(), lengths);
    }

    // The weighted middle: the first angle at which the sorted blocks reach half the total weight.
    // A word of a hundred pixels cannot show a skew of a few tenths of a degree, a line of a
    // thousand can: a block's angle counts by its length squared. With equal weights this is the
    // plain middle (n odd), or the one of the two middle angles with the larger fill.
    double total = 0;
    for (float length : l) {
        total += double(length) * length;
    }
    int middle = n - 1;
    double reached = 0;
    for (int i = 0; i < n; ++i) {
        reached += double(l[static_cast<size_t>(i)]) * l[static_cast<size_t>(i)];
        if (2 * reached >= total) {
            middle = i;
            break;
        }
    }
    float median = angles[middle];
    if (2 * reached == total && middle + 1 < n) {
        int lo = middle, hi = middle + 1;
        median = fills[lo] > fills[hi] ? angles[lo] : angles[hi];
    }
    int j = 0, elongated = 0;
    float fillSum = 0;
    for (int i = 0; i < n; ++i) {
        if (std::fabs(angles[i] - median) <= kMedianWindow) {
            ++j;
            fillSum += fills[i];
            if (elongations[i] > 5) {
                ++elongated;
            }
        }
    }
    float meanFill = j > 0 ? fillSum / j : 0.0f;
    int needed = n > 14 ? 10 : 3 * n / 4;
    if (j >= 5 && elongated >= needed && meanFill >= 0.65f) {
        *confidence_out = 0.975f;
    } else if (j >= 3 && elongated >= 3 && meanFill >= 0.6f) {
        *confidence_out = 0.91f;
    } else {
        *confidence_out = meanFill;
    }
    return median;
}

void lib_deskew_using_content_boundary(deskew_context* ctx, const deskew_image* input, int32_t* angle,
                                       int32_t* confidence_out, uint32_t dpi) {
    *angle = 0;
    *confidence_out = 0;
    deskew_content_boundary* b = ctx->content_boundary;
    if (b == nullptr || b->page.empty()) {
        return;
    }
    (void)input;
    cv::Mat grey;
    if (b->page.channels() == 3) {
        // Named red, green, blue as the other grey conversions of the library.
        cv::cvtColor(b->page, b->vertical, cv::COLOR_RGB2GRAY);
        grey = b->vertical;
    } else {
        grey = b->page;
    }
    cv::Canny(grey, b->edges, 20, 200, 3);

    int len = DpiTableEntry(a_dist_thresh_dpi, dpi);
    int len2 = DpiTableEntry(a_dist_thresh_dpi_half, dpi);
    Bounds bounds = edge_widening_hori_with_bounds(b->edges, b->widened, len);
    edge_widening_verti(b->edges, b->vertical, len, bounds);
    cv::bitwise_and(b->widened, b->vertical, b->widened);

    // Small gaps along the rows (u) and along the columns (v), relative to the set pixels; and the
    // rows (n) and columns (m) without any.
    double u = 0, v = 0;
    long emptyRows = 0, emptyColumns = 0;
    if (bounds.right >= bounds.left) {
        for (int y = bounds.top; y <= bounds.bottom; ++y) {
            const uint8_t* row = b->widened.ptr<uint8_t>(y);
            long set = 0, gaps = 0;
            int last = -1;
            for (int x = bounds.left; x <= bounds.right; ++x) {
                if (row[x]) {
                    if (last >= 0 && x - last - 1 > 0 && x - last - 1 < 2 * len) {
                        gaps += x - last - 1;
                    }
                    last = x;
                    ++set;
                }
            }
            if (set == 0) {
                ++emptyRows;
            } else {
                u += static_cast<double>(gaps) / set;
            }
        }
        std::vector<int> last(static_cast<size_t>(b->widened.cols), -1);
        std::vector<long> set(static_cast<size_t>(b->widened.cols), 0),
            gaps(static_cast<size_t>(b->widened.cols), 0);
        for (int y = bounds.top; y <= bounds.bottom; ++y) {
            const uint8_t* row = b->widened.ptr<uint8_t>(y);
            for (int x = bounds.left; x <= bounds.right; ++x) {
                if (row[x]) {
                    auto i = static_cast<size_t>(x);
                    if (last[i] >= 0 && y - last[i] - 1 > 0 && y - last[i] - 1 < 2 * len) {
                        gaps[i] += y - last[i] - 1;
                    }
                    last[i] = y;
                    ++set[i];
                }
            }
        }
        for (int x = bounds.left; x <= bounds.right; ++x) {
            auto i = static_cast<size_t>(x);
            if (set[i] == 0) {
                ++emptyColumns;
            } else {
                v += static_cast<double>(gaps[i]) / set[i];
            }
        }
    }
    if (0.9 * v >= u || (u <= 1.1 * v && emptyRows > 1.2 * emptyColumns)) {
        edge_widening_hori(b->widened, b->vertical, len2, bounds);
    } else {
        edge_widening_verti(b->widened, b->vertical, len2, bounds);
    }

    cvcompat::FindExternalContours(b->vertical, b->contours, cv::CHAIN_APPROX_SIMPLE);
    float* angles = ctx->arrays->candidate_angle;
    float* fills = ctx->arrays->candidate_fill;
    int32_t* elongations = ctx->arrays->candidate_elongation;
    float* lengths = ctx->arrays->candidate_length;
    int n = 0;
    for (const std::vector<cv::Point>& contour : b->contours) {
        if (n >= kMaxBoundaryCandidates) {
            break;
        }
        cv::RotatedRect box = cvcompat::MinAreaRect2(contour);
        if (boundaryCandidate(box.size.width, box.size.height, cv::contourArea(contour), dpi, &fills[n],
                              &elongations[n])) {
            // The combined image is no longer needed: it is the mask of one block at a time. The
            // outline's rectangle stays where a block holds too few edges.
            cv::RotatedRect text = box;
            BlockEdgesRectangle(b->edges, b->widened, contour, b->points, &text);
            angles[n] = text.angle < -45.0f ? text.angle + 90.0f : text.angle;
            lengths[n] = std::max(text.size.width, text.size.height);
            ++n;
        }
    }
    b->contours.clear();

    float resultAngle = 0, resultConfidence = 0;
    if (n > 3) {
        resultAngle = skew_angle_with_confidence(n, angles, fills, elongations, &resultConfidence, lengths);
    } else if (n > 0) {
        int elongated = 0;
        float angleSum = 0, fillSum = 0;
        for (int i = 0; i < n; ++i) {
            if (elongations[i] > 5) {
                ++elongated;
                angleSum += angles[i];
                fillSum += fills[i];
            }
        }
        if (elongated > 0) {
            resultAngle = angleSum / elongated;
            resultConfidence = fillSum / elongated;
            if (resultConfidence >= 0.7f) {
                resultConfidence = 0.91f;
            } else {
                for (int i = 0; i < n; ++i) {
                    if (fills[i] >= 0.9f) {
                        resultAngle = angles[i];
                        resultConfidence = fills[i];
                    }
                }
            }
        } else {
            int chosen = 0;
            for (int k = 0; k + 1 < n; ++k) {
                if (fills[k] >= fills[k + 1]) {
                    chosen = k;
                }
            }
            resultAngle = angles[chosen];
            resultConfidence = fills[chosen];
        }
    }
    *angle = static_cast<int32_t>(resultAngle * 100.0f);
    *confidence_out = static_cast<int32_t>(resultConfidence * 100.0f);
}
