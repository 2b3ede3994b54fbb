// The environment page in the setup host's window: the document shown read-only and whole, the
// picture over the title area with the host's title fields narrowed beside it, both undone when the
// page is left by Continue or Go Back (and done again, once, when it is entered again), the more-info
// sheet, and a bundle without the document.

#include <installerplugin/STKSetupHostWindow.h>

#include <appkit/NSApplication.h>
#include <appkit/NSControls.h>
#include <appkit/NSTextView.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qv::cf::UTF8;

[[maybe_unused]] const bool gSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CFURLRef url =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR(QV_TEST_HOST_BUNDLE_SOURCE), kCFURLPOSIXPathStyle, true);
    QVBundleSetMainBundle(url, nullptr);
    CFRelease(url);
    return true;
}();

// The host's title fields: width by tag.
struct Titles {
    double main = 0, sub = 0;
    bool operator==(const Titles& o) const { return main == o.main && sub == o.sub; }
};
std::ostream& operator<<(std::ostream& out, const Titles& t) {
    return out << "main " << t.main << ", subtitle " << t.sub;
}

// The host's widths, and those with the room the page makes (13 and 86 points less).
const Titles kHostTitles{674, 674}, kNarrowed{674 - 13, 674 - 86};

class Host {
public:
    Host(const std::vector<std::string>& folders, const std::vector<std::string>& bundles) {
        window_ = STKSetupHostWindow::alloc()->initWithModel(nullptr, folders, bundles,
                                                             STKHostApplication::installer);
        window_->start();
    }
    ~Host() {
        window_->window()->orderOut(nullptr);
        window_->release();
    }
    std::string one(const std::string& command) {
        std::ostringstream out;
        window_->runCommand(command, out);
        std::string s = out.str();
        return s.substr(0, s.find('\n'));
    }
    std::string plugin() {
        std::ostringstream out;
        window_->runCommand("show", out);
        std::string s = out.str();
        return s.substr(8, s.find('\n') - 8);
    }
    NSView* content() { return window_->window()->contentView(); }
    Titles titles() {
        Titles t;
        for (const auto& v : content()->subviews()) {
            auto* field = dynamic_cast<NSControl*>(v.get());
            if (field != nullptr && std::strcmp(field->className(), "STKTitleField") == 0) {
                (field->tag() == 0 ? t.main : t.sub) = field->frame().size.width;
            }
        }
        return t;
    }
    // The picture the page put on the window's content view, if any.
    NSImageView* picture() {
        for (const auto& v : content()->subviews()) {
            if (auto* image = dynamic_cast<NSImageView*>(v.get())) {
                return image;
            }
        }
        return nullptr;
    }
    NSTextView* text() { return FindText(content()); }
    STKSetupHostWindow* window() { return window_; }

private:
    static NSTextView* FindText(NSView* view) {
        if (auto* t = dynamic_cast<NSTextView*>(view)) {
            return t;
        }
        for (const auto& sub : view->subviews()) {
            if (NSTextView* t = FindText(sub.get())) {
                return t;
            }
        }
        return nullptr;
    }
    STKSetupHostWindow* window_;
};

const std::vector<std::string> kFolders{QV_ECOINFO_PLUGINS_DIR, QV_HOST_STEPS_DIR};

} // namespace

TEST(EnvironmentPage, ShowsItsDocumentWholeAndReadOnlyWithThePictureBesideTheTitles) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    Host host(kFolders, {"queuesetup.plugin", "ecoinfo.plugin", "webenrol.plugin"});
    EXPECT_EQ(host.titles(), kHostTitles);
    EXPECT_EQ(host.picture(), nullptr);
    ASSERT_EQ(host.one("press 1"), "press 1 -> 0");
    ASSERT_EQ(host.plugin(), "ecoinfo.plugin");

    // Its titles, the host's two buttons only.
    std::ostringstream page;
    host.window()->runCommand("show", page);
    EXPECT_NE(page.str().find("title: Do Your Part\nsubtitle: Print with less energy, paper and waste\n"),
              std::string::npos)
        << page.str();
    EXPECT_NE(page.str().find("button1: \"Continue\" enabled shown\nbutton2: \"Go Back\" enabled shown\n"
                              "button3: \"\" enabled hidden\nbutton4: \"More Info\" enabled hidden\n"),
              std::string::npos)
        << page.str();

    // The picture at its place over the title area, the fields narrowed beside it.
    EXPECT_EQ(host.titles(), kNarrowed);
    NSImageView* picture = host.picture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->frame().origin.x, 681.0);
    EXPECT_EQ(picture->frame().origin.y, 411.0);
    ASSERT_NE(picture->image(), nullptr);
    EXPECT_EQ(picture->image()->size().width, 56);
    // It lies inside the window, right of the narrowed main title.
    EXPECT_LE(picture->frame().origin.x + picture->frame().size.width, host.content()->frame().size.width);
    EXPECT_LE(picture->frame().origin.y + picture->frame().size.height, host.content()->frame().size.height);
    EXPECT_GE(picture->frame().origin.x, 20 + kNarrowed.main);

    // The document: its four headings and their paragraphs in order, bold headings, nothing to type into.
    NSTextView* text = host.text();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->isEditable());
    const std::string shown = UTF8(text->string());
    size_t at = 0;
    for (const char* part :
         {"Save energy", "The printer goes to sleep after a few minutes", "Save paper",
          "Print on both sides of the sheet", "Return your cartridges", "recycled into new plastic parts.",
          "Recycle the packaging", "pass its software and cartridges on with it."}) {
        size_t found = shown.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in\n" << shown;
        at = found == std::string::npos ? at : found;
    }
    auto* browser = qobject_cast<QTextBrowser*>(text->widget());
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->isReadOnly());
    QTextBlock heading = browser->document()->firstBlock();
    EXPECT_EQ(heading.text().toStdString(), "Save energy");
    EXPECT_GE(heading.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    // Not cut off: the whole document fits the view, with no scrolling either way.
    browser->document()->setTextWidth(browser->viewport()->width());
    EXPECT_LE(browser->document()->size().height(), browser->viewport()->height());
    EXPECT_EQ(browser->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(browser->horizontalScrollBar()->maximum(), 0);
    // A person's typing changes nothing.
    browser->setFocus();
    QTest::keyClicks(browser, "typed");
    EXPECT_EQ(UTF8(text->string()), shown);
}

TEST(EnvironmentPage, LeavingEitherWayRestoresTheTitlesAndTakesThePictureAway) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    Host host(kFolders, {"queuesetup.plugin", "ecoinfo.plugin", "webenrol.plugin"});
    ASSERT_EQ(host.one("press 1"), "press 1 -> 0");
    // Round trips: Continue to the next page and back, Go Back to the previous page and forth again;
    // each time on the page the room is made once, off it the host's widths are back.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(host.plugin(), "ecoinfo.plugin");
        EXPECT_EQ(host.titles(), kNarrowed);
        EXPECT_NE(host.picture(), nullptr);
        ASSERT_EQ(host.one("press 1"), "press 1 -> 0");
        ASSERT_EQ(host.plugin(), "webenrol.plugin");
        EXPECT_EQ(host.titles(), kHostTitles);
        EXPECT_EQ(host.picture(), nullptr);
        ASSERT_EQ(host.one("press 2"), "press 2 -> 0");
        ASSERT_EQ(host.plugin(), "ecoinfo.plugin");
        EXPECT_EQ(host.titles(), kNarrowed);
        EXPECT_NE(host.picture(), nullptr);
        ASSERT_EQ(host.one("press 2"), "press 2 -> 0");
        ASSERT_EQ(host.plugin(), "queuesetup.plugin");
        EXPECT_EQ(host.titles(), kHostTitles);
        EXPECT_EQ(host.picture(), nullptr);
        ASSERT_EQ(host.one("press 1"), "press 1 -> 0");
    }
}

TEST(EnvironmentPage, MoreInfoIsTheBundlesDocumentWithAClose) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    Host host(kFolders, {"ecoinfo.plugin"});
    // Its button is hidden: a person cannot ask; the page still answers the call.
    EXPECT_EQ(host.one("press 4"), "press 4 -> not sent");
    ASSERT_NE(host.window()->flow().current(), nullptr);
    EXPECT_EQ(host.window()->flow().current()->performButton4Action(), 0);
    std::string sheet = host.one("sheet");
    EXPECT_NE(sheet.find("The maker's environment programme"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.substr(sheet.size() - 7), "| CLOSE") << sheet;
    EXPECT_EQ(host.one("click CLOSE"), "click CLOSE -> done");
    EXPECT_EQ(host.one("sheet"), "sheet: none");
    EXPECT_EQ(host.plugin(), "ecoinfo.plugin");
}

// A process of its own (as CTest runs each test): the page's bundle is the copy.
TEST(EnvironmentPage, WithoutItsDocumentTheTextIsEmpty) {
    NSAutoreleasePool pool;
    if (CFBundleGetBundleWithIdentifier(CFSTR("com.qv.setup.ecoinfo")) != nullptr) {
        GTEST_SKIP() << "the page's own bundle is already loaded in this process";
    }
    NSApplication::sharedApplication();
    char tmpl[] = "/tmp/ecoinfo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    fs::copy(std::string(QV_ECOINFO_PLUGINS_DIR) + "/ecoinfo.plugin", dir + "/ecoinfo.plugin",
             fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(dir + "/ecoinfo.plugin/Contents/Resources/DoYourPart.rtf"));
    {
        Host host({dir, QV_HOST_STEPS_DIR}, {"ecoinfo.plugin", "webenrol.plugin"});
        ASSERT_EQ(host.plugin(), "ecoinfo.plugin");
        ASSERT_NE(host.text(), nullptr);
        EXPECT_EQ(UTF8(host.text()->string()), "");
        // The rest of the page is as always.
        EXPECT_EQ(host.titles(), kNarrowed);
        EXPECT_NE(host.picture(), nullptr);
        EXPECT_EQ(host.one("press 1"), "press 1 -> 0");
        EXPECT_EQ(host.titles(), kHostTitles);
    }
    fs::remove_all(dir);
}
