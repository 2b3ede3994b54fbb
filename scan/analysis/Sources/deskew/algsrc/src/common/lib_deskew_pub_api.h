#pragma once
// The deskew library: measures how far a document page is turned (within about 15 degrees) and
// straightens images band by band. Integer fixed point throughout; angles in hundredths of a degree.
// The caller allocates every working block, after asking the library for its size.

#include <cstdint>

// One image: the page handed in, the output of the rotation, or an image already reduced by the
// caller (the auxiliary image of skew detection).
struct deskew_image {
    uint32_t u32_color_format; // 1 grey; 3 and 4 three components (3: luminance first)
    uint32_t u32_width;
    uint32_t u32_height;
    uint32_t u32_components; // 1 or 3
    uint8_t* pu8_data;
    uint32_t u32_dpi;
    uint32_t u32_stride; // pixels per row in memory
    uint32_t u32_rows;
};

// What the skew detection and the rotation are asked to do.
struct deskew_params {
    uint32_t u32_width;
    uint32_t u32_height;
    uint32_t u32_stride; // pixels
    uint32_t u32_input_dpi;
    uint32_t u32_color_format;
    uint32_t u32_edge_mode; // 0 all four page sides, 1 only the top side
    uint32_t u32_content_window;
    uint32_t u32_window_width;
    uint32_t u32_window_height;
    uint32_t u32_window_stride;
    uint32_t u32_down_sampled_resolution; // the working dpi; never 0
    uint16_t u16_swath_height;            // rows per input swath of the rotation
};

enum : uint32_t {
    DESKEW_SUCCESS = 0,
    DESKEW_INVALID_PARAMETERS = 1,
    DESKEW_MEMORY_MISSING = 2,
    DESKEW_NO_OUTPUT = 9,
};

struct deskew_status {
    uint32_t u32_status;
    uint32_t u32_swaths_in;  // lib_deskew_process: swaths handed in so far
    uint32_t u32_swaths_out; // and output swaths written so far
};

// ---- skew detection, in calling order ----

// Bytes of the context block; 0 with status 1 for parameters out of range.
uint32_t lib_deskew_skew_detect_mem_req(const deskew_params* ps_params, deskew_status* ps_status);
// Makes the content-boundary images over the input page; status 2 when they cannot be made (what
// was made is released by lib_deskew_content_boundary_mem_free).
void lib_deskew_content_boundary_mem_allocate(void* pv_context, const deskew_image* ps_input,
                                              deskew_status* ps_status);
void lib_deskew_skew_detect_init(const deskew_params* ps_params, void* pv_context, deskew_status* ps_status);
void lib_deskew_skewdetect_process(void* pv_context, const deskew_image* ps_input, const deskew_image* ps_aux,
                                   deskew_status* ps_status);
// The measured angle, hundredths of a degree; 0 when nothing could be measured.
int32_t lib_deskew_get_angle(const void* pv_context);
void lib_deskew_content_boundary_mem_free(void* pv_context);

// ---- frame of a scanned page ----

// After skew detection: finds the page's own edges among the margin points and fits a line to
// each; sides without an edge are left alone by cleanFrame.
void computeFrameParameters(void* pv_context);
// Sets what lies outside the page's edges to the fill colour in rows first_row .. first_row +
// swath->u32_rows - 1 of the rotated image; the bottom edge only once last_swath is set.
void cleanFrame(const void* pv_context, const void* pv_rotate, deskew_image* ps_swath, uint32_t u32_first_row,
                bool last_swath);

// ---- swath rotation ----

// Flags of lib_deskew_process.
enum : uint32_t {
    DESKEW_ADD_SWATH = 2,     // bits 1-2: the input swath is added
    DESKEW_FLUSH_SWATHS = 4,  // the input swath is the last one
    DESKEW_DRAIN_SWATHS = 8,  // produce what the buffered swaths still hold
    DESKEW_NEAREST_PIXEL = 16 // nearest-pixel sampling instead of bilinear
};

uint32_t lib_deskew_rotate_mem_req(const deskew_params* ps_params, deskew_status* ps_status);
void lib_deskew_rotate_init(const deskew_params* ps_params, void* pv_rotate, deskew_status* ps_status);
// Hundredths of a degree: the measured skew, which the rotation takes away.
void lib_deskew_set_angle_rotate(void* pv_rotate, int32_t i32_angle);
// Input rows that must stay readable after they were handed in; status 2 outside +-1500.
void lib_deskew_get_num_inputbuf_req(const void* pv_rotate, uint32_t* pu32_rows, deskew_status* ps_status);
// One input swath in (its rows stay unchanged until lib_deskew_get_num_inputbuf_req further rows
// have been handed in), output rows out: ps_out->u32_rows is the room on entry (at least the swath
// height, or the rows still to come) and the rows written on return, which continue the rotated
// image from its top. Status 9 when nothing was written.
void lib_deskew_process(void* pv_rotate, const deskew_image* ps_in, deskew_image* ps_out,
                        deskew_status* ps_status, uint32_t u32_flags);

// ---- timing of the skew detection's stages ----

void init_profile_counters(void* pv_context);
void print_profile_counters(const void* pv_context);
