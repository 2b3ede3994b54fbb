// Key-value notices in order; the one main loop: a nested "run until" inside a button's action still
// serves timers, delayed messages and Qt events; screenshots written as PNG and read back by libpng.

#include "appkit_test_util.h"

#include <png.h>

#include <foundation/NSThread.h>

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace appkit_test;

namespace {

// Turns a value from a change dictionary into short text for the log. Null is tested first because
// CFGetTypeID needs a real object. Booleans have a type of their own and print as YES or NO;
// numbers go through %g, so 40.0 becomes "40" and a state of 1 becomes "1". Other types give "?".
std::string Text(id value) {
    if (value == nullptr || value == kCFNull) {
        return "null";
    }
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        return CFEqual(value, kCFBooleanTrue) ? "YES" : "NO";
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &d);
        char buf[32];
        snprintf(buf, sizeof buf, "%g", d);
        return buf;
    }
    return "?";
}

// Several watchers write to one log, held by reference, so the log shows the order between
// observers as well as within one. The log has to outlive the watcher.
class Watcher : public NSKeyValueObserver {
public:
    Watcher(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef change, void* context) override {
        std::string line = name_ + " " + QVQString(keyPath).toStdString();
        // Each part is added when its key is present, whatever its value, so the line also shows
        // which options were in force. With old, new and a context it reads "first indeterminate
        // old=YES new=NO ctx=bar".
        if (CFDictionaryContainsKey(change, NSKeyValueChangeNotificationIsPriorKey)) {
            line += " prior";
        }
        if (CFDictionaryContainsKey(change, NSKeyValueChangeOldKey)) {
            line += " old=" + Text(CFDictionaryGetValue(change, NSKeyValueChangeOldKey));
        }
        if (CFDictionaryContainsKey(change, NSKeyValueChangeNewKey)) {
            line += " new=" + Text(CFDictionaryGetValue(change, NSKeyValueChangeNewKey));
        }
        // The context is read as a C string, so an observer of this type must be registered with a
        // null-terminated string or null.
        if (context != nullptr) {
            line += " ctx=" + std::string(static_cast<const char*>(context));
        }
        // Logged before the handler runs, so a handler that changes the observers cannot affect
        // the record of the notice that called it.
        log_.push_back(line);
        if (onNotice) {
            onNotice();
        }
    }
    std::function<void()> onNotice;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// The content is 300 by 200; the screenshot tests work out their scale and positions from these
// numbers.
NSWindow* MakeWindow() {
    NSApplication::sharedApplication();
    NSWindow* window = NSAutorelease(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(50, 50, 300, 200), NSTitledWindowMask, NSBackingStoreBuffered, false));
    window->makeKeyAndOrderFront(nullptr);
    return window;
}

class Actions : public NSObject {
    QV_OBJECT_CLASS(Actions)
public:
    // The two log lines enclose whatever the nested run serves, so an entry between them was
    // handled while this action was still on the stack.
    void longAction(NSButton*) {
        log.push_back("long action begins");
        // What a host's button does while it waits for something: runs the run loop for a while.
        NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.6));
        log.push_back("long action ends");
    }
    void otherAction(NSButton*) { log.push_back("other button"); }
    void tick(NSTimer*) { ++ticks; }
    // The argument is taken to be a string without a check, so every delayed later: has to pass
    // one.
    void later(id argument) {
        log.push_back("later " + QVQString(static_cast<CFStringRef>(argument)).toStdString());
    }
    std::vector<std::string> log;
    int ticks = 0;
};

const NSClass& Actions::classObject() {
    static const NSClass c = NSClass::make<Actions, NSObject>("LoopTestActions")
                                 .method<&Actions::longAction>("longAction:")
                                 .method<&Actions::otherAction>("otherAction:")
                                 .method<&Actions::tick>("tick:")
                                 .method<&Actions::later>("later:");
    return c;
}

} // namespace

TEST(KeyValueObserving, NoticesArriveInOrderWithOldAndNewValues) {
    NSApplication::sharedApplication();
    std::vector<std::string> log;
    Watcher first("first", log), second("second", log);
    NSProgressIndicator* bar =
        NSAutorelease(NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(0, 0, 200, 20)));
    // Static, so the pointer stays valid for as long as the observation that carries it.
    static const char kCtx[] = "bar";
    NSAddObserver(bar, &first, CFSTR("indeterminate"),
                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, const_cast<char*>(kCtx));
    // The initial option sends a notice during this very call, before any change, and the prior
    // option adds one ahead of each change. So the second watcher's log starts with new=YES, the
    // bar's state at creation.
    NSAddObserver(bar, &second, CFSTR("indeterminate"),
                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial |
                      NSKeyValueObservingOptionPrior,
                  nullptr);
    NSAddObserver(bar, &second, CFSTR("doubleValue"), NSKeyValueObservingOptionNew, nullptr);
    bar->setIndeterminate(false);
    bar->setDoubleValue(40);
    bar->setIndeterminate(true);
    // From here on a change gives just the second watcher's two lines, prior and new, which close
    // the expected list.
    NSRemoveObserver(bar, &first, CFSTR("indeterminate"));
    bar->setIndeterminate(false);
    bar->startAnimation(nullptr); // not an observed key
    const std::vector<std::string> expected = {
        "second indeterminate new=YES", // the initial notice
        "second indeterminate prior",   "first indeterminate old=YES new=NO ctx=bar",
        "second indeterminate new=NO",  "second doubleValue new=40",
        "second indeterminate prior",   "first indeterminate old=NO new=YES ctx=bar",
        "second indeterminate new=YES", "second indeterminate prior",
        "second indeterminate new=NO",
    };
    EXPECT_EQ(log, expected);
    NSRemoveAllObservationsBy(&second);
    // The first watcher was removed by key path and the second by the call above, so nobody is
    // left.
    EXPECT_FALSE(NSHasObservers(bar, CFSTR("indeterminate")));
}

TEST(KeyValueObserving, ClickedCheckBoxAndObserverRemovedDuringANotice) {
    NSWindow* window = MakeWindow();
    NSButton* check = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(10, 10, 200, 24)));
    check->setButtonType(NSSwitchButton);
    window->contentView()->addSubview(check);
    std::vector<std::string> log;
    Watcher first("first", log), second("second", log);
    // Takes the second watcher away in the middle of a notice. It was registered when the change
    // began, yet it must get nothing. The handler runs again at the second click, when there is
    // nothing left to remove.
    first.onNotice = [&] { NSRemoveObserver(check, &second, CFSTR("state")); };
    NSAddObserver(check, &first, CFSTR("state"), NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld,
                  nullptr);
    NSAddObserver(check, &second, CFSTR("state"), NSKeyValueObservingOptionNew, nullptr);
    Spin(0.05);
    Click(check);
    Click(check);
    EXPECT_EQ(log, (std::vector<std::string>{"first state old=0 new=1", "first state old=1 new=0"}));
    // The watchers live on the stack, so the remaining observation has to end before the test
    // returns.
    NSRemoveAllObservationsBy(&first);
    window->orderOut(nullptr);
}

TEST(MainLoop, NestedRunUntilInsideAButtonActionServesTimersAndQtEvents) {
    NSWindow* window = MakeWindow();
    NSRef<Actions*> actions = NSRef<Actions*>::adopt(Actions::alloc());
    NSButton* longButton = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(10, 150, 120, 32)));
    longButton->setTitle(CFSTR("Wait"));
    longButton->setTarget(NSId(actions.get()));
    longButton->setAction(QV_SEL("longAction:"));
    NSButton* other = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(10, 100, 120, 32)));
    other->setTitle(CFSTR("Other"));
    other->setTarget(NSId(actions.get()));
    other->setAction(QV_SEL("otherAction:"));
    window->contentView()->addSubview(longButton);
    window->contentView()->addSubview(other);
    Spin(0.05);

    NSTimer* timer =
        NSTimer::scheduledTimerWithTimeInterval(0.05, NSId(actions.get()), QV_SEL("tick:"), nullptr, true);
    int qtTimerFired = 0;
    // During the nested run: a Qt timer, a click on the other button, a delayed message and a cancelled one.
    After(0.15, [&] {
        QTimer::singleShot(10, [&] { ++qtTimerFired; });
        // Clicked while longAction() is still waiting, so "other button" must be logged before
        // "long action ends".
        Click(other);
        NSPerformSelectorAfterDelay(actions.get(), QV_SEL("later:"), CFSTR("kept"), 0.1);
        NSPerformSelectorAfterDelay(actions.get(), QV_SEL("later:"), CFSTR("cancelled"), 0.1);
        // Target and selector are the same for both requests, so the argument alone decides which
        // one is withdrawn. "kept" is due about 0.25 s after the start, well inside the 0.6 s run.
        NSCancelPreviousPerformRequests(actions.get(), QV_SEL("later:"), CFSTR("cancelled"));
    });
    Click(longButton); // returns when the action's own run has ended
    timer->invalidate();
    EXPECT_GE(actions->ticks, 8); // 0.6 s of 0.05 s ticks, some slack for a slow machine
    EXPECT_EQ(qtTimerFired, 1);
    EXPECT_EQ(actions->log, (std::vector<std::string>{"long action begins", "other button", "later kept",
                                                      "long action ends"}));

    // A cancel of every request of the target leaves nothing to come.
    NSPerformSelectorAfterDelay(actions.get(), QV_SEL("later:"), CFSTR("a"), 0.05);
    NSPerformSelectorAfterDelay(actions.get(), QV_SEL("later:"), CFSTR("b"), 0.05);
    // Without a selector and an argument this withdraws both requests. The spin below lasts longer
    // than their 0.05 s delay, so the log staying at four lines shows that neither fired.
    NSCancelPreviousPerformRequests(actions.get());
    Spin(0.2);
    EXPECT_EQ(actions->log.size(), 4u);
    window->orderOut(nullptr);
}

TEST(MainLoop, WorkerThreadSourcesWakeTheQtWait) {
    NSApplication::sharedApplication();
    // A source signalled from another thread is performed while the main thread waits inside Qt.
    struct Box {
        std::atomic<int> performed{0};
    } box;
    // Zeroed, so there are no retain or release callbacks: the source holds a bare pointer to box,
    // which must live until the source is invalidated.
    CFRunLoopSourceContext context{};
    context.info = &box;
    context.perform = [](void* info) { static_cast<Box*>(info)->performed++; };
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode);
    std::thread worker([source] {
        usleep(100 * 1000);
        CFRunLoopSourceSignal(source);
        // Signalling only marks the source as ready; the wake-up is what ends the wait of the main
        // thread.
        CFRunLoopWakeUp(CFRunLoopGetMain());
    });
    CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    // The last argument makes the run return after one source is handled. The worker signals after
    // 0.1 s, so a result well below the 5 s limit shows that the source ended the wait and not the
    // timeout.
    CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, true);
    double took = CFAbsoluteTimeGetCurrent() - start;
    worker.join();
    EXPECT_EQ(r, kCFRunLoopRunHandledSource);
    EXPECT_EQ(box.performed.load(), 1);
    EXPECT_LT(took, 2.0);
    // Takes the source out of the main loop while box still exists; the release below then
    // balances the Create.
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
}

TEST(MainLoop, AWorkerWaitingForTheMainThreadIsServedDuringAModalRun) {
    // A scan thread that hands its callbacks to the main thread and waits, while a modal progress
    // window runs there.
    NSApplication* app = NSApplication::sharedApplication();
    NSWindow* window = MakeWindow();
    std::vector<int> order;
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            // The last argument makes the worker wait until the main thread has run the block, so
            // the numbers arrive in order and each must be served inside the modal run. The index
            // is captured by value, the vector by reference.
            NSThread::performOnMainThread([&order, i] { order.push_back(i); }, true);
        }
        // Posted without waiting, since this block ends the modal run; the code 5 comes back as
        // the result of runModalForWindow.
        NSThread::performOnMainThread([app] { app->stopModalWithCode(5); }, false);
        workerDone = true;
    });
    EXPECT_EQ(app->runModalForWindow(window), 5);
    // Joined before the flag is read, because the modal run may end before the worker has set it.
    worker.join();
    EXPECT_TRUE(workerDone.load());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    window->orderOut(nullptr);
}

namespace {
// The colour of one pixel of a PNG file, read with libpng.
bool ReadPngPixel(const std::string& path, int x, int y, int rgb[3], int* width) {
    png_image image{};
    // libpng's simplified reading wants the version filled in and the rest zeroed before the file
    // is opened.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return false;
    }
    // Set after the header is read and before the buffer is sized: the size macro works from the
    // width, the height and this format, here three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        return false;
    }
    *width = static_cast<int>(image.width);
    // Rows are packed without padding. In an image 300 wide, pixel (10, 10) starts at (10 * 300 +
    // 10) * 3 = 9030. The caller has to keep x and y inside the image.
    const unsigned char* p = &pixels[(static_cast<size_t>(y) * image.width + x) * 3];
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
    return true;
}
} // namespace

TEST(Screenshot, VisibleWindowsAreWrittenAsPng) {
    NSWindow* window = MakeWindow();
    // Frames count from the bottom, so y = 100 with a height of 100 in a content 200 high puts the
    // image in the upper left quarter.
    NSImageView* view = NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(0, 100, 100, 100)));
    QImage blue(100, 100, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    view->setImage(NSAutorelease(NSImage::alloc()->initWithQImage(blue)));
    window->contentView()->addSubview(view);
    Spin(0.05);
    // The process id keeps runs that share a working directory from using the same names.
    std::string dir = "screenshot-test-" + std::to_string(getpid());
    ASSERT_TRUE(QVWriteWindowScreenshot(window, dir + ".png"));
    int rgb[3] = {0, 0, 0}, width = 0;
    ASSERT_TRUE(ReadPngPixel(dir + ".png", 10, 10, rgb, &width)); // the top-left corner holds the image
    // The picture may have more pixels than the window has units. At a width of 600 the scale is
    // 2, and the centre of the blue square, (50, 50), is read at pixel (100, 100).
    double scale = width / 300.0;
    ASSERT_TRUE(
        ReadPngPixel(dir + ".png", static_cast<int>(50 * scale), static_cast<int>(50 * scale), rgb, &width));
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 255);
    // Takes a folder and a name prefix and returns how many pictures were written; the first is
    // read back below as all-1.png.
    EXPECT_GE(QVWriteScreenshotsOfVisibleWindows(dir, "all"), 1);
    ASSERT_TRUE(ReadPngPixel(dir + "/all-1.png", 0, 0, rgb, &width));
    std::remove((dir + ".png").c_str());
    QDir(QString::fromStdString(dir)).removeRecursively();
    window->orderOut(nullptr);
}

TEST(Screenshot, AFailedCheckLeavesAPictureOfEachWindow) {
    // The test runs in two roles: the parent starts the same program again with this variable set,
    // and the child takes this branch.
    if (getenv("QV_APPKIT_FAILING_RUN") != nullptr) {
        // The child run: a window on screen and a check that fails.
        NSWindow* window = MakeWindow();
        window->setTitle(CFSTR("failing"));
        Spin(0.05);
        ADD_FAILURE() << "a failure on purpose";
        return;
    }
    std::string folder = "widget-check";
    std::string picture = folder + "/Screenshot.AFailedCheckLeavesAPictureOfEachWindow-1.png";
    // A picture left from an earlier run would let the check below pass without the child having
    // written one.
    std::remove(picture.c_str());
    // The path carries the parent's process id because system() goes through a shell, for which
    // /proc/self would mean another process. The filter limits the child to this test, and its
    // output is dropped so that the intended failure does not show up in the parent's.
    std::string command =
        "QV_APPKIT_FAILING_RUN=1 /proc/" + std::to_string(getpid()) +
        "/exe --gtest_filter=Screenshot.AFailedCheckLeavesAPictureOfEachWindow >/dev/null 2>&1";
    int status = std::system(command.c_str());
    EXPECT_NE(status, 0); // the child's check failed
    int rgb[3], width = 0;
    ASSERT_TRUE(ReadPngPixel(picture, 0, 0, rgb, &width)) << picture;
    EXPECT_GE(width, 300);
    std::remove(picture.c_str());
}

TEST(MainLoop, ALoopOfQtsOwnStillServesTheRunLoop) {
    NSWindow* window = MakeWindow();
    NSRef<Actions*> actions = NSRef<Actions*>::adopt(Actions::alloc());
    NSTimer* timer =
        NSTimer::scheduledTimerWithTimeInterval(0.05, NSId(actions.get()), QV_SEL("tick:"), nullptr, true);
    // looping is true just around exec(), and the worker's block copies it, so duringLoop tells
    // whether the block ran inside Qt's own loop or later.
    std::atomic<bool> performed{false}, duringLoop{false}, looping{false};
    std::thread worker([&] {
        usleep(100 * 1000);
        // Waits for the main thread.
        NSThread::performOnMainThread([&] { duringLoop = looping.load(), performed = true; }, true);
    });
    // As a drag or a dialog's exec() would: Qt runs its own loop on the main thread.
    QEventLoop loop;
    // The worker calls in after 0.1 s, so a loop of 0.5 s leaves it ample time.
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    looping = true;
    loop.exec();
    looping = false;
    timer->invalidate();
    RunUntil([&] { return performed.load(); }); // so that the worker ends in any case
    worker.join();
    EXPECT_TRUE(duringLoop.load());
    // Half a second has room for about ten ticks; six leaves slack.
    EXPECT_GE(actions->ticks, 6);
    // The same loop nested inside a run of ours (a button's action that runs such a loop).
    actions->ticks = 0;
    timer =
        NSTimer::scheduledTimerWithTimeInterval(0.05, NSId(actions.get()), QV_SEL("tick:"), nullptr, true);
    // The inner loop starts inside the spin below and holds it for 0.4 s. Outside it there is time
    // for about four ticks, so reaching eight requires the timer to be served in the inner loop
    // too.
    After(0.01, [&] {
        QEventLoop inner;
        QTimer::singleShot(400, &inner, &QEventLoop::quit);
        inner.exec();
    });
    Spin(0.6);
    timer->invalidate();
    EXPECT_GE(actions->ticks, 8);
    window->orderOut(nullptr);
}

TEST(MainLoop, AVirtualClockMovesTimeInsteadOfWaitingAndQtIsStillServed) {
    NSApplication::sharedApplication();
    NSRef<Actions*> actions = NSRef<Actions*>::adopt(Actions::alloc());
    int qtEvents = 0;
    auto start = std::chrono::steady_clock::now();
    {
        // Time starts at 1000 and stays virtual until the end of this block, so the timer is
        // created, run and invalidated inside it.
        QVScopedVirtualClock clock(1000.0);
        NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(100.0, NSId(actions.get()), QV_SEL("tick:"),
                                                                 nullptr, true);
        QTimer::singleShot(0, [&] { ++qtEvents; });
        // Runs until 1350 on the virtual clock. The timer is due at 1100, 1200 and 1300, and its
        // next tick at 1400 falls outside. The steady clock around the block checks that this took
        // less than two real seconds.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 350.0, false);
        EXPECT_GE(clock.clock().now(), 1350.0);
        timer->invalidate();
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(actions->ticks, 3); // at 1100, 1200 and 1300
    EXPECT_EQ(qtEvents, 1);
    EXPECT_LT(took, 2.0);
}
