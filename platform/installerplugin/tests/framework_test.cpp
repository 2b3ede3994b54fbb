// The plug-in framework's services to plug-ins: the log line (formats and masked secrets), the
// device-setup file names, the host questions, and the more-info and
// progress panels on a host window, driven as a person would (offscreen).

#include <installerplugin/QVMoreInfoWindowController.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKPrivacyWindowController.h>
#include <installerplugin/STKStringAdditions.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/QVScreenshot.h>

#include <qv_config.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Real widgets on Qt's offscreen platform unless the run names a display platform; the main bundle is
// the tests' host bundle (its strings and privacy statement).
[[maybe_unused]] const bool gSetUp = [] {
    // The last argument, 0, keeps a QT_QPA_PLATFORM that is already set. This runs while the
    // program's globals are initialized, so the platform and the main bundle are in place before a
    // test creates the application object.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CFURLRef url =
        CFURLCreateWithFileSystemPath(nullptr, CFSTR(QV_TEST_HOST_BUNDLE_SOURCE), kCFURLPOSIXPathStyle, true);
    QVBundleSetMainBundle(url, nullptr);
    CFRelease(url);
    return true;
}();

using qv::cf::UTF8;

// The result is autoreleased, so callers need a pool and must not release it.
CFStringRef Str(const char* s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)));
}

// A host that keeps its log lines and answers which application it is.
class RecordingHost : public STKPluginHost {
public:
    // The page and flow callbacks are empty because these tests run no plug-in.
    void pluginPageDidChange(STKBasePlugin*) override {}
    void pluginGotoNext(STKBasePlugin*) override {}
    void pluginGotoPrevious(STKBasePlugin*) override {}
    void pluginLoadNamed(STKBasePlugin*, CFStringRef) override {}
    id mainWindow() override { return window ? NSId(window) : nullptr; }
    STKHostApplication hostApplication() const override { return application; }
    // Appends the text as it comes, without adding a separator: the line breaks the log test looks
    // for have to be in the text that Log passes.
    void writeLog(const char* line) override { lines += line; }
    std::string lines;
    // Starts as the same answer STKUtilities gives when there is no host at all.
    STKHostApplication application = STKHostApplication::other;
    NSWindow* window = nullptr;
};

TEST(FrameworkLog, FormatsByTheArgumentsOwnTypesAndMasksSecrets) {
    NSAutoreleasePool pool;
    RecordingHost host;
    // The host lives on this test's stack, so it has to be taken out again before the test
    // returns; otherwise the process would keep a pointer to a dead object.
    STKPluginHost::setProcessHost(&host);
    // The inner dictionary puts one secret a level down, so masking has to follow nested values
    // and not just the top-level keys.
    const void* innerKeys[] = {CFSTR("PIN"), CFSTR("SSID")};
    const void* innerValues[] = {CFSTR("4711"), CFSTR("Cafe")};
    CFDictionaryRef inner = CFDictionaryCreate(
        nullptr, innerKeys, innerValues, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const void* keys[] = {CFSTR("password"), CFSTR("Network"), CFSTR("Model Name")};
    const void* values[] = {CFSTR("hunter2"), inner, CFSTR("QV Jet 100")};
    CFDictionaryRef request = CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    Log("request %@ sent", request);
    Log("%d of %u steps, %.2f s, %s, 100%%, %x", -3, 7u, 1.5, "text", 255);
    // The arguments are swapped on purpose: %s gets the number 12 and %d gets a string. The
    // expected line "12 and twelve" shows that the argument's type decides the output, not the
    // letter in the format.
    Log("%s and %d: each argument by its type", 12, "twelve");
    // Two %@ but one argument: the second has to come out as "(missing)" rather than read past the
    // arguments.
    Log("%@ %@ one argument for two", CFSTR("only"));
    CFRelease(request);
    CFRelease(inner);
    STKPluginHost::setProcessHost(nullptr);

    std::string log = host.lines;
    // The values under "password" and "PIN" must be gone, while the model name and the SSID stay
    // readable, so masking depends on the key and does not blank the whole dictionary.
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("4711"), std::string::npos) << log;
    EXPECT_NE(log.find("QV Jet 100"), std::string::npos) << log;
    EXPECT_NE(log.find("Cafe"), std::string::npos) << log;
    // The dictionary's description spans lines; the next line follows " sent".
    size_t second = log.find(" sent\n");
    ASSERT_NE(second, std::string::npos) << log;
    // " sent\n" is six characters long, so adding 6 starts the rest at the first character of the
    // second log line.
    std::string rest = log.substr(second + 6);
    EXPECT_EQ(rest, "-3 of 7 steps, 1.50 s, text, 100%, ff\n"
                    "12 and twelve: each argument by its type\n"
                    "only (missing) one argument for two\n");
}

TEST(FrameworkHost, QuestionsGoToTheProcesssHost) {
    // Asked before a host is set: the application then falls back to other, and both answers are
    // false.
    EXPECT_FALSE(STKUtilities::isInstallerApp());
    EXPECT_FALSE(STKUtilities::isSetupAssistantApp());
    RecordingHost host;
    STKPluginHost::setProcessHost(&host);
    const struct {
        STKHostApplication application;
        bool installer, assistant;
        const char* identifier;
    } table[] = {
        {STKHostApplication::installer, true, false, "com.qv.Installer"},
        {STKHostApplication::setupAssistant, false, true, "com.qv.SetupAssistant"},
        {STKHostApplication::firmwareUpdater, false, false, "com.qv.FirmwareUpdater"},
        {STKHostApplication::other, false, false, ""},
    };
    for (const auto& row : table) {
        // Changing the field is enough, with no need to set the host again, because STKUtilities
        // asks it on each call. The identifier check below does not go through the host: it takes
        // the application as its argument.
        host.application = row.application;
        EXPECT_EQ(STKUtilities::isInstallerApp(), row.installer);
        EXPECT_EQ(STKUtilities::isSetupAssistantApp(), row.assistant);
        EXPECT_EQ(UTF8(STKHostBundleIdentifier(row.application)), row.identifier);
    }
    STKPluginHost::setProcessHost(nullptr);
}

TEST(FrameworkDeviceSetupFile, AModelNameNamesOneFileOfTheFolder) {
    NSAutoreleasePool pool;
    const std::string folder = QV_ROOT_PREFIX "/Library/Application Support/Quorvane/Device Setup";
    EXPECT_EQ(STKDeviceSetupFileReader::deviceSetupFolder(), folder);
    EXPECT_EQ(UTF8(STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(CFSTR("QV Jet 100"))),
              folder + "/QV Jet 100.plist");
    // Two dots inside a name are harmless without a slash; the name is refused just for a dot at
    // its start.
    EXPECT_EQ(UTF8(STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(CFSTR("QV 5..x"))),
              folder + "/QV 5..x.plist");
    // Built from characters with an explicit length of 4, so that the NUL at index 2 is part of
    // the string and the "x" after it still counts.
    const UniChar withNUL[] = {'Q', 'V', 0, 'x'};
    CFStringRef nul = CFStringCreateWithCharacters(nullptr, withNUL, 4);
    for (CFStringRef bad :
         {CFSTR(""), CFSTR("../etc/passwd"), CFSTR("a/b"), CFSTR(".hidden"), CFSTR(".."), nul}) {
        EXPECT_EQ(STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(bad), nullptr) << UTF8(bad);
    }
    EXPECT_EQ(STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(nullptr), nullptr);
    CFRelease(nul);
}

// Stands in for the object that opened the more-info panel: it notes how often the panel ended,
// with which code, and what text the controller held.
class Receiver : public NSObject {
    QV_OBJECT_CLASS(Receiver)
public:
    void didEnd(id panel, id code, id context) {
        (void)panel;
        // The code arrives as a CFNumber object and not as a plain integer, so it is unpacked into
        // the long field.
        CFNumberGetValue(static_cast<CFNumberRef>(code), kCFNumberLongType, &returnCode);
        controller = NSObjectCast<QVMoreInfoWindowController>(context);
        if (controller != nullptr) {
            // The text is copied before the release below, because the controller may be gone
            // after it.
            text = UTF8(controller->plainText());
        }
        NSRelease(context); // the receiver owns the controller
        ++ended;
    }
    // Starts at -1 so that the 0 expected from the second button cannot be mistaken for a callback
    // that did not run.
    long returnCode = -1;
    int ended = 0;
    std::string text;
    // Not retained: after didEnd has released the context, this pointer must not be followed.
    QVMoreInfoWindowController* controller = nullptr;
};

// The selector is registered by name, and the string has to match the one given to QV_SEL where
// the panel is opened.
const NSClass& Receiver::classObject() {
    static const NSClass c = NSClass::make<Receiver, NSObject>("FrameworkTestReceiver")
                                 .method<&Receiver::didEnd>("didEnd:code:context:");
    return c;
}

// The buttons of a window's content, by title.
NSButton* ButtonTitled(NSView* view, const char* title) {
    if (auto* b = dynamic_cast<NSButton*>(view); b && UTF8(b->title()) == title) {
        return b;
    }
    // Searches depth first, so with two buttons of the same title the first one in subview order
    // is returned. The pointer is borrowed from the view tree.
    for (const auto& sub : view->subviews()) {
        if (NSButton* b = ButtonTitled(sub.get(), title)) {
            return b;
        }
    }
    return nullptr;
}

TEST(FrameworkWindows, MoreInfoPanelAsASheetAndTheProgressPanel) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    NSWindow* window = NSWindow::alloc()->initWithContentRect(
        NSMakeRect(100, 100, 640, 460), NSTitledWindowMask, NSBackingStoreBuffered, false);
    window->makeKeyAndOrderFront(nullptr);
    char tmpl[] = "/tmp/moreinfo-XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string rtf = std::string(tmpl) + "/help.rtf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the panel reads it. The bold marks vanish from the plain text, and \par becomes the line
    // break expected below.
    std::ofstream(rtf) << "{\\rtf1\\ansi \\b Wireless\\b0  printing needs a router.\\par Ask for help.}";

    Receiver* receiver = Receiver::alloc();
    // Each pass opens the panel anew and presses another button. "Visit Site" comes last, so the
    // code checked after the loop, 0, belongs to it.
    for (const char* button : {"Done", "Visit Site"}) {
        QVRunMoreInfoPanelModalToWindow(Str(rtf.c_str()), CFSTR("Done"), CFSTR("Visit Site"), window,
                                        NSId(receiver), QV_SEL("didEnd:code:context:"), nullptr);
        NSWindow* sheet = window->attachedSheet();
        ASSERT_NE(sheet, nullptr);
        if (const char* screens = std::getenv("QV_FRAMEWORK_SCREENS")) {
            QVWriteWindowScreenshot(sheet, std::string(screens) + "/more-info.png");
        }
        NSButton* b = ButtonTitled(sheet->contentView(), button);
        ASSERT_NE(b, nullptr) << button;
        b->performClick(nullptr);
        // The click has to end the sheet before it returns; the next pass relies on this, as it
        // attaches another sheet to the same window.
        EXPECT_EQ(window->attachedSheet(), nullptr);
        EXPECT_EQ(receiver->text, "Wireless printing needs a router.\nAsk for help.\n");
    }
    EXPECT_EQ(receiver->ended, 2);
    EXPECT_EQ(receiver->returnCode, 0); // the second button

    // The progress panel hangs on the host's window until its owner ends it.
    RecordingHost host;
    // The progress call below gets no window of its own; it finds this one through the host's
    // mainWindow.
    host.window = window;
    STKPluginHost::setProcessHost(&host);
    NSPanel* progress =
        STKUtilities::showProgressPanelWithString(CFSTR("Communicating with the device"), nullptr, nullptr);
    EXPECT_EQ(window->attachedSheet(), static_cast<NSWindow*>(progress));
    // With null for both remaining arguments, the panel is expected to have no Cancel button.
    EXPECT_EQ(ButtonTitled(progress->contentView(), "Cancel"), nullptr);
    // Ending the sheet, hiding the panel and releasing it are separate steps, and all three fall
    // to the caller who asked for the panel.
    NSApp->endSheet(progress, 0);
    progress->orderOut(nullptr);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    progress->release();
    STKPluginHost::setProcessHost(nullptr);

    EXPECT_EQ(UTF8(localizationForOKString()), "OK");
    EXPECT_EQ(UTF8(localizationForContinueString()), "Continue");
    EXPECT_EQ(UTF8(localizationForGoBackString()), "Go Back");
    EXPECT_EQ(UTF8(localizationForMoreInfoString()), "More Info");
    EXPECT_EQ(UTF8(localizationForYesString()), "Yes");
    EXPECT_EQ(UTF8(localizationForNoString()), "No");
    receiver->release();
    window->release();
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

// The expected text comes from the main bundle chosen in gSetUp, so this test depends on that
// bundle being set.
TEST(FrameworkWindows, ThePrivacyStatementIsTheHostsOwn) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    STKPrivacyWindowController* privacy = STKPrivacyWindowController::privacyWindowController();
    // The second call must give the same object: the controller is shared, which is why this test
    // does not release it.
    EXPECT_EQ(STKPrivacyWindowController::privacyWindowController(), privacy);
    privacy->showWindow(nullptr);
    ASSERT_NE(privacy->window(), nullptr);
    EXPECT_TRUE(privacy->window()->isVisible());
    if (const char* screens = std::getenv("QV_FRAMEWORK_SCREENS")) {
        QVWriteWindowScreenshot(privacy->window(), std::string(screens) + "/privacy.png");
    }
    // tests/data/hostbundle/Contents/Resources/PrivacyStatement.rtf as a reader sees it.
    EXPECT_EQ(
        UTF8(privacy->plainText()),
        "Privacy statement\nThe setup sends your printer's model and serial number to the maker only when "
        "you agree to the web services.\nNothing else about you or this computer is sent.\n");
    NSButton* close = ButtonTitled(privacy->window()->contentView(), "Close");
    ASSERT_NE(close, nullptr);
    close->performClick(nullptr);
    // Close has to hide the window while the controller still holds it, since the window is asked
    // for again here.
    EXPECT_FALSE(privacy->window()->isVisible());
}

} // namespace
