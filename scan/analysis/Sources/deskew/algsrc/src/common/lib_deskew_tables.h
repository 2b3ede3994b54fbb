#pragma once
// Read-only tables of the deskew library, each made once from its rule.

#include <cstdint>

constexpr int kAtanEntries = 2001;    // atan((i - 1000) / 1000), hundredths of a degree
constexpr int kFastSqrtEntries = 512; // floor(sqrt(i))
constexpr int kFinerRows = 901;       // row l: (900 - l) x 0.05 degrees
constexpr int kFinerColumns = 201;    // entry k = 1..150: (k - 1) x tan, rounded
constexpr int kTrigEntries = 1501;    // i / 100 degrees, x 65536
constexpr int kFrameTanEntries = 361; // tan(-45 + 0.25 i degrees) x 10000
constexpr int kDistThreshEntries = 9; // indexed by dpi / 75
constexpr int kStepVectorEntries = 5;

extern const int32_t* const ai32_atanlookup;
extern const uint8_t* const au8_fastsqrt_table;
// Lookup_Finer[l * kFinerColumns + k]
extern const uint8_t* const Lookup_Finer;
extern const int32_t* const ai32_sin_luk_up;
extern const int32_t* const ai32_cos_luk_up;
extern const int32_t* const ai32_tan_luk_up;
extern const int32_t* const ai32_tanlookup_for_framecleaning;
extern const int32_t a_dist_thresh_dpi[kDistThreshEntries];
extern const int32_t a_dist_thresh_dpi_half[kDistThreshEntries];
extern const uint16_t au16_step_vector[kStepVectorEntries];

// The Lookup_Finer row of an angle in hundredths (its magnitude, in steps of 0.05 degrees).
inline const uint8_t* FinerRow(int32_t angle) {
    int32_t a = angle < 0 ? -angle : angle;
    int32_t row = 900 - a / 5;
    if (row < 0) {
        row = 0;
    }
    return Lookup_Finer + static_cast<long>(row) * kFinerColumns;
}

// The entry of a dpi table, the last one for finer pages.
inline int32_t DpiTableEntry(const int32_t* table, uint32_t dpi) {
    uint32_t i = dpi / 75;
    return table[i < kDistThreshEntries ? i : kDistThreshEntries - 1];
}
