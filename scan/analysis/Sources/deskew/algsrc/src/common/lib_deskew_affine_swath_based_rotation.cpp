// Swath rotation: the image streams through in bands of rows; each output pixel is mapped back into
// the buffered input rows (16.16 fixed point) and resampled there, blocks of 32 pixels at a time.

#include "lib_deskew_affine_swath_based_rotation.h"

#include "lib_deskew_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Turns an image by up to 15 degrees either way while it streams through in swaths. The caller
// asks for the memory size, provides the block, initialises it, sets the angle and then calls
// lib_deskew_process swath by swath; the state between calls lives in that block. Input rows enter
// a ring as pointers, and rotate_swath writes output rows once the input they read has arrived.
// For bilinear output each row is cut into blocks, which Classify sends to a plain fill, a fast
// path or a path with tests per pixel.
constexpr uint32_t kRotateMagic = 0x44535257;
constexpr uint32_t kMaxSide = 16000;
constexpr int32_t kMaxAngle = 1500;
constexpr int64_t kOne = 65536;
constexpr int32_t kSin15 = 16962; // |sin(-15 degrees)| x 65536
constexpr size_t kStateBytes = 1376;

size_t AlignUp(size_t n) {
    return (n + 31) & ~size_t(31);
}

size_t StateBytes() {
    return AlignUp(std::max(kStateBytes, sizeof(deskew_rotate)));
}

// Sized for the steepest angle, because the memory is laid out before the angle is set. A width of
// 2,550 gives a turn of 660 rows; with swaths of 16 another 32 + 48 + kOutputGroup come on top.
uint32_t RingRows(uint32_t width, uint32_t swath) {
    uint32_t turn = static_cast<uint32_t>((uint64_t(width) * kSin15 + kOne - 1) / kOne);
    return turn + 32 + 3 * swath + kOutputGroup;
}

uint32_t Components(uint32_t format) {
    return format == 1 ? 1 : 3;
}

bool ValidParams(const deskew_params* p) {
    return p != nullptr && p->u32_edge_mode < 2 && p->u32_width <= kMaxSide && p->u32_height <= kMaxSide &&
           p->u32_width > 0 && p->u32_height > 0 &&
           (p->u32_color_format == 1 || p->u32_color_format == 3 || p->u32_color_format == 4);
}

uint32_t SwathHeight(const deskew_params* p) {
    return p->u16_swath_height != 0 ? p->u16_swath_height : 16;
}

void SetStatus(deskew_status* s, uint32_t v) {
    if (s != nullptr) {
        s->u32_status = v;
    }
}

deskew_rotate* StateOf(void* pv) {
    auto* st = static_cast<deskew_rotate*>(pv);
    return st != nullptr && st->u32_magic == kRotateMagic ? st : nullptr;
}

// Sine, cosine and tangent of the angle from the tables; false outside +-15 degrees.
bool computeRotationParams(deskew_rotate* st) {
    // The angle is in hundredths of a degree. Its size indexes the tables and its sign is put back
    // on sine and tangent; the cosine is the same for both signs.
    int32_t a = st->i32_angle;
    if (a < -kMaxAngle || a > kMaxAngle) {
        return false;
    }
    int32_t m = std::abs(a);
    st->i32_sin = a < 0 ? -ai32_sin_luk_up[m] : ai32_sin_luk_up[m];
    st->i32_cos = ai32_cos_luk_up[m];
    st->i32_tan = a < 0 ? -ai32_tan_luk_up[m] : ai32_tan_luk_up[m];
    uint32_t sh = st->u16_swath_height;
    // Rows a line climbs over the full width. A tangent of 6,554, about 0.1, over 1,000 pixels
    // gives 100, and swaths of 16 then need 148 / 16 + 2 = 11 of them buffered.
    uint64_t rise = (uint64_t(st->u32_line_length) * static_cast<uint64_t>(std::abs(st->i32_tan))) >> 16;
    st->u32_swaths_to_buffer = std::max<uint32_t>(2, static_cast<uint32_t>((rise + sh + 32) / sh + 2));
    // Turned about the image's centre: output pixel p reads the input at c + R (p - c).
    int64_t cx2 = int64_t(st->u32_line_length) - 1;
    // Like cx2, this is twice the centre, so a centre between two pixels stays exact until the
    // final halving. With cosine 65,536 and sine 0 both offsets come out as 0 and each pixel reads
    // itself.
    int64_t cy2 = int64_t(st->u32_height) - 1;
    st->i64_x0 = ((cx2 << 16) - st->i32_cos * cx2 + st->i32_sin * cy2) / 2;
    st->i64_y0 = ((cy2 << 16) - st->i32_sin * cx2 - st->i32_cos * cy2) / 2;
    st->params_computed = true;
    return true;
}

void FillWhiteRows(deskew_rotate* st) {
    uint32_t n = st->u32_components;
    for (uint32_t x = 0; x < st->u32_line_length; ++x) {
        for (uint32_t c = 0; c < n; ++c) {
            st->pu8_white[x * n + c] = st->au8_fill[c];
        }
    }
}

// The row of input row r, or the white row where r is outside the image or not (any more) buffered.
inline const uint8_t* Row(const deskew_rotate* st, int64_t r) {
    // Row r stays in its slot until a newer one takes it. With a ring of 100 and 130 rows in, rows
    // 30 to 129 can be read; row 29 is 101 back, so the fill row stands in for it.
    if (r < 0 || r >= int64_t(st->u32_height) || r >= int64_t(st->u32_rows_in) ||
        int64_t(st->u32_rows_in) - r > int64_t(st->u32_ring_rows)) {
        return st->pu8_white;
    }
    return st->ppu8_rows[r % st->u32_ring_rows];
}

void addNewSwathToBuffer(deskew_rotate* st, const deskew_image* in) {
    uint32_t n = st->u32_components;
    for (uint32_t r = 0; r < in->u32_rows && st->u32_rows_in < st->u32_height; ++r) {
        // Keeps the address, not the pixels: the caller must leave the input memory in place and
        // unchanged while its rows can still be read. The stride counts pixels, hence the factor
        // n. Rows past the image's height are dropped.
        st->ppu8_rows[st->u32_rows_in % st->u32_ring_rows] =
            in->pu8_data + static_cast<size_t>(r) * in->u32_stride * n;
        ++st->u32_rows_in;
    }
    ++st->u32_swaths_in;
}

// Takes the background colour from the image: the mean of up to 10 pixels in the middle of row 10,
// or of the last row of a shorter swath. A width of 2,550 averages columns 1,270 to 1,279.
// One-component images keep their fill.
void FillFromFirstSwath(deskew_rotate* st, const deskew_image* in) {
    if (st->u32_components != 3 || in->u32_rows == 0) {
        return;
    }
    uint32_t row = std::min<uint32_t>(10, in->u32_rows - 1);
    const uint8_t* p = in->pu8_data + static_cast<size_t>(row) * in->u32_stride * 3;
    uint32_t mid = st->u32_line_length / 2;
    uint32_t from = mid >= 5 ? mid - 5 : 0;
    uint32_t to = std::min(st->u32_line_length, from + 10);
    for (uint32_t c = 0; c < 3; ++c) {
        uint32_t sum = 0;
        for (uint32_t x = from; x < to; ++x) {
            sum += p[x * 3 + c];
        }
        st->au8_fill[c] = static_cast<uint8_t>(to > from ? sum / (to - from) : st->au8_fill[c]);
    }
    // Row hands out this prepared row while _white_out reads au8_fill, so both must hold the same
    // colour.
    FillWhiteRows(st);
}

// ---- resampling of one block of output pixels ----

struct Block {
    int64_t sx, sy; // source of the block's first pixel, 16.16
    int64_t dx, dy; // step per output pixel
    int count;
};

void _white_out(const deskew_rotate* st, uint8_t* out, int count) {
    uint32_t n = st->u32_components;
    for (int i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < n; ++c) {
            out[i * n + c] = st->au8_fill[c];
        }
    }
}

// Bilinear with weights of `bits` bits (8, or 4 for luminance-chrominance colour).
template <int bits> inline uint8_t Bilinear(int p00, int p01, int p10, int p11, int64_t sx, int64_t sy) {
    // The weights of the four neighbours add up to one * one, so the shift by 2 * bits brings the
    // sum back to pixel range, and the added half rounds it. A quarter of the way from 100 to 200,
    // with 8 bits, fx is 64 and the result 125.
    constexpr int one = 1 << bits;
    int fx = static_cast<int>((sx >> (16 - bits)) & (one - 1));
    int fy = static_cast<int>((sy >> (16 - bits)) & (one - 1));
    int top = p00 * (one - fx) + p01 * fx;
    int bottom = p10 * (one - fx) + p11 * fx;
    return static_cast<uint8_t>((top * (one - fy) + bottom * fy + (1 << (2 * bits - 1))) >> (2 * bits));
}

// Every neighbour inside: no tests per pixel. The block's source rows (at most one per pixel, and
// the one below) are looked up once.
template <int bits, int n> void ResampleInside(const deskew_rotate* st, const Block& b, uint8_t* out) {
    int64_t ey = b.sy + b.dy * (b.count - 1);
    int64_t first = std::min(b.sy, ey) >> 16, last = (std::max(b.sy, ey) >> 16) + 1;
    const uint8_t* rows[kResampleBlock + 2];
    for (int64_t r = first; r <= last && r - first < kResampleBlock + 2; ++r) {
        rows[r - first] = Row(st, r);
    }
    int64_t sx = b.sx, sy = b.sy;
    for (int i = 0; i < b.count; ++i, sx += b.dx, sy += b.dy) {
        int64_t ix = sx >> 16, at = (sy >> 16) - first;
        const uint8_t* r0 = rows[at] + ix * n;
        const uint8_t* r1 = rows[at + 1] + ix * n;
        for (int c = 0; c < n; ++c) {
            out[i * n + c] = Bilinear<bits>(r0[c], r0[n + c], r1[c], r1[n + c], sx, sy);
        }
    }
}

template <int bits> void _resample_block(const deskew_rotate* st, const Block& b, uint8_t* out) {
    if (st->u32_components == 1) {
        ResampleInside<bits, 1>(st, b, out);
    } else {
        ResampleInside<bits, 3>(st, b, out);
    }
}

// Some neighbours outside the image: those read the fill colour.
template <int bits> void _resample_bilin_part(const deskew_rotate* st, const Block& b, uint8_t* out) {
    uint32_t n = st->u32_components;
    int64_t w = st->u32_line_length;
    int64_t sx = b.sx, sy = b.sy;
    for (int i = 0; i < b.count; ++i, sx += b.dx, sy += b.dy) {
        int64_t ix = sx >> 16, iy = sy >> 16;
        const uint8_t* r0 = Row(st, iy);
        const uint8_t* r1 = Row(st, iy + 1);
        for (uint32_t c = 0; c < n; ++c) {
            // Columns are tested here; rows need no test, because Row already gives the fill row
            // for those outside or no longer buffered. Pixels at the border thus blend into the
            // fill colour.
            auto at = [&](const uint8_t* row, int64_t x) {
                return (x < 0 || x >= w) ? int(st->au8_fill[c]) : int(row[x * n + c]);
            };
            out[i * n + c] = Bilinear<bits>(at(r0, ix), at(r0, ix + 1), at(r1, ix), at(r1, ix + 1), sx, sy);
        }
    }
}

void _resample_block_NN(const deskew_rotate* st, const Block& b, uint8_t* out) {
    uint32_t n = st->u32_components;
    int64_t w = st->u32_line_length;
    int64_t sx = b.sx, sy = b.sy;
    for (int i = 0; i < b.count; ++i, sx += b.dx, sy += b.dy) {
        // Half a pixel is added so that the shift rounds to the nearest pixel instead of down.
        int64_t ix = (sx + kOne / 2) >> 16, iy = (sy + kOne / 2) >> 16;
        const uint8_t* row = Row(st, iy);
        for (uint32_t c = 0; c < n; ++c) {
            out[i * n + c] = (ix < 0 || ix >= w) ? st->au8_fill[c] : row[ix * n + c];
        }
    }
}

enum class Reach { Inside, Partly, Outside };

// Where the block's source lies: the source moves along a straight line, so its ends bound it.
Reach Classify(const deskew_rotate* st, const Block& b) {
    int64_t ex = b.sx + b.dx * (b.count - 1), ey = b.sy + b.dy * (b.count - 1);
    int64_t x0 = std::min(b.sx, ex) >> 16, x1 = std::max(b.sx, ex) >> 16;
    int64_t y0 = std::min(b.sy, ey) >> 16, y1 = std::max(b.sy, ey) >> 16;
    int64_t w = st->u32_line_length, h = st->u32_height;
    // A source in column -1 is not yet outside, as it still blends with column 0 on its right; the
    // same holds for row -1.
    if (x1 < -1 || y1 < -1 || x0 >= w || y0 >= h) {
        return Reach::Outside;
    }
    bool rowsBuffered =
        y0 >= int64_t(st->u32_rows_in) - int64_t(st->u32_ring_rows) && y1 + 1 < int64_t(st->u32_rows_in);
    // Inside promises that the right and lower neighbours exist and are buffered, since
    // ResampleInside reads columns without a test. A block that touches the last column or row
    // therefore goes the slower way.
    if (x0 >= 0 && x1 + 1 < w && y0 >= 0 && y1 + 1 < h && rowsBuffered) {
        return Reach::Inside;
    }
    return Reach::Partly;
}

void resample_swath(const deskew_rotate* st, int64_t sx, int64_t sy, uint8_t* out, bool nearest) {
    uint32_t n = st->u32_components;
    bool fourBit = st->u32_color_format == 3;
    for (uint32_t x = 0; x < st->u32_line_length; x += kResampleBlock) {
        // Each block's start is worked out from x, and the last block may be shorter: 100 pixels
        // make 32, 32, 32 and 4.
        Block b{sx + int64_t(x) * st->i32_cos, sy + int64_t(x) * st->i32_sin, st->i32_cos, st->i32_sin,
                static_cast<int>(std::min<uint32_t>(kResampleBlock, st->u32_line_length - x))};
        uint8_t* o = out + static_cast<size_t>(x) * n;
        if (nearest) {
            _resample_block_NN(st, b, o);
            continue;
        }
        switch (Classify(st, b)) {
        case Reach::Outside:
            _white_out(st, o, b.count);
            break;
        case Reach::Inside:
            fourBit ? _resample_block<4>(st, b, o) : _resample_block<8>(st, b, o);
            break;
        case Reach::Partly:
            fourBit ? _resample_bilin_part<4>(st, b, o) : _resample_bilin_part<8>(st, b, o);
            break;
        }
    }
}

// The last input row that output rows y .. y + count - 1 read (bilinear: one row below the source).
int64_t LastRowNeeded(const deskew_rotate* st, uint32_t y, uint32_t count) {
    int64_t last = int64_t(y) + count - 1;
    // The source row grows with y, as the cosine is positive within 15 degrees, so the group's
    // last row decides. With a positive sine its right end lies lowest, otherwise its left end.
    int64_t sy = st->i64_y0 + last * st->i32_cos;
    if (st->i32_sin > 0) {
        sy += int64_t(st->u32_line_length - 1) * st->i32_sin;
    }
    return (sy >> 16) + 1;
}

// Output rows in groups of 8 while their input is in and there is room.
uint32_t rotate_swath(deskew_rotate* st, deskew_image* out, uint32_t room, bool nearest) {
    uint32_t n = st->u32_components;
    uint32_t written = 0;
    while (st->u32_rows_out < st->u32_height && written < room) {
        uint32_t count =
            std::min({uint32_t(kOutputGroup), st->u32_height - st->u32_rows_out, room - written});
        // Before a flush a group waits until its lowest source row is in. Unturned and 1,000 rows
        // high, the group with row 999 asks for row 1,000, which never comes, so the end of the
        // image needs the flush.
        if (!st->flush && LastRowNeeded(st, st->u32_rows_out, count) >= int64_t(st->u32_rows_in)) {
            break;
        }
        for (uint32_t r = 0; r < count; ++r) {
            int64_t y = st->u32_rows_out + r;
            int64_t sx = st->i64_x0 - y * st->i32_sin;
            int64_t sy = st->i64_y0 + y * st->i32_cos;
            uint8_t* dst = out->pu8_data + static_cast<size_t>(written + r) * out->u32_stride * n;
            resample_swath(st, sx, sy, dst, nearest);
        }
        st->u32_rows_out += count;
        written += count;
    }
    return written;
}

} // namespace

const deskew_rotate* RotateStateOf(const void* pv_rotate) {
    auto* st = static_cast<const deskew_rotate*>(pv_rotate);
    return st != nullptr && st->u32_magic == kRotateMagic ? st : nullptr;
}

// Adds up the parts that lib_deskew_rotate_init lays out in the same order: state, fill row, 8
// bytes per ring slot, one line. The two must change together, as init is not told how large the
// block is.
uint32_t lib_deskew_rotate_mem_req(const deskew_params* ps_params, deskew_status* ps_status) {
    if (!ValidParams(ps_params)) {
        SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
        return 0;
    }
    uint32_t ring = RingRows(ps_params->u32_width, SwathHeight(ps_params));
    size_t line = static_cast<size_t>(ps_params->u32_width) * Components(ps_params->u32_color_format);
    SetStatus(ps_status, DESKEW_SUCCESS);
    return static_cast<uint32_t>(StateBytes() + kWhiteRowBytes + 8 * size_t(ring) + AlignUp(line));
}

void lib_deskew_rotate_init(const deskew_params* ps_params, void* pv_rotate, deskew_status* ps_status) {
    if (pv_rotate == nullptr) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    if (!ValidParams(ps_params) || ps_params->u32_stride < ps_params->u32_width) {
        SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
        return;
    }
    auto* base = static_cast<uint8_t*>(pv_rotate);
    auto* st = static_cast<deskew_rotate*>(pv_rotate);
    std::memset(st, 0, sizeof *st);
    st->u32_color_format = ps_params->u32_color_format;
    st->u32_components = Components(st->u32_color_format);
    st->u32_line_length = ps_params->u32_width;
    st->u32_height = ps_params->u32_height;
    st->u16_swath_height = static_cast<uint16_t>(SwathHeight(ps_params));
    st->u32_ring_rows = RingRows(st->u32_line_length, st->u16_swath_height);
    st->pu8_white = base + StateBytes();
    st->ppu8_rows = reinterpret_cast<const uint8_t**>(base + StateBytes() + kWhiteRowBytes);
    st->pu8_line = base + StateBytes() + kWhiteRowBytes + 8 * size_t(st->u32_ring_rows);
    if (st->u32_color_format == 3) {
        st->au8_fill[0] = 255;
        st->au8_fill[1] = 127;
        st->au8_fill[2] = 127;
    } else {
        std::fill(std::begin(st->au8_fill), std::end(st->au8_fill), 255);
    }
    FillWhiteRows(st);
    // Set last, so that the block counts as a rotation state only when it is complete.
    st->u32_magic = kRotateMagic;
    SetStatus(ps_status, DESKEW_SUCCESS);
}

// Clearing params_computed makes the next process call derive sine, cosine and offsets anew. The
// range is not tested here: an angle beyond 15 degrees shows up as an error status from that call.
void lib_deskew_set_angle_rotate(void* pv_rotate, int32_t i32_angle) {
    deskew_rotate* st = StateOf(pv_rotate);
    if (st == nullptr || st->u32_swaths_in != 0) {
        return; // the angle is fixed once swaths are in
    }
    st->i32_angle = i32_angle;
    st->angle_set = true;
    st->params_computed = false;
}

void lib_deskew_get_num_inputbuf_req(const void* pv_rotate, uint32_t* pu32_rows, deskew_status* ps_status) {
    const deskew_rotate* st = RotateStateOf(pv_rotate);
    if (st == nullptr) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    // Works on a copy, so asking leaves the state as it was; the answer holds for the angle set so
    // far.
    deskew_rotate probe = *st;
    if (!computeRotationParams(&probe)) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    *pu32_rows = std::min(probe.u32_swaths_to_buffer * probe.u16_swath_height, probe.u32_ring_rows);
    SetStatus(ps_status, DESKEW_SUCCESS);
}

// One step of the stream: checks the arguments, takes in a swath if asked, then writes as many
// rows as are ready. On entry the output's u32_rows is the room, on a completed return the rows
// written, so the caller must set it again before each call. No output is a normal answer while
// input is still to come.
void lib_deskew_process(void* pv_rotate, const deskew_image* ps_in, deskew_image* ps_out,
                        deskew_status* ps_status, uint32_t u32_flags) {
    deskew_rotate* st = StateOf(pv_rotate);
    if (st == nullptr) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    uint32_t rowsLeft = st->u32_height - st->u32_rows_out;
    if (ps_out == nullptr || ps_out->pu8_data == nullptr ||
        ps_out->u32_rows < std::min<uint32_t>(st->u16_swath_height, rowsLeft) ||
        ps_out->u32_stride < st->u32_line_length) {
        SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
        return;
    }
    if (!st->params_computed && !computeRotationParams(st)) {
        SetStatus(ps_status, DESKEW_MEMORY_MISSING);
        return;
    }
    bool add = (u32_flags & 3u) == DESKEW_ADD_SWATH;
    if (add) {
        if (ps_in == nullptr || ps_in->pu8_data == nullptr || ps_in->u32_stride < st->u32_line_length ||
            ps_in->u32_components != st->u32_components) {
            SetStatus(ps_status, DESKEW_INVALID_PARAMETERS);
            return;
        }
        // Sampled from the first swath only, so the background does not change with later ones.
        if (st->u32_swaths_in == 0 && !st->fill_set) {
            FillFromFirstSwath(st, ps_in);
            st->fill_set = true;
        }
        // After a flush further swaths are ignored, because rows that would have read them may
        // already have been written with the fill.
        if (!st->flush) {
            addNewSwathToBuffer(st, ps_in);
        }
    }
    // Set before rotate_swath, so this same call already writes rows without waiting. It stays set
    // until the next init.
    if ((u32_flags & DESKEW_FLUSH_SWATHS) != 0) {
        st->flush = true;
    }
    if ((u32_flags & DESKEW_DRAIN_SWATHS) != 0) {
        st->flush = true; // nothing more comes: the missing rows read as white
    }
    uint32_t room = ps_out->u32_rows;
    uint32_t written = rotate_swath(st, ps_out, room, (u32_flags & DESKEW_NEAREST_PIXEL) != 0);
    ps_out->u32_rows = written;
    st->u32_swaths_out += written > 0 ? 1 : 0;
    if (ps_status != nullptr) {
        ps_status->u32_status = written == 0 ? DESKEW_NO_OUTPUT : DESKEW_SUCCESS;
        ps_status->u32_swaths_in = st->u32_swaths_in;
        ps_status->u32_swaths_out = st->u32_swaths_out;
    }
}
