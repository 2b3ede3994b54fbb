// scanaction: the workflow scan action as a program.
//   scanaction configure --parameters FILE
//       shows the action's view (filled from FILE when it exists) and writes FILE on OK.
//   scanaction run --parameters FILE [--hand-over FILE] [--event-wait SECONDS] [--no-dialogs]
//       runs the action from FILE and prints each written file's path.
// Exit status: 0 every image written; 1 bad arguments or parameters; 2 nothing was scanned (the
// scanner could not be used); 3 some images could not be written (the others were); 4 none could.

#include <scanaction/ScanAction.h>

#include <capturekit/SCMPreferenceStore.h>

#include <foundation/NSThread.h>

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using qv::cf::UTF8;

// Ends a run. The scanner layer's threads (device polling, a discovery that gave up) may still be
// running: the process ends without running static destructors under them.
int Finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

int Usage() {
    std::fprintf(stderr, "usage: scanaction configure --parameters FILE\n"
                         "       scanaction run --parameters FILE [--hand-over FILE] [--event-wait SECONDS] "
                         "[--no-dialogs]\n");
    return 1;
}

class Ender : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(Ender)
public:
    void ok(id) { answer = 1, NSApplication::sharedApplication()->stopModalWithCode(1); }
    void cancel(id) { answer = 0, NSApplication::sharedApplication()->stopModalWithCode(0); }
    // The window follows the action's view as the details are shown and hidden.
    void observeValueForKeyPath(CFStringRef, id, CFDictionaryRef, void*) override {
        if (window != nullptr && view != nullptr) {
            NSRect f = view->frame();
            window->setContentSize(NSSize{f.size.width, f.size.height + 50});
        }
    }
    int answer = 0;
    NSWindow* window = nullptr;
    NSView* view = nullptr;
};
const NSClass& Ender::classObject() {
    static const NSClass c = NSClass::make<Ender, NSObject>("ScanActionEnder")
                                 .method<&Ender::ok>("ok:")
                                 .method<&Ender::cancel>("cancel:");
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    std::string command = argv[1];
    std::string parameters, handOver;
    double wait = 50.0;
    bool dialogs = true;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--parameters" && i + 1 < argc) {
            parameters = argv[++i];
        } else if (a == "--hand-over" && i + 1 < argc) {
            handOver = argv[++i];
        } else if (a == "--event-wait" && i + 1 < argc) {
            char* end = nullptr;
            wait = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(wait >= 0)) {
                return Usage();
            }
        } else if (a == "--no-dialogs") {
            dialogs = false;
        } else {
            return Usage();
        }
    }
    if (parameters.empty() || (command != "configure" && command != "run")) {
        return Usage();
    }
    NSAutoreleasePool pool;
    // The parameters are read before the windows start: a file that is not one costs nothing more.
    bool exists = false;
    NSRef<CFDictionaryRef> definition =
        NSRef<CFDictionaryRef>::adopt(SAReadParametersFile(parameters, &exists));
    if (exists && !definition) {
        std::fprintf(stderr, "scanaction: %s: not a parameters file\n", parameters.c_str());
        return 1;
    }
    if (command == "run" && !exists) {
        std::fprintf(stderr, "scanaction: %s: no such file\n", parameters.c_str());
        return 1;
    }
    NSApplication::sharedApplication();
    SAICScanController::setInteractive(dialogs);
    std::string aside;
    if (SCMPreferenceStore::setAsideIfUnreadable(&aside)) {
        std::fprintf(stderr,
                     "scanaction: the scan preferences could not be read; they were set aside as %s\n",
                     aside.c_str());
    }
    auto action = NSRef<Scan_from_an_QV_Device*>::adopt(
        Scan_from_an_QV_Device::alloc()->initWithDefinition(definition, exists));
    SAICScanController* controller = action->actionController();
    controller->setScanEventWait(wait);
    if (!handOver.empty()) {
        controller->setHandOverPath(handOver);
    }

    if (command == "configure") {
        action->awakeFromNib();
        NSView* view = action->view();
        NSRect f = view->frame();
        NSWindow* window = NSAutorelease(
            NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 100, f.size.width, f.size.height + 50),
                                                   NSTitledWindowMask, NSBackingStoreBuffered, false));
        window->setTitle(CFSTR("Scan from a Scanner"));
        view->setFrameOrigin(NSPoint{0, 50});
        window->contentView()->addSubview(view);
        auto ender = NSRef<Ender*>::adopt(Ender::alloc());
        NSButton* ok =
            NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(f.size.width - 100, 10, 90, 30)));
        ok->setTitle(CFSTR("OK"));
        ok->setKeyEquivalent(CFSTR("\r"));
        ok->setTarget(NSId(ender.get()));
        ok->setAction(QV_SEL("ok:"));
        NSButton* cancel =
            NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(f.size.width - 200, 10, 90, 30)));
        cancel->setTitle(CFSTR("Cancel"));
        cancel->setKeyEquivalent(CFSTR("\033"));
        cancel->setTarget(NSId(ender.get()));
        cancel->setAction(QV_SEL("cancel:"));
        window->contentView()->addSubview(ok);
        window->contentView()->addSubview(cancel);
        ender->window = window;
        ender->view = view;
        NSAddObserver(view, ender.get(), CFSTR("frame"), NSKeyValueObservingOptionNew, nullptr);
        window->center();
        window->makeKeyAndOrderFront(nullptr);
        NSApplication::sharedApplication()->runModalForWindow(window);
        window->orderOut(nullptr);
        NSRemoveObserver(view, ender.get(), CFSTR("frame"));
        if (ender->answer != 1) {
            return 1;
        }
        action->updateParameters();
        if (!SAWriteParametersFile(parameters, action->parameters())) {
            std::fprintf(stderr, "scanaction: %s: cannot be written\n", parameters.c_str());
            return 1;
        }
        return 0;
    }

    // The run blocks its thread (the start calls wait for the job's end); the main thread serves the
    // windows, the host callbacks and the bus meanwhile.
    std::atomic<bool> done{false};
    NSRef<CFArrayRef> output;
    std::thread runner([&] {
        NSAutoreleasePool threadPool;
        output = action->runWithInput(nullptr);
        done = true;
        NSThread::performOnMainThread([] {}, false); // wakes the main loop
    });
    while (!done.load()) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    }
    runner.join();
    CFIndex n = output ? CFArrayGetCount(output) : 0;
    if (n == 1 && CFEqual(CFArrayGetValueAtIndex(output, 0), CFSTR("ScanError"))) {
        std::fprintf(stderr, "scanaction: nothing was scanned\n");
        return Finish(2);
    }
    for (CFIndex i = 0; i < n; ++i) {
        std::printf("%s\n", UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(output, i))).c_str());
    }
    for (const std::string& f : controller->failures()) {
        std::fprintf(stderr, "scanaction: %s\n", f.c_str());
    }
    int status = controller->failures().empty() && n > 0 ? 0 : n > 0 ? 3 : 4;
    return Finish(status);
}
