// The output manager against outside readers: each written file's size, resolution, colour model,
// depth and orientation as identify, exiftool, pdfimages and pdfinfo report them, qpdf's check of
// every PDF, and a PDF's JPEG image extracted byte for byte.

#include <output/SOMMainController.h>

#include <foundation/NSThread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the command through the shell and returns its output with error messages merged in, so a
// failed expectation can show both. In a pipeline the appended redirection binds to the last
// command, and the status is that command's too. The status is the raw value from pclose, not an
// exit code, so callers compare it with 0; it is -1 when no pipe could be opened.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    // Output longer than the buffer arrives in several reads; a read of 0 bytes means the command
    // has closed its end.
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    // pclose waits for the command to finish, so files it writes are complete by the time Shell
    // returns.
    int rc = p != nullptr ? pclose(p) : -1;
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

// Strips newlines and spaces from the end only; leading space stays, and text made of nothing else
// becomes empty.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// Reads in binary so that no byte is translated; a file that cannot be opened gives an empty
// vector.
std::vector<unsigned char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Create function hands over a reference, which adopt takes without adding another, so the
// string goes away with the NSRef.
NSRef<CFStringRef> S(const std::string& s) {
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}

// The length is the count of path bytes without the terminator, and the last argument says that
// the path is not a directory.
NSRef<CFURLRef> URL(const std::string& path) {
    return NSRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false));
}

NSRef<CFNumberRef> N(double v) {
    return NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &v));
}

// Records what the manager reports on the main thread.
class SaveWatcher : public NSObject {
    QV_OBJECT_CLASS(SaveWatcher)
public:
    void didBeginSave(id) { began = true; }
    // Keeps the outcome for the test to examine after the wait; the member needs this-> because
    // the parameter has the same name.
    void didEndSave(id result) {
        ended = true;
        this->result = static_cast<CFDictionaryRef>(result);
        // Noted inside the callback, since only here can the delivering thread be seen; Save
        // checks it afterwards.
        endedOnMain = NSThread::isMainThread();
    }
    bool began = false;
    // Save's wait loop polls this flag. It is not reset here, so a second save needs a new
    // watcher.
    bool ended = false;
    bool endedOnMain = false;
    // Null until the save ends; after a save without errors the tests expect an empty dictionary,
    // not null.
    NSRef<CFDictionaryRef> result;
};

// Builds the class description once, on first use, and binds the selector names to the two methods
// so that they can be called by message.
const NSClass& SaveWatcher::classObject() {
    static const NSClass c = NSClass::make<SaveWatcher, NSObject>("OutputTestSaveWatcher")
                                 .method<&SaveWatcher::didBeginSave>("didBeginSave:")
                                 .method<&SaveWatcher::didEndSave>("didEndSave:");
    return c;
}

class OutputTest : public ::testing::Test {
protected:
    // Builds a new folder, manager and watcher. The format test also calls this for each of its
    // cases, so nothing here may rely on being run only once per test.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and dir is
        // taken from it only after the call.
        char tmpl[] = "/tmp/qv-output-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        in = dir + "/in";
        out = dir + "/out";
        mkdir(in.c_str(), 0700);
        mkdir(out.c_str(), 0700);
        manager = NSRef<SOMMainController*>::adopt(SOMMainController::alloc()->init());
        watcher = NSRef<SaveWatcher*>::adopt(SaveWatcher::alloc());
        manager->setSaveUpdateDelegate(NSId(watcher.get()));
    }
    // rm -rf accepts a folder that is already gone, so running this again after a test's own call
    // does no harm.
    void TearDown() override { Shell("rm -rf '" + dir + "'"); }

    // An input made by ImageMagick: a gradient with a mark in its top-left corner.
    std::string Make(const std::string& name, const std::string& options) {
        // The extension in the name chooses the format ImageMagick writes. The options come after
        // the drawing, so a colour space, threshold or depth applies to the gradient and the mark
        // together. The mark's corners are inclusive: 0,0 to 9,9 covers 10 x 10 pixels.
        std::string path = in + "/" + name;
        int rc = 0;
        std::string log = Shell(std::string(QV_CONVERT) +
                                    " -size 60x40 gradient:red-blue -fill white -draw "
                                    "'rectangle 0,0 9,9' " +
                                    options + " '" + path + "'",
                                &rc);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(rc, 0) << log;
        return path;
    }

    // Builds the dictionary that describes one image to the manager. Pass false for decodes when
    // the path is meant to yield no image; the descriptor then holds the description alone.
    NSRef<CFDictionaryRef> Descriptor(const std::string& path, double dpi, int orientation,
                                      bool decodes = true) {
        QVOutputImage* image = QVOutputImage::imageWithContentsOfURL(URL(path));
        EXPECT_EQ(image != nullptr, decodes) << path;
        NSRef<CFNumberRef> o = N(orientation);
        NSRef<CFNumberRef> r = N(dpi);
        const void* keys[] = {kSOMImageDescription, kSOMInputCIImage, kSOMImageDPI, kSOMImageOrientation};
        const void* values[] = {CFSTR(""), image != nullptr ? NSId(image) : kCFNull, r.get(), o.get()};
        // Without an image only the first pair is used, so the description must stay first in both
        // arrays; the kCFNull placeholder then lies beyond the count and does not reach the
        // dictionary.
        return NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(nullptr, keys, values, image ? 4 : 1,
                                                                &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks));
    }

    // Writes straight into the manager's own parameters, so it must come before Save, whose
    // confirmation step depends on them.
    void SetParameters(const std::string& format, const std::string& name) {
        CFMutableDictionaryRef p = manager->parametersDictionary();
        CFDictionarySetValue(p, kCurrentSelectedFileFormat, S(format).get());
        CFDictionarySetValue(p, kDestinationFolder, S(out).get());
        CFDictionarySetValue(p, kDestinationFileName, S(name).get());
    }

    // Confirms, saves and waits for the end on the main run loop; the written paths.
    std::vector<std::string> Save(const std::vector<NSRef<CFDictionaryRef>>& descriptors) {
        CFErrorRef error = nullptr;
        // The proposed path lies in the input folder, but the folder and name from SetParameters
        // take its place, so files are expected in the output folder.
        EXPECT_TRUE(manager->confirmSaveDestination(S(in + "/page.png"), true, &error));
        NSRef<CFMutableArrayRef> list =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (const auto& d : descriptors) {
            CFArrayAppendValue(list, d.get());
        }
        manager->initiateSaveOperationForCIImage(list);
        // The deadline turns a save that does not end into a failed expectation after 30 seconds
        // instead of a hung test.
        CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + 30;
        while (!watcher->ended && CFAbsoluteTimeGetCurrent() < end) {
            // The callbacks reach the main thread only while its run loop turns. Passing true
            // returns after one source is handled, so the ended flag is checked again without
            // waiting out the whole 0.05 seconds.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        EXPECT_TRUE(watcher->ended);
        EXPECT_TRUE(watcher->began);
        EXPECT_TRUE(watcher->endedOnMain);
        std::vector<std::string> paths;
        // Read after the wait, when the manager has finished adding paths; images that failed have
        // no entry here.
        CFArrayRef written = manager->destinationLocation();
        for (CFIndex i = 0; i < CFArrayGetCount(written); ++i) {
            paths.push_back(qv::cf::UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(written, i))));
        }
        return paths;
    }

    std::string dir, in, out;
    NSRef<SOMMainController*> manager;
    NSRef<SaveWatcher*> watcher;
};

// identify's view of a file: size, resolution in dpi, colour space, depth and the type.
std::string Identify(const std::string& path) {
    // Rounding absorbs unit conversion: a PNG stores whole pixels per metre, so 300 dpi becomes
    // 11811, which reads back as 299.9994.
    return Trim(Shell(std::string(QV_IDENTIFY) +
                      " -units PixelsPerInch -format '%w %h %[fx:round(resolution.x)] "
                      "%[fx:round(resolution.y)] %[colorspace] %z' '" +
                      path + "'"));
}

// The bits a sample as the file stores them (identify reports a 1-bit PNG as 8 bits).
std::string StoredBits(const std::string& path) {
    // Two tags are asked for because formats differ in which they carry; -s3 prints bare values,
    // one tag a line.
    std::string out = Shell(std::string(QV_EXIFTOOL) + " -s3 -BitDepth -BitsPerSample '" + path + "'");
    out = out.substr(0, out.find('\n'));
    // A tag may list a value per channel, so "8 8 8" is cut to "8"; without a space the whole line
    // is kept.
    return out.substr(0, out.find(' '));
}

std::string Orientation(const std::string& path) {
    // -n prints the number, such as 6, instead of a description. A file without the tag gives
    // empty text, so even orientation 1 has to be written to pass.
    return Trim(Shell(std::string(QV_EXIFTOOL) + " -s3 -n -Orientation '" + path + "'"));
}

TEST_F(OutputTest, SingleImageFormatsKeepSizeResolutionColourDepthAndOrientation) {
    struct Case {
        const char* input;
        const char* makeOptions;
        const char* format;
        double dpi;
        int orientation;
        const char* identify; // the written file, as identify reports it
        const char* bits;     // as exiftool reports it
    };
    // Orientations 6 and 8 still expect 60 by 40, because the turn is recorded as a tag and the
    // pixels stay as stored. The 16-bit input drops to 8 bits as JPEG, and grey and bilevel inputs
    // must not be widened to RGB.
    const Case cases[] = {
        {"rgb.png", "-depth 8", "PNG", 300, 1, "60 40 300 300 sRGB 8", "8"},
        {"rgb.png", "-depth 8", "JPEG", 200, 6, "60 40 200 200 sRGB 8", "8"},
        {"rgb.png", "-depth 8", "TIFF", 150, 8, "60 40 150 150 sRGB 8", "8"},
        {"rgb16.png", "-depth 16", "PNG", 600, 3, "60 40 600 600 sRGB 16", "16"},
        {"rgb16.png", "-depth 16", "TIFF", 600, 1, "60 40 600 600 sRGB 16", "16"},
        {"rgb16.png", "-depth 16", "JPEG", 600, 1, "60 40 600 600 sRGB 8", "8"},
        {"grey.png", "-colorspace Gray -depth 8", "PNG", 75, 1, "60 40 75 75 Gray 8", "8"},
        {"grey.jpg", "-colorspace Gray -depth 8", "JPEG", 100, 1, "60 40 100 100 Gray 8", "8"},
        {"grey.png", "-colorspace Gray -depth 8", "TIFF", 75, 2, "60 40 75 75 Gray 8", "8"},
        {"bw.png", "-colorspace Gray -threshold 50% -type bilevel -depth 1", "PNG", 300, 1,
         "60 40 300 300 Gray 8", "1"},
        {"bw.png", "-colorspace Gray -threshold 50% -type bilevel -depth 1", "TIFF", 300, 1,
         "60 40 300 300 Gray 1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " as " + c.format);
        // Cases reuse input names and the output name Scan, and an old watcher would still have
        // ended set, which would make Save return before the new file was written.
        SetUp();
        std::string input = Make(c.input, c.makeOptions);
        SetParameters(c.format, "Scan");
        std::vector<std::string> paths = Save({Descriptor(input, c.dpi, c.orientation)});
        ASSERT_EQ(paths.size(), 1u);
        std::string ext = qv::cf::UTF8(manager->getFileExtensionForFormat(S(c.format)));
        EXPECT_EQ(paths[0], out + "/Scan." + ext);
        EXPECT_EQ(Identify(paths[0]), c.identify);
        EXPECT_EQ(StoredBits(paths[0]), c.bits);
        EXPECT_EQ(Orientation(paths[0]), std::to_string(c.orientation));
        // The -1 tells a missing result apart from an empty one, which a plain count could not.
        EXPECT_EQ(watcher->result.get() ? CFDictionaryGetCount(watcher->result) : -1, 0) << "no errors";
        // The pixels themselves: the white mark stays in the stored top-left corner.
        std::string corner =
            Trim(Shell(std::string(QV_CONVERT) + " '" + paths[0] +
                       "' -crop 1x1+2+2 -colorspace Gray -format '%[fx:round(255*p{0,0}.r)]' info:"));
        // Pixel 2,2 lies well inside the 10 x 10 mark. The limit of 240 instead of 255 leaves room
        // for JPEG loss, and an error message in place of a number converts to 0 and fails.
        EXPECT_GE(std::atoi(corner.c_str()), 240) << corner;
        TearDown();
    }
}

TEST_F(OutputTest, SeveralImagesGetNumberedFilesAndAFailureCostsOnlyItsOwnFile) {
    std::string a = Make("a.png", "-depth 8");
    std::string b = Make("b.png", "-colorspace Gray -depth 8");
    SetParameters("PNG", "Batch");
    NSRef<CFDictionaryRef> broken = Descriptor(dir + "/missing.png", 300, 1, false); // no image in it
    // The broken descriptor sits in the middle to show that the save carries on past it.
    std::vector<std::string> paths = Save({Descriptor(a, 300, 1), broken, Descriptor(b, 150, 1)});
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], out + "/Batch-1.png");
    // Numbers follow the position in the list, not the count of files written, so the failed
    // second image leaves a gap between 1 and 3.
    EXPECT_EQ(paths[1], out + "/Batch-3.png");
    // Grey at 150 dpi identifies this file as the third image, which proves that the number and
    // the content belong together.
    EXPECT_EQ(Identify(paths[1]), "60 40 150 150 Gray 8");
    ASSERT_TRUE(watcher->result);
    auto code = static_cast<CFNumberRef>(CFDictionaryGetValue(watcher->result, kSOMSaveErrorCode));
    int v = 0;
    ASSERT_NE(code, nullptr);
    CFNumberGetValue(code, kCFNumberIntType, &v);
    EXPECT_EQ(v, -1);
    auto errors = static_cast<CFArrayRef>(CFDictionaryGetValue(watcher->result, kSOMSaveErrors));
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(CFArrayGetCount(errors), 1);
    // grep -c prints 0 when nothing matches but exits with a failure status, so the text is
    // compared and the status ignored.
    EXPECT_EQ(Shell("ls '" + out + "' | grep -c part"), "0\n"); // no scratch files left
}

TEST_F(OutputTest, PDFHasOnePageAnImageSizedByItsResolutionWithJPEGDataEmbeddedUnchanged) {
    std::string jpeg = Make("photo.jpg", "-quality 80");
    std::string grey = Make("grey.png", "-colorspace Gray -depth 8");
    std::string rgb16 = Make("deep.png", "-depth 16");
    SetParameters("PDF", "Document");
    std::vector<std::string> paths =
        Save({Descriptor(jpeg, 200, 1), Descriptor(grey, 150, 6), Descriptor(rgb16, 300, 1)});
    // Three images make a single PDF, whose name gets no number, unlike the separate files of the
    // other formats.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], out + "/Document.pdf");
    int rc = 0;
    std::string check = Shell(std::string(QV_QPDF) + " --check '" + paths[0] + "'", &rc);
    // qpdf also exits with a non-zero status for mere warnings, so this demands a check without
    // them.
    EXPECT_EQ(rc, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;

    // Pages: 60x40 px at 200 dpi is 21.6 x 14.4 pt; at 150 dpi turned a quarter, 19.2 x 28.8 pt.
    std::string info = Shell(std::string(QV_PDFINFO) + " -f 1 -l 3 '" + paths[0] + "' | tr -s ' '");
    EXPECT_NE(info.find("Pages: 3"), std::string::npos) << info;
    EXPECT_NE(info.find("Page 1 size: 21.6 x 14.4 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page 2 size: 19.2 x 28.8 pts"), std::string::npos) << info;
    // A point is 1/72 inch: 60 x 72 / 300 is 14.4 and 40 x 72 / 300 is 9.6.
    EXPECT_NE(info.find("Page 3 size: 14.4 x 9.6 pts"), std::string::npos) << info;

    // One image a page, at the image's own pixel size and resolution.
    std::istringstream list(Shell(std::string(QV_PDFIMAGES) + " -list '" + paths[0] + "'"));
    std::string line;
    std::vector<std::vector<std::string>> rows;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                                   std::istream_iterator<std::string>());
        // Drops the heading and the dashed line, then keeps rows whose type is image, so a soft
        // mask would not count as a page's picture.
        if (!f.empty() && f[0] != "page" && f[0].find("---") == std::string::npos && f[2] == "image") {
            rows.push_back(f);
        }
    }
    ASSERT_EQ(rows.size(), 3u);
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi
    EXPECT_EQ(rows[0][0] + " " + rows[0][3] + " " + rows[0][4] + " " + rows[0][5] + " " + rows[0][8] + " " +
                  rows[0][12],
              "1 60 40 rgb jpeg 200");
    // Still 60 by 40 on the turned page: the page's placement does the turning, not the stored
    // image.
    EXPECT_EQ(rows[1][0] + " " + rows[1][3] + " " + rows[1][4] + " " + rows[1][5] + " " + rows[1][12],
              "2 60 40 gray 150");
    EXPECT_EQ(rows[2][0] + " " + rows[2][3] + " " + rows[2][4] + " " + rows[2][12], "3 60 40 300");

    // The JPEG image is the input file's data, byte for byte.
    Shell(std::string(QV_PDFIMAGES) + " -j -f 1 -l 1 '" + paths[0] + "' '" + dir + "/x'");
    // With -j pdfimages writes a JPEG stream as it stands, so equality shows that the picture was
    // embedded without being encoded again.
    EXPECT_EQ(Bytes(dir + "/x-000.jpg"), Bytes(jpeg));

    // The quarter-turned page shows the mark where orientation 6 puts the stored top-left corner:
    // the top right.
    Shell(std::string(QV_PDFTOPPM) + " -r 150 -f 2 -l 2 -gray '" + paths[0] + "' '" + dir + "/p'");
    // The digits pdftoppm puts in the name depend on the page count, so the file is looked up
    // instead of named.
    std::string page = Trim(Shell("ls '" + dir + "' | grep '^p-.*pgm' | head -1"));
    std::string tr = Trim(Shell(std::string(QV_CONVERT) + " '" + dir + "/" + page +
                                "' -format '%[fx:round(255*p{w-3,2}.r)] %[fx:round(255*p{2,2}.r)]' info:"));
    // At 150 dpi the 19.2 x 28.8 pt page renders as 40 x 60 pixels, one for each image pixel. The
    // turned mark covers columns 30 to 39 of the top rows, so the sample at column 37, row 2 is
    // inside it.
    EXPECT_EQ(tr.substr(0, tr.find(' ')), "255") << tr;
    // The top left must not be white, or a blank page or an unturned image could pass.
    EXPECT_NE(tr.substr(tr.find(' ') + 1), "255") << tr;
}

TEST_F(OutputTest, DestinationChecks) {
    struct Case {
        const char* name;
        const char* folder; // relative to the test folder; "" for the proposed path's
        bool replace;
        bool expected;
    };
    Make("taken.png", "");
    // Puts a file where the name taken leads with the PNG extension, so the replace flag alone
    // decides the two cases that use it.
    Shell("cp '" + in + "/taken.png' '" + out + "/taken.png'");
    const Case cases[] = {
        {"Scan", "out", true, true},    {"../escape", "out", true, false},
        {"..", "out", true, false},     {"Scan", "nowhere", true, false},
        {"taken", "out", false, false}, {"taken", "out", true, true},
        {"", "", true, true}, // the proposed path's folder and name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFMutableDictionaryRef p = manager->parametersDictionary();
        CFDictionarySetValue(p, kCurrentSelectedFileFormat, CFSTR("PNG"));
        CFDictionarySetValue(p, kDestinationFileName, S(c.name).get());
        // An empty folder is passed on as empty text instead of being joined to the test folder,
        // so that the fallback to the proposed path is exercised.
        CFDictionarySetValue(p, kDestinationFolder, S(*c.folder ? dir + "/" + c.folder : "").get());
        CFErrorRef error = nullptr;
        EXPECT_EQ(manager->confirmSaveDestination(S(in + "/page.png"), c.replace, &error), c.expected);
        // An error must be given exactly when the destination is refused.
        EXPECT_EQ(error != nullptr, !c.expected);
        if (error != nullptr) {
            // The caller owns the error it receives and has to release it.
            CFRelease(error);
        }
    }
}

TEST(OutputFormats, ExtensionsAndUndecodableImages) {
    auto manager = NSRef<SOMMainController*>::adopt(SOMMainController::alloc()->init());
    EXPECT_EQ(qv::cf::UTF8(manager->getFileExtensionForFormat(CFSTR("PNG"))), "png");
    EXPECT_EQ(qv::cf::UTF8(manager->getFileExtensionForFormat(CFSTR("JPEG"))), "jpg");
    EXPECT_EQ(qv::cf::UTF8(manager->getFileExtensionForFormat(CFSTR("TIFF"))), "tiff");
    EXPECT_EQ(qv::cf::UTF8(manager->getFileExtensionForFormat(CFSTR("PDF"))), "pdf");
    // Original is a known format with no extension of its own, so it gives empty text, while an
    // unknown format gives null.
    EXPECT_EQ(qv::cf::UTF8(manager->getFileExtensionForFormat(CFSTR("Original"))), "");
    EXPECT_EQ(manager->getFileExtensionForFormat(CFSTR("BMP")), nullptr);
    char tmpl[] = "/tmp/qv-output-bad-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // The 8-byte PNG signature plus 10 bytes of text makes 18. The file looks like a PNG by its
    // start, so refusing it takes a real attempt to decode it.
    ASSERT_EQ(write(fd, "\x89PNG\r\n\x1a\nnot really", 18), 18);
    close(fd);
    EXPECT_EQ(QVOutputImage::imageWithContentsOfURL(URL(tmpl)), nullptr);
    unlink(tmpl);
    // Texts of numbers are taken as numbers.
    const void* keys[] = {kJPEGCompressionQuality};
    const void* values[] = {CFSTR("55")};
    NSRef<CFDictionaryRef> p = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // The quality goes in as text and is read back below as a number, so the conversion must
    // happen when the dictionary is set or fetched.
    manager->setParametersDictionary(p);
    int q = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(
                         CFDictionaryGetValue(manager->parametersDictionary(), kJPEGCompressionQuality)),
                     kCFNumberIntType, &q);
    EXPECT_EQ(q, 55);
}

} // namespace
