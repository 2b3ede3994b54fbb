// Saving the scanned items through the save panel: the files the output manager writes as
// exiftool, ImageMagick, pdfimages, pdfinfo and qpdf read them; the name rule; the window's state
// after a save that succeeded, one that failed (a full disk) and one stopped by an unreadable item,
// on the quit path too.

#include "save_print_support.h"

#include <opencv2/core.hpp>

#include <foundation/NSUserDefaults.h>

#include <opencv2/imgcodecs.hpp>

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace appkit_test;
using namespace save_test;

namespace {

std::string gRoot;

std::string Convert() {
    return QV_CONVERT;
}

void Shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A person clicks the button once it is on the screen.
void ClickWhenShown(NSButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(RunUntil([&] { return button->widget() != nullptr && button->widget()->isVisible(); }));
    Click(button);
}

// The panel as a person fills it: the format, the folder, the name, then Save.
void SaveInPanel(SCSavePrintController* c, const std::string& format, const std::string& folder,
                 const std::string& name) {
    NSSavePanel* panel = c->savePanel();
    ASSERT_NE(panel, nullptr) << "no save panel";
    NSPopUpButton* formats = c->outputManager()->typeButton();
    ASSERT_NE(formats->itemWithTitle(S(format)), nullptr) << format;
    formats->selectItemWithTitle(S(format));
    c->outputManager()->formatChosen(NSId(formats));
    panel->directoryField()->setStringValue(S(folder));
    panel->nameField()->setStringValue(S(name));
    ClickWhenShown(panel->okButton());
}

class Save : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gRoot = PrivateHome("scandesk-save");
        // OpenCV's own worker pool (under the renders) is not instrumented; the output manager's thread
        // is what is under test.
        cv::setNumThreads(0);
        std::string in = gRoot + "/in";
        mkdir(in.c_str(), 0700);
        // A 300-dpi colour item stored turned (orientation 6), a 150-dpi grey item.
        Shell(Convert() +
              " -size 300x200 -seed 3 plasma:fractal -depth 8 -units PixelsPerInch -density 300 " + in +
              "/colour.png");
        Shell(std::string(QV_EXIFTOOL) + " -q -overwrite_original -n -Orientation=6 " + in + "/colour.png");
        Shell(Convert() +
              " -size 120x80 gradient:black-white -colorspace Gray -depth 8 -units PixelsPerInch "
              "-density 150 " +
              in + "/grey.png");
        // Noise does not compress: too big for the small disk of the full-disk case.
        Shell(Convert() + " -size 400x400 xc:gray +noise Random -depth 8 -units PixelsPerInch -density 300 " +
              in + "/big.png");
        Shell(Convert() + " -size 10x10 xc:red -depth 8 -units PixelsPerInch -density 300 " + in +
              "/small.png");
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + Q(gRoot)).c_str()); }

    void SetUp() override {
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(kSCDestinationSettings);
        controller =
            NSRef<SCSavePrintController*>::adopt(SCSavePrintController::alloc()->initWithWindow(&window));
        window.window->setDelegate(NSId(controller.get()));
    }
    // The window outlives the controller (members go in reverse order): it must not call a delegate
    // that is gone when it is ordered out.
    void TearDown() override { window.window->setDelegate(nullptr); }

    std::string Copy(const std::string& name) {
        // Items are scanned files: each test works on copies it may delete.
        static int n = 0;
        std::string to = gRoot + "/items-" + std::to_string(++n) + "-" + name;
        Shell("cp " + Q(gRoot + "/in/" + name) + " " + Q(to));
        return to;
    }
    std::string Folder() {
        static int n = 0;
        std::string f = gRoot + "/out/" + std::to_string(++n);
        mkdir(f.c_str(), 0700);
        return f;
    }
    bool WaitForSaveEnd() {
        return RunUntil([&] { return controller->didSaveEnd(); }, 30);
    }
    // The quit question, answered with its default button (save).
    void QuitAndChooseSave() {
        EXPECT_FALSE(controller->canTerminateApplication());
        EXPECT_FALSE(controller->windowShouldClose(nullptr));
        NSWindow* sheet = window.window->attachedSheet();
        ASSERT_NE(sheet, nullptr) << "no quit question";
        NSButton* save = sheet->defaultButton();
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(U(save->title()), "QUIT_DEFAULT_BUTTON");
        ClickWhenShown(save);
        ASSERT_TRUE(RunUntil([&] { return controller->savePanel() != nullptr; })) << "no save panel";
        EXPECT_TRUE(controller->quitAfterSave());
    }
    // The failure alert's text, pressed away.
    std::string DismissFailure() {
        std::string text;
        RunUntil([&] { return window.window->attachedSheet() != nullptr; });
        NSWindow* sheet = window.window->attachedSheet();
        if (sheet == nullptr) {
            return "(no alert)";
        }
        std::function<void(NSView*)> collect = [&](NSView* v) {
            if (auto* f = NSObjectCast<NSTextField>(NSId(v))) {
                text += U(f->stringValue()) + "\n";
            }
            for (const auto& s : v->subviews()) {
                collect(s);
            }
        };
        collect(sheet->contentView());
        if (sheet->defaultButton() != nullptr) {
            ClickWhenShown(sheet->defaultButton());
        }
        return text;
    }

    TestWindow window;
    NSRef<SCSavePrintController*> controller;
};

std::string Exif(const std::string& file, const char* resolutionTags) {
    return Output(std::string(QV_EXIFTOOL) + " -s3 " + resolutionTags +
                  " -Orientation -ImageWidth -ImageHeight " + Q(file) + " | tr '\\n' ' '");
}

} // namespace

// Each single-image format: two items give base-1 and base-2, each with its resolution and the
// orientation it was scanned with, the pixels as stored (the render turns the item upright for the
// screen and the save turns it back), and grey stays grey.
TEST_F(Save, EachFormatWritesEveryItemWithItsResolutionAndOrientation) {
    // PNG states its resolution in pixels a metre (300 dpi: 11811, 150 dpi: 5906); TIFF and JPEG in
    // pixels an inch.
    const char* kPNGTags = "-PixelsPerUnitX -PixelsPerUnitY -PixelUnits";
    const char* kTags = "-XResolution -YResolution -ResolutionUnit";
    struct Case {
        const char* format;
        const char* extension;
        const char* tags;
        const char* colourExif; // resolution, unit, orientation, width, height
        const char* greyExif;
        bool exact; // lossless
    };
    const Case cases[] = {
        {"PNG", "png", kPNGTags, "11811 11811 meters Rotate 90 CW 300 200 ",
         "5906 5906 meters Horizontal (normal) 120 80 ", true},
        {"TIFF", "tiff", kTags, "300 300 inches Rotate 90 CW 300 200 ",
         "150 150 inches Horizontal (normal) 120 80 ", true},
        {"JPEG", "jpg", kTags, "300 300 inches Rotate 90 CW 300 200 ",
         "150 150 inches Horizontal (normal) 120 80 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TestWindow w;
        NSRef<SCSavePrintController*> sc =
            NSRef<SCSavePrintController*>::adopt(SCSavePrintController::alloc()->initWithWindow(&w));
        std::string colour = Copy("colour.png"), grey = Copy("grey.png");
        w.add(Item(colour));
        w.add(Item(grey));
        sc->setDocumentEdited(true);
        std::string folder = Folder();
        sc->saveAs(nullptr);
        EXPECT_EQ(w.sidebarHidden, 1);
        EXPECT_EQ(w.editingReset, 1);
        SaveInPanel(sc, c.format, folder, "scan");
        ASSERT_TRUE(RunUntil([&] { return sc->didSaveEnd(); }, 30));
        std::string ext = c.extension;
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"scan-1." + ext, "scan-2." + ext}));
        EXPECT_EQ(Exif(folder + "/scan-1." + ext, c.tags), c.colourExif);
        EXPECT_EQ(Exif(folder + "/scan-2." + ext, c.tags), c.greyExif);
        EXPECT_EQ(Output(Convert() + " " + Q(folder + "/scan-2." + ext) + " -format '%[colorspace]' info:"),
                  "Gray");
        // ImageMagick's pixels of the saved file against the scanned file's.
        std::string metric = c.exact ? "AE" : "RMSE";
        std::string diff = Output("compare -metric " + metric + " " + Q(colour) + " " +
                                  Q(folder + "/scan-1." + ext) + " null: 2>&1");
        if (c.exact) {
            EXPECT_EQ(diff, "0") << "the saved pixels differ from the scanned ones";
        } else {
            EXPECT_LT(std::atof(diff.c_str()), 2000) << diff; // out of 65535
        }
        EXPECT_FALSE(sc->isDocumentEdited());
        EXPECT_FALSE(w.window->isDocumentEdited());
        EXPECT_TRUE(sc->isScanDocSave());
        EXPECT_TRUE(w.footerEnabled);
    }
}

// One PDF of two pages: pdfimages lists both images at their resolutions, qpdf finds no fault and
// the turned item's page is turned (portrait page for a landscape-stored image).
TEST_F(Save, PDFHasAPageForEachItem) {
    window.add(Item(Copy("colour.png")));
    window.add(Item(Copy("grey.png")));
    controller->setDocumentEdited(true);
    std::string folder = Folder();
    controller->saveAs(nullptr);
    SaveInPanel(controller, "PDF", folder, "scan");
    ASSERT_TRUE(WaitForSaveEnd());
    ASSERT_EQ(FilesIn(folder), std::vector<std::string>{"scan.pdf"});
    std::string pdf = folder + "/scan.pdf";
    int status = 0;
    std::string check = Output("qpdf --check " + Q(pdf) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    std::string list =
        Output("pdfimages -list " + Q(pdf) + " | tail -n +3 | awk '{print $1, $4, $5, $6, $13, $14}'");
    EXPECT_EQ(list, "1 300 200 rgb 300 300\n2 120 80 gray 150 150\n");
    std::string sizes =
        Output("pdfinfo -f 1 -l 2 " + Q(pdf) + " | grep '^Page.*size' | awk '{print $4, $6}'");
    // 200 x 300 pixels at 300 dpi upright: 48 x 72 points; 120 x 80 at 150 dpi: 57.6 x 38.4.
    EXPECT_EQ(sizes, "48 72\n57.6 38.4\n");
    EXPECT_FALSE(controller->isDocumentEdited());
}

// A JPEG page nobody changed goes into the PDF as its own JPEG data (pdfimages lists it as jpeg and
// extracts the very bytes of the file); once its colour is changed it is rendered (Flate).
TEST_F(Save, AnUneditedJPEGPageIsEmbeddedAsItIs) {
    std::string photo = gRoot + "/in/photo.jpg";
    Shell(Convert() + " -size 240x160 -seed 7 plasma:fractal -quality 80 -units PixelsPerInch -density 150 " +
          Q(photo));
    SCScanDocument* kept = Item(Copy("photo.jpg"));
    SCScanDocument* changed = Item(Copy("photo.jpg"));
    double brighter = 0.2;
    changed->imageProcessingAttributes()->setBrightnessValue(
        NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &brighter)).get());
    window.add(kept);
    window.add(changed);
    controller->setDocumentEdited(true);
    std::string folder = Folder();
    controller->saveAs(nullptr);
    SaveInPanel(controller, "PDF", folder, "pages");
    ASSERT_TRUE(WaitForSaveEnd());
    std::string pdf = folder + "/pages.pdf";
    EXPECT_EQ(Output("pdfimages -list " + Q(pdf) + " | tail -n +3 | awk '{print $1, $3, $4, $5, $9}'"),
              "1 image 240 160 jpeg\n2 image 240 160 image\n");
    Shell("cd " + Q(folder) + " && pdfimages -f 1 -l 1 -j " + Q(pdf) + " embedded");
    EXPECT_EQ(Output("cmp " + Q(folder + "/embedded-000.jpg") + " " + Q(photo) + " && echo same"), "same\n");
    int status = 0;
    std::string check = Output("qpdf --check " + Q(pdf) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
}

// After a save that succeeded: not edited, the undo history cleared, and "DestinationSettings" holds
// the name and format used (as plistlib reads the defaults file).
TEST_F(Save, ASaveThatSucceededClearsUndoAndStoresTheSettings) {
    window.add(Item(Copy("small.png")));
    controller->setDocumentEdited(true);
    umask(022);
    NSRef<NSObject*> target = NSRef<NSObject*>::adopt(NSObject::alloc());
    window.undo->registerUndoWithTarget(target, QV_SEL("description"), nullptr);
    ASSERT_TRUE(window.undo->canUndo());
    std::string folder = Folder();
    controller->saveAs(nullptr);
    SaveInPanel(controller, "TIFF", folder, "receipt");
    // The undo history stays until the files are written.
    EXPECT_TRUE(window.undo->canUndo());
    ASSERT_TRUE(WaitForSaveEnd());
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"receipt.tiff"});
    // A new file's mode: 0666 less the umask (022 here).
    struct stat st {};
    ASSERT_EQ(stat((folder + "/receipt.tiff").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(window.undo->canUndo());
    std::string stored =
        Output("/usr/bin/python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'))"
               "['DestinationSettings']; print(d['DestinationFileName'], d['CurrentSelectedFileFormat'],"
               " d['DestinationFolder'])\" " +
               Q(NSUserDefaults::standardUserDefaults()->path()));
    EXPECT_EQ(stored, "receipt TIFF " + folder + "\n");
    // The next save proposes that name.
    controller->saveAs(nullptr);
    ASSERT_NE(controller->savePanel(), nullptr);
    EXPECT_EQ(U(controller->savePanel()->nameFieldStringValue()), "receipt");
    Click(controller->savePanel()->cancelButton());
}

// The rule written out again: the longest run of whole characters of the base that leaves room for
// ".ext" and, for several files, "-N" of the last one within 255 bytes.
TEST_F(Save, NamesAreCutToFit255BytesAtACharacterBoundary) {
    auto expected = [](const std::u32string& chars, size_t room) {
        std::string out;
        for (char32_t ch : chars) {
            std::string enc;
            if (ch < 0x80) {
                enc = std::string(1, static_cast<char>(ch));
            } else if (ch < 0x800) {
                enc = {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
            } else if (ch < 0x10000) {
                enc = {static_cast<char>(0xE0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (ch & 0x3F))};
            } else {
                enc = {static_cast<char>(0xF0 | (ch >> 18)), static_cast<char>(0x80 | ((ch >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((ch >> 6) & 0x3F)), static_cast<char>(0x80 | (ch & 0x3F))};
            }
            if (out.size() + enc.size() > room) {
                break;
            }
            out += enc;
        }
        return out;
    };
    auto utf8 = [&](const std::u32string& chars) { return expected(chars, 100000); };
    struct Case {
        std::u32string base;
        std::string extension;
        size_t count;
        size_t room; // 255 - ".ext" - "-N"
    };
    const Case cases[] = {
        {std::u32string(245, U'a'), "png", 1, 251}, // 245 characters fit whole
        {std::u32string(300, U'a'), "png", 1, 251},
        {std::u32string(300, U'a'), "tiff", 12, 247}, // "-12"
        {std::u32string(300, U'a'), "jpg", 3, 249},
        {std::u32string(200, U'\u00e9'), "png", 1, 251},    // two bytes each: 125 of them
        {std::u32string(100, U'\u6f22'), "pdf", 1, 251},    // three bytes each: 83
        {std::u32string(80, U'\U0001F4F7'), "png", 5, 249}, // four bytes each: 62
        {U"short", "png", 2, 249},
        {std::u32string(260, U'b'), "", 1, 255},
    };
    for (const Case& c : cases) {
        std::string got = SCSavePrintController::fittedBaseName(utf8(c.base), c.extension, c.count);
        std::string want = expected(c.base, c.room);
        EXPECT_EQ(got, want) << c.extension << " " << c.count;
        size_t numbering = c.count > 1 ? 1 + std::to_string(c.count).size() : 0;
        EXPECT_LE(got.size() + numbering + (c.extension.empty() ? 0 : 1 + c.extension.size()), 255u);
    }
}

// The name typed in the panel gets the selected format's extension: added when none was typed, in
// place of the one typed otherwise.
TEST_F(Save, TheTypedNameGetsTheFormatsExtension) {
    struct Case {
        const char* format;
        const char* typed;
        const char* used;
    };
    const Case cases[] = {
        {"PNG", "scan", "scan.png"},
        {"PNG", "scan.jpeg", "scan.png"},
        {"TIFF", "a.b.c", "a.b.tiff"},
        {"JPEG", "holiday", "holiday.jpg"},
        {"PDF", "receipts.PDF", "receipts.pdf"},
    };
    for (const Case& c : cases) {
        CFDictionarySetValue(controller->outputManager()->parametersDictionary(), kCurrentSelectedFileFormat,
                             S(c.format).get());
        EXPECT_EQ(U(controller->panelUserEnteredFilename(nullptr, S(c.typed), true)), c.used) << c.format;
    }
}

// Through the panel: two items under a name of 300 two-byte characters are written (the names the
// files get fit the file system's limit).
TEST_F(Save, ALongNameStillSaves) {
    window.add(Item(Copy("small.png")));
    window.add(Item(Copy("small.png")));
    controller->setDocumentEdited(true);
    std::string name;
    for (int i = 0; i < 300; ++i) {
        name += "\xc3\xa9";
    }
    std::string folder = Folder();
    controller->saveAs(nullptr);
    SaveInPanel(controller, "PNG", folder, name);
    ASSERT_TRUE(WaitForSaveEnd());
    std::string base = name.substr(0, 248); // 255 - ".png" - "-2", an even byte count
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{base + "-1.png", base + "-2.png"}));
    EXPECT_FALSE(controller->isDocumentEdited());
}

// An item whose file has gone: nothing is written, the alert names the item, the window stays
// edited and the quit that asked for the save does not happen.
TEST_F(Save, AnUnreadableItemStopsTheSaveAndIsNamed) {
    std::string kept = Copy("small.png"), gone = Copy("grey.png");
    window.add(Item(kept));
    window.add(Item(gone));
    controller->setDocumentEdited(true);
    unlink(gone.c_str());
    QuitAndChooseSave();
    std::string folder = Folder();
    SaveInPanel(controller, "PNG", folder, "scan");
    ASSERT_TRUE(WaitForSaveEnd());
    std::string alert = DismissFailure();
    EXPECT_NE(alert.find("Item 2 (" + gone + ")"), std::string::npos) << alert;
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_TRUE(window.window->isDocumentEdited());
    EXPECT_FALSE(controller->quitAfterSave());
    EXPECT_EQ(window.terminateRequests, 0);
    EXPECT_EQ(window.replies, std::vector<bool>{false});
    EXPECT_TRUE(Exists(kept));
}

// The quit question's save, cancelled in the panel: the program keeps running and the defaults hold
// the panel's last parameters.
TEST_F(Save, CancellingThePanelOfTheQuitQuestionKeepsRunning) {
    window.add(Item(Copy("small.png")));
    controller->setDocumentEdited(true);
    QuitAndChooseSave();
    NSPopUpButton* formats = controller->outputManager()->typeButton();
    formats->selectItemWithTitle(CFSTR("JPEG"));
    controller->outputManager()->formatChosen(NSId(formats));
    EXPECT_EQ(formats->itemWithTitle(CFSTR("Original")), nullptr)
        << "rendered items cannot be kept as scanned";
    Click(controller->savePanel()->cancelButton());
    EXPECT_EQ(window.replies, std::vector<bool>{false});
    EXPECT_EQ(window.terminateRequests, 0);
    EXPECT_FALSE(controller->quitAfterSave());
    EXPECT_TRUE(controller->isDocumentEdited());
    std::string stored =
        Output("/usr/bin/python3 -c \"import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'))"
               "['DestinationSettings']['CurrentSelectedFileFormat'])\" " +
               Q(NSUserDefaults::standardUserDefaults()->path()));
    EXPECT_EQ(stored, "JPEG\n");
}

// The quit question's other answers: quit without saving asks to terminate (and may), the third
// button keeps the window edited.
TEST_F(Save, TheQuitQuestionsOtherButtons) {
    window.add(Item(Copy("small.png")));
    controller->setDocumentEdited(true);
    controller->askToSave();
    NSWindow* sheet = window.window->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    NSApp->endSheet(sheet, NSAlertOtherReturn);
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_FALSE(controller->canTerminateApplication());
    EXPECT_EQ(window.terminateRequests, 0);
    controller->askToSave();
    NSApp->endSheet(window.window->attachedSheet(), NSAlertAlternateReturn);
    EXPECT_EQ(window.terminateRequests, 1);
    EXPECT_TRUE(controller->canTerminateApplication());
}

// Descriptors: a 1200-dpi item stored turned is written with orientation 1 and keeps its
// orientation; an estimate in gigabytes is given in megabytes.
TEST_F(Save, DescriptorOfAFineScan) {
    std::string fine = gRoot + "/fine.png";
    Shell(Convert() + " -size 40x30 xc:blue -depth 8 -units PixelsPerInch -density 1200 " + fine);
    Shell(std::string(QV_EXIFTOOL) + " -q -overwrite_original -n -Orientation=6 " + fine);
    SCScanDocument* item = Item(fine);
    ASSERT_NE(item, nullptr);
    item->imageProperties()->setEstimatedSize(CFSTR("1536"));
    ASSERT_EQ(U(item->imageProperties()->estimatedSize()), "1.50 GB");
    std::string why;
    NSRef<CFDictionaryRef> d =
        NSRef<CFDictionaryRef>::adopt(controller->copyImageDescriptorForDocument(item, &why));
    ASSERT_TRUE(d) << why;
    auto number = [&](CFStringRef key) {
        double v = -1;
        CFTypeRef n = CFDictionaryGetValue(d, key);
        if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberDoubleType, &v);
        }
        return v;
    };
    EXPECT_EQ(number(kSOMImageDPI), 1200);
    EXPECT_EQ(number(kSOMImageOrientation), 1);
    EXPECT_DOUBLE_EQ(number(kSOMEstimatedImageSize), 1536);
    long orientation = 0;
    CFNumberGetValue(item->imageProperties()->orientation(), kCFNumberLongType, &orientation);
    EXPECT_EQ(orientation, 6);
    auto* image = NSObjectCast<QVOutputImage>(CFDictionaryGetValue(d, kSOMInputCIImage));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 40u); // not turned
}

// A full disk (a 64 KiB tmpfs in a mount namespace of the test's own, run through unshare by CTest),
// in each format: the first item fits, the second does not (for PDF, one file that does not fit).
// The window stays edited, the quit that asked for the save is called off, no partial file is left
// and every item file is in place.
TEST_F(Save, FullDiskKeepsTheWindowEditedAndTheItems) {
    if (std::getenv("QV_PRIVATE_MOUNT_NAMESPACE") == nullptr) {
        GTEST_SKIP() << "runs through unshare --mount (the FullDisk test of CTest)";
    }
    struct Case {
        const char* format;
        std::vector<std::string> left; // what the disk holds afterwards
        const char* failed;            // the file named in the alert
    };
    const Case cases[] = {
        {"PNG", {"scan-1.png"}, "scan-2.png"},
        {"JPEG", {"scan-1.jpg"}, "scan-2.jpg"},
        {"TIFF", {"scan-1.tiff"}, "scan-2.tiff"},
        {"PDF", {}, "scan.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string disk = gRoot + "/disk-" + c.format;
        mkdir(disk.c_str(), 0700);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        }
        TestWindow w;
        NSRef<SCSavePrintController*> sc =
            NSRef<SCSavePrintController*>::adopt(SCSavePrintController::alloc()->initWithWindow(&w));
        std::string small = Copy("small.png"), big = Copy("big.png");
        w.add(Item(small));
        w.add(Item(big));
        sc->setDocumentEdited(true);
        // The quit question, answered with its default button (save).
        EXPECT_FALSE(sc->canTerminateApplication());
        EXPECT_FALSE(sc->windowShouldClose(nullptr));
        ASSERT_NE(w.window->attachedSheet(), nullptr) << "no quit question";
        ClickWhenShown(w.window->attachedSheet()->defaultButton());
        ASSERT_TRUE(RunUntil([&] { return sc->savePanel() != nullptr; }));
        EXPECT_TRUE(sc->quitAfterSave());
        SaveInPanel(sc, c.format, disk, "scan");
        ASSERT_TRUE(RunUntil([&] { return sc->didSaveEnd(); }, 30));
        ASSERT_TRUE(RunUntil([&] { return w.window->attachedSheet() != nullptr; })) << "no alert";
        std::string alert;
        NSWindow* sheet = w.window->attachedSheet();
        std::function<void(NSView*)> collect = [&](NSView* v) {
            if (auto* f = NSObjectCast<NSTextField>(NSId(v))) {
                alert += U(f->stringValue()) + "\n";
            }
            for (const auto& sub : v->subviews()) {
                collect(sub);
            }
        };
        collect(sheet->contentView());
        ClickWhenShown(sheet->defaultButton());
        EXPECT_NE(alert.find(disk + "/" + c.failed + ": "), std::string::npos) << alert;
        EXPECT_NE(alert.find("No space left on device"), std::string::npos) << alert;
        EXPECT_TRUE(sc->isDocumentEdited());
        EXPECT_TRUE(w.window->isDocumentEdited());
        EXPECT_FALSE(sc->isScanDocSave());
        EXPECT_FALSE(sc->quitAfterSave());
        EXPECT_FALSE(sc->canTerminateApplication());
        EXPECT_EQ(w.terminateRequests, 0);
        EXPECT_EQ(w.replies, std::vector<bool>{false});
        EXPECT_EQ(FilesIn(disk), c.left) << "a partial file is left";
        EXPECT_TRUE(Exists(small));
        EXPECT_TRUE(Exists(big));
        umount(disk.c_str());
    }
}
