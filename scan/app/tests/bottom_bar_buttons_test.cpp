// The bottom-bar and side-bar buttons, clicked through their Qt tool buttons: which action reaches
// the delegate with which argument, the background while pressed or toggled (read from the pixels
// against the gradient's documented greys), a disabled button, a release outside, a delegate that
// answers nothing; and the window's two small view classes.

#include "appkit_test_util.h"

#include <scandesk/SCButtonView.h>

#include <QImage>

#include <functional>
#include <string>
#include <vector>

using namespace appkit_test;

namespace {

// The scan window controller as the buttons see it: records each action and its argument's kind.
class Listener : public NSObject {
    QV_OBJECT_CLASS(Listener)
public:
    void add() { heard.push_back("performAddClick"); }
    void remove(id e) { heard.push_back("performRemoveClick:" + Kind(e)); }
    void batch(id b) { heard.push_back("performBatchClick:" + Kind(b)); }
    void rotate(id e) { heard.push_back("performRotateClick:" + Kind(e)); }
    void send() { heard.push_back("performSendClick"); }
    void edit() { heard.push_back("performEditClick"); }
    void info() { heard.push_back("performInfoClick"); }
    static std::string Kind(id v) {
        if (auto* e = NSObjectCast<NSEvent>(v)) {
            return e->type() == NSLeftMouseUp ? "mouse-up" : "other event";
        }
        if (NSObjectCast<SCButtonView>(v) != nullptr) {
            return v == sBatchButton ? "the button" : "another button";
        }
        return "?";
    }
    std::vector<std::string> heard;
    static id sBatchButton;
};
id Listener::sBatchButton = nullptr;

const NSClass& Listener::classObject() {
    static const NSClass c = NSClass::make<Listener, NSObject>("ButtonTestListener")
                                 .method<&Listener::add>("performAddClick")
                                 .method<&Listener::remove>("performRemoveClick:")
                                 .method<&Listener::batch>("performBatchClick:")
                                 .method<&Listener::rotate>("performRotateClick:")
                                 .method<&Listener::send>("performSendClick")
                                 .method<&Listener::edit>("performEditClick")
                                 .method<&Listener::info>("performInfoClick");
    return c;
}

// Answers none of the actions.
class Deaf : public NSObject {
    QV_OBJECT_CLASS(Deaf)
};
const NSClass& Deaf::classObject() {
    static const NSClass c = NSClass::make<Deaf, NSObject>("ButtonTestDeaf");
    return c;
}

struct Kind {
    const char* name;
    std::function<SCButtonView*()> make;
    const char* action; // what one click inside sends
    bool toggle;
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"add", [] { return static_cast<SCButtonView*>(SCAddButtonView::alloc()); }, "performAddClick",
         false},
        {"remove", [] { return static_cast<SCButtonView*>(SCRemoveButtonView::alloc()); },
         "performRemoveClick:mouse-up", false},
        {"batch", [] { return static_cast<SCButtonView*>(SCBatchButtonView::alloc()); },
         "performBatchClick:the button", false},
        {"rotate", [] { return static_cast<SCButtonView*>(SCPushInButtonView::alloc()); },
         "performRotateClick:mouse-up", false},
        {"send", [] { return static_cast<SCButtonView*>(SCNormalButtonView::alloc()); }, "performSendClick",
         false},
        {"edit", [] { return static_cast<SCButtonView*>(SCToggleEditButtonView::alloc()); },
         "performEditClick", true},
        {"info", [] { return static_cast<SCButtonView*>(SCToggleInfoButtonView::alloc()); },
         "performInfoClick", true},
    };
    return kinds;
}

struct Bar {
    NSRef<NSWindow*> window;
    NSRef<SCButtonView*> button;
    NSRef<Listener*> listener = NSRef<Listener*>::adopt(Listener::alloc());

    explicit Bar(const Kind& kind) {
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(0, 0, 300, 120), NSTitledWindowMask, NSBackingStoreBuffered, false));
        button = NSRef<SCButtonView*>::adopt(kind.make());
        button->initWithFrame(NSMakeRect(100, 30, 60, 50));
        button->setDelegate(listener);
        button->setIsEnabled(true);
        Listener::sBatchButton = button.get();
        window->contentView()->addSubview(button);
        window->makeKeyAndOrderFront(nullptr);
        Spin(0.02);
    }
    ~Bar() {
        window->orderOut(nullptr);
        Listener::sBatchButton = nullptr;
    }
    QWidget* w() const { return button->widget(); }
    void press() { QTest::mousePress(w(), Qt::LeftButton, {}, w()->rect().center()); }
    void releaseInside() { QTest::mouseRelease(w(), Qt::LeftButton, {}, w()->rect().center()); }
    // 40 points to the right of the button, still inside the window.
    void releaseOutside() {
        QTest::mouseRelease(w(), Qt::LeftButton, {}, QPoint(w()->width() + 40, w()->height() / 2));
    }
    void click() {
        press();
        releaseInside();
    }
    // The grey at the button's middle, 0 to 255.
    int middleGrey() const {
        QImage image = w()->grab().toImage();
        return qGray(image.pixel(image.width() / 2, image.height() / 2 + 12));
    }
};

// The gradient runs from 0.35 at the bottom to 0.55 at the top; 12 pixels below the middle of a
// 50-point button lies at (25 - 12) / 50 of its height from the bottom.
int GradientGreyBelowMiddle() {
    double t = (25.0 - 12.0 - 0.5) / 50.0;
    return static_cast<int>(std::lround(255 * (0.35 + (0.55 - 0.35) * t)));
}

} // namespace

TEST(BottomBarButtons, OneClickInsideSendsTheActionOnceAndLeavesTheExpectedBackground) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        Bar bar(kind);
        int plain = bar.middleGrey();
        bar.press();
        // Momentary buttons show the background from the press; toggles do nothing on a press.
        EXPECT_EQ(bar.button->state(), !kind.toggle);
        if (!kind.toggle) {
            EXPECT_NEAR(bar.middleGrey(), GradientGreyBelowMiddle(), 3);
        }
        EXPECT_TRUE(bar.listener->heard.empty());
        bar.releaseInside();
        EXPECT_EQ(bar.listener->heard, std::vector<std::string>{kind.action});
        // After the release: a momentary button is clear again, a toggle now shows its background.
        EXPECT_EQ(bar.button->state(), kind.toggle);
        if (kind.toggle) {
            EXPECT_NEAR(bar.middleGrey(), GradientGreyBelowMiddle(), 3);
        } else {
            EXPECT_EQ(bar.middleGrey(), plain);
        }
    }
}

TEST(BottomBarButtons, TogglingTwiceSendsTwiceAndRestoresTheBackground) {
    for (const Kind& kind : Kinds()) {
        if (!kind.toggle) {
            continue;
        }
        SCOPED_TRACE(kind.name);
        Bar bar(kind);
        int plain = bar.middleGrey();
        bar.click();
        bar.click();
        EXPECT_EQ(bar.listener->heard, (std::vector<std::string>{kind.action, kind.action}));
        EXPECT_FALSE(bar.button->state());
        EXPECT_EQ(bar.middleGrey(), plain);
    }
}

TEST(BottomBarButtons, ReleasingOutsideDisabledAndDeafDelegatesSendNothing) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        {
            Bar bar(kind);
            int plain = bar.middleGrey();
            bar.press();
            bar.releaseOutside();
            EXPECT_TRUE(bar.listener->heard.empty());
            EXPECT_FALSE(bar.button->state());
            EXPECT_EQ(bar.middleGrey(), plain);
        }
        {
            Bar bar(kind);
            int plain = bar.middleGrey();
            bar.button->setIsEnabled(false);
            bar.press();
            EXPECT_FALSE(bar.button->state());
            EXPECT_EQ(bar.middleGrey(), plain);
            bar.releaseInside();
            EXPECT_TRUE(bar.listener->heard.empty());
            EXPECT_FALSE(bar.button->state());
        }
        {
            Bar bar(kind);
            NSRef<Deaf*> deaf = NSRef<Deaf*>::adopt(Deaf::alloc());
            bar.button->setDelegate(deaf);
            bar.click(); // nothing to hear it, and no exception
            EXPECT_EQ(bar.button->state(), kind.toggle);
        }
    }
}

// The window controller shows which side-bar pane is open through the background; a new button
// starts disabled, clear and without a delegate.
TEST(BottomBarButtons, BackgroundCallsAndTheStartingState) {
    Bar bar(Kinds()[5]);
    int plain = bar.middleGrey();
    NSRef<SCButtonView*> fresh =
        NSRef<SCButtonView*>::adopt(SCAddButtonView::alloc()->initWithFrame(NSMakeRect(0, 0, 10, 10)));
    EXPECT_FALSE(fresh->isEnabled());
    EXPECT_FALSE(fresh->state());
    EXPECT_EQ(fresh->delegate(), nullptr);
    bar.button->enableBackground();
    EXPECT_TRUE(bar.button->state());
    EXPECT_NEAR(bar.middleGrey(), GradientGreyBelowMiddle(), 3);
    bar.button->disableBackground();
    EXPECT_FALSE(bar.button->state());
    EXPECT_EQ(bar.middleGrey(), plain);
}

// A click on the image laid on a button reaches the button; a custom field's new value repaints
// what lies behind it.
TEST(BottomBarButtons, ImageViewPassesClicksAndTheFieldRepaintsItsSuperview) {
    Bar bar(Kinds()[0]);
    NSRef<SCImageView*> image =
        NSRef<SCImageView*>::adopt(SCImageView::alloc()->initWithFrame(NSMakeRect(10, 10, 40, 30)));
    bar.button->addSubview(image);
    Spin(0.02);
    QWidget* top = bar.window->widget();
    QPoint onImage = image->widget()->mapTo(top, image->widget()->rect().center());
    QWidget* hit = top->childAt(onImage);
    EXPECT_EQ(hit, bar.w());
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(top, onImage));
    EXPECT_EQ(bar.listener->heard, std::vector<std::string>{"performAddClick"});

    // Paint events of the superview are counted by a watcher on its widget.
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    NSRef<SCCustomTextField*> field = NSRef<SCCustomTextField*>::adopt(static_cast<SCCustomTextField*>(
        SCCustomTextField::alloc()->initWithFrame(NSMakeRect(120, 10, 60, 20))));
    bar.window->contentView()->addSubview(field);
    Spin(0.05);
    bar.window->contentView()->widget()->installEventFilter(&counter);
    counter.paints = 0;
    field->setStringValue(CFSTR("Item 2 of 3"));
    Spin(0.05);
    EXPECT_GT(counter.paints, 0);
    bar.window->contentView()->widget()->removeEventFilter(&counter);
}
