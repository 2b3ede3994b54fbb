// Shows an alert and an opened pop-up on the real display and writes what the screen shows, for a
// person to look at (run under Xvfb: xvfb-run -s "-screen 0 1024x768x24" appkit_screens FOLDER).

#include <appkit/AppKit.h>
#include <foundation/NSDate.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Builds a window with a few sample controls, shows an alert and afterwards opens the window's
// pop-up, saving a picture of the whole screen at each stage. After the set-up, one-shot timers
// carry the work inside the application's run loop, and one queued before the modal alert takes
// its picture and ends it. The last timer stops the loop, and the exit status tells whether both
// pictures were saved.
class Step : public NSObject {
    QV_OBJECT_CLASS(Step)
public:
    void fire(NSTimer*) { body(); }
    std::function<void()> body;
};

const NSClass& Step::classObject() {
    static const NSClass c = NSClass::make<Step, NSObject>("ScreensStep").method<&Step::fire>("fire:");
    return c;
}

void After(double seconds, std::function<void()> body) {
    // The local reference ends with this function, so the scheduled timer has to keep its target,
    // and with it the body, until it fires.
    NSRef<Step*> step = NSRef<Step*>::adopt(Step::alloc());
    step->body = std::move(body);
    NSTimer::scheduledTimerWithTimeInterval(seconds, NSId(step.get()), QV_SEL("fire:"), nullptr, false);
}

bool Shoot(const std::string& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 means the whole screen to Qt, which takes in the alert and the opened menu, windows
    // of their own. Without a screen the grab is skipped and the result is false.
    bool ok = screen != nullptr && screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    NSApplication* app = NSApplication::sharedApplication();

    NSWindow* window = NSWindow::alloc()->initWithContentRect(NSMakeRect(120, 200, 480, 300),
                                                              NSTitledWindowMask | NSClosableWindowMask,
                                                              NSBackingStoreBuffered, false);
    window->setTitle(CFSTR("Scan"));
    NSTextField* label = NSTextField::labelWithString(CFSTR("Scanner:"));
    label->setFrame(NSMakeRect(20, 250, 80, 20));
    window->contentView()->addSubview(label);
    NSPopUpButton* popUp = NSPopUpButton::alloc()->initWithFrame(NSMakeRect(100, 245, 240, 28), false);
    popUp->addItemWithTitle(CFSTR("QV Scanner 3000 (USB)"));
    popUp->menu()->addItem(NSMenuItem::separatorItem());
    popUp->addItemWithTitle(CFSTR("Browse for scanners..."));
    popUp->addItemWithTitle(CFSTR("Not allowed here"));
    popUp->lastItem()->setAction(QV_SEL("noSuchAction:")); // nobody answers it: shown disabled
    window->contentView()->addSubview(popUp);
    NSButton* check = NSButton::alloc()->initWithFrame(NSMakeRect(20, 200, 300, 24));
    check->setButtonType(NSSwitchButton);
    check->setTitle(CFSTR("Straighten skewed pages"));
    check->setState(NSOnState);
    window->contentView()->addSubview(check);
    NSProgressIndicator* bar = NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(20, 160, 440, 20));
    bar->setIndeterminate(false);
    bar->setDoubleValue(40);
    window->contentView()->addSubview(bar);
    window->makeKeyAndOrderFront(nullptr);

    int failures = 0;
    After(0.8, [&] {
        NSAlert* alert = NSAlert::alertWithMessageText(
            CFSTR("The document feeder is empty."), CFSTR("OK"), CFSTR("Cancel"), nullptr,
            CFSTR("Put the pages in the feeder, then start the scan again."));
        // Queued before runModal, which blocks. The delay gives the alert time to be drawn before
        // the picture.
        After(0.8, [&] {
            failures += !Shoot(folder + "/alert.png");
            app->stopModalWithCode(NSAlertDefaultReturn);
        });
        alert->runModal();
        // Both timers count from the end of the alert: the pop-up opens at 0.3 seconds and the
        // picture follows at 1.2. The second is queued up front so that it fires even if the click
        // does not return while the menu is open.
        After(0.3, [&] { popUp->performClick(nullptr); });
        After(1.2, [&] {
            failures += !Shoot(folder + "/popup.png");
            app->stop(nullptr);
        });
    });
    app->run();
    return failures == 0 ? 0 : 1;
}
