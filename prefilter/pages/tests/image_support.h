#pragma once
// Helpers of the image-enhancement tests: sample pixels, image XObjects and the files that draw
// them, plug-in bundles made from the test enhancer's shared object, a pre-filter bundle around the
// built program, and pdftoppm's pixels read back.

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

// Rows top first, components interleaved; no value is 0 or 255, so a colour key of 255s masks none.
std::vector<uint8_t> Pixels(int width, int height, int components, int seed);
// 16-bit samples, big-endian as PDF stores them.
std::vector<uint8_t> Pixels16(int width, int height, int components);
std::string Deflate(const std::vector<uint8_t>& bytes);
// OpenCV's JPEG of RGB pixels (quality 92).
std::string JPEG(const std::vector<uint8_t>& rgb, int width, int height);

// One image XObject: "<< /Type /XObject /Subtype /Image /Width w /Height h entries /Length n >>"
// with the stream bytes.
struct XObject {
    std::string name;    // resource name, e.g. "Im1"
    std::string entries; // the rest of the dictionary
    std::string bytes;   // the stream data as stored
};
// A drawing of a named XObject: the matrix's scale and position, in points.
struct Drawing {
    std::string name;
    double width, height, x, y;
};
// Pages of 612 x 792 points drawing the images; every XObject is in every page's resources.
// Objects: 1 catalog, 2 pages, then the pages and their contents, then the XObjects (first
// number returned through firstXObject) and any extra objects, numbered on after them.
std::string ImagePdf(const std::vector<XObject>& xobjects, const std::vector<std::vector<Drawing>>& pages,
                     int* firstXObject = nullptr, const std::vector<std::string>& extraObjects = {});

// A plug-in bundle "<folder>/<name>/Contents/{Info.plist, MacOS/enhancer.so}": the test enhancer's
// shared object copied in, unless executable is given (its bytes written instead). The Info.plist
// holds the given "SupportedImagers" value (plist XML, e.g. "<array><string>X</string></array>")
// and "NSPrincipalClass".
std::string MakePlugIn(const std::string& folder, const std::string& name,
                       const std::string& supportedImagers, const std::string& principalClass,
                       const std::string* executable = nullptr);
// "<dir>/pagesmith.filter" with the built program linked (or copied) in; answers the program's path.
// Its plug-ins folder is "<dir>/pagesmith.filter/Contents/PlugIns".
std::string MakePreFilterBundle(const std::string& dir);

// A P6 or P5 file from pdftoppm, as rows of components (1 or 3).
struct Raster {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* At(int x, int y) const { return pixels.data() + (y * width + x) * components; }
};
Raster ReadPNM(const std::string& bytes);

} // namespace imagetest
