// Preprocessing of the skew detection: the page reduced to the working resolution with an
// anti-aliasing filter, smoothed, turned into a gradient image, binarized at a threshold read from the
// gradient's own statistics, and scanned from the four borders for margin points.

#include "lib_deskew_context.h"
#include "lib_deskew_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Mirrors a coordinate into 0..n - 1 without repeating the edge pixel: -k is k, n - 1 + k is n - 1 - k.
inline int Mirror(int c, int n) {
    // A coordinate before the start reflects first, then one past the end. With n = 5, c = -2
    // gives 2 and c = 6 gives 8 - 6 = 2.
    if (c < 0) {
        c = -c;
    }
    if (c >= n) {
        c = 2 * (n - 1) - c;
    }
    // One reflection is not enough when the image is narrower than the filter's reach: with n = 2,
    // c = -3 becomes 3, then -1, and the clamp brings it to 0.
    return std::clamp(c, 0, n - 1);
}

// One grey value of the input: the luminance component, or the mean of three colour components.
inline int InputValue(const deskew_image* in, const uint8_t* row, int x) {
    if (in->u32_components == 1) {
        return row[x];
    }
    const uint8_t* p = row + 3 * x;
    // Format 3 carries its grey value in the first component. Other three-component input is
    // weighted 1:2:1 with rounding: 10, 20, 30 gives (10 + 40 + 30 + 2) >> 2 = 20.
    if (in->u32_color_format == 3) {
        return p[0];
    }
    return (p[0] + 2 * p[1] + p[2] + 2) >> 2;
}

inline const uint8_t* InputRow(const deskew_image* in, int y) {
    // The stride counts pixels, not bytes, so it is multiplied by the components. Widening y first
    // keeps the whole product in size_t.
    return in->pu8_data + static_cast<size_t>(y) * in->u32_stride * in->u32_components;
}

// Gradient values are at most 22, so 20 candidate thresholds cover them.
constexpr int kCandidates = 20;
constexpr int32_t kNotedVariance = 20000;

// One scan line's first pixel above the candidate threshold: index is the line's own column or
// row, position is where along it the search stopped. Lines without a hit are left out, so a gap
// in index marks them.
struct ScanLine {
    int index;
    int position;
};

// The variance of the position differences five lines apart inside runs of neighbouring hits.
int64_t RunVariance(const ScanLine* hits, int n) {
    // Differences first, then their mean (truncated) and the mean of the squared deviations.
    int64_t sum = 0;
    int64_t count = 0;
    // Splits the hits into runs in which both index and position change by at most one, and hands
    // f each pair five hits apart. It is walked twice with the same pairs, once for the mean and
    // once for the deviations, so no list of differences is stored.
    auto forEachDifference = [&](auto&& f) {
        int start = 0;
        while (start < n) {
            int end = start + 1;
            while (end < n && hits[end].index - hits[end - 1].index <= 1 &&
                   std::abs(hits[end].position - hits[end - 1].position) <= 1) {
                ++end;
            }
            if (end - start > 1) {
                // A run needs at least six hits to yield a difference. Positions 10, 11, 12, 13,
                // 14, 15 give the single value 5; a straight slanted edge gives nearly equal
                // values and so a low variance.
                for (int i = start; i + 5 < end; ++i) {
                    f(std::abs(hits[i].position - hits[i + 5].position));
                }
            }
            start = end;
        }
    };
    forEachDifference([&](int d) {
        sum += d;
        ++count;
    });
    if (count == 0) {
        return 0;
    }
    // Both divisions truncate: differences 0 and 3 have mean 1, squared deviations 1 + 4 = 5, and
    // the result is 2.
    int64_t mean = sum / count;
    int64_t squares = 0;
    forEachDifference([&](int d) { squares += (d - mean) * (d - mean); });
    return squares / count;
}

// What one scan proposes: the threshold competes to become the binarization threshold, the
// companion to become the page-edge threshold. Both stay 0 when found is false, so such a scan
// cannot win either maximum.
struct ScanThreshold {
    bool found;
    int32_t threshold;
    int32_t companion;
};

// Picks a threshold from one scan's series, whose entries are negated variances: a peak is a
// candidate at which the hits line up best. The series may be changed in place.
ScanThreshold ThresholdOfSeries(int32_t s[kCandidates + 1], bool noted) {
    ScanThreshold r{false, 0, 0};
    int32_t peaks[19] = {};
    int n = findpeaks(s, peaks);
    // Without a peak the series is turned over and its valleys are tried instead. A strictly
    // rising or falling series has neither and is reported as not found. The sign stays flipped
    // for the flatness test below.
    if (n == 0) {
        for (int p = 1; p <= kCandidates; ++p) {
            s[p] = -s[p];
        }
        n = findpeaks(s, peaks);
    }
    if (n == 0) {
        return r;
    }
    r.found = true;
    if (n == 1 || noted) {
        r.threshold = r.companion = peaks[0];
    } else {
        // With several peaks the second one is the threshold and the sixth, if there is one, the
        // companion.
        r.threshold = peaks[1];
        r.companion = n > 5 ? peaks[5] : 0;
    }
    if (r.threshold >= 18 && n >= 2) {
        // The flattest peak: its neighbours' steps relative to the lowest of the three values.
        int64_t least = 9999999;
        for (int i = 0; i < n; ++i) {
            int p = peaks[i];
            // For neighbours -12, -10, -11 the steps are 1 + 2 = 3, the lowest value is -12, and
            // the relative step is 300 / 12 = 25. The floor of 1 in the divisor covers a lowest
            // value of zero.
            int64_t steps = std::llabs(int64_t(s[p]) - s[p + 1]) + std::llabs(int64_t(s[p - 1]) - s[p]);
            int64_t low = std::min({int64_t(s[p - 1]), int64_t(s[p]), int64_t(s[p + 1])});
            int64_t relative = steps * 100 / std::max<int64_t>(1, std::llabs(low));
            // The strict comparison keeps the smallest candidate among equally flat peaks. The
            // companion is not touched.
            if (relative < least) {
                least = relative;
                r.threshold = p;
            }
        }
    }
    return r;
}

} // namespace

// Separable seven-tap filter evaluated only at every f-th column and row. Rows are filtered
// horizontally on demand and cached, so neighbouring output rows share the input rows their
// windows have in common.
void downSampleAntiAlias(deskew_context* ctx, const deskew_image* input) {
    deskew_plane& out = ctx->down_sampled;
    const int f = static_cast<int>(ctx->u32_factor);
    const int inW = static_cast<int>(input->u32_width);
    // Only the measured rows count as the image, so the mirroring at the bottom happens at their
    // end and not at the end of the input.
    const int inH = static_cast<int>(ctx->u32_input_rows);
    const int w = static_cast<int>(out.width);
    const int h = static_cast<int>(out.height);
    const int32_t* k = ctx->filter_aa;
    // Horizontal results of input rows at the output columns, eight rows kept (row % 8): the seven
    // rows around one output row never share a slot.
    int cachedRow[8];
    // The cache must start empty on each call, because smoothenGaussian writes its own rows into
    // the same buffers.
    std::fill(std::begin(cachedRow), std::end(cachedRow), -1);
    auto horizontal = [&](int row) -> const int32_t* {
        int32_t* buf = ctx->row_buffers[row % 8];
        if (cachedRow[row % 8] == row) {
            return buf;
        }
        const uint8_t* src = InputRow(input, row);
        for (int x = 0; x < w; ++x) {
            int cx = f * x;
            int32_t sum = 0;
            // Fast path for single-component pixels away from the borders. It leaves out k[1] and
            // k[5], so it matches the general loop only while those two taps are zero.
            if (cx >= 3 && cx + 3 < inW && input->u32_components == 1) {
                const uint8_t* p = src + cx - 3;
                sum = k[0] * p[0] + k[2] * p[2] + k[3] * p[3] + k[4] * p[4] + k[6] * p[6];
            } else {
                for (int t = 0; t < 7; ++t) {
                    sum += k[t] * InputValue(input, src, Mirror(cx - 3 + t, inW));
                }
            }
            buf[x] = sum >> 20;
        }
        cachedRow[row % 8] = row;
        return buf;
    };
    for (int y = 0; y < h; ++y) {
        int cy = f * y;
        const int32_t* rows[7];
        for (int t = 0; t < 7; ++t) {
            rows[t] = horizontal(Mirror(cy - 3 + t, inH));
        }
        uint8_t* dst = out.data + static_cast<size_t>(y) * out.stride;
        for (int x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int t = 0; t < 7; ++t) {
                sum += k[t] * rows[t][x];
            }
            // Clamping comes before the narrowing cast, which would otherwise wrap: 260 would turn
            // into 4.
            dst[x] = static_cast<uint8_t>(std::clamp(sum >> 20, 0, 255));
        }
    }
}

// Five-tap separable smoothing over a ring of five rows. The horizontal sums are kept unshifted,
// which is why the vertical pass adds them in 64 bits and scales once at the end.
void smoothenGaussian(deskew_context* ctx, const deskew_plane& in, deskew_plane& out) {
    const int w = static_cast<int>(in.width);
    const int h = static_cast<int>(in.height);
    const int32_t* g = ctx->filter_gauss;
    int done = -1; // last row whose horizontal pass is in the ring
    for (int j = 0; j < h; ++j) {
        // Row j needs input up to j + 2, so the ring is filled that far but not past the last row.
        // Near the bottom the mirrored rows, such as h - 3 for j = h - 1, are still among the last
        // five held.
        while (done < std::min(j + 2, h - 1)) {
            ++done;
            const uint8_t* src = in.data + static_cast<size_t>(done) * in.stride;
            int32_t* buf = ctx->row_buffers[done % 5];
            for (int x = 0; x < w; ++x) {
                int32_t sum = 0;
                if (x >= 2 && x + 2 < w) {
                    sum = g[0] * src[x - 2] + g[1] * src[x - 1] + g[2] * src[x] + g[3] * src[x + 1] +
                          g[4] * src[x + 2];
                } else {
                    for (int t = 0; t < 5; ++t) {
                        sum += g[t] * src[Mirror(x - 2 + t, w)];
                    }
                }
                buf[x] = sum;
            }
        }
        const int32_t* rows[5];
        for (int t = 0; t < 5; ++t) {
            rows[t] = ctx->row_buffers[Mirror(j - 2 + t, h) % 5];
        }
        uint8_t* dst = out.data + static_cast<size_t>(j) * out.stride;
        for (int x = 0; x < w; ++x) {
            int64_t sum = 0;
            for (int t = 0; t < 5; ++t) {
                sum += int64_t(g[t]) * rows[t][x];
            }
            int64_t v = sum > 0 ? (sum + (int64_t(1) << 40)) >> 40 : 0;
            dst[x] = static_cast<uint8_t>(std::min<int64_t>(v, 255));
        }
    }
}

// Gradient from 3 x 3 differences weighted 1:2:1, with the nearest pixel repeated at the left,
// right and bottom borders. The result comes from a table indexed by the squared magnitude.
void computeGradientMagnitude(const deskew_plane& in, deskew_plane& out) {
    const int w = static_cast<int>(in.width);
    const int h = static_cast<int>(in.height);
    // The first five rows are set to zero, so they never hold an edge after binarizing. The limit
    // on h keeps shorter planes from being overrun.
    for (int y = 0; y < std::min(h, 5); ++y) {
        std::memset(out.data + static_cast<size_t>(y) * out.stride, 0, static_cast<size_t>(w));
    }
    for (int y = 5; y < h; ++y) {
        const uint8_t* a = in.data + static_cast<size_t>(y - 1) * in.stride;
        const uint8_t* r = in.data + static_cast<size_t>(y) * in.stride;
        const uint8_t* b = in.data + static_cast<size_t>(y == h - 1 ? y : y + 1) * in.stride;
        uint8_t* dst = out.data + static_cast<size_t>(y) * out.stride;
        for (int x = 0; x < w; ++x) {
            int l = x > 0 ? x - 1 : 0;
            int rt = x + 1 < w ? x + 1 : w - 1;
            int gx = ((a[rt] - a[l]) + 2 * (r[rt] - r[l]) + (b[rt] - b[l])) >> 2;
            int gy = ((b[l] + 2 * b[x] + b[rt]) - (a[l] + 2 * a[x] + a[rt])) >> 2;
            // A vertical step of 40 gives gx = (40 + 80 + 40) >> 2 = 40 and gy = 0, hence index
            // 1600. Larger sums than the table covers use its last entry.
            dst[x] = au8_fastsqrt_table[std::min(gx * gx + gy * gy, kFastSqrtEntries - 1)];
        }
    }
}

int findpeaks(const int32_t s[21], int32_t peaks[19]) {
    int n = 0;
    for (int p = 2; p < kCandidates && n < 19; ++p) {
        // Equality counts, so every interior point of a plateau is a peak. Only 2 to 19 are tested
        // because both neighbours must exist.
        if (s[p] >= s[p - 1] && s[p] >= s[p + 1]) {
            peaks[n++] = p;
        }
    }
    return n;
}

// Tries each candidate k on three sets of scan lines and rates it by how evenly the first pixels
// above k follow each other from line to line. Each scan then proposes a threshold from its own
// series.
bool get_optimal_th(deskew_context* ctx, const deskew_plane& gradient, uint32_t* threshold) {
    const int w = static_cast<int>(gradient.width);
    const int h = static_cast<int>(gradient.height);
    auto at = [&](int x, int y) { return gradient.data[static_cast<size_t>(y) * gradient.stride + x]; };

    // The three scans: down the columns from row 20, along the rows from the left, and from the right;
    // each line's hit so far (or its limit) is where its search goes on for the next candidate.
    int columnLines = std::max(0, w - 41);
    int rowLines = std::max(0, h - 6);
    // The scratch block holds three position lists of u32_scan_lines entries, followed by the hits
    // of one scan at two integers each. Each list must have room for the larger of columnLines and
    // rowLines.
    int32_t* hitDown = ctx->scan_scratch;
    int32_t* hitRight = hitDown + ctx->u32_scan_lines;
    int32_t* hitLeft = hitRight + ctx->u32_scan_lines;
    auto* hits = reinterpret_cast<ScanLine*>(hitLeft + ctx->u32_scan_lines);
    std::fill(hitDown, hitDown + columnLines, 20);
    std::fill(hitRight, hitRight + rowLines, 3);
    std::fill(hitLeft, hitLeft + rowLines, w - 3);

    int32_t series[3][kCandidates + 1] = {};
    int noted[3] = {-1, -1, -1};
    for (int k = 0; k < kCandidates; ++k) {
        for (int scan = 0; scan < 3; ++scan) {
            int n = 0;
            if (scan == 0) {
                for (int i = 0; i < columnLines; ++i) {
                    int x = 20 + i;
                    int y = hitDown[i];
                    // Going on from the previous stop is valid because k only grows: a pixel
                    // skipped at k is also at or below k + 1. Reaching the limit means this line
                    // has no hit, now or for later candidates.
                    while (y < h - 20 && at(x, y) <= k) {
                        ++y;
                    }
                    hitDown[i] = y;
                    if (y < h - 20) {
                        hits[n++] = {x, y};
                    }
                }
            } else {
                int32_t* hit = scan == 1 ? hitRight : hitLeft;
                for (int i = 0; i < rowLines; ++i) {
                    int y = 3 + i;
                    int x = hit[i];
                    if (scan == 1) {
                        while (x < w - 3 && at(x, y) <= k) {
                            ++x;
                        }
                        hit[i] = x;
                        if (x < w - 3) {
                            hits[n++] = {y, x};
                        }
                    } else {
                        while (x > 3 && at(x, y) <= k) {
                            --x;
                        }
                        hit[i] = x;
                        if (x > 3) {
                            hits[n++] = {y, x};
                        }
                    }
                }
            }
            int64_t v = RunVariance(hits, n);
            // Entry k + 1 belongs to candidate k, leaving index 0 unused as findpeaks expects. The
            // sign is turned so that the lowest variance becomes a peak.
            series[scan][k + 1] = static_cast<int32_t>(-std::min<int64_t>(v, INT32_MAX));
            if (noted[scan] < 0 && v > kNotedVariance) {
                noted[scan] = k;
            }
        }
    }
    int32_t best = 0;
    int32_t companion = 0;
    for (int scan = 0; scan < 3; ++scan) {
        if (noted[scan] >= 0) {
            for (int p = noted[scan] + 1; p <= kCandidates; ++p) {
                series[scan][p] = 0;
            }
        }
        ScanThreshold t = ThresholdOfSeries(series[scan], noted[scan] >= 0);
        // Returning here leaves the context's page-edge threshold as it was, since it is written
        // only after all three scans.
        if (!t.found && scan == 2) {
            return false;
        }
        // The two maxima are independent: thresholds 5, 7 and 4 give 7, while the companion may
        // come from another scan.
        best = std::max(best, t.threshold);
        companion = std::max(companion, t.companion);
    }
    ctx->u32_page_edge_threshold = static_cast<uint32_t>(companion);
    *threshold = static_cast<uint32_t>(best);
    return true;
}

void binarize_epcp(const deskew_plane& gradient, deskew_plane& out, uint32_t threshold) {
    for (uint32_t y = 0; y < gradient.height; ++y) {
        const uint8_t* g = gradient.data + static_cast<size_t>(y) * gradient.stride;
        uint8_t* o = out.data + static_cast<size_t>(y) * out.stride;
        for (uint32_t x = 0; x < gradient.width; ++x) {
            // In the output 0 marks an edge and 255 background, and a gradient equal to the
            // threshold is background. computeMargins tests for that 0.
            o[x] = g[x] <= threshold ? 255 : 0;
        }
    }
}

// The gradient must be computed before the threshold, which is read from it. On failure the
// binarized plane is not written.
bool binarize(deskew_context* ctx) {
    computeGradientMagnitude(ctx->smoothed, ctx->gradient);
    uint32_t t = 0;
    if (!get_optimal_th(ctx, ctx->gradient, &t)) {
        return false;
    }
    binarize_epcp(ctx->gradient, ctx->binarized, t);
    return true;
}

void computeMargins(deskew_context* ctx, const deskew_plane& edges) {
    const int w = static_cast<int>(edges.width);
    const int h = static_cast<int>(edges.height);
    auto edge = [&](int x, int y) { return edges.data[static_cast<size_t>(y) * edges.stride + x] == 0; };
    auto add = [](deskew_margin& m, int x, int y) {
        // A full list drops further points without notice, so count never passes capacity.
        if (m.count < m.capacity) {
            m.points[m.count++] = {x, y};
        }
    };
    // All sides are reset even when only the top is scanned, so in that mode the other three end
    // up empty and not with points of an earlier page.
    for (deskew_margin& m : ctx->margins.side) {
        m.count = 0;
        m.band_count = 0;
    }
    deskew_margin& left = ctx->margins.side[0];
    deskew_margin& right = ctx->margins.side[1];
    deskew_margin& top = ctx->margins.side[2];
    deskew_margin& bottom = ctx->margins.side[3];
    bool allSides = ctx->u32_edge_mode == 0;
    if (allSides) {
        for (int y = 0; y < h; ++y) {
            // Each row gives at most one left point, the first edge from column 14 on within the
            // left four fifths. With w = 500 that is columns 14 to 399; the right scan runs from
            // 485 down to 100.
            for (int x = 14; 5 * x < 4 * w; ++x) {
                if (edge(x, y)) {
                    add(left, x, y);
                    break;
                }
            }
            for (int x = w - 15; x >= w / 5; --x) {
                if (edge(x, y)) {
                    add(right, x, y);
                    break;
                }
            }
        }
    }
    for (int x = 14; x < w; ++x) {
        for (int y = 10; 5 * y < 4 * h; ++y) {
            if (edge(x, y)) {
                add(top, x, y);
                break;
            }
        }
    }
    if (allSides) {
        // For h = 1000 the band starts at 198100 / 200 - 14 = 976, while the scan starts at row
        // 985.
        int band = (198 * h + 100) / 200 - 14;
        for (int x = 14; x < w; ++x) {
            for (int y = h - 15; y >= h / 5; --y) {
                if (edge(x, y)) {
                    // Edges inside the band are only counted and the scan goes on upwards; the
                    // first edge above the band becomes the column's point. One column can
                    // therefore add several to band_count.
                    if (y < band) {
                        add(bottom, x, y);
                        break;
                    }
                    ++bottom.band_count;
                }
            }
        }
    }
}

// Runs the stages in the order their planes depend on each other and times each one. When
// binarizing fails, its time is still recorded, but the margins keep what an earlier call left.
bool beginPreProcess(deskew_context* ctx, const deskew_image* input, const deskew_image* aux) {
    int64_t started = ProfileNow();
    // An auxiliary image replaces the down-sampling only if it is single-component and exactly as
    // wide as the working plane. It may be taller; the extra rows are ignored.
    bool useAux = aux != nullptr && aux->pu8_data != nullptr && aux->u32_width == ctx->down_sampled.width &&
                  aux->u32_height >= ctx->down_sampled.height && aux->u32_stride >= aux->u32_width &&
                  aux->u32_components == 1;
    if (useAux) {
        // Copied row by row because the two strides may differ.
        for (uint32_t y = 0; y < ctx->down_sampled.height; ++y) {
            std::memcpy(ctx->down_sampled.data + static_cast<size_t>(y) * ctx->down_sampled.stride,
                        aux->pu8_data + static_cast<size_t>(y) * aux->u32_stride, ctx->down_sampled.width);
        }
    } else {
        downSampleAntiAlias(ctx, input);
    }
    update_profile_counters(ctx, kStageDownSample, started);
    started = ProfileNow();
    smoothenGaussian(ctx, ctx->down_sampled, ctx->smoothed);
    update_profile_counters(ctx, kStageSmooth, started);
    started = ProfileNow();
    bool ok = binarize(ctx);
    update_profile_counters(ctx, kStageBinarize, started);
    if (!ok) {
        return false;
    }
    started = ProfileNow();
    computeMargins(ctx, ctx->binarized);
    update_profile_counters(ctx, kStageMargins, started);
    return true;
}
