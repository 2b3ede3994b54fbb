/*
 * Lets tests drive SCSavePrintController against real files and command-line tools without
 * touching the user's own settings. A suite calls PrivateHome at set-up, writes images below the
 * returned root, wraps them with Item and adds them to a TestWindow. The controller is built on
 * that window and reaches it through the SCSavePrintWindow overrides, whose counters and replies
 * the tests read afterwards. Output hands its text to a shell, so a path that may hold special
 * characters goes through Q first.
 */
#pragma once
// What the save and print tests share: a private home, items made from image files, and a stand-in
// for the scan window that records what saving and printing ask of it.

#include "appkit_test_util.h"

#include <scandesk/SCSavePrintController.h>
#include <scandesk/SCScanDocumentFactory.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace save_test {

inline std::string U(CFStringRef s) {
    return qv::cf::UTF8(s);
}

inline NSRef<CFStringRef> S(const std::string& s) {
    return NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}

inline bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Runs a command; its standard output.
inline std::string Output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    // Appending by count keeps NUL bytes in the output. Standard error is not captured unless the
    // command itself ends in 2>&1.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    // This is the raw wait status, not the exit code: an exit with 3 gives 768, so callers compare
    // it with 0.
    int rc = pclose(p);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

inline std::string Q(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A fresh private home (HOME, XDG folders) under /tmp; answers its path.
inline std::string PrivateHome(const char* name) {
    // mkdtemp replaces the X's in place, so it needs this writable local string.
    std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
    std::string root = mkdtemp(tmpl.data());
    // mkdir makes one level at a time, so /home must come before /home/.cache.
    for (const char* sub : {"/home", "/home/.cache", "/config", "/state", "/out"}) {
        mkdir((root + sub).c_str(), 0700);
    }
    // These hold for the whole process and are inherited by the commands that Output starts.
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/home/.cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    return root;
}

// The scan window as saving and printing see it.
class TestWindow : public SCSavePrintWindow {
public:
    TestWindow() {
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(100, 100, 800, 600), NSTitledWindowMask | NSClosableWindowMask, NSBackingStoreBuffered,
            false));
        window->makeKeyAndOrderFront(nullptr);
        list = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        caption = NSRef<NSObject*>::adopt(NSObject::alloc());
        // A plain object, not a scan document, takes index 0, so two added items make three
        // entries and the first item sits at index 1.
        CFArrayAppendValue(list, NSId(caption.get()));
        undo = NSRef<NSUndoManager*>::adopt(NSUndoManager::alloc());
    }
    ~TestWindow() { window->orderOut(nullptr); }
    void add(SCScanDocument* item) { CFArrayAppendValue(list, NSId(item)); }

    NSWindow* mainWindow() override { return window; }
    CFArrayRef arrangedObjects() override { return list; }
    NSUndoManager* undoManager() override { return undo; }
    void hideSidebarPanel() override { ++sidebarHidden; }
    void resetImageEditing() override { ++editingReset; }
    void disableFooterButtons() override { footerEnabled = false; }
    void enableFooterButtons() override { footerEnabled = true; }
    void terminateApplication() override { ++terminateRequests; }
    // Keeping each answer in order lets a test compare with {false} and so also check that there
    // was exactly one.
    void replyToApplicationShouldTerminate(bool quit) override { replies.push_back(quit); }

    NSRef<NSWindow*> window;
    NSRef<CFMutableArrayRef> list;
    NSRef<NSObject*> caption;
    NSRef<NSUndoManager*> undo;
    int sidebarHidden = 0;
    int editingReset = 0;
    bool footerEnabled = true;
    int terminateRequests = 0;
    std::vector<bool> replies;
};

// An item showing the file, with the properties the window gives a selected item.
inline SCScanDocument* Item(const std::string& path) {
    SCScanDocument* d = SCScanDocumentFactory::defaultScanDocumentFactory().scanDocumentForFilePath(S(path));
    // A null from the factory is passed on to the caller.
    if (d != nullptr) {
        d->setImageProperties(
            NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc()->initWithFilePath(d->imageFileURL()))
                .get());
    }
    return d;
}

} // namespace save_test
