// Document skew on real text pages: documents typeset with pdfTeX at test time, rendered with
// pdftoppm at 300 dpi, turned by known angles and analysed through the analysis entry. unpaper
// measures the same pages as a peer: the table printed beside the results is its second opinion,
// and its agreement with the truth shows the turned pages are what they claim. On a failed check
// the test writes the turned page and the page straightened by the measured angle into
// analysis-failures/.

#include "deskewed_page.h"

#include <AnalysisInterface.h>
#include <deskew/algsrc/src/common/lib_deskew_context.h>
#include <skew_detection_process.h>

#include <foundation/NSAutoreleasePool.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Words for the body text, joined by a small deterministic generator into sentences.
const char* const kWords[] = {
    "the",     "of",    "and",  "scanner", "in",      "is",      "that",    "for",   "page",    "as",
    "was",     "with",  "be",   "by",      "on",      "not",     "printer", "this",  "are",     "or",
    "report",  "from",  "at",   "which",   "but",     "have",    "an",      "they",  "quarter", "were",
    "revenue", "there", "been", "one",     "all",     "we",      "their",   "has",   "would",   "when",
    "market",  "so",    "no",   "will",    "more",    "out",     "up",      "who",   "growth",  "some",
    "could",   "what",  "into", "its",     "then",    "two",     "may",     "only",  "other",   "new",
    "about",   "over",  "like", "time",    "these",   "than",    "any",     "first", "very",    "after",
    "most",    "made",  "also", "figures", "network", "service", "devices", "users", "colour",  "paper"};

std::string Paragraphs(unsigned seed, int count, int minWords, int maxWords) {
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string text;
    for (int p = 0; p < count; ++p) {
        int words = minWords + static_cast<int>(next() % static_cast<uint32_t>(maxWords - minWords + 1));
        bool capital = true;
        for (int w = 0; w < words; ++w) {
            std::string word = kWords[next() % (sizeof kWords / sizeof kWords[0])];
            if (capital) {
                word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            }
            capital = next() % 12 == 0;
            text += (w ? " " : "") + word + (capital || w == words - 1 ? "." : "");
        }
        text += "\n\n";
    }
    return text;
}

struct Document {
    const char* name;
    std::string tex;
};

std::vector<Document> Documents() {
    return {
        {"report",
         "\\documentclass[11pt]{article}\n\\usepackage[a4paper,margin=2.5cm]{geometry}\n\\pagestyle{empty}\n"
         "\\begin{document}\n\\section*{Quarterly report}\n" +
             Paragraphs(3, 9, 60, 140) + "\\end{document}\n"},
        {"columns", "\\documentclass[10pt,twocolumn]{article}\n\\usepackage[a4paper,margin=2cm]{geometry}\n"
                    "\\pagestyle{empty}\n\\begin{document}\n" +
                        Paragraphs(5, 16, 60, 120) + "\\end{document}\n"},
        {"blank",
         "\\documentclass{article}\n\\pagestyle{empty}\n\\begin{document}\n\\mbox{}\n\\end{document}\n"},
    };
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        pclose(p);
    }
    return out;
}

class SkewPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/qvskew.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder_ = templ;
        for (const Document& d : Documents()) {
            std::string base = folder_ + "/" + d.name;
            std::ofstream(base + ".tex") << d.tex;
            // Fonts the documents need are all pre-built; TeX writes nothing outside the folder.
            std::string tex = "cd '" + folder_ + "' && TEXMFVAR='" + folder_ +
                              "/texmf' pdflatex -interaction=batchmode " + "-halt-on-error '" + d.name +
                              ".tex' >/dev/null 2>&1";
            ASSERT_EQ(Shell(tex), 0) << "pdflatex failed on " << d.name;
            std::string render =
                "pdftoppm -r 300 -gray -singlefile '" + base + ".pdf' '" + base + "' >/dev/null 2>&1";
            ASSERT_EQ(Shell(render), 0) << "pdftoppm failed on " << d.name;
            pages_[d.name] = cv::imread(base + ".pgm", cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(pages_[d.name].empty()) << d.name;
        }
        Shell("rm -f '" + folder_ + "'/*.aux '" + folder_ + "'/*.log");
    }
    static void TearDownTestSuite() { Shell("rm -rf '" + folder_ + "'"); }

    // The skew the analysis entry reports for the page written as a 300-dpi TIFF.
    static double AnalysedSkew(const cv::Mat& page, const std::string& name) {
        std::string path = folder_ + "/" + name + ".tif";
        EXPECT_TRUE(WriteGreyTIFF(path, page, 300));
        NSAutoreleasePool pool;
        CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
        CFMutableDictionaryRef d = AnalysisInterface::analyzeInputAtURL(url, 2, 0, nullptr);
        double angle = NAN;
        if (d != nullptr) {
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kSkewAngke)),
                             kCFNumberDoubleType, &angle);
        }
        CFRelease(url);
        CFRelease(s);
        unlink(path.c_str());
        return angle;
    }

    // unpaper's rotation of the page, degrees (its own sign: positive for a page turned clockwise).
    static double UnpaperSkew(const cv::Mat& page) {
        std::string in = folder_ + "/unpaper-in.pgm", out = folder_ + "/unpaper-out.pgm";
        cv::imwrite(in, page);
        // Only the rotation is wanted: no filters, no centring, the cheapest resampling.
        std::string text =
            Output("unpaper -vv --overwrite --deskew-scan-range 11 --no-blackfilter --no-noisefilter "
                   "--no-blurfilter --no-grayfilter --no-border-scan --no-mask-center "
                   "--interpolate nearest '" +
                   in + "' '" + out + "' 2>&1");
        unlink(in.c_str());
        unlink(out.c_str());
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("rotate ", 0) == 0) {
                return std::atof(line.substr(line.rfind(':') + 1).c_str()) * 180.0 / CV_PI;
            }
        }
        return 0; // unpaper prints no rotation when it finds none
    }

    // The library's measurement of the page, degrees, and what each of its estimators said.
    static double Measured(const cv::Mat& page, std::string* estimates) {
        deskew_image input, output, aux;
        deskew_params params;
        deskew_io_settings(page, &input, &output, &aux, &params);
        deskew_status status{};
        std::vector<uint8_t> block(lib_deskew_skew_detect_mem_req(&params, &status));
        lib_deskew_content_boundary_mem_allocate(block.data(), &input, &status);
        lib_deskew_skew_detect_init(&params, block.data(), &status);
        lib_deskew_skewdetect_process(block.data(), &input, &aux, &status);
        lib_deskew_content_boundary_mem_free(block.data());
        EXPECT_EQ(status.u32_status, DESKEW_SUCCESS);
        const auto* ctx = static_cast<const deskew_context*>(static_cast<void*>(block.data()));
        const deskew_estimates& e = ctx->estimates;
        char text[160];
        std::snprintf(text, sizeof text, "sides %6.2f (class %5d)  paths %6.2f (%3d%%)  blocks %6.2f (%3d%%)",
                      e.side_vote / 100.0, e.side_class, e.path / 100.0, e.path_confidence,
                      e.boundary / 100.0, e.boundary_confidence);
        *estimates = text;
        return lib_deskew_get_angle(block.data()) / 100.0;
    }

    static void Explain(const std::string& name, const cv::Mat& turned, double measured) {
        mkdir("analysis-failures", 0755);
        cv::Mat small;
        cv::resize(turned, small, cv::Size(), 0.4, 0.4, cv::INTER_AREA);
        cv::imwrite("analysis-failures/" + name + "_turned.png", small);
        cv::Mat straight = Straightened(turned, measured);
        if (!straight.empty()) {
            cv::resize(straight, small, cv::Size(), 0.4, 0.4, cv::INTER_AREA);
            cv::imwrite("analysis-failures/" + name + "_deskewed.png", small);
            std::printf("turned and deskewed pages: analysis-failures/%s_{turned,deskewed}.png\n",
                        name.c_str());
        }
    }

    static std::string folder_;
    static std::map<std::string, cv::Mat> pages_;
};

std::string SkewPages::folder_;
std::map<std::string, cv::Mat> SkewPages::pages_;

// The largest error of the measurement on these pages for skews of half a degree and more. The side
// vote alone comes within 0.13 degrees (its 0.25-degree bins); the text blocks, which decide when
// confident, come within about 0.05 on these pages.
constexpr double kTolerance = 0.15;

// unpaper takes seconds a page: it measures three of the turned pages of each document, or all of
// them with QV_SKEW_PEER_ALL set.
bool PeerMeasures(double angle) {
    return std::getenv("QV_SKEW_PEER_ALL") != nullptr || angle == -6 || angle == 2.5 || angle == 10;
}

// The turned pages, a page and a direction of turn per case, so that the cases run side by side.
struct TurnedPages {
    const char* page;
    std::vector<double> angles;
};

void PrintTo(const TurnedPages& pages, std::ostream* out) {
    *out << pages.page << " turned by " << pages.angles.front() << " to " << pages.angles.back();
}

class SkewTurnedPages : public SkewPages, public ::testing::WithParamInterface<TurnedPages> {};

TEST_P(SkewTurnedPages, TextPagesTurnedByKnownAngles) {
    const char* name = GetParam().page;
    int failures = 0;
    std::printf("%-8s %7s %8s %8s   %s\n", "page", "turned", "found", "unpaper", "estimates");
    for (double angle : GetParam().angles) {
        cv::Mat turned = Turned(pages_[name], angle);
        std::string estimates;
        double found = Measured(turned, &estimates);
        bool ok = std::fabs(found - angle) <= kTolerance;
        std::string peer = "-";
        if (PeerMeasures(angle)) {
            double unpaper = UnpaperSkew(turned);
            peer = std::to_string(unpaper).substr(0, std::to_string(unpaper).find('.') + 3);
            // The peer agrees that the page is turned by that much.
            EXPECT_NEAR(unpaper, angle, 0.25) << "unpaper on " << name << " turned by " << angle;
        }
        std::printf("%-8s %7.2f %8.2f %8s   %s%s\n", name, angle, found, peer.c_str(), estimates.c_str(),
                    ok ? "" : "  <- off");
        EXPECT_LE(std::fabs(found - angle), kTolerance) << name << " turned by " << angle;
        if (!ok && failures++ < 3) {
            Explain(std::string(name) + "_" + std::to_string(angle), turned, found);
        }
    }
}

// Every page turned by each of these, counter-clockwise and clockwise.
const std::vector<double> kAnticlockwise = {-10, -8, -6, -4.5, -3, -2, -1, -0.5};
const std::vector<double> kClockwise = {0.5, 1, 1.5, 2.5, 4, 5.5, 7, 8.5, 10};

INSTANTIATE_TEST_SUITE_P(Pages, SkewTurnedPages,
                         ::testing::Values(TurnedPages{"report", kAnticlockwise}, TurnedPages{"report", kClockwise},
                                           TurnedPages{"columns", kAnticlockwise},
                                           TurnedPages{"columns", kClockwise}),
                         [](const ::testing::TestParamInfo<TurnedPages>& info) {
                             return std::string(info.param.page) +
                                    (info.param.angles.front() < 0 ? "_anticlockwise" : "_clockwise");
                         });

// The analysis entry answers the library's angle for the page file: its one region's angle.
TEST_F(SkewPages, TheAnalysisEntryReportsTheMeasuredAngle) {
    for (double angle : {-4.5, 7.0}) {
        cv::Mat turned = Turned(pages_["report"], angle);
        std::string estimates;
        EXPECT_DOUBLE_EQ(AnalysedSkew(turned, "report"), Measured(turned, &estimates)) << angle;
    }
}

// An upright page measures 0 exactly, and so does an empty one, whose edges give nothing to vote.
TEST_F(SkewPages, UprightAndBlankPagesMeasureZero) {
    for (const char* name : {"report", "columns", "blank"}) {
        EXPECT_EQ(AnalysedSkew(pages_[name], name), 0.0) << name;
    }
    cv::Mat blank = pages_["blank"];
    EXPECT_EQ(cv::countNonZero(blank != 255), 0) << "the empty document renders white";
}

// The measured angle straightens the page: measured again, it is (close to) upright.
TEST_F(SkewPages, AMeasuredPageStraightensToUpright) {
    cv::Mat turned = Turned(pages_["columns"], 6.0);
    double found = AnalysedSkew(turned, "columns");
    cv::Mat straight = Straightened(turned, found);
    ASSERT_FALSE(straight.empty());
    double again = AnalysedSkew(straight, "straightened");
    EXPECT_LE(std::fabs(again), 0.3) << "measured " << found << ", then " << again;
}

} // namespace
