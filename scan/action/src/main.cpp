// scanaction: the workflow scan action as a program.
//   scanaction configure --parameters FILE
//       shows the action's view (filled from FILE when it exists) and writes FILE on OK.
//   scanaction run --parameters FILE [--hand-over FILE] [--event-wait SECONDS] [--no-dialogs]
//                  [--backs-after SECONDS]
//       runs the action from FILE and prints each written file's path. Without dialogs (or without a
//       display) it needs no display at all: every alert goes to standard error, and an assisted
//       two-sided job stops after the fronts unless --backs-after gives the time to turn the stack.
// Exit status: 0 every image written; 1 bad arguments or parameters; 2 nothing was scanned (the
// scanner could not be used); 3 some images could not be written (the others were); 4 none could;
// 5 the scanner stopped the job with an error (the pages scanned before it were written).

#include <scanaction/ScanAction.h>

#include <capturekit/ImageAnalysisHelper.h>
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
                         "[--no-dialogs] [--backs-after SECONDS]\n");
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
    double backsAfter = -1;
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
        } else if (a == "--backs-after" && i + 1 < argc) {
            char* end = nullptr;
            backsAfter = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(backsAfter >= 0)) {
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
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    bool display = set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
    if (command == "configure" && !display) {
        std::fprintf(stderr, "scanaction: configure shows a window: no display to show it on\n");
        return 1;
    }
    if (command == "run" && (!dialogs || !display)) {
        // A button daemon's run: no window is ever shown, so none is needed.
        dialogs = false;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
    if (exists) {
        CFTypeRef stored = CFDictionaryGetValue(definition, CFSTR("ActionParameters"));
        std::string problem = SAParametersProblem(static_cast<CFDictionaryRef>(stored));
        if (!problem.empty()) {
            std::fprintf(stderr, "scanaction: %s: %s\n", parameters.c_str(), problem.c_str());
            return 1;
        }
    }
    NSApplication::sharedApplication();
    SAICScanController::setInteractive(dialogs);
    NSAlert::setWritesToStandardError(!dialogs);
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
    controller->setBacksAfter(backsAfter);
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
    // The scanned pages and items were written out in the chosen format: their private folder goes.
    // Kept as they were scanned ("Original"), they are the output and stay.
    CFDictionaryRef change = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(action->parameters(), CFSTR("ChangeTypeActionParameters")));
    CFTypeRef format = change != nullptr && CFGetTypeID(change) == CFDictionaryGetTypeID()
                           ? CFDictionaryGetValue(change, CFSTR("CurrentSelectedFileFormat"))
                           : nullptr;
    if (controller->outputType() != nullptr) {
        format = controller->outputType();
    }
    if (format == nullptr) {
        format = CFDictionaryGetValue(controller->outputManager()->parametersDictionary(),
                                      kCurrentSelectedFileFormat);
    }
    CFStringRef extension = controller->outputManager()->getFileExtensionForFormat(
        format != nullptr && CFGetTypeID(format) == CFStringGetTypeID() ? static_cast<CFStringRef>(format)
                                                                        : nullptr);
    if (extension != nullptr && CFStringGetLength(extension) > 0) {
        ImageAnalysisHelper::removeOwnItemFolder();
    }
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
    if (status == 0 && action->jobFailed()) {
        status = 5; // what was scanned is written, but the job did not end well
    }
    return Finish(status);
}
