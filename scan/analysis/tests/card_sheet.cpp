// Card sheets and the card detection through the engine.

#include "card_sheet.h"

using namespace QVCREGIONANALYSIS;

namespace {

// Builds synthetic card sheets and runs the engine's card detection on them. Grid lays out cards
// in inches, MakeSheet scales a layout to pixels and renders it, and FindCards copies a page into
// padded rows, describes it with a bitmap header and hands both to the engine.
tagBITMAPINFOHEADER HeaderFor(const cv::Mat& img, int dpi) {
    tagBITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = img.cols;
    h.biHeight = img.rows;
    h.biPlanes = 1;
    h.biBitCount = static_cast<int16_t>(8 * img.channels());
    h.biSizeImage = static_cast<long>(img.step * img.rows);
    // Pixels per metre, rounded: 300 dpi gives 11811.
    h.biXPelsPerMeter = h.biYPelsPerMeter = static_cast<long>(dpi / 0.0254 + 0.5);
    return h;
}

// Rows padded to a multiple of 4 bytes, as a bitmap's are.
cv::Mat Padded(const cv::Mat& src, cv::Mat& storage) {
    size_t row = src.cols * src.elemSize();
    // Rounds up to the next multiple of 4: 5 pixels of 3 bytes take 15, stored as 16.
    size_t stride = (row + 3) & ~size_t(3);
    storage = cv::Mat::zeros(src.rows, static_cast<int>(stride), CV_8UC1);
    // The view only points into storage, so storage must outlive it.
    cv::Mat view(src.rows, src.cols, src.type(), storage.data, stride);
    src.copyTo(view);
    return view;
}

} // namespace

SyntheticScan MakeSheet(const Sheet& s, int dpi, unsigned seed) {
    std::vector<TruePhoto> cards;
    for (const auto& c : s.cards) {
        cards.push_back({{c[0] * dpi, c[1] * dpi}, {c[2] * dpi, c[3] * dpi}, c[4]});
    }
    ScanLook look;
    look.cards = true;
    look.lidGrey = 220;
    return MakeScan(cv::Size(int(s.widthInches * dpi), int(s.heightInches * dpi)), cards, seed, look);
}

Sheet Grid(int columns, int rows) {
    Sheet s{0.5 + columns * 4.0, 0.5 + rows * 2.5, {}};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Cards repeat every 4 by 2.5 inches; the first has its centre at 2.25, 1.5. Angles
            // run -1, 0, 1 along a row, and each row starts one step further on.
            s.cards.push_back({0.5 + c * 4.0 + 1.75, 0.5 + r * 2.5 + 1.0, 3.5, 2.0, double((r + c) % 3 - 1)});
        }
    }
    return s;
}

std::unique_ptr<CRegionAnalysisRegionList> FindCards(const cv::Mat& page, int dpi) {
    CRegionAnalysisAPI::ConfigureUsage();
    CVSSLAnalysis engine(1);
    cv::Mat storage;
    cv::Mat img = Padded(page, storage);
    QVCRA_Tags tags{kQVCRAOutputRotatedRect, kQVCRAAlgorithmBusinessCards};
    return std::unique_ptr<CRegionAnalysisRegionList>(
        engine.FindRegions(HeaderFor(img, dpi), img.data, tags));
}
