// The skew estimators and the choice among them: a vote over the directions of the four margin
// lines, a search over straight paths through the edge image, and the text blocks' orientation.

#include "lib_deskew_context.h"
#include "lib_deskew_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Estimates how far the page is turned in three ways and settles on one angle in hundredths of a
// degree. The side vote turns margin points into one histogram per side, a path search then runs
// over the binarized gradient, and the content-boundary estimate follows; detectSkew runs them in
// that order and chooseSkewAngle weighs the results. The class returned by the side vote decides
// whether the path search covers the whole range or only the neighbourhood of the side angles.
// Histograms, path counts and flags live in the context and are overwritten, so one context serves
// one detection at a time.
constexpr int32_t kMarkers[kSides] = {kLeftMarker, kRightMarker, kTopMarker, kBottomMarker};
constexpr int32_t kSideFailed = 60;
// Construct_PCP refuses widths above 150, and the offset rows are filled only up to column 150,
// which is read as the rise of a full slab.
constexpr int32_t kSlabWidth = 150;
constexpr int32_t kArm = 5;

inline int32_t Distance(int32_t a, int32_t b) {
    return std::abs(a - b);
}

// Angles of the four sides by index.
enum { L = 0, R = 1, T = 2, B = 3 };

VoteRange Spanning(const int32_t v[kSides], int a, int b, int32_t klass) {
    return {true, std::min(v[a], v[b]), std::max(v[a], v[b]), klass};
}

} // namespace

// Picks the span in which the sides vote and a class that later ranks the result, 11000 being the
// strongest. The pairs are tried in order and the first within 40 (0.4 degrees) wins, even if a
// later one is closer: top 500 and bottom 530 give 500 to 530, class 11000.
VoteRange chooseVoteRange(const int32_t v[kSides], const int32_t conf[kSides]) {
    auto d = [&](int a, int b) { return Distance(v[a], v[b]); };
    const int pairs40[5][2] = {{T, B}, {L, T}, {R, T}, {R, B}, {L, B}};
    for (const auto& p : pairs40) {
        if (d(p[0], p[1]) <= 40) {
            return Spanning(v, p[0], p[1], 11000);
        }
    }
    int32_t low = *std::min_element(v, v + kSides);
    int32_t high = low;
    for (int i = 0; i < kSides; ++i) {
        // Values from kLeftMarker up do not stretch the range; with no side below it, high stays
        // equal to low.
        if (v[i] < kLeftMarker) {
            high = std::max(high, v[i]);
        }
    }
    // The bottom side is left out. Confidences 50, 60 and 50 average 53 and give 10000; an average
    // of 55 gives 11000.
    int32_t average = (conf[L] + conf[R] + conf[T]) / 3 < 55 ? 10000 : 11000;
    VoteRange global{true, low, high, average};

    auto ruleY = [&]() -> VoteRange {
        const int pairs[4][2] = {{L, R}, {R, T}, {L, T}, {L, B}};
        for (const auto& p : pairs) {
            if (d(p[0], p[1]) <= 100) {
                return Spanning(v, p[0], p[1], 6666);
            }
        }
        if (d(R, B) <= 100) {
            return Spanning(v, R, B, 6666);
        }
        // With vote false the caller's result stays 0, so getSkewAngleUsingQHT reports class 0 and
        // detectSkew searches the whole range of paths.
        return {false, 0, 0, 2500};
    };
    auto ruleX = [&]() -> VoteRange {
        if (d(T, B) > 100) {
            return ruleY();
        }
        if (d(L, B) <= 100) {
            return global;
        }
        return Spanning(v, T, B, 6666);
    };
    if (d(L, R) <= 100 && d(R, T) <= 100) {
        return global;
    }
    if (d(L, B) <= 100) {
        return d(R, B) <= 100 ? global : ruleX();
    }
    if (d(R, B) <= 100) {
        return d(T, B) <= 100 ? global : ruleY();
    }
    return ruleX();
}

// Pairs each point with those 30 to 300 places after it and files the angle of the line between
// them. Counts are added to, not cleared, so the caller must zero the arrays first.
void populateAngleArray(const deskew_point* points, uint32_t count, int32_t counts[kHistogramBins],
                        int32_t sums[kHistogramBins], int32_t beyond[kOutOfRangeBins],
                        int32_t below[kOutOfRangeBins]) {
    if (count < 2) {
        return;
    }
    for (uint32_t i = 0; i + 1 < count; ++i) {
        uint32_t end = std::min(i + 301, count);
        for (uint32_t j = i + 30; j < end; ++j) {
            int32_t dx = points[i].x - points[j].x;
            int32_t dy = points[i].y - points[j].y;
            // Drops pairs closer than 20 pixels, where a single pixel of jitter would change the
            // angle too much.
            if (dx * dx + dy * dy <= 399) {
                continue;
            }
            int32_t angle = 0;
            if (dx != 0) {
                int32_t n, dd;
                // Steep pairs are measured from the vertical and flat ones from the horizontal,
                // with signs such that all four sides of a turned page yield the same angle. For
                // dx 10 and dy -100, n is 10, dd 100 and r 100; table entry 1100 holds 571.
                if (std::abs(dx) <= std::abs(dy)) {
                    n = dx;
                    dd = -dy;
                } else {
                    n = dy;
                    dd = dx;
                }
                int32_t r = (2000 * n + dd) / (2 * dd);
                angle = ai32_atanlookup[std::clamp(1000 + r, 0, kAtanEntries - 1)];
            }
            if (angle >= -1500 && angle <= 1500) {
                // The factor and the shift replace a division by 100, so a bin is 25 wide: 571
                // gives 8284 and bin 82. The added 244 keeps angle 0 in bin 60; without it the
                // rounded factor would put it in 59.
                int bin = static_cast<int>(((int64_t(4) * angle + 6000) * 41943 + 244) >> 22);
                bin = std::clamp(bin, 0, kHistogramBins - 1);
                ++counts[bin];
                sums[bin] += angle;
            } else if (angle > 1500) {
                ++beyond[std::min((angle - 1500) / 100, kOutOfRangeBins - 1)];
            } else {
                ++below[std::min((-angle - 1500) / 100, kOutOfRangeBins - 1)];
            }
        }
    }
}

// Takes the peak of the smoothed histogram as the side's angle, or returns the marker with
// confidence 0 when the peak is too weak. The angle is about the middle of the peak's bin: bin 82
// gives 562. Confidence runs from 50, when the second-highest bin equals the peak, to 100, when
// that one is 0.
void checkOutOfBound(const int32_t beyond[kOutOfRangeBins], const int32_t below[kOutOfRangeBins],
                     int32_t* angle, int32_t marker, const int32_t counts[kHistogramBins],
                     int32_t smoothed[kHistogramBins], int32_t* status, int32_t* confidence_out,
                     uint32_t band_count, uint32_t point_count) {
    int32_t outOfRange = -1;
    for (int i = 0; i < 30; ++i) {
        outOfRange = std::max({outOfRange, beyond[i], below[i]});
    }
    const int last = kHistogramBins - 1;
    smoothed[0] = (120 * counts[0] + 40 * counts[1] + 80) / 160;
    smoothed[last] = (120 * counts[last] + 40 * counts[last - 1] + 80) / 160;
    for (int b = 1; b < last; ++b) {
        // Weights 0.6, 0.2 and 0.2: a lone 20 becomes 12, but a 20 between two tens becomes 16, so
        // a broad peak beats a single spike.
        smoothed[b] = (240 * counts[b] + 80 * counts[b - 1] + 80 * counts[b + 1] + 100) / 400;
    }
    int32_t best, second;
    int bestBin;
    // The loop below visits only inner bins, so the two ends seed best and second.
    if (smoothed[last] > smoothed[0]) {
        best = smoothed[last];
        second = smoothed[0];
        bestBin = last;
    } else {
        best = smoothed[0];
        second = smoothed[last];
        bestBin = 0;
    }
    for (int b = 1; b < last; ++b) {
        if (smoothed[b] > best) {
            second = best;
            best = smoothed[b];
            bestBin = b;
        } else if (smoothed[b] > second) {
            second = smoothed[b];
        }
    }
    int64_t band = band_count;
    // True when the side has fewer points than band_count: 4 points against 5 give 9 / 2 = 4,
    // which is below 5.
    bool bandTooBusy = (band + point_count) / 2 < band;
    // The floor of 10 also keeps the divisor of the confidence above zero.
    if (best < outOfRange || best < 10 || bandTooBusy) {
        *angle = marker;
        *confidence_out = 0;
        *status = kSideFailed;
        return;
    }
    *angle = bestBin * 25 - 1488;
    *confidence_out = (second + best + 200 * best) / (2 * (second + best));
}

// Returns the class of the vote and writes the voted angle, plus the span of the measured sides
// for compute_skew_ePCP_refine. The raw counts of the voting sides are added bin by bin within the
// span from chooseVoteRange, and the fullest bin gives the angle. Class 0 means a result within 14
// of zero, or the mode that uses only the top side.
int32_t getSkewAngleUsingQHT(deskew_context* ctx, int32_t* angle, int32_t* low, int32_t* high,
                             int32_t side_angles[kSides], int32_t side_confidences[kSides]) {
    deskew_skew_arrays& a = *ctx->arrays;
    bool voting[kSides] = {};
    int first = ctx->u32_edge_mode == 1 ? T : L;
    int last = ctx->u32_edge_mode == 1 ? T : B;
    for (int s = 0; s < kSides; ++s) {
        side_angles[s] = kMarkers[s];
        side_confidences[s] = 0;
    }
    for (int s = first; s <= last; ++s) {
        // These two arrays are shared by the sides and must be cleared for each; the histograms
        // are kept per side because the vote adds them up afterwards.
        std::memset(a.beyond, 0, sizeof a.beyond);
        std::memset(a.below, 0, sizeof a.below);
        deskew_histogram& h = a.sides[s];
        std::memset(&h, 0, sizeof h);
        const deskew_margin& m = ctx->margins.side[s];
        populateAngleArray(m.points, m.count, h.counts, h.sums, a.beyond, a.below);
        int32_t status = 0;
        checkOutOfBound(a.beyond, a.below, &side_angles[s], kMarkers[s], h.counts, h.smoothed, &status,
                        &side_confidences[s], m.band_count, m.count);
        // Peaks come in steps of 25, so this catches bins 59 and 60, angles -13 and 12. Such a
        // side gets its marker and has no part in the vote.
        if (side_angles[s] >= -15 && side_angles[s] <= 15) {
            side_angles[s] = kMarkers[s];
            side_confidences[s] = 0;
        } else {
            voting[s] = true;
        }
    }
    if (ctx->u32_edge_mode == 1) {
        *angle = side_angles[T] == kTopMarker ? 0 : side_angles[T];
        *low = *high = *angle;
        return 0;
    }

    VoteRange range = chooseVoteRange(side_angles, side_confidences);
    int32_t result = 0;
    int32_t klass = range.klass;
    if (range.vote) {
        int bestBin = -1;
        int64_t bestCount = -1;
        // Looks one bin further on either side of the span. The formula undoes 25 * bin - 1488:
        // 562 gives 8200 / 100 = 82.
        for (int32_t v = range.low - 25; v <= range.high + 25; v += 25) {
            int bin = (4 * v + 5952) / 100;
            // Integer division rounds towards zero, so a slightly negative numerator would pass as
            // bin 0 without the sign test.
            if (bin < 0 || bin >= kHistogramBins || (4 * v + 5952) < 0) {
                continue;
            }
            int64_t total = 0;
            for (int s = 0; s < kSides; ++s) {
                if (voting[s]) {
                    total += a.sides[s].counts[bin];
                }
            }
            if (total > bestCount) {
                bestCount = total;
                bestBin = bin;
            }
        }
        int64_t sum = 0, n = 0;
        if (bestBin >= 0) {
            for (int s = 0; s < kSides; ++s) {
                if (voting[s]) {
                    sum += a.sides[s].sums[bestBin];
                    n += a.sides[s].counts[bestBin];
                }
            }
        }
        // The mean of the angles themselves, finer than the bin width of 25.
        result = n > 0 ? static_cast<int32_t>(sum / n) : 0;
        // A mean this near zero gives way to the low end of the range, and the lower class keeps
        // chooseSkewAngle from returning it on its class alone.
        if (std::abs(result) <= 14 && klass > 2500) {
            klass = 6666;
            result = range.low;
        }
    }
    *low = 0;
    *high = 0;
    bool any = false;
    for (int s = 0; s < kSides; ++s) {
        if (side_angles[s] < kLeftMarker) {
            *low = any ? std::min(*low, side_angles[s]) : side_angles[s];
            *high = any ? std::max(*high, side_angles[s]) : side_angles[s];
            any = true;
        }
    }
    *angle = result;
    return std::abs(result) <= 14 ? 0 : klass;
}

// Sets 1 where an edge (value 0) lies at most 5 pixels away straight left, right, up or down;
// diagonals do not count. Each sweep tests a pixel before recording it, so an edge does not mark
// itself.
void markNearEdges(const deskew_plane& edges, deskew_plane& near_edge) {
    const int w = static_cast<int>(edges.width);
    const int h = static_cast<int>(edges.height);
    auto edge = [&](int x, int y) { return edges.data[static_cast<size_t>(y) * edges.stride + x] == 0; };
    // Horizontal arms: the distance to the closest edge on the left and on the right of each pixel.
    for (int y = 0; y < h; ++y) {
        uint8_t* out = near_edge.data + static_cast<size_t>(y) * near_edge.stride;
        int lastEdge = -1000;
        for (int x = 0; x < w; ++x) {
            // This sweep writes each pixel, 0 or 1, while the later ones only add ones, so it has
            // to come first.
            out[x] = (x - lastEdge) <= kArm ? 1 : 0;
            if (edge(x, y)) {
                lastEdge = x;
            }
        }
        int nextEdge = 1 << 20;
        for (int x = w - 1; x >= 0; --x) {
            if (nextEdge - x <= kArm) {
                out[x] = 1;
            }
            if (edge(x, y)) {
                nextEdge = x;
            }
        }
    }
    // Vertical arms.
    for (int x = 0; x < w; ++x) {
        int lastEdge = -1000;
        for (int y = 0; y < h; ++y) {
            if (y - lastEdge <= kArm) {
                near_edge.data[static_cast<size_t>(y) * near_edge.stride + x] = 1;
            }
            if (edge(x, y)) {
                lastEdge = y;
            }
        }
        int nextEdge = 1 << 20;
        for (int y = h - 1; y >= 0; --y) {
            if (nextEdge - y <= kArm) {
                near_edge.data[static_cast<size_t>(y) * near_edge.stride + x] = 1;
            }
            if (edge(x, y)) {
                nextEdge = y;
            }
        }
    }
}

// Sends one path to the right from each row, slanted by the offset table, and counts its pixels
// that are near an edge without being one. Paths in the gaps between text lines score high, so the
// count peaks near the angle of the text. Counts compare only between calls with the same limits
// and slab width.
int32_t Construct_PCP(const uint8_t* offsets, const deskew_plane& edges, const deskew_plane& near_edge,
                      int32_t angle, int32_t direction, int32_t slab_width, int32_t first_row,
                      int32_t first_column, int32_t row_limit, int32_t column_limit) {
    if (angle < -1500 || angle > 1500 || slab_width < 1 || slab_width > 150) {
        return 0;
    }
    const int32_t width = static_cast<int32_t>(edges.width);
    const int32_t slabRise = offsets[slab_width];
    int32_t count = 0;
    for (int32_t r = first_row; r < row_limit; ++r) {
        int32_t base = r;
        int32_t slabStart = first_column;
        int32_t previous = first_column - 1;
        while (true) {
            if (previous >= column_limit - 1) {
                break;
            }
            int32_t c = previous + 1;
            int32_t k = c - slabStart;
            // An edge skip lands exactly on slab_width, so one step forward is enough. With a slab
            // starting at column 24, an edge at 64 sets previous to 173; column 174 then has k 150
            // and opens the next slab, with base moved by slabRise.
            if (k >= slab_width) {
                slabStart += slab_width;
                base += direction * slabRise;
                k = c - slabStart;
            }
            int32_t y = base + direction * offsets[k];
            // A path that leaves the allowed rows scores one and ends.
            if (y < first_row || y >= row_limit || c < 0 || c >= width) {
                ++count;
                break;
            }
            size_t at = static_cast<size_t>(y) * edges.stride + static_cast<size_t>(c);
            if (edges.data[at] == 0) {
                // An edge on the path: the rest of this slab is skipped.
                previous = slabStart + slab_width - 1;
                continue;
            }
            count += near_edge.data[at];
            previous = c;
        }
    }
    return count;
}

// Marks the first value of a level run after a rise: 3, 5, 5, 2 marks only index 1. A step within
// a climb counts too, so 3, 5, 5, 7 marks indexes 1 and 3.
void localmax(const int32_t* values, int count, uint8_t* flags) {
    for (int i = 0; i < count; ++i) {
        bool rising = i == 0 || values[i] > values[i - 1];
        bool ends = i == count - 1 || values[i + 1] <= values[i];
        flags[i] = rising && ends ? 1 : 0;
    }
}

// Rates how clearly the largest marked value stands out. Marked values 400 and 349 give 80, while
// 400 and 350 give 0, because the lead must exceed 50.
int32_t confidence(const int32_t* values, const uint8_t* flags, int count, bool* at_edge) {
    int marked = 0;
    int32_t best = INT32_MIN, second = INT32_MIN;
    int bestIndex = -1;
    for (int i = 0; i < count; ++i) {
        if (!flags[i]) {
            continue;
        }
        ++marked;
        if (values[i] > best) {
            second = best;
            best = values[i];
            bestIndex = i;
        } else if (values[i] > second) {
            second = values[i];
        }
    }
    if (at_edge != nullptr) {
        *at_edge = bestIndex == 0 || bestIndex == count - 1;
    }
    if (marked == 1) {
        return 100;
    }
    if (marked > 1 && int64_t(best) - second > 50) {
        return 80;
    }
    return 0;
}

namespace {

// The offsets carry no sign, so direction supplies it. The range test comes before FinerRow, so no
// row is looked up for an angle outside +-1500; such an angle scores 0.
int32_t PathCount(const deskew_plane& edges, const deskew_plane& near_edge, int32_t angle,
                  int32_t first_column) {
    if (angle < -1500 || angle > 1500) {
        return 0;
    }
    return Construct_PCP(FinerRow(angle), edges, near_edge, angle, angle < 0 ? -1 : 1, kSlabWidth, 10,
                         first_column, static_cast<int32_t>(edges.height) - 10,
                         static_cast<int32_t>(edges.width) - 14);
}

int FirstLargest(const int32_t* values, int count) {
    int best = 0;
    for (int i = 1; i < count; ++i) {
        if (values[i] > values[best]) {
            best = i;
        }
    }
    return best;
}

} // namespace

// Searches the whole range: 16 angles from -1500 to 1500, then a climb from the best one with
// shrinking steps. Without a clear coarse peak it returns 0 with confidence 0.
int32_t compute_skew_ePCP(deskew_context* ctx, const deskew_plane& edges, int32_t* confidence_out) {
    int32_t* counts = ctx->arrays->path_counts;
    uint8_t* flags = ctx->arrays->path_flags;
    constexpr int kCoarse = 16;
    // localmax reads all kHistogramBins entries, so counts left from an earlier run would pass as
    // peaks.
    std::fill(counts, counts + kHistogramBins, 0);
    for (int i = 0; i < kCoarse; ++i) {
        counts[i] = PathCount(edges, ctx->near_edge, -1500 + 200 * i, 24);
    }
    localmax(counts, kHistogramBins, flags);
    bool atEdge = false;
    *confidence_out = confidence(counts, flags, kHistogramBins, &atEdge);
    if (*confidence_out == 0) {
        return 0;
    }
    int32_t angle = FirstLargest(counts, kCoarse) * 200 - 1500;
    int32_t best = counts[FirstLargest(counts, kCoarse)];
    // Starting at index 1 gives steps of 100, 50, 25 and 15. Each is tried once, down only if up
    // brings no gain: after a gain from 300 to 400, 450 is tried, then 350. Outside +-1500 the
    // count is 0 and cannot beat best, so the angle stays in range.
    for (int s = 1; s < kStepVectorEntries; ++s) {
        int32_t step = au16_step_vector[s];
        int32_t up = PathCount(edges, ctx->near_edge, angle + step, 24);
        if (up > best) {
            best = up;
            angle += step;
            continue;
        }
        int32_t down = PathCount(edges, ctx->near_edge, angle - step, 24);
        if (down > best) {
            best = down;
            angle -= step;
        }
    }
    return angle;
}

// Searches the span of the side angles widened by 100, in steps of 20: low 550 and high 590 give
// 13 angles from 450 to 690, and index 5 maps back to 550. Unlike the coarse search it returns its
// best angle even at confidence 0.
int32_t compute_skew_ePCP_refine(deskew_context* ctx, const deskew_plane& edges, int32_t* confidence_out,
                                 int32_t low, int32_t high) {
    int32_t* counts = ctx->arrays->path_counts;
    uint8_t* flags = ctx->arrays->path_flags;
    int n = 0;
    for (int32_t a = low - 100; a <= high + 100 && n < kRefineAngles; a += 20) {
        counts[n++] = PathCount(edges, ctx->near_edge, a, 14);
    }
    if (n == 0) {
        *confidence_out = 0;
        return 0;
    }
    localmax(counts, n, flags);
    bool atEdge = false;
    *confidence_out = confidence(counts, flags, n, &atEdge);
    return low - 100 + 20 * FirstLargest(counts, n);
}

// Goes from the strongest evidence to the weakest: the boundary confidence, the class of the side
// vote, then the agreement of single sides. Estimates within 39 of each other count as equal, a
// side within 49 of an estimate supports it, and 0 is returned when nothing convinces.
int32_t chooseSkewAngle(const deskew_estimates& e) {
    const int32_t q = e.side_vote, k = e.side_class, p = e.path, c = e.path_confidence;
    const int32_t a = e.boundary, cb = e.boundary_confidence;
    const int32_t* side = e.side_angles;
    const int32_t* conf = e.side_confidences;
    if (cb > 96) {
        // Four sides that agree outweigh text blocks that neither they nor the path search support,
        // as they do below at lesser confidences.
        bool contradicted = k >= 11000 && Distance(q, a) > 39 && Distance(a, p) > 39;
        return contradicted ? q : a;
    }
    // From 91 up the boundary angle itself can be returned; from 81 to 90 it only decides between
    // vote and path. With cb 85, k 10000, q 300, a 450 and p 460 the result is 460.
    if (cb > 80 && (k >= 10000 || c >= 80)) {
        if (Distance(q, a) <= 39) {
            return cb >= 91 ? a : q;
        }
        if (Distance(a, p) <= 39) {
            return cb >= 91 ? a : p;
        }
        return cb >= 91 && k != 11000 ? a : q;
    }
    if (k >= 11000) {
        return q;
    }
    // z ends as the highest-numbered side with a confidence above 0, or as 0 if there is none.
    int nP = 0, nA = 0, sideP = 0, sideA = 0, z = 0;
    for (int s = 0; s < kSides; ++s) {
        if (Distance(side[s], p) <= 49) {
            ++nP;
            sideP = s;
        }
        if (Distance(side[s], a) <= 49) {
            ++nA;
            sideA = s;
        }
        if (conf[s] > 0) {
            z = s;
        }
    }
    // With cb 95, only the left side near a at confidence 52, and the bottom measured too, z is
    // the bottom and the result is 0.
    if (nA == 1) {
        return (conf[sideA] >= 60 || sideA == z || cb < 90) ? a : 0;
    }
    if (nA >= 2) {
        return a;
    }
    if (nP == 1) {
        if (conf[sideP] >= 60) {
            return side[sideP];
        }
        if (sideP == z) {
            return p;
        }
        return (conf[z] >= 60 || k >= 6666) ? q : 0;
    }
    // Reached with no side near a and either none or several near p, so only the vote is left.
    return std::abs(q) > 14 && k != 2500 ? q : 0;
}

void detectSkew(deskew_context* ctx, const deskew_image* input, int32_t* angle) {
    int32_t side[kSides], conf[kSides];
    int32_t q = 0, low = 0, high = 0;
    int64_t started = ProfileNow();
    int32_t k = getSkewAngleUsingQHT(ctx, &q, &low, &high, side, conf);
    update_profile_counters(ctx, kStageSideVote, started);
    // Stored before the early return, so the side results are in the context even when the other
    // estimators are skipped; their fields then read 0.
    ctx->estimates = {
        q, k, low, high, {side[0], side[1], side[2], side[3]}, {conf[0], conf[1], conf[2], conf[3]},
        0, 0, 0,   0};
    if (ctx->u32_edge_mode == 1 || ctx->large_image) {
        *angle = q;
        return;
    }

    // The page edges: the unsmoothed working image's gradient at its own page-edge threshold.
    started = ProfileNow();
    computeGradientMagnitude(ctx->down_sampled, ctx->gradient);
    uint32_t unused = 0;
    uint32_t pageEdge = ctx->u32_page_edge_threshold;
    if (get_optimal_th(ctx, ctx->gradient, &unused)) {
        pageEdge = ctx->u32_page_edge_threshold;
    }
    // Overwrites the magnitudes in place, so the threshold has to be found before this, and
    // markNearEdges can only run after it.
    binarize_epcp(ctx->gradient, ctx->gradient, pageEdge);
    markNearEdges(ctx->gradient, ctx->near_edge);
    int32_t c = 0;
    // A low class gives no span worth trusting, so the whole range is searched.
    int32_t p = k <= 2500 ? compute_skew_ePCP(ctx, ctx->gradient, &c)
                          : compute_skew_ePCP_refine(ctx, ctx->gradient, &c, low, high);
    update_profile_counters(ctx, kStagePathSearch, started);

    started = ProfileNow();
    int32_t a = 0, cb = 0;
    lib_deskew_using_content_boundary(ctx, input, &a, &cb, input->u32_dpi);
    update_profile_counters(ctx, kStageContentBoundary, started);

    ctx->estimates.path = p;
    ctx->estimates.path_confidence = c;
    ctx->estimates.boundary = a;
    ctx->estimates.boundary_confidence = cb;
    *angle = chooseSkewAngle(ctx->estimates);
}
