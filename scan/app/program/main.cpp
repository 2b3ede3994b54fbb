// scandesk: the scanning application. Scans through the capture framework into a list of items that
// can be edited, saved and printed; files named on the command line open as items.
//   scandesk [FILE...]

#include <scandesk/SCApplicationController.h>
#include <scandesk/SCImages.h>

#include <appkit/AppKit.h>
#include <foundation/NSThread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: scandesk [FILE...]\n");
            return 0;
        }
    }
    NSAutoreleasePool pool;
    NSApplication* app = NSApplication::sharedApplication();
    SCRegisterWindowImages();
    NSRef<SCApplicationController*> delegate =
        NSRef<SCApplicationController*>::adopt(SCApplicationController::alloc()->init());
    delegate->loadMainNib();
    delegate->scanWindow()->makeKeyAndOrderFront(nullptr);
    if (argc > 1) {
        NSRef<CFMutableArrayRef> paths =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (int i = 1; i < argc; ++i) {
            NSRef<CFStringRef> p =
                NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, argv[i], kCFStringEncodingUTF8));
            if (p) {
                CFArrayAppendValue(paths, p);
            }
        }
        // As the platform's open-file event: after launching.
        NSThread::performOnMainThread([delegate, paths] { delegate->applicationOpenFiles(nullptr, paths); },
                                      false);
    }
    app->run();
    // The scanner layer's threads may still run: end without static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
