// The skew entry: measures a page at most 3,510 pixels on a side through the deskew library and
// reports the whole page turned by the measured angle.

#include "skew_detection_process.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Measures a page's skew and writes it as a single region with the page's own size and corners. An
// oversized page is first scaled to a fixed height, then the image is described in the deskew
// library's records, and the library runs in fixed order: size query, allocation, initialisation,
// detection, angle. A step runs only if the one before it succeeded, and a failed one leaves the
// angle at 0, so failure reads as a straight page.
constexpr int kLargestMeasured = 3510;
constexpr int kResizedHeight = 2340;
constexpr uint32_t kWorkingAt300 = 1170; // pages narrower than this are measured at 300 dpi
constexpr uint32_t kWorkingAt150 = 1755;
constexpr uint32_t kMeasuredDpi = 300;
constexpr uint16_t kSwathHeight = 16;

// The block comes from malloc, so it has to go back through free, not delete.
struct BlockFree {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

void skew_detection_process(const cv::Mat& grey, multipleObjectRegions* workArea) {
    int w = grey.cols;
    int h = grey.rows;
    DeSkewResult result{0};
    if (h > kLargestMeasured || w > kLargestMeasured) {
        // Width follows the page's proportions, cut down to a multiple of 4: 3000 x 4000 gives
        // 1755, then 1752. Below 4 this becomes 0, which resize rejects, hence the minimum of 4.
        int width = static_cast<int>(static_cast<double>(w) / h * kResizedHeight) / 4 * 4;
        cv::Mat resized;
        cv::resize(grey, resized, cv::Size(std::max(width, 4), kResizedHeight), 0, 0, cv::INTER_LINEAR);
        DeSkew_findDocumentSkewAngle(resized, &result);
    } else {
        DeSkew_findDocumentSkewAngle(grey, &result);
    }
    workArea->count = 1;
    singleObjectRegion& r = workArea->regions[0];
    r.x = 0;
    r.y = 0;
    r.width = w;
    r.height = h;
    r.startPoint = cv::Point(0, 0);
    r.corners[0] = cv::Point(0, 0);
    // Corners name the last pixel inside the page, so they stop at w - 1 and h - 1 while width and
    // height hold the full counts.
    r.corners[1] = cv::Point(w - 1, 0);
    r.corners[2] = cv::Point(w - 1, h - 1);
    r.corners[3] = cv::Point(0, h - 1);
    r.angle = result.angle;
    r.outlineCount = 4;
    for (int i = 0; i < 4; ++i) {
        r.outline[i] = r.corners[i];
        r.exactCorners[i] = r.corners[i];
    }
}

void deskew_io_settings(const cv::Mat& image, deskew_image* input, deskew_image* output, deskew_image* aux,
                        deskew_params* params) {
    const uint32_t w = static_cast<uint32_t>(image.cols);
    const uint32_t h = static_cast<uint32_t>(image.rows);
    const uint32_t channels = static_cast<uint32_t>(image.channels());
    // Counted in pixels, not bytes: a step of 5256 bytes with 3 channels gives 1752.
    const uint32_t stride = static_cast<uint32_t>(image.step / channels);
    // The shorter side decides: 1000 x 2000 works at 300, 1752 x 2340 at 150, 2340 x 3000 at 100.
    uint32_t working = 100;
    if (w < kWorkingAt300 || h < kWorkingAt300) {
        working = 300;
    } else if (w < kWorkingAt150 || h < kWorkingAt150) {
        working = 150;
    }
    *input = deskew_image{};
    input->u32_color_format = channels == 1 ? 1 : 4;
    input->u32_components = channels == 1 ? 1 : 3;
    input->u32_width = w;
    input->u32_height = h;
    // Borrowed, not copied: the image must outlive the records.
    input->pu8_data = image.data;
    input->u32_dpi = kMeasuredDpi;
    input->u32_stride = stride;
    input->u32_rows = h;
    *output = *input;
    output->pu8_data = nullptr;
    *aux = deskew_image{};
    *params = deskew_params{};
    params->u32_width = w;
    params->u32_height = h;
    params->u32_stride = stride;
    params->u32_input_dpi = kMeasuredDpi;
    params->u32_color_format = input->u32_color_format;
    params->u32_edge_mode = 0;
    params->u32_content_window = 0;
    params->u32_window_width = w;
    params->u32_window_stride = w;
    params->u32_window_height = h;
    params->u32_down_sampled_resolution = working;
    params->u16_swath_height = kSwathHeight;
}

void DeSkew_findDocumentSkewAngle(const cv::Mat& image, DeSkewResult* result) {
    result->angle = 0;
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
        return;
    }
    deskew_image input, output, aux;
    deskew_params params;
    deskew_io_settings(image, &input, &output, &aux, &params);
    deskew_status status{};
    uint32_t bytes = lib_deskew_skew_detect_mem_req(&params, &status);
    if (status.u32_status != DESKEW_SUCCESS || bytes == 0) {
        return;
    }
    std::unique_ptr<void, BlockFree> context(std::malloc(bytes));
    if (!context) {
        throw std::bad_alloc();
    }
    lib_deskew_content_boundary_mem_allocate(context.get(), &input, &status);
    if (status.u32_status == DESKEW_SUCCESS) {
        lib_deskew_skew_detect_init(&params, context.get(), &status);
    }
    if (status.u32_status == DESKEW_SUCCESS) {
        lib_deskew_skewdetect_process(context.get(), &input, &aux, &status);
    }
    if (status.u32_status == DESKEW_SUCCESS) {
        // The library counts in hundredths of a degree: 250 becomes 2.5.
        result->angle = lib_deskew_get_angle(context.get()) / 100.0;
    }
    // Runs whatever the status, and before the context itself is freed on return.
    lib_deskew_content_boundary_mem_free(context.get());
}
