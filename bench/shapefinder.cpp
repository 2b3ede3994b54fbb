// The scan analysis of an A4 page with three photos on a lid-grey background, at 300 dpi from JPEG,
// uncompressed and LZW TIFF and PNG files and at 600 dpi from JPEG, beside two peers on the same file:
// decoding alone, and a plain OpenCV photo finder (grey, Otsu threshold, outer contours, minimum-area
// rectangles), whose result is checked before its time counts. "peak_MiB" is the peak resident memory of a
// process of this program that analyses the page once (--analyze-once). Document skew of an A4 text page
// (typeset by pdfTeX and rendered by pdftoppm when they are installed, else lines of word blocks) turned
// by 3.3 degrees, its measured angle checked first; and the deskew library's swath rotation of that page
// beside OpenCV's bilinear rotation of it, their agreement (PSNR) checked first.
//
//   bench_shapefinder [benchmark options]

#include "deskewed_page.h"
#include "synthetic_scan.h"

#include <AnalysisInterface.h>

#include <foundation/NSAutoreleasePool.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The program writes its test pages into a temporary folder, registers the benchmarks by name,
// runs them and deletes the folder. The benchmarks find their input through gFiles and gTextPage,
// which MakePages and MakeTextPage must have filled before the run starts. Those with a known
// answer compute it once untimed and skip themselves when it is wrong. For memory figures PeakMiB
// starts this same executable again with --analyze-once; main then analyses one file, leaves its
// peak in a report file and exits without making any pages.
extern char** environ;

namespace {

std::string gFolder;
// Lookups use operator[], so a misspelt key yields an empty path and not an error at the lookup.
std::map<std::string, std::string> gFiles; // "jpeg300" -> path

// Returns the object count, or -1 when the analysis gives no dictionary. The pool lives for one
// call, so autoreleased objects do not pile up over the iterations of a timed loop.
int Analyze(const std::string& path, int contentType) {
    NSAutoreleasePool pool;
    CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
    CFMutableDictionaryRef d = AnalysisInterface::analyzeInputAtURL(url, contentType, 0, nullptr);
    int count = -1;
    if (d != nullptr) {
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kTotalObjectCount)),
                         kCFNumberIntType, &count);
    }
    CFRelease(url);
    CFRelease(s);
    return count;
}

void MakePages() {
    // This must be a writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/bench_shapefinder.XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    gFolder = templ;
    for (int dpi : {300, 600}) {
        // Positions and sizes are given in 300 dpi pixels. At 600 dpi k is 2, so the page becomes
        // 4960 x 7016 with the same layout.
        double k = dpi / 300.0;
        std::vector<TruePhoto> photos = {{{700 * k, 800 * k}, {1050 * k, 700 * k}, 12},
                                         {{1750 * k, 900 * k}, {700 * k, 1000 * k}, -25},
                                         {{1240 * k, 2500 * k}, {1500 * k, 1000 * k}, 3}};
        SyntheticScan scan = MakeScan(cv::Size(int(2480 * k), int(3508 * k)), photos, 3);
        std::string base = gFolder + "/a4_" + std::to_string(dpi);
        std::vector<int> jfif = {cv::IMWRITE_JPEG_QUALITY, 90};
        cv::imwrite(base + ".jpg", scan.image, jfif);
        // Ask the JPEG writer for no resolution, then state it as a scanner would: JFIF density in dpi.
        FILE* f = std::fopen((base + ".jpg").c_str(), "r+b");
        unsigned char head[20];
        // Only a file that has the JFIF marker at byte 6 is patched; otherwise the offsets below
        // would hit other data.
        if (f != nullptr && std::fread(head, 1, 20, f) == 20 && std::memcmp(head + 6, "JFIF", 4) == 0) {
            // Unit 1 means dots per inch, followed by the horizontal and vertical density, high
            // byte first: 300 is stored as 1, 44.
            unsigned char density[5] = {1, static_cast<unsigned char>(dpi >> 8),
                                        static_cast<unsigned char>(dpi), static_cast<unsigned char>(dpi >> 8),
                                        static_cast<unsigned char>(dpi)};
            // The density unit is at byte 13 of the file. The seek is also required by C between
            // reading and writing on the same stream.
            std::fseek(f, 13, SEEK_SET);
            std::fwrite(density, 1, 5, f);
        }
        if (f != nullptr) {
            std::fclose(f);
        }
        gFiles["jpeg" + std::to_string(dpi)] = base + ".jpg";
        if (dpi == 300) {
            WriteTIFF(base + ".tif", scan.image, dpi);
            // Resolution unit 2 is the inch and compression 1 is none, as in the TIFF tags.
            std::vector<int> plain = {cv::IMWRITE_TIFF_RESUNIT, 2,   cv::IMWRITE_TIFF_XDPI,        dpi,
                                      cv::IMWRITE_TIFF_YDPI,    dpi, cv::IMWRITE_TIFF_COMPRESSION, 1};
            cv::imwrite(base + "_plain.tif", scan.image, plain);
            cv::imwrite(base + ".png", scan.image);
            gFiles["tiff300"] = base + ".tif";
            gFiles["tiffplain300"] = base + "_plain.tif";
            gFiles["png300"] = base + ".png";
        }
    }
}

// Returns the skew in degrees, or NaN when there is no result; the range check in BM_Skew is
// written so that NaN fails it.
double AnalyzeSkew(const std::string& path) {
    NSAutoreleasePool pool;
    CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
    CFMutableDictionaryRef d = AnalysisInterface::analyzeInputAtURL(url, 2, 0, nullptr);
    double angle = NAN;
    if (d != nullptr) {
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, kSkewAngke)), kCFNumberDoubleType,
                         &angle);
    }
    CFRelease(url);
    CFRelease(s);
    return angle;
}

constexpr double kTextTurn = 3.3;
// Kept upright for the whole run: BM_Rotate turns its own copy, while BM_Skew reads the turned
// file.
cv::Mat gTextPage; // upright, grey

// An A4 page of text at 300 dpi: typeset when pdfTeX and pdftoppm are there, else word blocks.
void MakeTextPage() {
    std::string tex = gFolder + "/text.tex";
    if (FILE* f = std::fopen(tex.c_str(), "w")) {
        std::fputs("\\documentclass[11pt]{article}\n\\usepackage[a4paper,margin=2.5cm]{geometry}\n"
                   "\\pagestyle{empty}\n\\begin{document}\n",
                   f);
        const char* words[] = {"the",     "scanner", "page",   "report", "of",
                               "quarter", "and",     "market", "growth", "in"};
        for (int p = 0; p < 9; ++p) {
            for (int w = 0; w < 110; ++w) {
                // The w / 5 term shifts the cycle so that the words do not simply repeat every
                // ten: p = 1, w = 6 gives 26 % 10 = 6, "and".
                std::fprintf(f, "%s ", words[(p * 7 + w * 3 + w / 5) % 10]);
            }
            std::fputs(".\n\n", f);
        }
        std::fputs("\\end{document}\n", f);
        std::fclose(f);
    }
    // The cd affects only the shell that runs the command. TEXMFVAR sends TeX's generated font
    // files to the temporary folder, so they vanish with it. With -singlefile the output is
    // text.pgm, without a page number.
    std::string make = "cd '" + gFolder + "' && TEXMFVAR='" + gFolder +
                       "/texmf' pdflatex -interaction=batchmode -halt-on-error text.tex >/dev/null 2>&1 && "
                       "pdftoppm -r 300 -gray -singlefile text.pdf text >/dev/null 2>&1";
    if (std::system(make.c_str()) == 0) {
        gTextPage = cv::imread(gFolder + "/text.pgm", cv::IMREAD_GRAYSCALE);
    }
    // An empty page covers both a failed command and an image that could not be read.
    if (gTextPage.empty()) {
        gTextPage = cv::Mat(3508, 2480, CV_8UC1, cv::Scalar(255));
        cv::RNG rng(5);
        // Bars 28 pixels high on a 60 pixel pitch stand in for text lines, with a fixed random
        // seed for the same page in each run.
        for (int y = 300; y < 3200; y += 60) {
            for (int x = 300; x < 2180;) {
                int w = rng.uniform(40, 200);
                // The last block is cut at the right margin: at x = 2100 a width of 150 becomes
                // 80.
                cv::rectangle(gTextPage, cv::Rect(x, y, std::min(w, 2180 - x), 28), cv::Scalar(20),
                              cv::FILLED);
                x += w + 25;
            }
        }
    }
    cv::Mat turned = Turned(gTextPage, kTextTurn);
    WriteGreyTIFF(gFolder + "/text_turned.tif", turned, 300);
    gFiles["text300"] = gFolder + "/text_turned.tif";
}

double PeakMiB(const std::string& file, int contentType);

void BM_Skew(benchmark::State& state) {
    const std::string& file = gFiles["text300"];
    double angle = AnalyzeSkew(file);
    // Accepts 2.8 to 3.8 degrees. Written as a negated comparison so that NaN is rejected too.
    if (!(std::fabs(angle - kTextTurn) <= 0.5)) {
        state.SkipWithError(("measured " + std::to_string(angle) + " degrees").c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(AnalyzeSkew(file));
    }
    state.counters["peak_MiB"] = PeakMiB(file, 2);
}

cv::Mat OpenCVStraightened(const cv::Mat& page, double skew) {
    cv::Mat out;
    // Pixel centres have whole coordinates, so the middle of 2480 columns is 1239.5, not 1240.
    cv::Point2f c((page.cols - 1) / 2.0f, (page.rows - 1) / 2.0f);
    // The output keeps the page size: corners turned outside are cut off, and the uncovered ones
    // are filled with white.
    cv::warpAffine(page, out, cv::getRotationMatrix2D(c, skew, 1.0), page.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(255));
    return out;
}

// threads: OpenCV's worker threads for its rotation (0 = its default pool).
void BM_Rotate(benchmark::State& state, bool ours, int threads) {
    cv::Mat turned = Turned(gTextPage, kTextTurn);
    // Both rotations run once untimed, whichever of them is to be measured.
    double psnr = cv::PSNR(Straightened(turned, kTextTurn), OpenCVStraightened(turned, kTextTurn));
    // For 8-bit grey, 35 dB is a root mean square difference of about 4.5 levels.
    if (!(psnr > 35)) {
        state.SkipWithError(("the two rotations differ: PSNR " + std::to_string(psnr)).c_str());
        return;
    }
    // The thread count is global to OpenCV, so it is put back after the loop; otherwise the
    // single-thread run would slow later benchmarks.
    int saved = cv::getNumThreads();
    if (threads > 0) {
        cv::setNumThreads(threads);
    }
    for (auto _ : state) {
        cv::Mat out = ours ? Straightened(turned, kTextTurn) : OpenCVStraightened(turned, kTextTurn);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(saved);
    state.counters["psnr_dB"] = psnr;
}

// The peer: photos as the outer contours of what Otsu's threshold finds darker than the lid.
int OpenCVPhotoFinder(const std::string& path) {
    // The EXIF orientation is ignored, so the page is searched as stored.
    cv::Mat page = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    cv::Mat grey, mask;
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
    // The threshold argument 0 is ignored, since Otsu's method picks the value. The inversion
    // makes the dark photos the white foreground that findContours looks for.
    cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // An empty kernel means a 3 x 3 square, so the opening removes specks thinner than three
    // pixels.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::Mat());
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    int photos = 0;
    for (const auto& c : contours) {
        // One percent of the 300 dpi page is about 87,000 pixels, far below the smallest photo of
        // 1050 x 700 = 735,000.
        if (cv::contourArea(c) > 0.01 * page.total()) {
            // The count hardly needs the rectangle, but fitting it is part of the work a photo
            // finder has to do and so belongs in the time.
            cv::RotatedRect r = cv::minAreaRect(c);
            photos += r.size.area() > 0;
        }
    }
    return photos;
}

// The peak resident memory of a fresh process of this program that analyses the file once, as that
// process reports it (VmHWM of its own address space, so nothing of this process counts).
double PeakMiB(const std::string& file, int contentType) {
    std::string self = "/proc/self/exe";
    std::string type = std::to_string(contentType);
    std::string report = gFolder + "/peak.txt";
    // The order must match what main expects after --analyze-once: file, content type, report
    // path. The strings have to outlive the spawn call, as argv only points into them.
    char* argv[] = {const_cast<char*>(self.c_str()),   const_cast<char*>("--analyze-once"),
                    const_cast<char*>(file.c_str()),   const_cast<char*>(type.c_str()),
                    const_cast<char*>(report.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    // Waiting here ensures that the report is complete before it is read, and that the child does
    // not run beside the next benchmark.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    double kib = -1;
    if (FILE* f = std::fopen(report.c_str(), "r")) {
        // Only the first number is read; the line with processor times after it is ignored.
        if (std::fscanf(f, "%lf", &kib) != 1) {
            kib = -1;
        }
        std::fclose(f);
    }
    return kib / 1024.0;
}

// Reads the high-water mark of resident memory from Linux's /proc, or gives -1 when the line is
// not found.
long OwnPeakKiB() {
    long kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
                break;
            }
        }
        std::fclose(f);
    }
    return kib;
}

// Content type 1 is registered for photos and 0 for outlines, both expecting the three photos of
// the page. The peak is taken after the loop, in another process, so it does not enter the time.
void BM_Analyze(benchmark::State& state, const std::string& key, int contentType, int expected) {
    const std::string& file = gFiles[key];
    int count = Analyze(file, contentType);
    if (count != expected) {
        state.SkipWithError(("found " + std::to_string(count) + " objects").c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Analyze(file, contentType));
    }
    state.counters["peak_MiB"] = PeakMiB(file, contentType);
}

// Gives the share of the analysis time that reading the file alone would take with OpenCV's
// decoders.
void BM_Decode(benchmark::State& state, const std::string& key) {
    const std::string& file = gFiles[key];
    for (auto _ : state) {
        cv::Mat page = cv::imread(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        benchmark::DoNotOptimize(page.data);
    }
}

void BM_OpenCVPhotoFinder(benchmark::State& state, const std::string& key) {
    const std::string& file = gFiles[key];
    // The expected 3 is the number of photos that MakePages puts on the page.
    if (OpenCVPhotoFinder(file) != 3) {
        state.SkipWithError("the peer does not find the three photos");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(OpenCVPhotoFinder(file));
    }
}

} // namespace

int main(int argc, char** argv) {
    // The child branch comes before MakePages, because building the pages here would raise the
    // very peak that is to be measured.
    if (argc == 5 && std::strcmp(argv[1], "--analyze-once") == 0) {
        int found = Analyze(argv[2], std::atoi(argv[3]));
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        if (FILE* f = std::fopen(argv[4], "w")) {
            std::fprintf(f, "%ld\nuser %.3f s, system %.3f s\n", OwnPeakKiB(),
                         usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                         usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
            std::fclose(f);
        }
        // Finding nothing counts as failure, which PeakMiB turns into -1.
        return found > 0 ? 0 : 1;
    }
    // The order is fixed: MakePages creates the folder into which MakeTextPage writes.
    MakePages();
    MakeTextPage();
    // The final arguments of BM_Analyze are the content type and the expected count. Decoding is
    // registered for the same key, so the two times can be compared file by file.
    for (const char* key : {"jpeg300", "tiffplain300", "tiff300", "png300"}) {
        benchmark::RegisterBenchmark((std::string("photos/A4_300dpi/") + key).c_str(), BM_Analyze, key, 1, 3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("decode_only/A4_300dpi/") + key).c_str(), BM_Decode, key)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("opencv_photo_finder/A4_300dpi/jpeg300", BM_OpenCVPhotoFinder, "jpeg300")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("outlines/A4_300dpi/jpeg300", BM_Analyze, "jpeg300", 0, 3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("photos/A4_600dpi/jpeg600", BM_Analyze, "jpeg600", 1, 3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode_only/A4_600dpi/jpeg600", BM_Decode, "jpeg600")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("skew/A4_300dpi/text", BM_Skew)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rotate/A4_300dpi/swaths", BM_Rotate, true, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rotate/A4_300dpi/opencv_warpAffine", BM_Rotate, false, 0)
        ->Unit(benchmark::kMillisecond);
    // A single OpenCV thread shows the cost of the arithmetic without the gain from its worker
    // pool.
    benchmark::RegisterBenchmark("rotate/A4_300dpi/opencv_warpAffine_1thread", BM_Rotate, false, 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // This has to wait until the run is over, since the benchmarks and their child processes read
    // from the folder.
    std::system(("rm -rf '" + gFolder + "'").c_str());
    return 0;
}
