// OpenCV 1.x behaviour over OpenCV 4.

#include "CvCompat.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <unistd.h>
#include <vector>

namespace cvcompat {

LoadedImage LoadColourImage(const std::string& path) {
    LoadedImage loaded;
    // A file that cannot be opened is no image; the decoder is not asked (it would log).
    if (access(path.c_str(), R_OK) != 0) {
        return loaded;
    }
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (image.empty()) {
        return loaded;
    }
    size_t rowBytes = static_cast<size_t>(image.cols) * 3;
    size_t stride = (rowBytes + 3) & ~size_t(3);
    if (image.isContinuous() && stride == rowBytes) {
        loaded.storage = image;
        loaded.image = image;
        return loaded;
    }
    loaded.storage = cv::Mat::zeros(image.rows, static_cast<int>(stride), CV_8UC1);
    loaded.image = cv::Mat(image.rows, image.cols, CV_8UC3, loaded.storage.data, stride);
    image.copyTo(loaded.image);
    return loaded;
}

namespace {

// Box blur of 8-bit images (3 x 3 and 5 x 5), separable, edges repeated, each output the window's mean
// rounded to the nearest: the same bytes as cv::blur, in 16-bit lanes the compiler vectorises. Rows are read
// before any row they feed is written, so src and dst may be one image.
template <int n>
void InnerSums(const unsigned char* __restrict in, uint16_t* __restrict out, int from, int to, int ch) {
    constexpr int r = n / 2;
    for (int i = from; i < to; ++i) {
        uint16_t sum = 0;
        for (int k = -r; k <= r; ++k) {
            sum = static_cast<uint16_t>(sum + in[i + k * ch]);
        }
        out[i] = sum;
    }
}

// One output row: the means of n rows of horizontal sums.
template <int n> void MeanOfRows(const uint16_t* const* rows, unsigned char* __restrict out, int count) {
    constexpr uint16_t area = n * n;
    const uint16_t* __restrict r0 = rows[0];
    const uint16_t* __restrict r1 = rows[1];
    const uint16_t* __restrict r2 = rows[2];
    if constexpr (n == 3) {
        for (int i = 0; i < count; ++i) {
            uint16_t sum = static_cast<uint16_t>(r0[i] + r1[i] + r2[i]);
            out[i] = static_cast<unsigned char>(static_cast<uint16_t>(sum + area / 2) / area);
        }
    } else {
        const uint16_t* __restrict r3 = rows[3];
        const uint16_t* __restrict r4 = rows[4];
        for (int i = 0; i < count; ++i) {
            uint16_t sum = static_cast<uint16_t>(r0[i] + r1[i] + r2[i] + r3[i] + r4[i]);
            out[i] = static_cast<unsigned char>(static_cast<uint16_t>(sum + area / 2) / area);
        }
    }
}

template <int n> void BoxBlur8(const cv::Mat& src, cv::Mat& dst) {
    const int w = src.cols, h = src.rows, ch = src.channels();
    constexpr int r = n / 2;
    const int rowBytes = w * ch;
    // Horizontal sums of the rows in the window, row y in slot (y + r) % n.
    std::vector<uint16_t> ring(static_cast<size_t>(n) * rowBytes);
    auto horizontal = [&](int y, uint16_t* out) {
        const unsigned char* in = src.ptr<unsigned char>(std::clamp(y, 0, h - 1));
        auto at = [&](int x, int c) { return in[std::clamp(x, 0, w - 1) * ch + c]; };
        int inner0 = std::min(r, w), inner1 = std::max(inner0, w - r);
        for (int x = 0; x < inner0; ++x) {
            for (int c = 0; c < ch; ++c) {
                int sum = 0;
                for (int k = -r; k <= r; ++k) {
                    sum += at(x + k, c);
                }
                out[x * ch + c] = static_cast<uint16_t>(sum);
            }
        }
        InnerSums<n>(in, out, inner0 * ch, inner1 * ch, ch);
        for (int x = std::max(inner1, inner0); x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                int sum = 0;
                for (int k = -r; k <= r; ++k) {
                    sum += at(x + k, c);
                }
                out[x * ch + c] = static_cast<uint16_t>(sum);
            }
        }
    };
    auto slot = [&](int y) { return ring.data() + static_cast<size_t>((y + r) % n) * rowBytes; };
    // The window of output row 0: rows -r .. r.
    for (int y = -r; y <= r; ++y) {
        horizontal(y, slot(y + n));
    }
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            horizontal(y + r, slot(y + r));
        }
        const uint16_t* rows[n];
        for (int k = 0; k < n; ++k) {
            rows[k] = slot(y + k - r + n);
        }
        MeanOfRows<n>(rows, dst.ptr<unsigned char>(y), rowBytes);
    }
}

} // namespace

void SmoothBlur(const cv::Mat& src, cv::Mat& dst, int size) {
    // A region of a larger image is blurred with its neighbours by OpenCV; ours repeats its own edges.
    bool fits = src.depth() == CV_8U && (src.channels() == 1 || src.channels() == 3) &&
                (size == 3 || size == 5) && !src.empty() && !src.isSubmatrix();
    if (!fits) {
        cv::blur(src, dst, cv::Size(size, size), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        return;
    }
    if (dst.data != src.data) {
        dst.create(src.size(), src.type());
    }
    if (size == 3) {
        BoxBlur8<3>(src, dst);
    } else {
        BoxBlur8<5>(src, dst);
    }
}

cv::RotatedRect MinAreaRect2(const std::vector<cv::Point>& points) {
    // OpenCV 4 answers angles in (0, 90]; the same rectangle turned back a quarter, with its sides
    // swapped, is the 1.x answer.
    cv::RotatedRect box = cv::minAreaRect(points);
    if (box.angle >= 90.0f) {
        box.angle -= 180.0f;
    } else if (box.angle >= 0.0f) {
        box.angle -= 90.0f;
        std::swap(box.size.width, box.size.height);
    }
    return box;
}

void BoxPoints(const cv::RotatedRect& box, cv::Point2f corners[4]) {
    box.points(corners);
}

void FindExternalContours(cv::Mat& image, std::vector<std::vector<cv::Point>>& contours, int approximation) {
    contours.clear();
    if (image.rows == 0 || image.cols == 0) {
        return;
    }
    image.row(0).setTo(0);
    image.row(image.rows - 1).setTo(0);
    image.col(0).setTo(0);
    image.col(image.cols - 1).setTo(0);
    cv::findContours(image, contours, cv::RETR_EXTERNAL, approximation);
}

} // namespace cvcompat
