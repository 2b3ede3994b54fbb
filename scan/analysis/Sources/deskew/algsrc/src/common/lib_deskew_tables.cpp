// The tables, computed once when the library loads.

#include "lib_deskew_tables.h"

#include <cmath>

namespace {

// Fills the lookup tables that spare the fixed-point code trigonometry and square roots at run
// time. One static object computes them on first use, and the public pointers at the end point
// into it, so they stay valid until the program ends.
constexpr double kPi = 3.14159265358979323846;

double Radians(double degrees) {
    return degrees * kPi / 180.0;
}

struct Tables {
    int32_t atan[kAtanEntries];
    uint8_t sqrt[kFastSqrtEntries];
    uint8_t finer[kFinerRows * kFinerColumns];
    int32_t sin[kTrigEntries];
    int32_t cos[kTrigEntries];
    int32_t tan[kTrigEntries];
    int32_t frameTan[kFrameTanEntries];

    Tables() {
        for (int i = 0; i < kAtanEntries; ++i) {
            // Entry 1000 + r holds the angle whose tangent is r / 1000, in hundredths of a degree:
            // entry 1100 is 571.
            atan[i] = static_cast<int32_t>(std::lround(std::atan((i - 1000) / 1000.0) * 18000.0 / kPi));
        }
        for (int i = 0; i < kFastSqrtEntries; ++i) {
            sqrt[i] = static_cast<uint8_t>(std::floor(std::sqrt(static_cast<double>(i))));
        }
        for (int l = 0; l < kFinerRows; ++l) {
            uint8_t* row = finer + l * kFinerColumns;
            // Row 900 is flat, and each lower row number is 0.05 degrees steeper: row 600 is 15
            // degrees and reaches 40 at column 150.
            double t = std::tan(Radians((900 - l) * 0.05));
            for (int k = 0; k < kFinerColumns; ++k) {
                row[k] = (k >= 1 && k <= 150) ? static_cast<uint8_t>(std::lround((k - 1) * t)) : 0;
            }
        }
        for (int i = 0; i < kTrigEntries; ++i) {
            // The index is in hundredths of a degree and the values are scaled by 65536: sin[100]
            // is 1144.
            double a = Radians(i / 100.0);
            sin[i] = static_cast<int32_t>(std::lround(std::sin(a) * 65536.0));
            cos[i] = static_cast<int32_t>(std::lround(std::cos(a) * 65536.0));
            tan[i] = static_cast<int32_t>(std::lround(std::tan(a) * 65536.0));
        }
        for (int i = 0; i < kFrameTanEntries; ++i) {
            frameTan[i] = static_cast<int32_t>(std::lround(std::tan(Radians(-45.0 + 0.25 * i)) * 10000.0));
        }
    }
};

const Tables& AllTables() {
    static const Tables tables;
    return tables;
}

} // namespace

// These pointers are null until this file's initialisers have run, so static initialisers
// elsewhere must not read them.
const int32_t* const ai32_atanlookup = AllTables().atan;
const uint8_t* const au8_fastsqrt_table = AllTables().sqrt;
const uint8_t* const Lookup_Finer = AllTables().finer;
const int32_t* const ai32_sin_luk_up = AllTables().sin;
const int32_t* const ai32_cos_luk_up = AllTables().cos;
const int32_t* const ai32_tan_luk_up = AllTables().tan;
const int32_t* const ai32_tanlookup_for_framecleaning = AllTables().frameTan;
const int32_t a_dist_thresh_dpi[kDistThreshEntries] = {8, 8, 16, 32, 32, 32, 64, 64, 64};
const int32_t a_dist_thresh_dpi_half[kDistThreshEntries] = {4, 4, 8, 16, 16, 16, 32, 32, 32};
const uint16_t au16_step_vector[kStepVectorEntries] = {500, 100, 50, 25, 15};
