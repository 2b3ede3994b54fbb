// The crop pane on real widgets: sizes chosen from its menu give the ratio of the size table (exact
// quotients written out here), orientation items, the hold check box, the custom fields with their
// four-digit formatter typed into, the image-size title, and the crop switch handed to the delegate.

#include "appkit_test_util.h"

#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCScanWindowLink.h>

#include <QLineEdit>
#include <QMenu>

#include <cstdlib>
#include <string>

using namespace appkit_test;

namespace {

// Drives the crop pane with real mouse and key events and compares its ratio, its attributes
// object and its menu items with expected values worked out in advance. Pane is the shared setup:
// it installs the link that supplies the selected image's facts, puts the pane's view in a window,
// resets the pane and gives it a fresh attributes object. Tests then click through choose() or
// call the pane directly, and change link.facts in place when the image should look different. The
// controller is borrowed and not owned, so Pane's destructor has to detach whatever the
// constructor attached.
class OneItem : public SCScanWindowLink {
public:
    NSUInteger selectedItemCount() override { return selected ? 1 : 0; }
    // The index is ignored because there is at most one item. The facts are copied out even when
    // nothing is selected, so the return value alone tells the caller whether they count.
    bool selectedItem(NSUInteger, SCSelectedItemFacts& f) override {
        f = facts;
        return selected;
    }
    bool selected = true;
    SCSelectedItemFacts facts;
};

// Receives the crop switch's action and keeps one entry per message, 1 for on and 0 for off, so a
// test can check both the values and their order.
class CropDelegate : public NSObject {
    QV_OBJECT_CLASS(CropDelegate)
public:
    void performCropProcesss(NSObject* sender) {
        // The sender arrives as a plain NSObject. A sender that is no button gives null here and
        // is recorded as 0, the same as a switch that is off.
        auto* b = NSObjectCast<NSButton>(NSId(sender));
        options.push_back(b != nullptr && b->intValue() != 0 ? 1 : 0);
    }
    std::vector<int> options;
};

const NSClass& CropDelegate::classObject() {
    // Built once, on first use. The selector string has to match the one sent for the crop switch,
    // otherwise options stays empty.
    static const NSClass c = NSClass::make<CropDelegate, NSObject>("CropTestDelegate")
                                 .method<&CropDelegate::performCropProcesss>("performCropProcesss:");
    return c;
}

struct Pane {
    // SCSetScanWindowLink() is given the address of this member, so a Pane must stay where it was
    // built until its destructor has cleared the link.
    OneItem link;
    NSRef<NSWindow*> window;
    SCCropSettingsController* pane;
    NSRef<SCImageProcessingAttributes*> attributes;

    explicit Pane(const char* measurement, NSSize extent = NSMakeSize(2000, 1000)) {
        // Set before the menu is built, because the measurement locale decides which sizes it
        // offers: Letter but no A4 for en_US, A4 and A5 for de_DE.
        setenv("LC_MEASUREMENT", measurement, 1);
        link.facts.extent = extent;
        link.facts.resolution = NSRef<CFStringRef>(CFSTR("300 PPI"));
        // Has to come before initProperties(), which fills the menu from the selected item and
        // leaves it empty when there is none.
        SCSetScanWindowLink(&link);
        pane = SCCropSettingsController::defaultCropSettingsController();
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 260, 320), NSTitledWindowMask, NSBackingStoreBuffered, false));
        NSView* v = pane->cropView();
        // Puts the top edge at y 300 whatever the pane's height: a pane 200 high gets y 100, and
        // 100 + 200 = 300.
        v->setFrameOrigin(NSMakePoint(10, 300 - v->frame().size.height));
        window->contentView()->addSubview(v);
        window->makeKeyAndOrderFront(nullptr);
        pane->initProperties();
        pane->setCurrentImageSize(extent);
        // Every test starts from the image's own proportions, the box off and empty custom fields.
        pane->selectOriginalCropImageSize();
        // A new object for each fixture, handed over after the reset, so no ratio or constraint
        // flag from an earlier test can be read back from it.
        attributes = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
        pane->setImageProcessingAttributes(attributes);
        Spin(0.02);
    }
    // The body runs before the members are destroyed, so the attributes, the window and the link
    // still exist while the pane and the global link let go of them. Taking the view out of this
    // window leaves it free for the next fixture's window.
    ~Pane() {
        pane->setImageProcessingAttributes(nullptr);
        pane->cropView()->removeFromSuperview();
        window->orderOut(nullptr);
        SCSetScanWindowLink(nullptr);
        unsetenv("LC_MEASUREMENT");
    }
    // Finds an item by tag and not by title or position, as these differ between the two
    // measurement menus. Gives null when the current menu has no such item.
    NSMenuItem* item(NSInteger tag) const {
        NSPopUpButton* p = pane->cropRectSelector();
        NSInteger i = p->indexOfItemWithTag(tag);
        return i >= 0 ? p->itemAtIndex(i) : nullptr;
    }
    // Clicks the pop-up button and polls until its menu is visible, since the popup may not be up
    // when the click returns. Gives null when the active popup is no QMenu.
    QMenu* open() {
        Click(pane->cropRectSelector());
        QMenu* menu = nullptr;
        RunUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        });
        return menu;
    }
    // Opens the menu and clicks the item, as a person does; false when the item cannot be chosen.
    bool choose(NSInteger tag) {
        QMenu* menu = open();
        NSMenuItem* it = item(tag);
        if (menu == nullptr || it == nullptr) {
            return false;
        }
        // Read before the click, because choosing a size can itself enable or disable items. The
        // result therefore says that the item could be clicked, not that the ratio changed:
        // choosing Portrait twice gives true both times.
        bool enabled = it->isEnabled();
        if (enabled) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(it->qaction()).center());
        } else {
            // Closes the popup without choosing anything, so the next open() does not meet a menu
            // that is still up.
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        Spin(0.05);
        return enabled;
    }
    // The tag must be in the current menu, since the null that item() gives for a missing one is
    // not handled here.
    bool checked(NSInteger tag) const { return item(tag)->state() == NSOnState; }
};

} // namespace

// Covers the formatter's two directions and its check while typing. A refusal while typing comes
// in two forms: too many digits offer the first four as a replacement, while any other character
// is refused with no replacement.
TEST(NumberFormatter, DigitsOnlyAtMostFour) {
    NSRef<SCNumberFormatter*> f = NSRef<SCNumberFormatter*>::adopt(SCNumberFormatter::alloc()->init());
    EXPECT_EQ(f->maxDigitCount(), 4);
    struct Partial {
        CFStringRef text;
        bool valid;
        const char* replacement;
    } partials[] = {
        {CFSTR(""), true, nullptr},      {CFSTR("7"), true, nullptr},      {CFSTR("1234"), true, nullptr},
        {CFSTR("12345"), false, "1234"}, {CFSTR("12a"), false, nullptr},   {CFSTR("-3"), false, nullptr},
        {CFSTR("1.5"), false, nullptr},  {CFSTR("987654"), false, "9876"},
    };
    for (const Partial& p : partials) {
        // Reset for each case, so a replacement left by an earlier one cannot pass. No replacement
        // compares as an empty string.
        CFStringRef replacement = nullptr;
        EXPECT_EQ(f->isPartialStringValid(p.text, &replacement, nullptr), p.valid) << qv::cf::UTF8(p.text);
        EXPECT_EQ(qv::cf::UTF8(replacement), p.replacement != nullptr ? p.replacement : "")
            << qv::cf::UTF8(p.text);
    }
    struct Whole {
        CFStringRef text;
        bool ok;
        long value;
    } wholes[] = {{CFSTR(""), false, 0},
                  {CFSTR("42"), true, 42},
                  {CFSTR("123456"), false, 1234},
                  {CFSTR("0"), true, 0}};
    // A refused text still yields a number: the empty text gives 0 and "123456" gives 1234, both
    // with a false result. That is why the value is checked in the failing cases too.
    for (const Whole& w : wholes) {
        id value = nullptr;
        EXPECT_EQ(f->getObjectValue(&value, w.text, nullptr), w.ok) << qv::cf::UTF8(w.text);
        // Starts at a value that no case expects, so a conversion that writes nothing cannot pass
        // as 0.
        long v = -1;
        ASSERT_NE(value, nullptr);
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &v);
        EXPECT_EQ(v, w.value) << qv::cf::UTF8(w.text);
    }
    // The fraction is dropped, not rounded: 42.7 becomes "42", where rounding would give "43".
    double d = 42.7;
    NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &d));
    EXPECT_EQ(qv::cf::UTF8(f->stringForObjectValue(n)), "42");
    // A string is refused even when it holds digits; the formatter accepts number objects here.
    EXPECT_EQ(f->stringForObjectValue(CFSTR("42")), nullptr);
}

// The metric sizes named in centimetres use the inch quotients: 10x15 expects 6 / 4 = 1.5, and
// 13x18 expects 7 / 5 = 1.4, not 18 / 13, which is about 1.385.
TEST(CropSettings, MenuSizesGiveTheirRatios) {
    struct Case {
        const char* measurement;
        NSSize image;
        NSInteger tag;
        double ratio;
        NSInteger orientation; // the checked orientation item; 0 for none
    } cases[] = {
        // A landscape image (2000 x 1000) turns the fixed sizes to their landscape ratio.
        {"en_US.UTF-8", {2000, 1000}, SCCropSizeOriginal, 2000.0 / 1000.0, 0},
        {"en_US.UTF-8", {2000, 1000}, SCCropSizeSquare, 1.0, 0},
        {"en_US.UTF-8", {2000, 1000}, SCCropSize4x6, 6.0 / 4.0, SCCropOrientationLandscape},
        {"en_US.UTF-8", {2000, 1000}, SCCropSize5x7, 7.0 / 5.0, SCCropOrientationLandscape},
        {"en_US.UTF-8", {2000, 1000}, SCCropSize8x10, 10.0 / 8.0, SCCropOrientationLandscape},
        {"en_US.UTF-8", {2000, 1000}, SCCropSizeLetter, 11.0 / 8.5, SCCropOrientationLandscape},
        {"en_US.UTF-8", {2000, 1000}, SCCropSizeLegal, 14.0 / 8.5, SCCropOrientationLandscape},
        // A portrait image keeps them upright.
        {"en_US.UTF-8", {1000, 2000}, SCCropSizeOriginal, 0.5, 0},
        {"en_US.UTF-8", {1000, 2000}, SCCropSize5x7, 5.0 / 7.0, SCCropOrientationPortrait},
        {"en_US.UTF-8", {1000, 2000}, SCCropSizeLegal, 8.5 / 14.0, SCCropOrientationPortrait},
        {"de_DE.UTF-8", {2000, 1000}, SCCropSize10x15, 6.0 / 4.0, SCCropOrientationLandscape},
        {"de_DE.UTF-8", {2000, 1000}, SCCropSize13x18, 7.0 / 5.0, SCCropOrientationLandscape},
        {"de_DE.UTF-8", {2000, 1000}, SCCropSize6x8, 8.0 / 6.0, SCCropOrientationLandscape},
        {"de_DE.UTF-8", {2000, 1000}, SCCropSize20x25, 10.0 / 8.0, SCCropOrientationLandscape},
        {"de_DE.UTF-8", {2000, 1000}, SCCropSizeA4, 11.7 / 8.3, SCCropOrientationLandscape},
        {"de_DE.UTF-8", {1000, 2000}, SCCropSizeA4, 8.3 / 11.7, SCCropOrientationPortrait},
        {"de_DE.UTF-8", {1000, 2000}, SCCropSizeA5, 5.8 / 8.3, SCCropOrientationPortrait},
        {"de_DE.UTF-8", {2000, 1000}, SCCropSizeA5, 8.3 / 5.8, SCCropOrientationLandscape},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, since the locale and the image's proportions must be in
        // place before the menu is built and the size chosen.
        Pane p(c.measurement, c.image);
        SCOPED_TRACE(testing::Message() << c.measurement << " " << c.tag << " " << c.image.width);
        ASSERT_NE(p.item(c.tag), nullptr);
        ASSERT_TRUE(p.choose(c.tag));
        EXPECT_EQ(p.pane->aspectRatio(), c.ratio); // the exact quotient
        // The attributes hold the ratio in single precision, so the expected double is narrowed
        // before the exact comparison.
        EXPECT_EQ(p.attributes->cropAspectRatio(), static_cast<float>(c.ratio));
        // Choosing a size also starts holding the proportions.
        EXPECT_EQ(p.pane->constraintMarker()->state(), NSOnState);
        EXPECT_TRUE(p.attributes->constrainedToAspectRatio());
        EXPECT_TRUE(p.checked(c.tag));
        // Orientation 0 matches neither tag, so for the original and square sizes both lines
        // expect an unticked item.
        EXPECT_EQ(p.checked(SCCropOrientationPortrait), c.orientation == SCCropOrientationPortrait);
        EXPECT_EQ(p.checked(SCCropOrientationLandscape), c.orientation == SCCropOrientationLandscape);
    }
    EXPECT_EQ(8.3 / 11.7, 0.7094017094017095);
}

TEST(CropSettings, OrientationItems) {
    Pane p("de_DE.UTF-8");
    // Disabled while the image's own proportions, the square or the custom size is chosen.
    for (NSInteger tag : {SCCropSizeOriginal, SCCropSizeSquare, SCCropSizeCustom}) {
        p.pane->cropRectSelector()->selectItemWithTag(tag);
        // Selecting an item from code sends no action in AppKit, so the pane is told about the new
        // size separately.
        p.pane->updateCropSizeForConstraint(tag);
        EXPECT_FALSE(p.choose(SCCropOrientationPortrait)) << tag;
        EXPECT_FALSE(p.item(SCCropOrientationLandscape)->isEnabled()) << tag;
    }
    ASSERT_TRUE(p.choose(SCCropSizeA4)); // landscape for this image
    EXPECT_EQ(p.pane->aspectRatio(), 11.7 / 8.3);
    ASSERT_TRUE(p.choose(SCCropOrientationPortrait));
    // Expected as the reciprocal of the current ratio, not as 8.3 / 11.7: the comparison is exact,
    // and the two forms may differ in the last bit.
    EXPECT_EQ(p.pane->aspectRatio(), 1 / (11.7 / 8.3));
    EXPECT_TRUE(p.checked(SCCropOrientationPortrait));
    EXPECT_FALSE(p.checked(SCCropOrientationLandscape));
    EXPECT_TRUE(p.checked(SCCropSizeA4));
    // Clicking an orientation item must not become the button's selection; the paper size stays
    // selected and ticked.
    EXPECT_EQ(p.pane->cropRectSelector()->selectedItem()->tag(), SCCropSizeA4);
    ASSERT_TRUE(p.choose(SCCropOrientationPortrait)); // already portrait: unchanged
    EXPECT_EQ(p.pane->aspectRatio(), 1 / (11.7 / 8.3));
    // A new fixed size keeps the chosen orientation.
    ASSERT_TRUE(p.choose(SCCropSizeA5));
    // The chosen orientation wins over the image's: this image is landscape, yet A5 comes out
    // upright at 5.8 / 8.3, about 0.70.
    EXPECT_EQ(p.pane->aspectRatio(), 5.8 / 8.3);
    ASSERT_TRUE(p.choose(SCCropOrientationLandscape));
    EXPECT_EQ(p.pane->aspectRatio(), 1 / (5.8 / 8.3));
    EXPECT_TRUE(p.checked(SCCropOrientationLandscape));
}

// Turning the image inverts the ratio and moves the orientation tick with it: 8 / 6, about 1.33,
// becomes 0.75. A square is its own reciprocal and has no orientation to tick.
TEST(CropSettings, QuarterTurns) {
    Pane p("de_DE.UTF-8");
    ASSERT_TRUE(p.choose(SCCropSizeSquare));
    p.pane->updateCropSizeOnImageRotation();
    EXPECT_EQ(p.pane->aspectRatio(), 1.0);
    EXPECT_FALSE(p.checked(SCCropOrientationPortrait));
    EXPECT_FALSE(p.checked(SCCropOrientationLandscape));
    ASSERT_TRUE(p.choose(SCCropSize6x8));
    EXPECT_EQ(p.pane->aspectRatio(), 8.0 / 6.0);
    p.pane->updateCropSizeOnImageRotation();
    EXPECT_EQ(p.pane->aspectRatio(), 1 / (8.0 / 6.0));
    EXPECT_EQ(p.attributes->cropAspectRatio(), static_cast<float>(1 / (8.0 / 6.0)));
    EXPECT_TRUE(p.checked(SCCropOrientationPortrait));
    EXPECT_FALSE(p.checked(SCCropOrientationLandscape));
}

TEST(CropSettings, CustomSizeTypedIntoTheFields) {
    Pane p("en_US.UTF-8");
    NSView* pane = p.pane->cropView();
    // Height and top edge are taken before the custom strip appears, to check both the growth and
    // the exact return at the end.
    double height = pane->frame().size.height;
    double top = NSMaxY(pane->frame());
    ASSERT_TRUE(p.choose(SCCropSizeCustom));
    // The custom strip shows; the pane grows downward, its top edge staying.
    EXPECT_NE(p.pane->auxillaryView()->superview(), nullptr);
    EXPECT_GT(pane->frame().size.height, height);
    EXPECT_DOUBLE_EQ(NSMaxY(pane->frame()), top);
    NSTextField* w = p.pane->customWidth();
    NSTextField* h = p.pane->customHeight();
    EXPECT_TRUE(w->isEnabled()); // the box is on
    auto* we = qobject_cast<QLineEdit*>(w->widget());
    auto* he = qobject_cast<QLineEdit*>(h->widget());
    ASSERT_NE(we, nullptr);

    // An empty field swallows Tab; a letter is refused; a fifth digit is cut off.
    we->setFocus();
    we->selectAll();
    QTest::keyClick(we, Qt::Key_Backspace);
    EXPECT_EQ(qv::cf::UTF8(w->stringValue()), "");
    EXPECT_TRUE(p.pane->isCustomTextFieldEditing());
    QTest::keyClick(we, Qt::Key_Tab);
    EXPECT_EQ(we->window()->focusWidget(), we);
    QTest::keyClicks(we, "3x");
    EXPECT_EQ(qv::cf::UTF8(w->stringValue()), "3");
    // 3 x 0 ends with Apply disabled and the ratio as it was.
    float before = p.attributes->cropAspectRatio();
    he->setFocus();
    he->selectAll();
    QTest::keyClicks(he, "0");
    QTest::keyClick(he, Qt::Key_Return);
    EXPECT_FALSE(p.pane->applyButton()->isEnabled());
    EXPECT_EQ(p.attributes->cropAspectRatio(), before);
    EXPECT_FALSE(p.pane->isCustomTextFieldEditing());

    // 1600 x 12345 keeps 1234; the ratio is the single-precision quotient, and Apply comes back.
    we->setFocus();
    we->selectAll();
    QTest::keyClicks(we, "1600");
    QTest::keyClick(we, Qt::Key_Tab); // not empty: Tab leaves the field
    EXPECT_NE(we->window()->focusWidget(), we);
    he->setFocus();
    he->selectAll();
    // The keys arrive one at a time, so the first four are accepted as they are and the fifth is
    // cut by the formatter's replacement.
    QTest::keyClicks(he, "12345");
    EXPECT_EQ(qv::cf::UTF8(h->stringValue()), "1234");
    QTest::keyClick(he, Qt::Key_Return);
    EXPECT_TRUE(p.pane->applyButton()->isEnabled());
    EXPECT_EQ(p.attributes->cropAspectRatio(), 1600.0f / 1234.0f);
    EXPECT_TRUE(p.attributes->constrainedToAspectRatio());

    // Unticking the box disables the fields; leaving the custom size hides them again.
    Click(p.pane->constraintMarker());
    EXPECT_EQ(p.pane->constraintMarker()->state(), NSOffState);
    EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(p.attributes->constrainedToAspectRatio());
    ASSERT_TRUE(p.choose(SCCropSizeSquare));
    EXPECT_EQ(p.pane->auxillaryView()->superview(), nullptr);
    EXPECT_DOUBLE_EQ(pane->frame().size.height, height);
    EXPECT_DOUBLE_EQ(NSMaxY(pane->frame()), top);
    // The reset puts the fields back to 0.
    p.pane->selectOriginalCropImageSize();
    EXPECT_EQ(qv::cf::UTF8(w->stringValue()), "0");
    // Choosing the square ticked the box again, so this shows that the reset itself unticks it.
    EXPECT_EQ(p.pane->constraintMarker()->state(), NSOffState);
}

TEST(CropSettings, ImageSizeTitle) {
    // A 600 dpi scan shown at 300 dpi (the item's image is 2550 x 3300): the numbers are those of the
    // 600 dpi image.
    Pane p("de_DE.UTF-8", NSMakeSize(2550, 3300));
    p.link.facts.resolution = NSRef<CFStringRef>(CFSTR("600 PPI"));
    p.link.facts.resizeHFactor = 2;
    p.pane->initProperties();
    // The rebuilt menu shows the item's extent as it stands, although resizeHFactor is already 2;
    // the doubling appears with the update that follows.
    EXPECT_EQ(qv::cf::UTF8(p.pane->cropRectSelector()->itemAtIndex(0)->title()), "2550 x 3300 (Original)");
    // Each side is rounded before it is doubled: 3299.6 becomes 3300 and then 6600, while doubling
    // first would give 6599.2.
    p.pane->updateMenuItemWithImageSize(NSMakeSize(2550.4, 3299.6));
    EXPECT_EQ(qv::cf::UTF8(p.pane->cropRectSelector()->itemAtIndex(0)->title()), "5100 x 6600 (Original)");
    // A half rounds up: 1000.5 becomes 1001 and then 2002. The size no longer matches the whole
    // image, so the "(Original)" suffix goes.
    p.pane->updateMenuItemWithImageSize(NSMakeSize(1000.5, 700.2)); // a crop of it
    EXPECT_EQ(qv::cf::UTF8(p.pane->cropRectSelector()->itemAtIndex(0)->title()), "2002 x 1400");
    // Turned a quarter (orientation 6): width and height swap.
    p.link.facts.orientation = 6;
    p.link.facts.resolution = NSRef<CFStringRef>(CFSTR("300 PPI"));
    // The extent in the facts is still 2550 x 3300, so the turned size counts as the original only
    // once its sides are swapped. At 300 PPI nothing is doubled, even though resizeHFactor is
    // still 2.
    p.pane->updateMenuItemWithImageSize(NSMakeSize(3300, 2550));
    EXPECT_EQ(qv::cf::UTF8(p.pane->cropRectSelector()->itemAtIndex(0)->title()), "3300 x 2550 (Original)");
    // Nothing selected: nothing changes, and a new menu stays empty.
    p.link.selected = false;
    p.pane->updateMenuItemWithImageSize(NSMakeSize(10, 10));
    EXPECT_EQ(qv::cf::UTF8(p.pane->cropRectSelector()->itemAtIndex(0)->title()), "3300 x 2550 (Original)");
    p.pane->initProperties();
    EXPECT_EQ(p.pane->cropRectSelector()->numberOfItems(), 0);
    p.link.selected = true;
    // Fills the menu again, so that the pane, which this fixture does not own, is not left with an
    // empty one.
    p.pane->initProperties();
}

TEST(CropSettings, UsMenuTitleAndCropSwitch) {
    Pane p("en_US.UTF-8", NSMakeSize(2550, 3300));
    EXPECT_EQ(qv::cf::UTF8(p.pane->cropRectSelector()->itemAtIndex(0)->title()), "2550 x 3300 (Original)");
    EXPECT_NE(p.item(SCCropSizeLetter), nullptr);
    EXPECT_EQ(p.item(SCCropSizeA4), nullptr);
    NSRef<CropDelegate*> d = NSRef<CropDelegate*>::adopt(CropDelegate::alloc());
    p.pane->setDelegate(d);
    Click(p.pane->cropSwitch()); // on at load: a click turns it off
    Click(p.pane->cropSwitch());
    // The delegate sees the state after each click: 0 when the first turns the switch off, 1 when
    // the second turns it back on.
    EXPECT_EQ(d->options, (std::vector<int>{0, 1}));
    // Needed here because d is declared after p and so is destroyed first, and Pane's destructor
    // does not clear the delegate.
    p.pane->setDelegate(nullptr);
}
