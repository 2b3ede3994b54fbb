/*
 * Makes test input from computed samples and reads rendered output back. Pixels supplies
 * repeatable sample bytes, which Deflate or JPEG can turn into stream data, and ImagePdf wraps
 * such data in a complete PDF held in a string. The two bundle helpers work on disk instead,
 * creating directories before the files inside them. ReadPNM closes the loop by turning a rendered
 * page into pixels a test can compare. The helpers share no state, and the encoding and reading
 * ones report failure through GoogleTest's nonfatal checks, so they still return a value
 * afterwards.
 */
#include "image_support.h"

#include "pagesmith_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace imagetest {

std::vector<uint8_t> Pixels(int width, int height, int components, int seed) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(width * height * components));
    // The remainder is 0 to 235, so adding 10 keeps samples within 10 to 245. With seed 3, the
    // sample at x 1, y 0, component 0 is 10 + (29 + 39) % 236 = 78.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                out.push_back(static_cast<uint8_t>(10 + (x * 29 + y * 53 + c * 71 + seed * 13) % 236));
    return out;
}

std::vector<uint8_t> Pixels16(int width, int height, int components) {
    std::vector<uint8_t> out;
    for (uint8_t value : Pixels(width, height, components, 3)) {
        out.push_back(value);
        // The low byte always differs from the high one, so swapped bytes show up: a high byte of
        // 10 gets the low byte 80.
        out.push_back(static_cast<uint8_t>(value ^ 0x5A));
    }
    return out;
}

std::string Deflate(const std::vector<uint8_t>& bytes) {
    // compressBound gives the worst-case length. compress2 then overwrites size with the length
    // really used, and the resize below cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, bytes.data(),
                        static_cast<uLong>(bytes.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

std::string JPEG(const std::vector<uint8_t>& rgb, int width, int height) {
    cv::Mat bgr(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rgb.data() + (y * width + x) * 3;
            // OpenCV stores colour as blue, green, red, so the first and third samples trade
            // places before encoding.
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
        }
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 92}));
    return std::string(bytes.begin(), bytes.end());
}

std::string ImagePdf(const std::vector<XObject>& xobjects, const std::vector<std::vector<Drawing>>& pages,
                     int* firstXObject, const std::vector<std::string>& extraObjects) {
    const int pageCount = static_cast<int>(pages.size());
    // Each page takes two numbers, itself and its contents, after the catalog and page tree. Two
    // pages use 3 to 6, so the first XObject is 7. The pushes below must keep this order, because
    // an object's number is its index plus one.
    const int first = 3 + 2 * pageCount;
    if (firstXObject)
        *firstXObject = first;
    std::string resources = "<< /XObject <<";
    for (size_t i = 0; i < xobjects.size(); ++i)
        resources += " /" + xobjects[i].name + " " + std::to_string(first + static_cast<int>(i)) + " 0 R";
    resources += " >> >>";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int p = 0; p < pageCount; ++p)
        kids += std::to_string(3 + 2 * p) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    for (int p = 0; p < pageCount; ++p) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                          " /Contents " + std::to_string(4 + 2 * p) + " 0 R >>");
        std::ostringstream content;
        // The q and Q pair restores the matrix after each drawing, so one drawing's scale and
        // position don't carry over to the next.
        for (const Drawing& d : pages[static_cast<size_t>(p)])
            content << "q " << d.width << " 0 0 " << d.height << " " << d.x << " " << d.y << " cm /" << d.name
                    << " Do Q\n";
        objects.push_back("<< /Length " + std::to_string(content.str().size()) + " >>\nstream\n" +
                          content.str() + "\nendstream");
    }
    for (const XObject& x : xobjects)
        objects.push_back("<< /Type /XObject /Subtype /Image " + x.entries + " /Length " +
                          std::to_string(x.bytes.size()) + " >>\nstream\n" + x.bytes + "\nendstream");
    for (const std::string& extra : extraObjects)
        objects.push_back(extra);
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, since the table must point at the
        // first byte of "N 0 obj".
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes, which the blank before the newline
        // completes.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string MakePlugIn(const std::string& folder, const std::string& name,
                       const std::string& supportedImagers, const std::string& principalClass,
                       const std::string* executable) {
    const std::string bundle = folder + "/" + name;
    // mkdir makes one level at a time, so parents come first. Results are ignored, which lets
    // several plug-ins share a folder that already exists.
    mkdir(folder.c_str(), 0755);
    mkdir(bundle.c_str(), 0755);
    mkdir((bundle + "/Contents").c_str(), 0755);
    mkdir((bundle + "/Contents/MacOS").c_str(), 0755);
    pagesmithtest::WriteFile(bundle + "/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>enhancer.so</string>
	<key>CFBundleIdentifier</key>
	<string>com.qv.test.)" + name + R"(</string>
	<key>NSPrincipalClass</key>
	<string>)" + principalClass + R"(</string>
	<key>SupportedImagers</key>
	)" + supportedImagers + R"(
</dict>
</plist>
)");
    const std::string target = bundle + "/Contents/MacOS/enhancer.so";
    pagesmithtest::WriteFile(target,
                             executable ? *executable : pagesmithtest::ReadFile(QV_TEST_ENHANCER_MODULE));
    chmod(target.c_str(), 0755);
    return bundle;
}

std::string MakePreFilterBundle(const std::string& dir) {
    const std::string bundle = dir + "/pagesmith.filter";
    for (const std::string& sub : {std::string(), std::string("/Contents"), std::string("/Contents/MacOS"),
                                   std::string("/Contents/PlugIns")})
        mkdir((bundle + sub).c_str(), 0755);
    pagesmithtest::WriteFile(bundle + "/Contents/Info.plist",
                             pagesmithtest::ReadFile(QV_PAGESMITH_INFO_PLIST));
    const std::string program = bundle + "/Contents/MacOS/pagesmith";
    // The main bundle is found from the running executable, so the program must be a file of its
    // own here (a hard link is one), not a symbolic link.
    if (link(QV_PAGESMITH_PROGRAM, program.c_str()) != 0) {
        pagesmithtest::WriteFile(program, pagesmithtest::ReadFile(QV_PAGESMITH_PROGRAM));
        // Only the copy needs its mode set. A hard link shares the built program's mode.
        chmod(program.c_str(), 0755);
    }
    return program;
}

Raster ReadPNM(const std::string& bytes) {
    Raster raster;
    std::istringstream in(bytes);
    std::string magic;
    int maximum = 0;
    in >> magic >> raster.width >> raster.height >> maximum;
    in.get();
    raster.components = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    const size_t size = static_cast<size_t>(raster.width * raster.height * raster.components);
    // The size check also keeps the subtraction below from reaching before the start of bytes.
    if (raster.components == 0 || maximum != 255 || bytes.size() < size) {
        ADD_FAILURE() << "not a PNM file of 8-bit samples";
        return {};
    }
    // Samples are taken from the end, so the header's length doesn't matter: a 4 x 2 P6 image uses
    // the last 24 bytes.
    raster.pixels.assign(bytes.end() - static_cast<long>(size), bytes.end());
    return raster;
}

} // namespace imagetest
