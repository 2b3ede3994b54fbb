// The scanner lid measured at the page corners; its smoothing and where the page is not lid.

#include "obj_det_lid.h"

#include "obj_det_find_objects.h"

#include <CvCompat.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kPatch = 32;
constexpr int kInset = 6;
constexpr double kBrightLid = 160;
constexpr double kNeutralLid = 30;
constexpr double kEvenLid = 20;
constexpr double kToneTolerance = 12;
constexpr double kCloseTone = 4;
constexpr double kColourTolerance = 20;

// The spread of the sharpening's answer over a patch, on the gamma-mapped values: 26.48 L(centre)
// minus the sum of L over the 24 others, before the clamping. Its mean on a flat lid is 2.48 L.
struct Response {
    double mean = 0;
    double deviation = 0;
};

Response SharpenedGrain(const cv::Mat& patch) {
    static const std::vector<double> table = [] {
        std::vector<double> t(256);
        for (int v = 0; v < 256; ++v) {
            t[static_cast<size_t>(v)] = v == 0 ? 0 : static_cast<int>(std::pow(v / 256.0, 2.2) * 256 + 0.5);
        }
        return t;
    }();
    const int ch = patch.channels();
    double sum = 0, squares = 0;
    long n = 0;
    for (int y = 2; y + 2 < patch.rows; ++y) {
        for (int x = 2; x + 2 < patch.cols; ++x) {
            for (int c = 0; c < ch; ++c) {
                double window = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    const unsigned char* row = patch.ptr<unsigned char>(y + dy);
                    for (int dx = -2; dx <= 2; ++dx) {
                        window += table[row[(x + dx) * ch + c]];
                    }
                }
                double centre = table[patch.ptr<unsigned char>(y)[x * ch + c]];
                double r = 27.48 * centre - window;
                sum += r;
                squares += r * r;
                ++n;
            }
        }
    }
    Response out;
    if (n > 0) {
        out.mean = sum / static_cast<double>(n);
        out.deviation = std::sqrt(std::max(0.0, squares / static_cast<double>(n) - out.mean * out.mean));
    }
    return out;
}

// The grain of the sharpened lid over the margin by which it is white, at the lid corner where it
// is largest (the darkest, on a shaded lid).
double SpeckRisk(const std::vector<cv::Mat>& patches, double sigma) {
    double risk = 0;
    for (const cv::Mat& p : patches) {
        cv::Mat q = p;
        if (sigma > 0) {
            cv::GaussianBlur(p, q, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
        }
        Response r = SharpenedGrain(q);
        double margin = r.mean - 255;
        risk = std::max(risk, margin <= 0 ? 0 : r.deviation / margin);
    }
    return risk;
}

} // namespace

ObjDetLid obj_det_estimate_lid(const cv::Mat& page) {
    ObjDetLid lid;
    const int w = page.cols, h = page.rows;
    const int p = std::min({kPatch, w / 4, h / 4});
    if (p < 8 || (page.channels() != 1 && page.channels() != 3) || page.depth() != CV_8U) {
        return lid;
    }
    cv::Mat grey;
    if (page.channels() == 3) {
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = page;
    }
    // Clear of a dark bezel along the top and left.
    int top = 0, left = 0;
    findBezelMargins(grey, top, left);
    int x0 = std::max(kInset, left + 4), y0 = std::max(kInset, top + 4);
    int x1 = w - kInset - p, y1 = h - kInset - p;
    if (x1 < 0 || y1 < 0) {
        return lid;
    }
    x0 = std::min(x0, x1);
    y0 = std::min(y0, y1);
    const cv::Point origins[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    std::vector<cv::Mat> patches;
    double spread = 0;
    for (int i = 0; i < 4; ++i) {
        cv::Rect r(origins[i], cv::Size(p, p));
        cv::Scalar mean, deviation;
        cv::meanStdDev(page(r), mean, deviation);
        double g = cv::mean(grey(r))[0];
        double lo = mean[0], hi = mean[0];
        for (int c = 1; c < page.channels(); ++c) {
            lo = std::min(lo, mean[c]);
            hi = std::max(hi, mean[c]);
        }
        lid.centre[i] = cv::Point2d(r.x + (p - 1) / 2.0, r.y + (p - 1) / 2.0);
        lid.level[i] = g;
        // Bright, neutral and even, like the seeds of the growing: not a photo lying on the corner.
        lid.lid[i] = g > kBrightLid && hi - lo < kNeutralLid && deviation[0] < kEvenLid;
        if (lid.lid[i]) {
            patches.push_back(page(r));
            spread = std::max(spread, hi - lo);
        }
    }
    if (patches.empty()) {
        return lid;
    }
    lid.known = true;
    lid.spread = spread;
    // A lid that is not white once sharpened (below about 170) has no margin to lose.
    if (SpeckRisk(patches, 0) > 0.5) {
        for (double sigma = 0.8; sigma < 8.5; sigma *= 1.25) {
            lid.smoothing = sigma;
            if (SpeckRisk(patches, sigma) <= 0.2) {
                break;
            }
        }
    }
    return lid;
}

void obj_det_not_lid(const cv::Mat& page, const ObjDetLid& lid, cv::Mat& out) {
    const int w = page.cols, h = page.rows;
    out.create(h, w, CV_8UC1);
    out.setTo(0);
    if (!lid.known) {
        return;
    }
    // The lid's tone over the page: bilinear between the corners, a corner that is not lid taking
    // the mean of those that are.
    double sum = 0;
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        if (lid.lid[i]) {
            sum += lid.level[i];
            ++n;
        }
    }
    double level[4];
    for (int i = 0; i < 4; ++i) {
        level[i] = lid.lid[i] ? lid.level[i] : sum / n;
    }
    const double xa = lid.centre[0].x, xb = lid.centre[1].x;
    const double ya = lid.centre[0].y, yb = lid.centre[2].y;
    cv::Mat mean;
    cvcompat::SmoothBlur(page, mean, 3);
    cv::Mat grey;
    if (page.channels() == 3) {
        cv::cvtColor(mean, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = mean;
    }
    const int colourLimit = static_cast<int>(std::lround(lid.spread + kColourTolerance));
    std::vector<float> across(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        across[static_cast<size_t>(x)] =
            static_cast<float>(std::clamp((x - xa) / std::max(1.0, xb - xa), 0.0, 1.0));
    }
    for (int y = 0; y < h; ++y) {
        double fy = std::clamp((y - ya) / std::max(1.0, yb - ya), 0.0, 1.0);
        float leftLevel = static_cast<float>(level[0] * (1 - fy) + level[2] * fy);
        float rightLevel = static_cast<float>(level[1] * (1 - fy) + level[3] * fy);
        const unsigned char* g = grey.ptr<unsigned char>(y);
        const unsigned char* c = mean.ptr<unsigned char>(y);
        unsigned char* o = out.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x) {
            float expected = leftLevel + (rightLevel - leftLevel) * across[static_cast<size_t>(x)];
            float distance = std::fabs(g[x] - expected);
            bool off = distance > static_cast<float>(kToneTolerance);
            if (page.channels() == 3) {
                const unsigned char* px = c + 3 * x;
                int hi = std::max({px[0], px[1], px[2]});
                int lo = std::min({px[0], px[1], px[2]});
                off = off || hi - lo > colourLimit;
            }
            o[x] = off ? 255 : distance > static_cast<float>(kCloseTone) ? 1 : 0;
        }
    }
}
