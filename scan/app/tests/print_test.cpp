// Printing the scanned items: the print view's pages as poppler renders the PDF that Qt's print
// support makes (into a file, and through a private CUPS scheduler to a file queue), each checked
// against the fitting rule written out here: the image fitted into the printable area with its
// proportions kept, scaled by the print settings' factor, centred.

#include "save_print_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDialogButtonBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

using namespace appkit_test;
using namespace save_test;

namespace {

std::string gRoot;

// A4 as the settings give it; Qt writes the page as 595 x 842 points, within the checks' tolerance.
constexpr double kA4W = 595.276, kA4H = 841.89, kMargin = 36;

struct Box {
    double x = 0, y = 0, w = 0, h = 0; // page points, origin at the top-left (as rendered)
    cv::Vec3b colour;                  // BGR at the centre
};

// The non-white part of each page of the PDF rendered at 72 dpi (one pixel a point).
std::vector<Box> Pages(const std::string& pdf) {
    std::string prefix = pdf + "-page";
    EXPECT_EQ(std::system(("pdftoppm -r 72 -png " + Q(pdf) + " " + Q(prefix)).c_str()), 0);
    std::vector<Box> boxes;
    for (int p = 1;; ++p) {
        cv::Mat page;
        for (const char* fmt : {"%s-%d.png", "%s-%02d.png"}) {
            char name[4096];
            std::snprintf(name, sizeof name, fmt, prefix.c_str(), p);
            if (Exists(name)) {
                page = cv::imread(name, cv::IMREAD_COLOR);
                break;
            }
        }
        if (page.empty()) {
            break;
        }
        cv::Mat grey, ink;
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
        cv::threshold(grey, ink, 250, 255, cv::THRESH_BINARY_INV);
        cv::Rect r = cv::boundingRect(ink);
        Box b{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
              static_cast<double>(r.height), page.at<cv::Vec3b>(r.y + r.height / 2, r.x + r.width / 2)};
        boxes.push_back(b);
    }
    return boxes;
}

struct Area {
    double left, bottom, right, top; // margins in points
    double paperW, paperH;
};
constexpr Area kSettingsArea{kMargin, kMargin, kMargin, kMargin, kA4W, kA4H};
// The queue's PPD: A4 of 595 x 842 points, printable from (18, 24) to (577, 794).
constexpr Area kQueueArea{18, 24, 595 - 577, 842 - 794, 595, 842};

// The rule: fitted into the printable size, proportions kept, then scaled and centred on the
// printable area (boxes in top-left page coordinates, as rendered).
Box Expected(double imageW, double imageH, double scale, const Area& a = kSettingsArea) {
    double pw = a.paperW - a.left - a.right, ph = a.paperH - a.bottom - a.top;
    double w, h;
    if (imageW / imageH > pw / ph) {
        w = pw;
        h = pw * imageH / imageW;
    } else {
        h = ph;
        w = ph * imageW / imageH;
    }
    w *= scale;
    h *= scale;
    return Box{a.left + (pw - w) / 2, a.top + (ph - h) / 2, w, h, {}};
}

void ExpectPage(const Box& got, const Box& want, cv::Vec3b colour) {
    // Edges land on whole pixels at 72 dpi: within a pixel and a half.
    EXPECT_NEAR(got.w, want.w, 1.5);
    EXPECT_NEAR(got.h, want.h, 1.5);
    EXPECT_NEAR(got.x + got.w / 2, want.x + want.w / 2, 1.0) << "not centred across";
    EXPECT_NEAR(got.y + got.h / 2, want.y + want.h / 2, 1.0) << "not centred down";
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got.colour[c], colour[c], 3) << "channel " << c;
    }
}

class Print : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gRoot = PrivateHome("scandesk-print");
        chmod(gRoot.c_str(), 0755);
        // A landscape red item, a portrait green one and a square blue one, 150 dpi.
        Make("wide.png", 400, 200, cv::Scalar(0, 0, 255));
        Make("tall.png", 200, 400, cv::Scalar(0, 160, 0));
        Make("square.png", 300, 300, cv::Scalar(255, 0, 0));
    }
    static void TearDownTestSuite() {
        if (std::getenv("QV_KEEP_TEST_FILES") == nullptr) {
            std::system(("rm -rf " + Q(gRoot)).c_str());
        }
    }
    static void Make(const char* name, int w, int h, cv::Scalar bgr) {
        cv::Mat m(h, w, CV_8UC3, bgr);
        ASSERT_TRUE(cv::imwrite(gRoot + "/" + name, m));
    }
    static NSRef<NSPrintInfo*> A4Info(double scale) {
        NSRef<NSPrintInfo*> info = NSRef<NSPrintInfo*>::adopt(NSPrintInfo::alloc());
        info->setPaperSize(NSMakeSize(kA4W, kA4H));
        info->setLeftMargin(kMargin);
        info->setRightMargin(kMargin);
        info->setTopMargin(kMargin);
        info->setBottomMargin(kMargin);
        NSRef<CFNumberRef> s =
            NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &scale));
        CFDictionarySetValue(info->dictionary(), NSPrintScalingFactor, s.get());
        return info;
    }
};

} // namespace

// Qt reads the CUPS destinations once a process, so the print through the private scheduler is a
// program of its own (built from this file with QV_PRINT_THROUGH_CUPS).
#ifndef QV_PRINT_THROUGH_CUPS

// Into a PDF file without the panel: a landscape item fills the printable width, a portrait one the
// printable height, both centred; at a scaling factor of 0.5 each is half the size, still centred.
TEST_F(Print, PagesAreFittedScaledAndCentred) {
    for (double scale : {1.0, 0.5}) {
        SCOPED_TRACE(scale);
        NSRef<SCPrintView*> view =
            NSRef<SCPrintView*>::adopt(SCPrintView::alloc()->initWithFrame(NSMakeRect(0, 0, 0, 0)));
        NSRef<CFMutableArrayRef> items =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(items, NSId(Item(gRoot + "/wide.png")));
        CFArrayAppendValue(items, NSId(Item(gRoot + "/tall.png")));
        view->setDocumentPrintList(items);
        // As wide as the first image and as high as both.
        EXPECT_EQ(view->frame().size.width, 400);
        EXPECT_EQ(view->frame().size.height, 600);
        std::string pdf = gRoot + "/file-" + std::to_string(scale) + ".pdf";
        NSRef<NSPrintInfo*> info = A4Info(scale);
        info->setOutputFile(S(pdf));
        NSPrintOperation* op = NSPrintOperation::printOperationWithView(view, info);
        op->setShowsPrintPanel(false);
        ASSERT_TRUE(op->runOperation());
        std::string pages = Output("pdfinfo " + Q(pdf) + " | grep -E '^(Pages|Page size)'");
        EXPECT_EQ(pages, "Pages:           2\nPage size:       595 x 842 pts (A4)\n");
        std::vector<Box> got = Pages(pdf);
        ASSERT_EQ(got.size(), 2u);
        ExpectPage(got[0], Expected(400, 200, scale), cv::Vec3b(0, 0, 255));
        ExpectPage(got[1], Expected(200, 400, scale), cv::Vec3b(0, 160, 0));
    }
}

// Without a page to draw on nothing is drawn.
TEST_F(Print, NoContextDrawsNothing) {
    NSRef<SCPrintView*> view =
        NSRef<SCPrintView*>::adopt(SCPrintView::alloc()->initWithFrame(NSMakeRect(0, 0, 0, 0)));
    NSRef<CFMutableArrayRef> items =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(items, NSId(Item(gRoot + "/wide.png")));
    view->setDocumentPrintList(items);
    NSRange range{};
    ASSERT_TRUE(view->knowsPageRange(&range));
    EXPECT_EQ(range.location, 1u);
    EXPECT_EQ(range.length, 1u);
    view->rectForPage(1);
    view->drawRect(NSMakeRect(0, 0, 100, 100));
    EXPECT_EQ(view->drawingRect().size.width, 0);
    view->clearDocumentList();
    EXPECT_EQ(view->documentPrintList(), nullptr);
}

#else

// Three items printed from the window through the print panel to a private CUPS scheduler's file
// queue: what arrives is a PDF of three pages, each item fitted and centred on its page.
TEST_F(Print, ThreeItemsThroughCUPS) {
    std::string here = QV_SOURCE_DIR;
    std::string cups = gRoot + "/cups";
    std::string started = Output("bash " + Q(here + "/tests/e2e/private-cupsd.sh") + " start " + Q(cups) +
                                 " " + Q(here + "/scan/app/tests/data/filters"));
    size_t space = started.find(' ');
    if (space == std::string::npos) {
        GTEST_SKIP() << "no private CUPS scheduler here: " << started;
    }
    std::string socket = started.substr(space + 1);
    socket.erase(socket.find_last_not_of("\n") + 1);
    setenv("CUPS_SERVER", socket.c_str(), 1);
    struct Stop {
        std::string dir, here;
        ~Stop() {
            std::system(("bash " + Q(here + "/tests/e2e/private-cupsd.sh") + " stop " + Q(dir)).c_str());
        }
    } stop{cups, here};
    std::printf("the queue's file: %s\n", (cups + "/out/job.pdf").c_str());
    std::string device = cups + "/out/job.pdf";
    int status = 0;
    // A queue whose one filter hands the job's PDF on as it came, so its file device holds the pages
    // as they arrived.
    std::string added = Output("lpadmin -p scandesk -E -v " + Q("file:" + device) + " -P " +
                                   Q(here + "/scan/app/tests/data/pdf-file-queue.ppd") + " 2>&1",
                               &status);
    ASSERT_EQ(status, 0) << added;

    NSPrintInfo* shared = NSPrintInfo::sharedPrintInfo();
    NSRef<NSPrintInfo*> a4 = A4Info(1.0);
    shared->setPaperSize(a4->paperSize());
    shared->setLeftMargin(kMargin);
    shared->setRightMargin(kMargin);
    shared->setTopMargin(kMargin);
    shared->setBottomMargin(kMargin);
    shared->setPrinterName(CFSTR("scandesk"));

    TestWindow window;
    window.add(Item(gRoot + "/wide.png"));
    window.add(Item(gRoot + "/tall.png"));
    window.add(Item(gRoot + "/square.png"));
    NSRef<SCSavePrintController*> controller =
        NSRef<SCSavePrintController*>::adopt(SCSavePrintController::alloc()->initWithWindow(&window));
    controller->print(nullptr);
    EXPECT_EQ(window.sidebarHidden, 1);
    EXPECT_EQ(window.editingReset, 1);
    NSPrintOperation* op = controller->printOperation();
    ASSERT_NE(op, nullptr);
    ASSERT_TRUE(RunUntil([&] { return op->printDialog() != nullptr && op->printDialog()->isVisible(); }));
    QPrintDialog* dialog = op->printDialog();
    EXPECT_EQ(dialog->printer()->printerName(), QString("scandesk"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QPushButton* printButton = nullptr;
    for (QAbstractButton* b : buttons->buttons()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) {
            printButton = qobject_cast<QPushButton*>(b);
        }
    }
    ASSERT_NE(printButton, nullptr);
    QTest::mouseClick(printButton, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return controller->printOperation() == nullptr; }, 30));
    EXPECT_EQ(controller->printView()->documentPrintList(), nullptr);
    ASSERT_TRUE(RunUntil([&] { return !Output("lpstat -W completed -o scandesk 2>/dev/null").empty(); }, 60))
        << Output("tail -20 " + Q(cups + "/log/error_log"));
    ASSERT_TRUE(Exists(device)) << Output("grep -E 'Job [0-9]+' " + Q(cups + "/log/error_log") +
                                          " | tail -20");
    int checked = 0;
    std::string check = Output("qpdf --check " + Q(device) + " 2>&1", &checked);
    EXPECT_EQ(checked, 0) << check;
    std::string pages = Output("pdfinfo " + Q(device) + " | grep -E '^(Pages|Page size)'");
    EXPECT_EQ(pages, "Pages:           3\nPage size:       595 x 842 pts (A4)\n");
    std::vector<Box> got = Pages(device);
    ASSERT_EQ(got.size(), 3u);
    // The panel takes the queue's printable area.
    ExpectPage(got[0], Expected(400, 200, 1, kQueueArea), cv::Vec3b(0, 0, 255));
    ExpectPage(got[1], Expected(200, 400, 1, kQueueArea), cv::Vec3b(0, 160, 0));
    ExpectPage(got[2], Expected(300, 300, 1, kQueueArea), cv::Vec3b(255, 0, 0));
}

#endif
