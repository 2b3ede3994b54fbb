#pragma once
// The skew context: the one block the caller allocates for a measurement, laid out by
// lib_deskew_skew_detect_init. Everything the preprocessing, the estimators and the frame detector
// keep lives in it; only the content-boundary images (OpenCV's) are allocated beside it.

#include "lib_deskew_pub_api.h"

#include <cstddef>
#include <cstdint>

constexpr int kHistogramBins = 121; // 0.25 degrees each over -15..15
constexpr int kOutOfRangeBins = 31; // whole degrees beyond +-15
constexpr int kRefineAngles = 151;  // the fine path search's angles
constexpr int kMaxBoundaryCandidates = 1000;
constexpr int kProfileStages = 10;
constexpr int kFrameQueueCapacity = 70;
constexpr int kSides = 4; // left, right, top, bottom

// Side markers: no usable angle on that side.
constexpr int32_t kLeftMarker = 111111111;
constexpr int32_t kRightMarker = 222222222;
constexpr int32_t kTopMarker = 333333333;
constexpr int32_t kBottomMarker = 444444444;

// Timing stages.
enum : int {
    kStageDownSample = 0,
    kStageSmooth = 1,
    kStageBinarize = 2,
    kStageMargins = 3,
    kStageSideVote = 4,
    kStagePathSearch = 5,
    kStageContentBoundary = 6,
    kStagePreprocess = 7,
    kStageDetect = 8,
    kStageFrame = 9,
};

struct deskew_point {
    int32_t x;
    int32_t y;
};

// The margin points of one page side, in scan order.
struct deskew_margin {
    deskew_point* points;
    uint32_t count;
    uint32_t capacity;
    uint32_t band_count; // bottom side: edge pixels met in the band next to the bottom border
};

struct deskew_margins {
    deskew_margin side[kSides];
};

// One side's vote: counts and summed angles per bin.
struct deskew_histogram {
    int32_t counts[kHistogramBins];
    int32_t sums[kHistogramBins];
    int32_t smoothed[kHistogramBins];
};

// The estimators' working arrays.
struct deskew_skew_arrays {
    deskew_histogram sides[kSides];
    int32_t beyond[kOutOfRangeBins];
    int32_t below[kOutOfRangeBins];
    int32_t path_counts[kRefineAngles];
    uint8_t path_flags[kRefineAngles];
    float candidate_angle[kMaxBoundaryCandidates];
    float candidate_fill[kMaxBoundaryCandidates];
    int32_t candidate_elongation[kMaxBoundaryCandidates];
    float candidate_length[kMaxBoundaryCandidates]; // the block's text, along its longer side
};

// A fitted page edge: two points, in working pixels.
struct deskew_line {
    int32_t x0, y0, x1, y1;
};

struct deskew_frame_params {
    deskew_point* candidates[kSides]; // the kept edge points of each side
    uint32_t candidate_count[kSides];
    deskew_line lines[kSides];
    bool found[kSides];
    // The rotated page's edge lines in output pixels at the input resolution: for the left and
    // right sides x = a + b y, for the top and bottom y = a + b x (a, b in 1/10,000).
    int64_t output_a[kSides];
    int64_t output_b[kSides];
    deskew_point boundary[4]; // the input image's corners after the turn
    deskew_point queue[kFrameQueueCapacity];
    uint32_t queue_count;
    int32_t box_left, box_top, box_right, box_bottom;
};

struct deskew_profile_counter {
    uint32_t count;
    int64_t total_us;
    int64_t min_us;
    int64_t max_us;
};

// A one-byte image inside the block.
struct deskew_plane {
    uint8_t* data;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
};

struct deskew_content_boundary; // OpenCV images over the input page

// What each estimator answered for the last measurement, hundredths of a degree; confidences in
// percent, the side vote's class as its own scale (0, 2500, 6666, 10000, 11000).
struct deskew_estimates {
    int32_t side_vote;
    int32_t side_class;
    int32_t low;
    int32_t high;
    int32_t side_angles[kSides];
    int32_t side_confidences[kSides];
    int32_t path;
    int32_t path_confidence;
    int32_t boundary;
    int32_t boundary_confidence;
};

struct deskew_context {
    uint32_t u32_magic;
    uint32_t u32_width;
    uint32_t u32_height;
    uint32_t u32_stride;
    uint32_t u32_color_format;
    uint32_t u32_input_dpi;
    uint32_t u32_working_dpi;
    uint32_t u32_factor;
    uint32_t u32_edge_mode;
    uint32_t u32_input_rows; // rows of the input that are measured
    bool large_image;
    int32_t filter_aa[7];
    int32_t filter_gauss[5];
    uint32_t u32_gaussian_filtersize;
    deskew_plane down_sampled;
    deskew_plane smoothed;
    deskew_plane gradient;
    deskew_plane binarized;
    deskew_plane near_edge;  // background pixels with an edge within five pixels straight across
    int32_t* row_buffers[8]; // the filters' rows: 8 for the down-sampling, 5 for the smoothing
    int32_t* scan_scratch;   // the threshold's scans: 3 lists of hits and the hits of one scan (x 2)
    uint32_t u32_scan_lines; // room of each list
    deskew_margins margins;
    deskew_skew_arrays* arrays;
    deskew_frame_params* frame;
    uint32_t u32_page_edge_threshold;
    bool preprocessed; // an edge threshold was found
    int32_t i32_angle;
    deskew_estimates estimates;
    deskew_content_boundary* content_boundary;
    deskew_profile_counter profile[kProfileStages];
};

// Layout of a block for the given working size; both the size request and the set-up use it.
struct deskew_layout {
    size_t image_bytes; // one working image, alignment spare included
    size_t total;
};

constexpr uint32_t kContextMagic = 0x44534b57; // a set-up context

// Shared between the units of the library.
deskew_context* ContextOf(void* pv_context);
const deskew_context* ContextOf(const void* pv_context);
int64_t ProfileNow();
void update_profile_counters(deskew_context* ctx, int stage, int64_t started_us);

// Preprocessing.
// False when no edge threshold could be found.
bool beginPreProcess(deskew_context* ctx, const deskew_image* input, const deskew_image* aux);
void downSampleAntiAlias(deskew_context* ctx, const deskew_image* input);
void smoothenGaussian(deskew_context* ctx, const deskew_plane& in, deskew_plane& out);
void computeGradientMagnitude(const deskew_plane& in, deskew_plane& out);
// The edge threshold of a gradient image; also sets the context's page-edge threshold. False when
// the third scan's series has no peak, which ends the measurement.
bool get_optimal_th(deskew_context* ctx, const deskew_plane& gradient, uint32_t* threshold);
// Peaks of s(1..20) (index 0 unused) into peaks; answers their number.
int findpeaks(const int32_t s[21], int32_t peaks[19]);
bool binarize(deskew_context* ctx);
void binarize_epcp(const deskew_plane& gradient, deskew_plane& out, uint32_t threshold);
void computeMargins(deskew_context* ctx, const deskew_plane& edges);

// Estimators and decision.
void detectSkew(deskew_context* ctx, const deskew_image* input, int32_t* angle);
// The choice among the estimates.
int32_t chooseSkewAngle(const deskew_estimates& e);
int32_t getSkewAngleUsingQHT(deskew_context* ctx, int32_t* angle, int32_t* low, int32_t* high,
                             int32_t side_angles[kSides], int32_t side_confidences[kSides]);
struct VoteRange {
    bool vote; // false: no range, angle 0
    int32_t low;
    int32_t high;
    int32_t klass;
};
// The range of the side vote and its class from how the four side angles agree.
VoteRange chooseVoteRange(const int32_t side_angles[kSides], const int32_t side_confidences[kSides]);
void populateAngleArray(const deskew_point* points, uint32_t count, int32_t counts[kHistogramBins],
                        int32_t sums[kHistogramBins], int32_t beyond[kOutOfRangeBins],
                        int32_t below[kOutOfRangeBins]);
void checkOutOfBound(const int32_t beyond[kOutOfRangeBins], const int32_t below[kOutOfRangeBins],
                     int32_t* angle, int32_t marker, const int32_t counts[kHistogramBins],
                     int32_t smoothed[kHistogramBins], int32_t* status, int32_t* confidence,
                     uint32_t band_count, uint32_t point_count);
// Marks where close edges make a background pixel count for the path search.
void markNearEdges(const deskew_plane& edges, deskew_plane& near_edge);
int32_t Construct_PCP(const uint8_t* offsets, const deskew_plane& edges, const deskew_plane& near_edge,
                      int32_t angle, int32_t direction, int32_t slab_width, int32_t first_row,
                      int32_t first_column, int32_t row_limit, int32_t column_limit);
int32_t compute_skew_ePCP(deskew_context* ctx, const deskew_plane& edges, int32_t* confidence);
int32_t compute_skew_ePCP_refine(deskew_context* ctx, const deskew_plane& edges, int32_t* confidence,
                                 int32_t low, int32_t high);
void localmax(const int32_t* values, int count, uint8_t* flags);
int32_t confidence(const int32_t* values, const uint8_t* flags, int count, bool* at_edge);

// Content boundary.
bool lib_create_deskew_content_boundary(deskew_context* ctx, const deskew_image* input);
void lib_destroy_deskew_content_boundary(deskew_context* ctx);
void lib_deskew_using_content_boundary(deskew_context* ctx, const deskew_image* input, int32_t* angle,
                                       int32_t* confidence_out, uint32_t dpi);
// A text block's minimum-area rectangle (w x h, the block's area) as a candidate: its fill and
// elongation; false when it is no candidate.
bool boundaryCandidate(float w, float h, double area, uint32_t dpi, float* fill, int32_t* elongation);
// The candidates' median angle, each block counting by its length squared (the precision of its
// angle); lengths may be null (all count alike).
float skew_angle_with_confidence(int n, float* angles, float* fills, int32_t* elongations,
                                 float* confidence_out, float* lengths = nullptr);
