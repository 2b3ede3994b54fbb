// The scanned page's frame: among the margin points of each side, a long straight run is the page's
// own edge; a line through its outermost point, turned with the page, bounds what the cleaner keeps.

#include "lib_deskew_affine_swath_based_rotation.h"
#include "lib_deskew_context.h"
#include "lib_deskew_tables.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t kSpreadLimit = 70000;      // directions' variance, hundredths of a degree squared
constexpr int64_t kShortSpreadLimit = 90000; // for runs of at most 34 points
constexpr uint32_t kShortRun = 34;
constexpr uint32_t kEdgeRun = 44;      // a frame edge is longer than this
constexpr int kJoinPercentTenths = 66; // runs join within 6.6 % of the side's length
constexpr int kPairDistance = 5;
constexpr uint8_t kVisited = 128;
constexpr int64_t kTrigOne = 65536;

enum { L = 0, R = 1, T = 2, B = 3 };

bool Steep(int side) {
    return side == L || side == R;
}

// The direction of a pair, hundredths of a degree, as the side vote measures it.
int32_t PairDirection(const deskew_point& a, const deskew_point& b, bool steep) {
    int32_t dx = a.x - b.x, dy = a.y - b.y;
    int32_t n = steep ? dx : dy;
    int32_t d = steep ? -dy : dx;
    if (d == 0) {
        return 0;
    }
    if (std::abs(n) > std::abs(d)) {
        n = n > 0 ? std::abs(d) : -std::abs(d); // beyond 45 degrees: clamped
    }
    int32_t r = (2000 * n + d) / (2 * d);
    return ai32_atanlookup[std::clamp(1000 + r, 0, kAtanEntries - 1)];
}

// The variance of the directions of pairs a quarter of the points apart (at least 5 pixels).
int64_t corr_stdde(const deskew_point* p, uint32_t n, bool steep) {
    if (n < 2) {
        return 0;
    }
    uint32_t step = std::max<uint32_t>(kPairDistance, n / 4);
    int64_t sum = 0, squares = 0, count = 0;
    for (uint32_t i = 0; i + step < n; ++i) {
        int32_t dx = p[i].x - p[i + step].x, dy = p[i].y - p[i + step].y;
        if (dx * dx + dy * dy < kPairDistance * kPairDistance) {
            continue;
        }
        int64_t a = PairDirection(p[i], p[i + step], steep);
        sum += a;
        squares += a * a;
        ++count;
    }
    if (count == 0) {
        return 0;
    }
    int64_t mean = sum / count;
    return squares / count - mean * mean;
}

// Two runs taken as one.
int64_t prox_stddev(const deskew_point* first, uint32_t n1, uint32_t n2, bool steep) {
    return corr_stdde(first, n1 + n2, steep);
}

// 8-neighbour flood fill over edge pixels from (x, y), at most 70 pixels; a component that ends
// sooner is a speck and is blanked. True when the start belongs to a larger component.
bool LabelComponent2D(deskew_plane& edges, deskew_frame_params& f, int32_t x, int32_t y) {
    auto at = [&](int32_t px, int32_t py) -> uint8_t& {
        return edges.data[static_cast<size_t>(py) * edges.stride + static_cast<size_t>(px)];
    };
    if (at(x, y) != 0) {
        return false;
    }
    f.queue_count = 0;
    f.queue[f.queue_count++] = {x, y};
    at(x, y) = kVisited;
    f.box_left = f.box_right = x;
    f.box_top = f.box_bottom = y;
    bool large = false;
    for (uint32_t head = 0; head < f.queue_count && !large; ++head) {
        deskew_point p = f.queue[head];
        for (int32_t dy = -1; dy <= 1 && !large; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                int32_t nx = p.x + dx, ny = p.y + dy;
                if (nx < 0 || ny < 0 || nx >= int32_t(edges.width) || ny >= int32_t(edges.height) ||
                    at(nx, ny) != 0) {
                    continue;
                }
                if (f.queue_count == kFrameQueueCapacity) {
                    large = true;
                    break;
                }
                at(nx, ny) = kVisited;
                f.queue[f.queue_count++] = {nx, ny};
                f.box_left = std::min(f.box_left, nx);
                f.box_right = std::max(f.box_right, nx);
                f.box_top = std::min(f.box_top, ny);
                f.box_bottom = std::max(f.box_bottom, ny);
            }
        }
    }
    for (uint32_t i = 0; i < f.queue_count; ++i) {
        at(f.queue[i].x, f.queue[i].y) = large ? 0 : 255;
    }
    return large;
}

// The longest straight run of a side's points, joined across small gaps, into the side's candidates.
bool isFrameEdge(deskew_context* ctx, int side) {
    deskew_frame_params& f = *ctx->frame;
    const deskew_margin& m = ctx->margins.side[side];
    bool steep = Steep(side);
    uint32_t sideLength = steep ? ctx->binarized.height : ctx->binarized.width;
    int64_t joinGap = int64_t(sideLength) * kJoinPercentTenths / 1000;
    deskew_point* kept = f.candidates[side];
    uint32_t best = 0;    // points of the best run, at the start of kept
    uint32_t current = 0; // points of the run being built, after the best one
    deskew_point* building = kept;
    uint32_t i = 0;
    while (i < m.count) {
        uint32_t end = i + 1;
        while (end < m.count && std::abs(m.points[end].x - m.points[end - 1].x) <= 1 &&
               std::abs(m.points[end].y - m.points[end - 1].y) <= 1) {
            ++end;
        }
        uint32_t n = end - i;
        const deskew_point* run = m.points + i;
        i = end;
        if (!LabelComponent2D(ctx->binarized, f, run[0].x, run[0].y)) {
            continue; // a speck, now blank
        }
        int64_t limit = n <= kShortRun ? kShortSpreadLimit : kSpreadLimit;
        if (corr_stdde(run, n, steep) >= limit) {
            continue;
        }
        bool joins = false;
        if (current > 0) {
            const deskew_point& last = building[current - 1];
            int64_t gap = steep ? std::abs(run[0].y - last.y) : std::abs(run[0].x - last.x);
            if (gap <= joinGap) {
                std::copy(run, run + n, building + current);
                joins = prox_stddev(building, current, n, steep) < kSpreadLimit;
            }
        }
        if (joins) {
            current += n;
        } else {
            if (current > best) {
                // Keep the finished run as the best so far.
                std::copy(building, building + current, kept);
                best = current;
            }
            building = kept + best;
            std::copy(run, run + n, building);
            current = n;
        }
    }
    if (current > best) {
        std::copy(building, building + current, kept);
        best = current;
    }
    f.candidate_count[side] = best;
    return best > kEdgeRun;
}

// A line with the page's slope through the run's outermost point.
void computeFrame(deskew_context* ctx, int side) {
    deskew_frame_params& f = *ctx->frame;
    const deskew_point* p = f.candidates[side];
    uint32_t n = f.candidate_count[side];
    int32_t index = std::clamp((2 * ctx->i32_angle + 9025) / 50, 0, kFrameTanEntries - 1);
    int64_t slope = ai32_tanlookup_for_framecleaning[index]; // 1/10,000
    bool steep = Steep(side);
    // Left and right edges run down with x changing by -tan per row; top and bottom run right with y
    // changing by tan per column.
    auto offset = [&](const deskew_point& q) {
        int64_t along = steep ? q.y - p[0].y : q.x - p[0].x;
        int64_t across = steep ? q.x - p[0].x : q.y - p[0].y;
        int64_t expected = steep ? -slope * along : slope * along;
        return across * 10000 - expected;
    };
    uint32_t out = 0;
    for (uint32_t i = 1; i < n; ++i) {
        bool further =
            (side == L || side == T) ? offset(p[i]) < offset(p[out]) : offset(p[i]) > offset(p[out]);
        if (further) {
            out = i;
        }
    }
    const deskew_point& q = p[out];
    int32_t from = steep ? p[0].y : p[0].x;
    int32_t to = steep ? p[n - 1].y : p[n - 1].x;
    deskew_line& line = f.lines[side];
    if (steep) {
        line.y0 = from;
        line.y1 = to == from ? from + 1 : to;
        line.x0 = static_cast<int32_t>(q.x + (-slope * (line.y0 - q.y)) / 10000);
        line.x1 = static_cast<int32_t>(q.x + (-slope * (line.y1 - q.y)) / 10000);
    } else {
        line.x0 = from;
        line.x1 = to == from ? from + 1 : to;
        line.y0 = static_cast<int32_t>(q.y + (slope * (line.x0 - q.x)) / 10000);
        line.y1 = static_cast<int32_t>(q.y + (slope * (line.x1 - q.x)) / 10000);
    }
}

struct Turn {
    int64_t sin, cos; // 16.16
    int64_t cx2, cy2; // twice the centre
};

Turn TurnOf(int32_t angle, uint32_t width, uint32_t height) {
    int32_t m = std::clamp(std::abs(angle), 0, kTrigEntries - 1);
    return {angle < 0 ? -ai32_sin_luk_up[m] : ai32_sin_luk_up[m], ai32_cos_luk_up[m], int64_t(width) - 1,
            int64_t(height) - 1};
}

// Where an input point lands in the straightened image, in 1/10,000 pixels: c + R^-1 (s - c).
void ToOutput(const Turn& t, int64_t sx, int64_t sy, int64_t& ox, int64_t& oy) {
    int64_t dx = 2 * sx - t.cx2, dy = 2 * sy - t.cy2; // twice s - c
    ox = ((t.cx2 << 16) + t.cos * dx + t.sin * dy) * 5000 / kTrigOne;
    oy = ((t.cy2 << 16) - t.sin * dx + t.cos * dy) * 5000 / kTrigOne;
}

// The side's line in output pixels: x = a + b y (left, right) or y = a + b x (top, bottom), a and
// b in 1/10,000.
void OutputLine(const deskew_context* ctx, const Turn& t, int side, int64_t& a, int64_t& b) {
    const deskew_line& l = ctx->frame->lines[side];
    int64_t f = ctx->u32_factor;
    int64_t x0, y0, x1, y1;
    ToOutput(t, l.x0 * f, l.y0 * f, x0, y0);
    ToOutput(t, l.x1 * f, l.y1 * f, x1, y1);
    if (Steep(side)) {
        int64_t dy = y1 - y0;
        b = dy == 0 ? 0 : (x1 - x0) * 10000 / dy;
        a = x0 - b * y0 / 10000;
    } else {
        int64_t dx = x1 - x0;
        b = dx == 0 ? 0 : (y1 - y0) * 10000 / dx;
        a = y0 - b * x0 / 10000;
    }
}

void calculateImageBoundaryCoordinates(deskew_context* ctx) {
    deskew_frame_params& f = *ctx->frame;
    Turn t = TurnOf(ctx->i32_angle, ctx->u32_width, ctx->u32_height);
    int64_t w = int64_t(ctx->u32_width) - 1, h = int64_t(ctx->u32_height) - 1;
    const int64_t corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int i = 0; i < 4; ++i) {
        int64_t ox, oy;
        ToOutput(t, corners[i][0], corners[i][1], ox, oy);
        f.boundary[i] = {static_cast<int32_t>(ox / 10000), static_cast<int32_t>(oy / 10000)};
    }
    for (int side = 0; side < kSides; ++side) {
        if (f.found[side]) {
            OutputLine(ctx, t, side, f.output_a[side], f.output_b[side]);
        }
    }
}

} // namespace

void computeFrameParameters(void* pv_context) {
    deskew_context* ctx = ContextOf(pv_context);
    if (ctx == nullptr || ctx->u32_magic != kContextMagic || !ctx->preprocessed) {
        return;
    }
    int64_t started = ProfileNow();
    deskew_frame_params& f = *ctx->frame;
    for (int side = 0; side < kSides; ++side) {
        bool used = ctx->u32_edge_mode == 0 || side == T;
        f.found[side] = used && isFrameEdge(ctx, side);
        if (f.found[side]) {
            computeFrame(ctx, side);
        }
    }
    calculateImageBoundaryCoordinates(ctx);
    update_profile_counters(ctx, kStageFrame, started);
}

void cleanFrame(const void* pv_context, const void* pv_rotate, deskew_image* ps_swath, uint32_t u32_first_row,
                bool last_swath) {
    const deskew_context* ctx = ContextOf(pv_context);
    const deskew_rotate* st = RotateStateOf(pv_rotate);
    if (ctx == nullptr || ctx->u32_magic != kContextMagic || st == nullptr || ps_swath == nullptr ||
        ps_swath->pu8_data == nullptr || !ctx->preprocessed) {
        return;
    }
    const deskew_frame_params& f = *ctx->frame;
    Turn t = TurnOf(st->i32_angle, st->u32_line_length, st->u32_height);
    int64_t a[kSides] = {}, b[kSides] = {};
    for (int side = 0; side < kSides; ++side) {
        if (f.found[side]) {
            OutputLine(ctx, t, side, a[side], b[side]);
        }
    }
    const uint32_t n = st->u32_components;
    const int64_t w = std::min(st->u32_line_length, ps_swath->u32_width);
    for (uint32_t r = 0; r < ps_swath->u32_rows; ++r) {
        int64_t y = int64_t(u32_first_row) + r;
        uint8_t* row = ps_swath->pu8_data + static_cast<size_t>(r) * ps_swath->u32_stride * n;
        auto fill = [&](int64_t x) {
            for (uint32_t c = 0; c < n; ++c) {
                row[x * n + c] = st->au8_fill[c];
            }
        };
        int64_t y4 = y * 10000;
        int64_t left = f.found[L] ? a[L] + b[L] * y : INT64_MIN;
        int64_t right = f.found[R] ? a[R] + b[R] * y : INT64_MAX;
        for (int64_t x = 0; x < w; ++x) {
            int64_t x4 = x * 10000;
            bool outside = x4 < left || x4 > right;
            if (!outside && f.found[T]) {
                outside = y4 < a[T] + b[T] * x;
            }
            if (!outside && last_swath && f.found[B]) {
                outside = y4 > a[B] + b[B] * x;
            }
            if (outside) {
                fill(x);
            }
        }
    }
}
