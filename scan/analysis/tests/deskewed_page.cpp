// Straightening through the swath rotation, as a caller of the library does it.

#include "deskewed_page.h"

#include <deskew/algsrc/src/common/lib_deskew_pub_api.h>
#include <skew_detection_process.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A measured page whose frame the cleaner can use.
struct Measured {
    std::vector<uint8_t> block;
    bool ok = false;
};

// Measures the page in steps that share one status: size the block, allocate, initialise, detect
// the skew, then work out the frame. Each later step runs only while the status is still success,
// and ok turns true after the last one, so a page that can't be measured comes back with ok false
// and Straightened leaves its frame uncleaned.
Measured MeasureWithFrame(const cv::Mat& page) {
    Measured m;
    deskew_image input, output, aux;
    deskew_params params;
    deskew_io_settings(page, &input, &output, &aux, &params);
    deskew_status status{};
    uint32_t bytes = lib_deskew_skew_detect_mem_req(&params, &status);
    if (status.u32_status != DESKEW_SUCCESS) {
        return m;
    }
    m.block.resize(bytes);
    lib_deskew_content_boundary_mem_allocate(m.block.data(), &input, &status);
    if (status.u32_status == DESKEW_SUCCESS) {
        lib_deskew_skew_detect_init(&params, m.block.data(), &status);
    }
    if (status.u32_status == DESKEW_SUCCESS) {
        lib_deskew_skewdetect_process(m.block.data(), &input, &aux, &status);
    }
    if (status.u32_status == DESKEW_SUCCESS) {
        computeFrameParameters(m.block.data());
        m.ok = true;
    }
    lib_deskew_content_boundary_mem_free(m.block.data());
    return m;
}

} // namespace

cv::Mat Straightened(const cv::Mat& page, double skewDegrees, const SwathRun& run) {
    const int n = page.channels();
    deskew_params p{};
    p.u32_width = static_cast<uint32_t>(page.cols);
    p.u32_height = static_cast<uint32_t>(page.rows);
    // The stride counts pixels, not bytes: a 3-channel page with a step of 300 bytes has a stride
    // of 100.
    p.u32_stride = static_cast<uint32_t>(page.step / n);
    p.u32_color_format = n == 1 ? 1 : 4;
    p.u16_swath_height = static_cast<uint16_t>(run.swathHeight);
    deskew_status st{};
    uint32_t bytes = lib_deskew_rotate_mem_req(&p, &st);
    if (st.u32_status != DESKEW_SUCCESS) {
        return cv::Mat();
    }
    std::vector<uint8_t> block(bytes);
    lib_deskew_rotate_init(&p, block.data(), &st);
    if (st.u32_status != DESKEW_SUCCESS) {
        return cv::Mat();
    }
    // The angle goes in as whole hundredths of a degree, rounded to the nearest: 1.5 becomes 150,
    // -0.126 becomes -13.
    lib_deskew_set_angle_rotate(block.data(), static_cast<int32_t>(std::lround(skewDegrees * 100)));
    Measured frame;
    if (run.cleanFrame) {
        frame = MeasureWithFrame(page);
    }

    cv::Mat out(page.size(), page.type());
    // At least one row of room, even for an outputRoom of 0, so that a call can hand something
    // back.
    cv::Mat room(std::max(run.outputRoom, 1), page.cols, page.type());
    int given = 0, written = 0;
    // Every call adds a swath or drains; each call writes at most a room's worth of rows.
    for (int calls = 0; written < page.rows && calls < 4 * page.rows + 64; ++calls) {
        deskew_image in{};
        in.u32_components = static_cast<uint32_t>(n);
        in.u32_width = p.u32_width;
        in.u32_stride = p.u32_stride;
        uint32_t flags = run.nearest ? uint32_t(DESKEW_NEAREST_PIXEL) : 0u;
        if (given < page.rows) {
            int rows = std::min(run.swathHeight, page.rows - given);
            in.pu8_data = const_cast<uint8_t*>(page.ptr<uint8_t>(given));
            in.u32_rows = static_cast<uint32_t>(rows);
            given += rows;
            // The flush flag goes along with the last swath. 100 rows in swaths of 16 make six
            // full ones and a seventh of 4 rows, and that seventh carries it.
            flags |= DESKEW_ADD_SWATH | (given == page.rows ? uint32_t(DESKEW_FLUSH_SWATHS) : 0u);
        } else {
            flags |= DESKEW_DRAIN_SWATHS;
        }
        deskew_image o{};
        o.u32_components = static_cast<uint32_t>(n);
        o.u32_width = p.u32_width;
        o.u32_stride = static_cast<uint32_t>(room.step / n);
        o.pu8_data = room.data;
        // Read in both directions: the room offered before the call, the rows really written after
        // it.
        o.u32_rows = static_cast<uint32_t>(room.rows);
        lib_deskew_process(block.data(), &in, &o, &st, flags);
        // No output is an ordinary answer while the library still waits for more swaths, so it
        // doesn't end the run.
        if (st.u32_status != DESKEW_SUCCESS && st.u32_status != DESKEW_NO_OUTPUT) {
            return cv::Mat();
        }
        // Must come before the copy below: written is still the page row of the room's first row,
        // and the copy moves it on.
        if (frame.ok && o.u32_rows > 0) {
            cleanFrame(frame.block.data(), block.data(), &o, static_cast<uint32_t>(written), true);
        }
        for (uint32_t r = 0; r < o.u32_rows && written < page.rows; ++r) {
            std::memcpy(out.ptr(written++), room.ptr(static_cast<int>(r)),
                        static_cast<size_t>(page.cols) * n);
        }
        // Without output after the last swath nothing more will come; before it, the loop goes on
        // feeding.
        if (st.u32_status == DESKEW_NO_OUTPUT && given >= page.rows) {
            break;
        }
    }
    // A page that came out short is given up whole rather than returned with unset rows at the
    // bottom.
    return written == page.rows ? out : cv::Mat();
}

cv::Mat Turned(const cv::Mat& page, double degrees) {
    cv::Mat out;
    cv::Point2f centre((page.cols - 1) / 2.0f, (page.rows - 1) / 2.0f);
    // OpenCV takes positive angles as counter-clockwise, hence the minus sign for a clockwise
    // turn.
    cv::warpAffine(page, out, cv::getRotationMatrix2D(centre, -degrees, 1.0), page.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(255));
    return out;
}

bool WriteGreyTIFF(const std::string& path, const cv::Mat& page, int dpi) {
    std::vector<int> params = {cv::IMWRITE_TIFF_RESUNIT, 2,  cv::IMWRITE_TIFF_XDPI, dpi,
                               cv::IMWRITE_TIFF_YDPI,    dpi};
    return cv::imwrite(path, page, params);
}
