// The rasteriser options drive cups-filters' pdftoraster with the test PPD (which takes the page
// size from the PDF, so only resolution and colour are checked).
#include "DriverCoreTestData.h"
#include "drivercore/ADCJSJobSettings.h"
#include "drivercore/ADCPPDFile.h"

#include <qv_config.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; Rasterize copies the child's environment from it.
extern char** environ;

namespace {

// A one-page PDF with a grey square, offsets computed so that the cross-reference table is right.
std::string MinimalPDF(int width, int height) {
    // These 22 bytes give the stream its /Length; the newline before endstream is not counted.
    std::string content = "0.5 g 36 36 72 72 re f";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
            std::to_string(height) + "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the position of its first byte: object 1
        // starts at 9, right after the header line, and object 2 at 58.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // Entry 0 heads the free list, so the table has one entry more than there are objects: four
    // objects give "0 5".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // A table entry has to be exactly 20 bytes, which is why a space stands before the
        // newline. Object 1 becomes "0000000009 00000 n".
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Holds just the header fields that the test compares for a given resolution and colour model.
struct RasterHeader {
    unsigned resolution[2];
    unsigned bitsPerPixel;
    unsigned colorSpace;
};

// Runs the rasteriser the way the filter chain does and reads the first page header.
// The test PPD with two low resolutions more, so that the pages rasterise quickly.
std::string LowResolutionPPD(const std::filesystem::path& dir) {
    std::ifstream in(TestDataPath(kSamplePPD));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string anchor = "*DefaultResolution: 600x600dpi\n";
    size_t at = text.find(anchor);
    // Without the anchor line there is no place for the new choices; the empty path then makes the
    // caller's check of the opened PPD fail.
    if (at == std::string::npos) {
        return "";
    }
    text.insert(at + anchor.size(),
                "*Resolution 150x150dpi/150 DPI: \"<</HWResolution[150 150]>>setpagedevice\"\n"
                "*Resolution 300x300dpi/300 DPI: \"<</HWResolution[300 300]>>setpagedevice\"\n");
    std::string path = (dir / "low-resolution.ppd").string();
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before the path is handed out.
    std::ofstream(path) << text;
    return path;
}

// Starts one filter process with the usual CUPS arguments (job, user, title, copies, options,
// file) and collects its standard output through a pipe. A header comes back only if the process
// ended with status 0 and wrote enough bytes; otherwise the result is empty.
std::optional<RasterHeader> Rasterize(const std::string& pdf, const std::string& options,
                                      const std::string& ppdPath) {
    std::vector<std::string> args = {"queue", "1", "user", "title", "1", options, pdf};
    std::vector<char*> argv;
    for (auto& a : args) {
        // These pointers lead into the strings of args, so args must stay unchanged until the
        // process is spawned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::string ppd = "PPD=" + ppdPath;
    std::vector<char*> envp = {ppd.data()};
    for (char** e = environ; *e; ++e) {
        // An inherited PPD entry is left out so that the child finds only the one placed first in
        // the list.
        if (std::strncmp(*e, "PPD=", 4) != 0) {
            envp.push_back(*e);
        }
    }
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, QV_PDFTORASTER_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading, or read would wait for more data
    // after the child has exited.
    close(out[1]);
    std::string raster;
    char buffer[65536];
    // The pipe is drained before waitpid because a page can exceed what a pipe holds; the filter
    // would then block on writing while the parent waited for it.
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        raster.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        raster.size() < 4 + 420) {
        return std::nullopt;
    }
    // Offsets count from the page header, which follows a 4-byte sync word. Values are taken in
    // host byte order, as the filter ran on this machine.
    auto word = [&](size_t offset) {
        unsigned value;
        std::memcpy(&value, raster.data() + 4 + offset, 4);
        return value;
    };
    // Offsets of the version 2 page header.
    return RasterHeader{{word(276), word(280)}, word(388), word(400)};
}

TEST(DCRasterizerOptions, DrivePdftorasterWithTheTestPPD) {
    if (access(QV_PDFTORASTER_PATH, X_OK) != 0) {
        GTEST_SKIP() << "no " << QV_PDFTORASTER_PATH;
    }
    auto dir = std::filesystem::temp_directory_path() / ("dc-raster-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string pdf = (dir / "page.pdf").string();
    std::ofstream(pdf) << MinimalPDF(612, 792);

    // At 150 dpi the 612 point page is 1275 pixels wide instead of 5100 at 600 dpi, so it has a
    // sixteenth of the pixels.
    std::string ppdPath = LowResolutionPPD(dir);
    auto ppd = ADCPPDFile::PPDFileWithPath(ppdPath);
    ASSERT_TRUE(ppd);
    struct Case {
        const char* jobOptions;
        const char* colorModel;
        const char* resolution;
        unsigned colorSpace;
        unsigned bitsPerPixel;
        unsigned dpi;
    } cases[] = {
        {"media=A4 Duplex=DuplexTumble", "RGBW", "150x150dpi", 17, 32, 150},
        {"PageSize=Letter InputSlot=Tray2", "RGB", "300x300dpi", 1, 24, 300},
        {"PageSize=Custom.288x432 job-name='two words'", "Gray", "150x150dpi", 18, 8, 150},
        // The job's own spelling of a name the filter sets does not win over the filter's value.
        {"colormodel=RGB resolution=600x600dpi", "Gray", "150x150dpi", 18, 8, 150},
    };
    for (const Case& c : cases) {
        auto settings = ADCJSJobSettings::JobSettingsWithPPDFile(*ppd);
        auto job = ADCCUPSOptions::OptionsWithString(c.jobOptions);
        ASSERT_TRUE(settings->ApplyCUPSOptions(job.DictionaryRepresentation(), *ppd)) << c.jobOptions;
        ADCCUPSOptions child = job.Copy();
        // Set on top of the job's options. In the last case the copy also holds
        // resolution=600x600dpi in lower case, yet the raster must come out at 150 dpi.
        child.DictionaryRepresentation()["Resolution"] = c.resolution;
        child.DictionaryRepresentation()["ColorModel"] = c.colorModel;
        auto rewritten =
            settings->RasterizerCUPSOptionsForCUPSOptions(child.DictionaryRepresentation(), *ppd);
        ASSERT_TRUE(rewritten);
        // Assigning through the returned reference replaces the child's whole option set, so the
        // string passed to the filter is built from the rewritten options.
        child.DictionaryRepresentation() = *rewritten;

        auto header = Rasterize(pdf, child.StringRepresentation(), ppdPath);
        ASSERT_TRUE(header) << child.StringRepresentation();
        EXPECT_EQ(header->colorSpace, c.colorSpace) << c.jobOptions;
        EXPECT_EQ(header->bitsPerPixel, c.bitsPerPixel) << c.jobOptions;
        EXPECT_EQ(header->resolution[0], c.dpi) << c.jobOptions;
        EXPECT_EQ(header->resolution[1], c.dpi) << c.jobOptions;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
