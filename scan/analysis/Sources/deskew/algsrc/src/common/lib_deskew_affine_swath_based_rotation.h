#pragma once
// The rotation state that lib_deskew_rotate_init lays out in the caller's block, shared with the frame
// cleaner.

#include "lib_deskew_pub_api.h"

#include <cstdint>

constexpr int kResampleBlock = 32; // output pixels resampled together
constexpr int kOutputGroup = 8;    // output rows produced together
constexpr uint32_t kWhiteRowBytes = 64064;

struct deskew_rotate {
    uint32_t u32_magic;
    uint32_t u32_color_format;
    uint32_t u32_components;
    uint32_t u32_line_length; // pixels
    uint32_t u32_height;      // rows of the whole image
    uint16_t u16_swath_height;
    uint8_t au8_fill[3];
    bool fill_set;
    bool angle_set;
    bool params_computed;
    bool flush;        // the last input swath is in
    int32_t i32_angle; // hundredths of a degree
    int32_t i32_sin;   // 16.16
    int32_t i32_cos;
    int32_t i32_tan;
    uint32_t u32_swaths_to_buffer;
    // Input rows: a ring of row pointers by row number; rows outside the image read the white row.
    const uint8_t** ppu8_rows;
    uint32_t u32_ring_rows;
    uint32_t u32_rows_in;  // input rows added so far
    uint32_t u32_rows_out; // output rows written so far
    uint32_t u32_swaths_in;
    uint32_t u32_swaths_out;
    uint8_t* pu8_white;
    uint8_t* pu8_line; // one output line of scratch
    // Source position of output pixel (0, 0), 16.16 fixed point.
    int64_t i64_x0;
    int64_t i64_y0;
};

const deskew_rotate* RotateStateOf(const void* pv_rotate);
