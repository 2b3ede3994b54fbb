// The skew detection's public entry: block size, set-up, processing, the angle, and the timing
// counters.

#include "lib_deskew_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>

namespace {

constexpr uint32_t kMaxSide = 16000;
constexpr size_t kAlignment = 32;
constexpr uint32_t kLargeImage = 4999;

// Both filters are symmetric. These seven weights sum to 1,048,574 and the five below to
// 1,048,575, so the two have practically the same overall gain; a changed weight has to be
// balanced by the others.
constexpr int32_t kAntiAlias[7] = {-23448, 0, 287043, 521384, 287043, 0, -23448};
constexpr int32_t kGaussian[5] = {151434, 236026, 273655, 236026, 151434};

bool ValidFormat(uint32_t format) {
    return format == 1 || format == 3 || format == 4;
}

// Rounds up to a multiple of 32: 33 becomes 64, while 64 stays. The mask works because kAlignment
// is a power of two.
size_t AlignUp(size_t n) {
    return (n + kAlignment - 1) & ~(kAlignment - 1);
}

struct WorkingSize {
    uint32_t width;
    uint32_t height;
    uint32_t factor;
    uint32_t input_rows;
};

// Both the size query and the set-up go through here and LayoutOf, so equal parameters give the
// same block size and offsets in both.
WorkingSize WorkingSizeOf(const deskew_params* p) {
    WorkingSize s{};
    uint32_t working = p->u32_down_sampled_resolution;
    // Integer division: 300 dpi worked at 100 gives 3, and at 200 gives 1. The outer max keeps the
    // factor at 1 when the working resolution is above the input's. A resolution of zero is
    // handled because the size query lets it through; the set-up refuses it.
    s.factor = working == 0 ? 1 : std::max<uint32_t>(1, p->u32_input_dpi / working);
    s.input_rows = p->u32_height;
    if (p->u32_edge_mode == 1) {
        // Edge mode 1 measures at most the first two inches of rows, so the caller need not supply
        // the whole page.
        s.input_rows = std::min(p->u32_height, 2 * p->u32_input_dpi);
    }
    // A content window sets the working size directly; factor and input_rows keep the values
    // worked out above.
    if (p->u32_content_window != 0) {
        s.width = p->u32_window_width;
        s.height = p->u32_window_height;
        return s;
    }
    if (s.factor == 1) {
        s.width = p->u32_width;
        s.height = s.input_rows;
    } else {
        // 2550 pixels at factor 3 give 2551 / 3 = 850. At factor 1 the added one would make the
        // plane a pixel too wide, hence the separate branch.
        s.width = (p->u32_width + 1) / s.factor;
        s.height = (s.input_rows + 1) / s.factor;
    }
    return s;
}

// Offsets of each part in the block, in the order they are laid out.
struct Layout {
    size_t context;
    size_t images[5]; // down-sampled, smoothed, gradient, binarized, near-edge map
    size_t row_buffers;
    size_t scan_scratch;
    size_t margins[kSides];
    size_t arrays;
    size_t frame;
    size_t frame_candidates[kSides];
    size_t total;
};

// Walks through the block once, with "at" as the next free offset. Each step stores the offset
// before adding the part's size, so a new part needs its own pair of lines here and a pointer in
// the set-up.
Layout LayoutOf(const WorkingSize& s) {
    Layout l{};
    size_t at = AlignUp(sizeof(deskew_context));
    l.context = 0;
    // The extra 32 bytes let the set-up move the start up to an aligned address without running
    // into the next part. 850 by 1100 gives 935,032 bytes, rounded to 935,040.
    size_t image = AlignUp(static_cast<size_t>(s.width) * s.height + kAlignment);
    for (size_t& i : l.images) {
        i = at;
        at += image;
    }
    l.row_buffers = at;
    at += AlignUp(8 * static_cast<size_t>(s.width) * sizeof(int32_t) + kAlignment);
    l.scan_scratch = at;
    at += AlignUp(5 * static_cast<size_t>(std::max(s.width, s.height)) * sizeof(int32_t) + kAlignment);
    for (int side = 0; side < kSides; ++side) {
        // Sides 0 and 1 are left and right and hold one point per row; top and bottom hold one per
        // column.
        size_t n = side < 2 ? s.height : s.width;
        l.margins[side] = at;
        at += AlignUp(n * sizeof(deskew_point) + kAlignment);
    }
    l.arrays = at;
    at += AlignUp(sizeof(deskew_skew_arrays));
    l.frame = at;
    at += AlignUp(sizeof(deskew_frame_params));
    for (int side = 0; side < kSides; ++side) {
        size_t n = side < 2 ? s.height : s.width;
        // As large as the margin itself: isFrameEdge keeps its best run and the one being built
        // side by side here, and the two never share a margin point.
        l.frame_candidates[side] = at;
        at += AlignUp(n * sizeof(deskew_point) + kAlignment);
    }
    l.total = at;
    return l;
}

// The null test comes first because the rest read through p. Stride and working resolution are
// left to the set-up, since the size query does not need them to be valid.
bool ParamsInRange(const deskew_params* p) {
    return p != nullptr && p->u32_edge_mode < 2 && p->u32_width <= kMaxSide && p->u32_height <= kMaxSide &&
           ValidFormat(p->u32_color_format);
}

void SetStatus(deskew_status* status, uint32_t value) {
    if (status != nullptr) {
        status->u32_status = value;
    }
}

deskew_plane PlaneAt(uint8_t* base, size_t offset, uint32_t width, uint32_t height) {
    deskew_plane p;
    p.data = base + offset;
    p.width = width;
    p.height = height;
    p.stride = width;
    return p;
}

} // namespace

// A plain cast with no check: callers test for null, and for the magic where they need a finished
// set-up.
deskew_context* ContextOf(void* pv_context) {
    return static_cast<deskew_context*>(pv_context);
}

const deskew_context* ContextOf(const void* pv_context) {
    return static_cast<const deskew_context*>(pv_context);
}

int64_t ProfileNow() {
    // Widened to 64 bits before multiplying, so the product does not overflow where clock_t is
    // narrower; multiplying first keeps the fraction of a second.
    return static_cast<int64_t>(clock()) * 1000000 / CLOCKS_PER_SEC;
}

void update_profile_counters(deskew_context* ctx, int stage, int64_t started_us) {
    if (stage < 0 || stage >= kProfileStages) {
        return;
    }
    int64_t d = ProfileNow() - started_us;
    deskew_profile_counter& c = ctx->profile[stage];
    // The first sample sets both extremes. Without the count test the zeroed minimum would stay at
    // 0 for good. The count therefore goes up last.
    if (c.count == 0 || d < c.min_us) {
        c.min_us = d;
    }
    if (c.count == 0 || d > c.max_us) {
        c.max_us = d;
    }
    c.total_us += d;
    ++c.count;
}

uint32_t lib_deskew_skew_detect_mem_req(const deskew_params* ps_params, deskew_status* ps_status) {
    if (!ParamsInRange(ps_params)) {
        SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
        return 0;
    }
    Layout l = LayoutOf(WorkingSizeOf(ps_params));
    // A content window's size comes straight from the parameters, so the total is tested before it
    // is narrowed to 32 bits. Zero is the failure result.
    if (l.total > UINT32_MAX) {
        SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
        return 0;
    }
    SetStatus(ps_status, DESKEW_SUCCESS);
    return static_cast<uint32_t>(l.total);
}

// Call after lib_deskew_content_boundary_mem_allocate on the same block, because the pointer
// stored there is read before anything is cleared. The block must have the size the query gave for
// these same parameters.
void lib_deskew_skew_detect_init(const deskew_params* ps_params, void* pv_context, deskew_status* ps_status) {
    if (pv_context == nullptr) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    if (!ParamsInRange(ps_params) || ps_params->u32_stride < ps_params->u32_width ||
        ps_params->u32_down_sampled_resolution == 0) {
        SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
        return;
    }
    deskew_context* ctx = ContextOf(pv_context);
    // The content-boundary images were made before the set-up and stay.
    deskew_content_boundary* boundary = ctx->content_boundary;
    WorkingSize s = WorkingSizeOf(ps_params);
    Layout l = LayoutOf(s);
    // Clears every part, the profile counters and any earlier page's results included, so the
    // saved boundary pointer has to be put back afterwards.
    std::memset(pv_context, 0, l.total);
    ctx->content_boundary = boundary;

    ctx->u32_width = ps_params->u32_width;
    ctx->u32_height = ps_params->u32_height;
    ctx->u32_stride = ps_params->u32_stride;
    ctx->u32_color_format = ps_params->u32_color_format;
    ctx->u32_input_dpi = ps_params->u32_input_dpi;
    ctx->u32_working_dpi = ps_params->u32_down_sampled_resolution;
    ctx->large_image = ps_params->u32_width > kLargeImage || ps_params->u32_height > kLargeImage;
    std::copy(std::begin(kAntiAlias), std::end(kAntiAlias), ctx->filter_aa);
    std::copy(std::begin(kGaussian), std::end(kGaussian), ctx->filter_gauss);
    ctx->u32_gaussian_filtersize = 5;
    ctx->u32_edge_mode = ps_params->u32_edge_mode;
    ctx->u32_factor = s.factor;
    ctx->u32_input_rows = s.input_rows;

    auto* base = static_cast<uint8_t*>(pv_context);
    // Aligns the real address, not the offset, as the block itself may start anywhere. With the
    // block at 4112, offset 64 is address 4176, which moves to 4192, so the result is offset 80.
    auto aligned = [&](size_t offset) {
        auto p = reinterpret_cast<uintptr_t>(base + offset);
        return static_cast<size_t>(((p + kAlignment - 1) & ~uintptr_t(kAlignment - 1)) -
                                   reinterpret_cast<uintptr_t>(base));
    };
    ctx->down_sampled = PlaneAt(base, aligned(l.images[0]), s.width, s.height);
    ctx->smoothed = PlaneAt(base, aligned(l.images[1]), s.width, s.height);
    ctx->gradient = PlaneAt(base, aligned(l.images[2]), s.width, s.height);
    ctx->binarized = PlaneAt(base, aligned(l.images[3]), s.width, s.height);
    ctx->near_edge = PlaneAt(base, aligned(l.images[4]), s.width, s.height);
    auto* rows = reinterpret_cast<int32_t*>(base + aligned(l.row_buffers));
    for (int i = 0; i < 8; ++i) {
        // Eight rows share one part, s.width values apart, so the later rows are 32-byte aligned
        // just when the width is a multiple of 8.
        ctx->row_buffers[i] = rows + static_cast<size_t>(i) * s.width;
    }
    ctx->scan_scratch = reinterpret_cast<int32_t*>(base + aligned(l.scan_scratch));
    ctx->u32_scan_lines = std::max(s.width, s.height);
    for (int side = 0; side < kSides; ++side) {
        deskew_margin& m = ctx->margins.side[side];
        m.points = reinterpret_cast<deskew_point*>(base + aligned(l.margins[side]));
        m.capacity = side < 2 ? s.height : s.width;
    }
    // These two take the layout's offset unchanged. It is a multiple of 32, so their alignment
    // follows the block's own.
    ctx->arrays = reinterpret_cast<deskew_skew_arrays*>(base + l.arrays);
    ctx->frame = reinterpret_cast<deskew_frame_params*>(base + l.frame);
    for (int side = 0; side < kSides; ++side) {
        ctx->frame->candidates[side] =
            reinterpret_cast<deskew_point*>(base + aligned(l.frame_candidates[side]));
    }
    // Set last, once the pointers are in place; processing and the frame functions turn away a
    // block without it.
    ctx->u32_magic = kContextMagic;
    SetStatus(ps_status, DESKEW_SUCCESS);
}

void lib_deskew_skewdetect_process(void* pv_context, const deskew_image* ps_input, const deskew_image* ps_aux,
                                   deskew_status* ps_status) {
    deskew_context* ctx = ContextOf(pv_context);
    if (ctx == nullptr || ctx->u32_magic != kContextMagic || ps_input == nullptr ||
        ps_input->pu8_data == nullptr || ctx->content_boundary == nullptr) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    // The width must match the set-up exactly, but the height may exceed the rows used, as it does
    // for a full page in edge mode 1.
    if (ps_input->u32_width != ctx->u32_width || ps_input->u32_height < ctx->u32_input_rows ||
        ps_input->u32_stride < ps_input->u32_width ||
        (ps_input->u32_components != 1 && ps_input->u32_components != 3)) {
        SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
        return;
    }
    SetStatus(ps_status, DESKEW_SUCCESS);
    // Reset first, so that a page that cannot be measured does not report the previous page's
    // angle.
    ctx->i32_angle = 0;
    int64_t started = ProfileNow();
    ctx->preprocessed = beginPreProcess(ctx, ps_input, ps_aux);
    update_profile_counters(ctx, kStagePreprocess, started);
    // The status stays DESKEW_SUCCESS with angle 0. The false flag also makes
    // computeFrameParameters and cleanFrame return without doing anything.
    if (!ctx->preprocessed) {
        return; // no edge threshold: nothing measured
    }
    started = ProfileNow();
    int32_t angle = 0;
    detectSkew(ctx, ps_input, &angle);
    ctx->i32_angle = angle;
    update_profile_counters(ctx, kStageDetect, started);
}

// Zero can mean a straight page, a page that was not measured or a block that was not set up; the
// status of the processing call tells some of these apart.
int32_t lib_deskew_get_angle(const void* pv_context) {
    const deskew_context* ctx = ContextOf(pv_context);
    return ctx != nullptr && ctx->u32_magic == kContextMagic ? ctx->i32_angle : 0;
}

void lib_deskew_content_boundary_mem_allocate(void* pv_context, const deskew_image* ps_input,
                                              deskew_status* ps_status) {
    deskew_context* ctx = ContextOf(pv_context);
    // The magic is not tested, because this runs before the set-up writes it.
    if (ctx == nullptr || ps_input == nullptr) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    // Any earlier pointer is dropped here, so free the old images before allocating again on the
    // same block.
    ctx->content_boundary = nullptr;
    SetStatus(ps_status,
              lib_create_deskew_content_boundary(ctx, ps_input) ? DESKEW_SUCCESS : DESKEW_MEMORY_MISSING);
}

void lib_deskew_content_boundary_mem_free(void* pv_context) {
    deskew_context* ctx = ContextOf(pv_context);
    if (ctx != nullptr) {
        lib_destroy_deskew_content_boundary(ctx);
    }
}

// The set-up zeroes these counters too; this restarts the timing without repeating it.
void init_profile_counters(void* pv_context) {
    deskew_context* ctx = ContextOf(pv_context);
    if (ctx != nullptr) {
        std::memset(ctx->profile, 0, sizeof ctx->profile);
    }
}

void print_profile_counters(const void* pv_context) {
    const deskew_context* ctx = ContextOf(pv_context);
    if (ctx == nullptr) {
        return;
    }
    std::printf("Index Count Total(us)   Max(us)   Min(us)\n");
    for (int i = 0; i < kProfileStages; ++i) {
        const deskew_profile_counter& c = ctx->profile[i];
        // The counters are cast because %d takes an int. The index printed is the stage number
        // passed to update_profile_counters.
        std::printf("%6d %6d %10d %10d %10d\n", i, static_cast<int>(c.count),
                    static_cast<int>(2 * c.total_us), static_cast<int>(2 * c.max_us),
                    static_cast<int>(2 * c.min_us));
    }
    // The whole measurement: preprocessing and detection, which hold the other stages.
    int64_t all = 2 * (ctx->profile[kStagePreprocess].total_us + ctx->profile[kStageDetect].total_us);
    std::printf("Deskew Profiling time %d usec\n", static_cast<int>(all));
}
