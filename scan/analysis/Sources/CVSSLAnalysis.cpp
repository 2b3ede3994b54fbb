// The region analysis engine: sharpening, the work area, running the detector the tags select and
// turning its records into regions.

#include "CVSSLAnalysis.h"

#include "AnalysisWorkArea.h"
#include "business_card_detection/algsrc/src/common/bcard_det_contour_processing.h"
#include "object_detection/algsrc/src/common/obj_det_find_objects.h"
#include "object_detection/algsrc/src/common/obj_det_lid.h"
#include "skew_detection_process.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace QVCREGIONANALYSIS {

namespace {

const char* const kTagInvalid = "\nTag is invalid";
const char* const kStrideNotMultipleOf4 = "\nBitmap padded width not multiple of 4";
const char* const kInsufficientMemory = "Insufficient Memory";
const char* const kHeaderInvalid = "\nBitmap header is invalid";

// Positions are packed into 16 bits by the detectors.
constexpr long kMaxSide = 32767;

// What the header says about the pixels, checked so that nothing reads past them.
struct Layout {
    int width;
    int height;
    int channels;
    size_t stride;
};

Layout CheckedLayout(const tagBITMAPINFOHEADER& header, const unsigned char* pixels) {
    if (pixels == nullptr || header.biWidth <= 0 || header.biHeight <= 0 || header.biWidth > kMaxSide ||
        header.biHeight > kMaxSide || (header.biBitCount != 8 && header.biBitCount != 24) ||
        header.biSizeImage <= 0) {
        throw std::logic_error(kHeaderInvalid);
    }
    Layout l;
    l.width = static_cast<int>(header.biWidth);
    l.height = static_cast<int>(header.biHeight);
    l.channels = header.biBitCount / 8;
    l.stride = static_cast<size_t>(header.biSizeImage / header.biHeight);
    if (l.stride % 4 != 0) {
        throw std::logic_error(kStrideNotMultipleOf4);
    }
    if (l.stride < static_cast<size_t>(l.width) * static_cast<size_t>(l.channels)) {
        throw std::logic_error(kHeaderInvalid);
    }
    return l;
}

// Brings an angle into -45..45 by quarter turns.
double QuarterTurned(double angle) {
    for (int i = 0; angle < -45 && i < 8; ++i) {
        angle += 90;
    }
    for (int i = 0; angle > 45 && i < 8; ++i) {
        angle -= 90;
    }
    return angle;
}

template <typename Record> QVCRegion RotatedRectRegion(const Record& r) {
    QVCRegion region;
    double minX = r.corners[0].x, maxX = minX, minY = r.corners[0].y, maxY = minY;
    for (const cv::Point& p : r.corners) {
        region.points.push_back(QVCPoint{double(p.x), double(p.y)});
        minX = std::min(minX, double(p.x));
        maxX = std::max(maxX, double(p.x));
        minY = std::min(minY, double(p.y));
        maxY = std::max(maxY, double(p.y));
    }
    region.points.push_back(region.points.front());
    if constexpr (requires { r.exactCorners; }) {
        for (const cv::Point2f& p : r.exactCorners) {
            region.exactPoints.push_back(QVCPoint{double(p.x), double(p.y)});
        }
        region.exactPoints.push_back(region.exactPoints.front());
    }
    region.left = minX;
    region.top = minY;
    region.right = maxX;
    region.bottom = maxY;
    region.angle = QuarterTurned(r.angle);
    return region;
}

template <typename Record> std::vector<QVCPoint> ClosedOutline(const Record& r, int room) {
    std::vector<QVCPoint> points;
    int n = std::clamp(int(r.outlineCount), 0, room);
    for (int i = 0; i < n; ++i) {
        points.push_back(QVCPoint{double(r.outline[i].x), double(r.outline[i].y)});
    }
    if (!points.empty()) {
        points.push_back(points.front());
    }
    return points;
}

struct WorkAreaDeleter {
    void operator()(multipleObjectRegions* p) const { ::operator delete(p); }
};

void AppendObjectRegions(const multipleObjectRegions& area, uint8_t outputKind, const Layout& l,
                         CRegionAnalysisRegionList& list) {
    int n = std::clamp(int(area.count), 0, kMaxObjectRegions);
    for (int i = 0; i < n; ++i) {
        const singleObjectRegion& r = area.regions[i];
        QVCRegion region;
        if (outputKind == kQVCRAOutputPolygon) {
            region.points = ClosedOutline(r, kMaxOutlinePoints);
            region.left = r.x;
            region.top = r.y;
            region.right = r.x + r.width - 1;
            region.bottom = r.y + r.height - 1;
            region.angle = 0;
        } else {
            region = RotatedRectRegion(r);
        }
        clipRectBound(l.width, l.height, region.left, region.top, region.right, region.bottom);
        list.push_back(std::move(region));
    }
}

void FindWithWorkArea(const cv::Mat& image, uint8_t algorithm, uint8_t outputKind, const Layout& l,
                      CRegionAnalysisRegionList& list, const cv::Mat* notLid = nullptr) {
    std::unique_ptr<multipleObjectRegions, WorkAreaDeleter> area(
        static_cast<multipleObjectRegions*>(::operator new(sizeof(multipleObjectRegions), std::nothrow)));
    if (!area) {
        throw std::logic_error(kInsufficientMemory);
    }
    area->count = 0;
    cv::Mat grey;
    try {
        grey.create(l.height, l.width, CV_8UC1);
        if (algorithm == kQVCRAAlgorithmSkew) {
            if (image.channels() == 3) {
                // The 1.x code named the channels red, green, blue; the data is blue, green, red.
                cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
                skew_detection_process(grey, area.get());
            } else {
                skew_detection_process(image, area.get());
            }
        } else {
            obj_det_process(image, grey, area.get(), algorithm == kQVCRAAlgorithmPhotos, notLid);
        }
    } catch (const std::bad_alloc&) {
        throw std::logic_error(kInsufficientMemory);
    } catch (const cv::Exception&) {
        throw std::logic_error(kInsufficientMemory);
    }
    grey.release();
    AppendObjectRegions(*area, outputKind, l, list);
}

void FindBusinessCards(const cv::Mat& image, const tagBITMAPINFOHEADER& header, const Layout& l,
                       CRegionAnalysisRegionList& list) {
    multipleBizRegions cards;
    cards.count = 0;
    try {
        cv::Mat copy = image.clone();
        int dpi = static_cast<int>(header.biXPelsPerMeter * 0.0254 + 0.5);
        bcard_det(image, copy, &cards, dpi);
    } catch (const std::bad_alloc&) {
        throw std::logic_error(kInsufficientMemory);
    } catch (const cv::Exception&) {
        throw std::logic_error(kInsufficientMemory);
    }
    int n = std::clamp(int(cards.count), 0, kMaxBizRegions);
    for (int i = 0; i < n; ++i) {
        const singleBizRegion& r = cards.regions[i];
        QVCRegion region;
        region.left = r.x;
        region.top = r.y;
        region.right = r.x + r.width - 1;
        region.bottom = r.y + r.height - 1;
        clipRectBound(l.width, l.height, region.left, region.top, region.right, region.bottom);
        region.points = ClosedOutline(r, kMaxBizOutlinePoints);
        region.angle = QuarterTurned(r.angle);
        list.push_back(std::move(region));
    }
}

// What object detection sharpens, and where the lid is not: a grainy lid is smoothed first (the
// smoothed copy lives in scratch, in the pixels' layout). Answers the pixels to sharpen.
const unsigned char* PlainForObjects(const unsigned char* pixels, const Layout& l, cv::Mat& notLid,
                                     cv::Mat& scratch) {
    try {
        cv::Mat page(l.height, l.width, CV_8UC(l.channels), const_cast<unsigned char*>(pixels), l.stride);
        ObjDetLid lid = obj_det_estimate_lid(page);
        double sigma = lid.smoothing;
        // Judged on the page itself: on the smoothed copy an edge would spread outwards.
        obj_det_not_lid(page, lid, notLid);
        if (sigma <= 0) {
            return pixels;
        }
        scratch.create(l.height, static_cast<int>(l.stride), CV_8UC1);
        scratch.setTo(0);
        cv::Mat smooth(l.height, l.width, CV_8UC(l.channels), scratch.data, l.stride);
        cv::GaussianBlur(page, smooth, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        return scratch.data;
    } catch (const cv::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    // Without room for either, detection runs as it would on a quiet lid.
    notLid.release();
    return pixels;
}

} // namespace

CVSSLAnalysis* CVSSLAnalysis::CVSSLAnalysisFactory(unsigned long value) {
    return new CVSSLAnalysis(value);
}

bool CVSSLAnalysis::PropertyValid(QVCRA_Tags tags) {
    QVCRA_Tags allowed = m_Tags.load();
    return (tags.outputKind & allowed.outputKind) != 0 && (tags.algorithm & allowed.algorithm) != 0;
}

int CVSSLAnalysis::ClassifyImage(tagBITMAPINFOHEADER, unsigned char*) {
    return 2;
}

CRegionAnalysisRegionList* CVSSLAnalysis::FindRegions(tagBITMAPINFOHEADER header, unsigned char* pixels,
                                                      QVCRA_Tags& tags) {
    std::unique_ptr<CRegionAnalysisRegionList> list(CRegionAnalysisRegionList::RegionListFactory(Value()));
    if (!PropertyValid(tags)) {
        throw std::logic_error(kTagInvalid);
    }
    Layout l = CheckedLayout(header, pixels);
    uint8_t algorithm = tags.algorithm;

    std::unique_ptr<unsigned char[]> sharpened;
    cv::Mat notLid;
    if (algorithm == kQVCRAAlgorithmPhotos || algorithm == kQVCRAAlgorithmObjects) {
        cv::Mat smoothed;
        sharpened.reset(HighBoost(header, PlainForObjects(pixels, l, notLid, smoothed)));
    }
    cv::Mat image(l.height, l.width, CV_8UC(l.channels), sharpened ? sharpened.get() : pixels, l.stride);

    if (algorithm == kQVCRAAlgorithmPhotos || algorithm == kQVCRAAlgorithmSkew ||
        algorithm == kQVCRAAlgorithmObjects) {
        FindWithWorkArea(image, algorithm, tags.outputKind, l, *list, notLid.empty() ? nullptr : &notLid);
    } else if (algorithm == kQVCRAAlgorithmBusinessCards) {
        FindBusinessCards(image, header, l, *list);
    }
    return list.release();
}

void clipRectBound(long width, long height, double& left, double& top, double& right, double& bottom) {
    auto clamp = [](double v, long last) { return std::clamp(v, 0.0, double(std::max(0L, last))); };
    left = clamp(left, width - 1);
    right = clamp(right, width - 1);
    top = clamp(top, height - 1);
    bottom = clamp(bottom, height - 1);
}

namespace {

// L(v) = (v / 256)^2.2 on the 0..256 scale, rounded; L(255) = 254.
struct GammaTable {
    unsigned char value[256];
    GammaTable() {
        value[0] = 0;
        for (int v = 1; v < 256; ++v) {
            value[v] = static_cast<unsigned char>(static_cast<int>(std::pow(v / 256.0, 2.2) * 256 + 0.5));
        }
    }
};

const GammaTable& Gamma() {
    static const GammaTable table;
    return table;
}

// The kernel, 662 x L(centre) - 25 x the 24 others (missing pixels counted as white, -25 x L(255)
// each), then (int)(value / 25.0 + 0.5) clamped into 0..255. With S the sum over the whole window,
// centre included, value = 687 x L(centre) - white - 25 x S, and since 25 x S divides by 25 the
// result is Part(L(centre)) - S, where Part(c) = floor((2 (687 c - white) + 25) / 50): a table of
// 256 entries per count of missing pixels. Negative results clamp to 0 whatever the rounding.
struct BoostTable {
    int16_t value[256];
    explicit BoostTable(int white) {
        for (int c = 0; c < 256; ++c) {
            value[c] = static_cast<int16_t>(std::floor((2.0 * (687 * c - white) + 25) / 50));
        }
    }
};

inline unsigned char Clamped(int r) {
    return static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Columns 2 .. w - 3 of one row: the centre parts minus five columns of column sums.
void BoostRow(const int16_t* __restrict part, const uint16_t* __restrict vertical,
              unsigned char* __restrict dst, int from, int to, int bpp) {
    // Window sums stay below 6350 and differences within 16 bits, so the loop runs on 16-bit lanes.
    for (int i = from; i < to; ++i) {
        uint16_t sum = static_cast<uint16_t>(vertical[i - 2 * bpp] + vertical[i - bpp] + vertical[i] +
                                             vertical[i + bpp] + vertical[i + 2 * bpp]);
        int16_t r = static_cast<int16_t>(part[i] - static_cast<int16_t>(sum));
        dst[i] = static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
}

// Column sums of the next five rows from those of the last five.
void SlideColumnSums(uint16_t* __restrict sums, const unsigned char* __restrict added,
                     const unsigned char* __restrict gone, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        sums[i] = static_cast<uint16_t>(sums[i] + added[i] - gone[i]);
    }
}

} // namespace

unsigned char* HighBoost(const tagBITMAPINFOHEADER& header, const unsigned char* pixels) {
    if (pixels == nullptr || header.biWidth <= 0 || header.biHeight <= 0 || header.biBitCount < 8) {
        return nullptr;
    }
    const int w = static_cast<int>(header.biWidth);
    const int h = static_cast<int>(header.biHeight);
    const int bpp = header.biBitCount / 8;
    const size_t stride = static_cast<size_t>(header.biSizeImage / header.biHeight);
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(bpp);
    if (stride < rowBytes) {
        return nullptr;
    }
    auto* out = new (std::nothrow) unsigned char[stride * static_cast<size_t>(h)];
    if (out == nullptr) {
        return nullptr;
    }
    // Too small for the 5 x 5 kernel: handed back unsharpened.
    if (w < 5 || h < 5) {
        std::memcpy(out, pixels, stride * static_cast<size_t>(h));
        std::memset(out, 0xFF, std::min<size_t>(8, stride * static_cast<size_t>(h)));
        return out;
    }
    const unsigned char* L = Gamma().value;
    static const BoostTable inner(0);
    static const BoostTable edge(250 * Gamma().value[255]); // ten missing pixels

    // Gamma-mapped rows, six at a time (row r in slot r % 6: the five in range and the one leaving),
    // the column sums of the rows in the kernel's range, kept up to date row by row, and the centre
    // row's parts.
    std::unique_ptr<unsigned char[]> ring;
    std::unique_ptr<uint16_t[]> vertical; // at most 5 x 254
    std::unique_ptr<int16_t[]> parts;
    try {
        ring.reset(new unsigned char[6 * rowBytes]);
        vertical.reset(new uint16_t[rowBytes]);
        parts.reset(new int16_t[rowBytes]);
    } catch (const std::bad_alloc&) {
        delete[] out;
        return nullptr;
    }
    int slotRow[6] = {-1, -1, -1, -1, -1, -1};
    auto mapped = [&](int r) {
        unsigned char* slot = ring.get() + static_cast<size_t>(r % 6) * rowBytes;
        if (slotRow[r % 6] != r) {
            const unsigned char* src = pixels + static_cast<size_t>(r) * stride;
            for (size_t i = 0; i < rowBytes; ++i) {
                slot[i] = L[src[i]];
            }
            slotRow[r % 6] = r;
        }
        return static_cast<const unsigned char*>(slot);
    };
    uint16_t* v = vertical.get();
    auto sumRows = [&](int r0, int r1) {
        std::fill(v, v + rowBytes, 0);
        for (int r = r0; r <= r1; ++r) {
            const unsigned char* m = mapped(r);
            for (size_t i = 0; i < rowBytes; ++i) {
                v[i] += m[i];
            }
        }
    };

    const int fullFrom = 2 * bpp;                            // first byte of column 2
    const int fullTo = static_cast<int>(rowBytes) - 2 * bpp; // past the last byte of column w - 3
    int16_t* part = parts.get();
    for (int y = 0; y < h; ++y) {
        bool topRows = y < 2;
        bool bottomRows = y >= h - 2;
        if (topRows) {
            sumRows(y, y + 2);
        } else if (bottomRows) {
            sumRows(y - 2, y);
        } else if (y == 2) {
            sumRows(0, 4);
        } else {
            // Rows y - 2 .. y + 2 from rows y - 3 .. y + 1.
            const unsigned char* gone = mapped(y - 3);
            SlideColumnSums(v, mapped(y + 2), gone, rowBytes);
        }
        const unsigned char* centre = mapped(y);
        const int16_t* table = (topRows || bottomRows) ? edge.value : inner.value;
        for (size_t i = 0; i < rowBytes; ++i) {
            part[i] = table[centre[i]];
        }
        unsigned char* dst = out + static_cast<size_t>(y) * stride;
        BoostRow(part, v, dst, fullFrom, fullTo, bpp);
        if (topRows || bottomRows) {
            // The 2 x 2 corner blocks are left as white.
            std::fill(dst, dst + 2 * bpp, 0xFF);
            std::fill(dst + rowBytes - 2 * bpp, dst + rowBytes, 0xFF);
        } else {
            // Columns 0, 1 and w - 2, w - 1: the centre column and the two inner ones.
            for (int c = 0; c < bpp; ++c) {
                for (int x : {0, 1}) {
                    int i = x * bpp + c;
                    dst[i] = Clamped(edge.value[centre[i]] - (v[i] + v[i + bpp] + v[i + 2 * bpp]));
                }
                for (int x : {w - 2, w - 1}) {
                    int i = x * bpp + c;
                    dst[i] = Clamped(edge.value[centre[i]] - (v[i] + v[i - bpp] + v[i - 2 * bpp]));
                }
            }
        }
        std::fill(dst + rowBytes, dst + stride, 0);
    }
    std::memset(out, 0xFF, 8);
    return out;
}

} // namespace QVCREGIONANALYSIS
