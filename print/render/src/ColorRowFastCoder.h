#pragma once

#include <cstddef>
#include <cstdint>

// The colour row coder for rows whose output buffer has room to spare: the row is first looked at
// as a whole (pixel comparisons as bitmaps, every pixel's code made in advance: 8 pixels a step with
// AVX2, 16 with AVX-512, else one at a time), and where every command starts and ends follows from
// those bitmaps for the whole row at once. With AVX-512 the bytes are then made sixteen pixels a
// step without a loop over commands; otherwise a walk over the commands copies their codes as
// blocks. Photographs give a command every three or four pixels, so what counts is how few
// instructions and mispredicted branches each command costs. Gives exactly the bytes of the
// portable coder. Its per-row tables (about seventeen bytes a pixel) are kept per thread.

namespace color_row_fast {

enum class Analysis { kScalar, kAvx2, kAvx512 };

bool AnalysisAvailable(Analysis analysis);

// Room the coder needs in `out` beyond four bytes a pixel: codes are stored in blocks of up to 64
// bytes.
constexpr size_t kSlack = 64;

// Codes `pixels` (at least 1) pixels of `row` against `seed` into `out`, which holds at least
// 4 * pixels + kSlack bytes; gives the bytes written.
size_t Encode(const uint8_t* row, const uint8_t* seed, size_t pixels, uint8_t* out, Analysis analysis);

} // namespace color_row_fast
