#pragma once
// The inner loops of the RGBW extraction algorithms, one version per instruction set. The best
// version the processor runs is chosen at first use; every version gives the same bytes.
#include <cstdint>

enum class EExtractionKernelLevel : int {
    kPlain = 0,  // byte and word loops only, for any processor
    kSSE2 = 1,   // the x86-64 baseline
    kAVX2 = 2,   // chosen at run time
    kAVX512 = 3, // AVX-512 F and BW, chosen at run time
};

struct AExtractionKernels {
    EExtractionKernelLevel level;
    // Black dots of RGBW pixels taken one after the other into out, most significant bit first, a set
    // bit where W is 0; whole bytes of eight pixels only. Answers the pixels done; notWhite becomes
    // true when one of them has a W other than 255 and is left alone otherwise.
    uint64_t (*blackBytes)(const uint8_t* from, uint64_t pixels, uint8_t* out, bool& notWhite);
    // R, G and B of RGBW source pixels 0, step, 2 step... into count three-byte pixels; step is 1 or
    // 2 and available the source pixels that can be read from from.
    void (*packRGB)(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* to, uint64_t count);
    // The grey of RGBW source pixels 0, step, 2 step... (0 < W < 255) moved into count colour pixels:
    // R, G and B each lose 255 - W, down to 0. color points at the first pixel's R; colorBytes is 3
    // (R, G, B) or 4 (X, R, G, B: the X bytes keep their value). changed becomes true when a pixel
    // was grey and is left alone otherwise.
    void (*moveGrey)(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* color,
                     uint64_t colorBytes, uint64_t count, bool& changed);
    // packRGB and then moveGrey into three-byte pixels, in one pass over the source.
    void (*packRGBGrey)(const uint8_t* from, uint64_t available, uint64_t step, uint8_t* to, uint64_t count,
                        bool& changed);
    // Whether one of count RGBW pixels has an R, G or B other than 255.
    bool (*anyRGBNot255)(const uint8_t* pixels, uint64_t count);
};

// The kernels in use: the best this processor runs, unless a test forced a level.
const AExtractionKernels& ExtractionKernels();
// The highest level this processor runs.
EExtractionKernelLevel BestExtractionKernelLevel();
// For tests: makes ExtractionKernels answer the given level. False, and nothing changes, when the
// processor cannot run it.
bool ForceExtractionKernelLevel(EExtractionKernelLevel level);
