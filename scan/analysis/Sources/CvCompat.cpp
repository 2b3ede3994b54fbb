// OpenCV 1.x behaviour over OpenCV 4.

#include "CvCompat.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

namespace cvcompat {

LoadedImage LoadColourImage(const std::string& path) {
    LoadedImage loaded;
    // A file that cannot be opened is no image; the decoder is not asked (it would log).
    if (access(path.c_str(), R_OK) != 0) {
        return loaded;
    }
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (image.empty()) {
        return loaded;
    }
    size_t rowBytes = static_cast<size_t>(image.cols) * 3;
    size_t stride = (rowBytes + 3) & ~size_t(3);
    if (image.isContinuous() && stride == rowBytes) {
        loaded.storage = image;
        loaded.image = image;
        return loaded;
    }
    loaded.storage = cv::Mat::zeros(image.rows, static_cast<int>(stride), CV_8UC1);
    loaded.image = cv::Mat(image.rows, image.cols, CV_8UC3, loaded.storage.data, stride);
    image.copyTo(loaded.image);
    return loaded;
}

void SmoothBlur(const cv::Mat& src, cv::Mat& dst, int size) {
    cv::blur(src, dst, cv::Size(size, size), cv::Point(-1, -1), cv::BORDER_REPLICATE);
}

cv::RotatedRect MinAreaRect2(const std::vector<cv::Point>& points) {
    // OpenCV 4 answers angles in (0, 90]; the same rectangle turned back a quarter, with its sides
    // swapped, is the 1.x answer.
    cv::RotatedRect box = cv::minAreaRect(points);
    if (box.angle >= 90.0f) {
        box.angle -= 180.0f;
    } else if (box.angle >= 0.0f) {
        box.angle -= 90.0f;
        std::swap(box.size.width, box.size.height);
    }
    return box;
}

void BoxPoints(const cv::RotatedRect& box, cv::Point2f corners[4]) {
    box.points(corners);
}

void FindExternalContours(cv::Mat& image, std::vector<std::vector<cv::Point>>& contours, int approximation) {
    contours.clear();
    if (image.rows == 0 || image.cols == 0) {
        return;
    }
    image.row(0).setTo(0);
    image.row(image.rows - 1).setTo(0);
    image.col(0).setTo(0);
    image.col(image.cols - 1).setTo(0);
    cv::findContours(image, contours, cv::RETR_EXTERNAL, approximation);
}

} // namespace cvcompat
