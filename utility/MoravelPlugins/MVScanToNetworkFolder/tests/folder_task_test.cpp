// The folder task's rules without a device: the profile built from the form (folder path, user),
// the PIN rules, add then edit, the change tracking, the volume URL forms, the share sources' answers,
// the formatter, the browser nodes and cells and the progress sheet's layout. A device interface and
// a profile of the test's own stand for the device setup plug-in's; the PIN error's texts come from
// the device setup plug-in's own "DeviceErrors" table.

#include "OVKMVScanToNetworkFolderTaskController.h"
#include "STKDataSource.h"

#include <appkit/NSApplication.h>
#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSClassMethods.h>

#include <QPainter>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Utilities = MV_NAME(STKUtilities);
using Node = MV_NAME(FSNodeInfo);
using Formatter = MV_NAME(STKCustomTextFormatter);
using Panel = MV_NAME(MVProgressPanel);

// Anything that is not a string, null included, reads as "(none)", so an expectation can tell a
// value that was never set from an empty one, which reads as "".
std::string U8(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "(none)";
}
// The result is autoreleased: callers don't release it, and it lives as long as the pool around
// it. The bytes must be valid UTF-8, since CFStringCreateWithBytes gives null for others.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}

// The test's profile: what the handler stores, and a check that refuses nothing.
class TestProfile : public NSObject {
    QV_OBJECT_CLASS(TestProfile)
public:
    // Kept as UTF-8 text so the tests compare plain strings. A field is empty until its setter
    // runs; a setter handed null leaves "(none)" in it, because the setters store what U8 returns.
    std::string folderPath, userName, displayName, password, pin;
    CFStringRef get(const std::string& v) { return Str(v); }
    // The getters carry an M because the fields already hold the plain names and C++ allows no
    // method and field of one name. The class table below gives them back their real selectors.
    CFStringRef folderPathM() { return get(folderPath); }
    void setFolderPath(CFStringRef v) { folderPath = U8(v); }
    CFStringRef userNameM() { return get(userName); }
    void setUserName(CFStringRef v) { userName = U8(v); }
    CFStringRef displayNameM() { return get(displayName); }
    void setDisplayName(CFStringRef v) { displayName = U8(v); }
    // Turns the stored "(none)" back into null, so a password that was cleared with null also
    // reads as null here. The other getters would hand out the text "(none)" instead.
    CFStringRef passwordM() { return password == "(none)" ? nullptr : get(password); }
    // The one setter that announces its change through key-value observing, so whatever observes
    // "password" on the profile hears of a value set from code, for example when a folder choice
    // clears it.
    void setPassword(CFStringRef v) {
        password = U8(v);
        NSWillChangeValueForKey(this, CFSTR("password"));
        NSDidChangeValueForKey(this, CFSTR("password"));
    }
    CFStringRef pinM() { return get(pin); }
    void setPin(CFStringRef v) { pin = U8(v); }
    CFErrorRef validate() { return nullptr; }
    ~TestProfile() override = default;
};

// The handler reaches the profile through selectors, so these strings are the contract. A
// misspelled one still compiles and shows up only when the selector is looked up at run time. The
// PIN's selectors are the long ones, personalIdentificationNumber and its setter, not the field's
// name.
const NSClass& TestProfile::classObject() {
    static const NSClass c = NSClass::make<TestProfile, NSObject>("TestProfile")
                                 .method<&TestProfile::folderPathM>("folderPath")
                                 .method<&TestProfile::setFolderPath>("setFolderPath:")
                                 .method<&TestProfile::userNameM>("userName")
                                 .method<&TestProfile::setUserName>("setUserName:")
                                 .method<&TestProfile::displayNameM>("displayName")
                                 .method<&TestProfile::setDisplayName>("setDisplayName:")
                                 .method<&TestProfile::passwordM>("password")
                                 .method<&TestProfile::setPassword>("setPassword:")
                                 .method<&TestProfile::pinM>("personalIdentificationNumber")
                                 .method<&TestProfile::setPin>("setPersonalIdentificationNumber:")
                                 .method<&TestProfile::validate>("validate");
    return c;
}

// The test's device interface: it counts adds, edits and tests, and fails a test when told.
class TestDevice : public NSObject {
    QV_OBJECT_CLASS(TestDevice)
public:
    // The counts belong to the object, so each new TestDevice starts from zero. Tests read them to
    // tell an add from an edit and to prove that a refused form wrote nothing.
    int adds = 0, edits = 0, tests = 0;
    std::string lastEdited, lastTested;
    bool failTest = false;
    // Success is a null error plus a resource id in out. The id is handed over with a reference of
    // its own, hence the CFRetain on the autoreleased string. The count goes up first, so the
    // first add yields 40 + 1, "/ScanDestinations/Folder/41", and the second would yield 42.
    CFErrorRef add(TestProfile*, CFStringRef* out) {
        ++adds;
        *out =
            static_cast<CFStringRef>(CFRetain(Str("/ScanDestinations/Folder/" + std::to_string(40 + adds))));
        return nullptr;
    }
    // Takes the id as it comes and checks nothing, so lastEdited shows exactly what the handler
    // sent: "41", the last component of the resource id, not the whole path.
    CFErrorRef edit(TestProfile*, CFStringRef id) {
        ++edits;
        lastEdited = U8(id);
        return nullptr;
    }
    // The id is recorded before the outcome is chosen, so lastTested is right for a failing test
    // too. With failTest set, the answer is an error whose localized description is the text
    // expected on the sheet.
    CFErrorRef test(CFStringRef id) {
        ++tests;
        lastTested = U8(id);
        if (!failTest) {
            return nullptr;
        }
        const void* k[] = {kCFErrorLocalizedDescriptionKey};
        const void* v[] = {CFSTR("The device could not log in")};
        CFDictionaryRef info = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
        CFErrorRef e = CFErrorCreate(nullptr, CFSTR("Test"), 401, info);
        // The error holds its own reference to the dictionary, so the one from the create call is
        // given up here. The error itself is autoreleased, which lets the caller use it without
        // releasing it.
        CFRelease(info);
        CFAutorelease(e);
        return e;
    }
    ~TestDevice() override = default;
};

// These three selectors are what the handler asks the device for. The edit selector names its
// first argument after a resource id, but that argument is the profile; the id comes second.
const NSClass& TestDevice::classObject() {
    static const NSClass c = NSClass::make<TestDevice, NSObject>("TestDevice")
                                 .method<&TestDevice::add>("addNewDDFSetting:resourceID:")
                                 .method<&TestDevice::edit>("editDDFSettingForResourceID:resourceID:")
                                 .method<&TestDevice::test>("testDDFSettingWithResourceID:");
    return c;
}

// The names the resolver was asked for, in order. It is shared by the whole program, so SetUp
// empties it for each test and the URL table empties it again for each row.
std::vector<std::string> gResolved;
// Stands for DNS-SD without touching the network. It knows one name, "qvnas", and answers null for
// others, which drives the fallback to the URL's own host. The domain and type arguments are
// ignored.
CFStringRef Resolve(CFStringRef name, CFStringRef, CFStringRef) {
    gResolved.push_back(U8(name));
    return U8(name) == "qvnas" ? CFSTR("192.0.2.77") : nullptr;
}

CFBundleRef DeviceSetupBundle() {
    // Made once, on the first call, and kept until the program ends, so each test shares one
    // bundle and no caller owns it.
    static CFBundleRef b = [] {
        std::string path = QV_TEST_DEVICE_SETUP_PLUGIN;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true);
        CFBundleRef bundle = CFBundleCreate(nullptr, url); // its texts only: the code is not loaded
        CFRelease(url);
        return bundle;
    }();
    return b;
}

// Each test gets its own window, controller, profile and device. The window has to be the main
// one, because the alerts are looked for as sheets attached to it.
class FolderTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come before the application object exists, since Qt picks its platform plug-in
        // when that object is built. The offscreen plug-in lets the tests run without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        NSApplication::sharedApplication();
    }
    void SetUp() override {
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(100, 100, 720, 520), NSTitledWindowMask, NSBackingStoreBuffered, false));
        window->makeKeyAndOrderFront(nullptr);
        NSApp->setMainWindow(window);
        controller = NSRef<OVKMVScanToNetworkFolderTaskController*>::adopt(
            static_cast<OVKMVScanToNetworkFolderTaskController*>(
                OVKMVScanToNetworkFolderTaskController::alloc()->init()));
        window->contentView()->addSubview(controller->taskView());
        // Borrowed from the controller, which owns the handler: the pointer is good only while the
        // controller lives. The assertion stops the test before activate() would use a null
        // handler.
        handler = controller->handler();
        ASSERT_NE(handler, nullptr);
        activate();
        // The resolver is a static setting of the handler's class, not of this handler, so it
        // outlasts the test unless TearDown takes it away.
        ScanToNetworkFolderUIHandler::setResolverForTesting(&Resolve);
        gResolved.clear();
    }
    void TearDown() override {
        ScanToNetworkFolderUIHandler::setResolverForTesting(nullptr);
        // A sheet can still be open, for instance when an assertion left the test early. It is
        // ended while the controller and the window it belongs to still exist.
        for (NSWindow* w : NSApp->windows()) {
            if (w->isSheet()) {
                NSApp->endSheet(w);
            }
        }
        controller = nullptr;
        window->orderOut(nullptr);
    }
    void activate() {
        controller->taskDidBecameActive();
        profile = NSRef<TestProfile*>::adopt(TestProfile::alloc());
        device = NSRef<TestDevice*>::adopt(TestDevice::alloc());
        handler->useDeviceInterface(device, profile, DeviceSetupBundle());
    }
    // The form as a person fills it.
    void fill(const std::string& server, const std::string& domain, const std::string& user,
              const std::string& path) {
        // Goes through the handler's setters instead of typing into the fields. A test that needs
        // the form to count as edited calls controlTextDidChange itself. The location name is the
        // same for each call.
        handler->setDisplayName(CFSTR("Office scans"));
        handler->setSmbServer(Str(server));
        handler->setSmbDomain(Str(domain));
        handler->setUserName(Str(user));
        handler->setSmbPath(Str(path));
    }
    // The alert sheet on the main window: its message and informative text.
    std::string sheetText() {
        // Reading also closes the sheet, so call this once per alert and compare the result at
        // once. With no sheet attached the answer is "(no sheet)", which no alert text equals by
        // chance.
        NSWindow* sheet = window->attachedSheet();
        if (sheet == nullptr) {
            return "(no sheet)";
        }
        std::string out;
        // A std::function rather than auto, because the lambda calls itself to go down the view
        // tree. Texts come out in subview order, joined by " | ", so a message and its informative
        // text read as "message | information".
        std::function<void(NSView*)> walk = [&](NSView* v) {
            // Editable fields are passed over, which leaves the labels.
            if (auto* f = NSObjectCast<NSTextField>(NSId(v)); f && !f->isEditable()) {
                out += (out.empty() ? "" : " | ") + U8(f->stringValue());
            }
            for (const auto& s : v->subviews()) {
                walk(s);
            }
        };
        walk(sheet->contentView());
        NSApp->endSheet(sheet);
        return out;
    }
    // Declared first so that it is destroyed last: members go in reverse order, and the references
    // below are dropped while the pool is still there to take what they autorelease.
    NSAutoreleasePool pool;
    NSRef<NSWindow*> window;
    NSRef<OVKMVScanToNetworkFolderTaskController*> controller;
    ScanToNetworkFolderUIHandler* handler = nullptr;
    NSRef<TestProfile*> profile;
    NSRef<TestDevice*> device;
};

// The folder path is "\\" and the server, then "\" and each component of the path; the user name
// is "DOMAIN\user" with a domain, the user alone without one.
TEST_F(FolderTask, ProfileFolderPathAndUserFollowTheForm) {
    // One profile serves the whole table, so each row also shows that the values of the row before
    // are overwritten. An empty path leaves no backslash after the server, the trailing slash of
    // "scanshare/2024/" adds no empty component, and "ann%40corp" has its escape replaced before
    // the domain is put in front: CORP\ann@corp.
    struct Row {
        const char *server, *domain, *user, *path, *folderPath, *userName;
    } rows[] = {
        {"nas1", "CORP", "ann", "scans/office", "\\\\nas1\\scans\\office", "CORP\\ann"},
        {"nas1", "", "ann", "scans/office", "\\\\nas1\\scans\\office", "ann"},
        {"nas1", "CORP", "ann", "", "\\\\nas1", "CORP\\ann"},
        {"192.0.2.1", "QVTEST", "qvscan", "scanshare/2024/", "\\\\192.0.2.1\\scanshare\\2024",
         "QVTEST\\qvscan"},
        {"nas1", "", "j\u00fcrgen", "B\u00fcro Scans/\u00c4rger", "\\\\nas1\\B\u00fcro Scans\\\u00c4rger",
         "j\u00fcrgen"},
        {"nas1", "CORP", "ann%40corp", "scans", "\\\\nas1\\scans", "CORP\\ann@corp"},
    };
    for (const Row& r : rows) {
        fill(r.server, r.domain, r.user, r.path);
        // Called directly, so the form is copied into the profile without a write to the device.
        handler->updateDDFSettings();
        EXPECT_EQ(profile->folderPath, r.folderPath) << r.server << " " << r.path;
        EXPECT_EQ(profile->userName, r.userName) << r.domain << " " << r.user;
        EXPECT_EQ(profile->displayName, "Office scans");
    }
}

TEST_F(FolderTask, PINRowsAndThePINError) {
    // The location is complete, so the PIN is the one thing left that can make the form be
    // refused.
    fill("nas1", "CORP", "ann", "scans");
    // Row 1 with no PIN: the device setup plug-in's texts, nothing written.
    handler->mPINControl->cellClicked(NSId(handler->mPINControl->cellAtRow(1, 0)));
    EXPECT_TRUE(handler->mPINPasswordControl->isEnabled());
    EXPECT_FALSE(handler->applyDDFSettings());
    EXPECT_EQ(device->adds, 0);
    EXPECT_EQ(
        sheetText(),
        "The settings cannot be used. | Type a PIN of one to four digits, or choose that no PIN is needed.");
    // The error is autoreleased and must not be released here. It is asked for directly to check
    // the domain and code, which the sheet does not show.
    CFErrorRef error = handler->validatePIN();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(U8(CFErrorGetDomain(error)), "MVFaxPluginsErrorDomain");
    EXPECT_EQ(CFErrorGetCode(error), -1);
    // Row 0 writes an empty PIN whatever the field held.
    handler->mPINPasswordControl->textTyped(QStringLiteral("1234"));
    // Typing reaches the profile at once, before any apply. That is what gives the next step its
    // meaning: a PIN of "1234" is really there to be overwritten when row 0 is applied.
    EXPECT_EQ(profile->pin, "1234");
    handler->mPINControl->cellClicked(NSId(handler->mPINControl->cellAtRow(0, 0)));
    EXPECT_FALSE(handler->mPINPasswordControl->isEnabled());
    EXPECT_TRUE(handler->applyDDFSettings());
    EXPECT_EQ(profile->pin, "");
    // One add in total: the refused attempt above did not reach the device.
    EXPECT_EQ(device->adds, 1);
}

TEST_F(FolderTask, FirstWriteAddsLaterWritesEditUntilTheTaskIsEnteredAgain) {
    fill("nas1", "CORP", "ann", "scans");
    EXPECT_TRUE(handler->applyDDFSettings());
    EXPECT_EQ(device->adds, 1);
    EXPECT_EQ(U8(handler->resourceID()), "/ScanDestinations/Folder/41");
    handler->setSmbPath(CFSTR("scans/2024"));
    // The test action writes the form first and then has the device test it. As the handler still
    // holds the id from the first write, this write is an edit: adds stays at 1 and edits goes to
    // 1, both calls naming "41".
    handler->testDDFSettingsAction(nullptr);
    EXPECT_EQ(device->adds, 1);
    EXPECT_EQ(device->edits, 1);
    EXPECT_EQ(device->lastEdited, "41");
    EXPECT_EQ(device->lastTested, "41");
    EXPECT_EQ(
        sheetText(),
        "Scan to Network Folder | The device wrote a test file into the network folder. The settings work.");
    // A test that fails at the device: its error, and the changes stay.
    device->failTest = true;
    // Marks the form as edited again, so that the check after the failing test shows the flag
    // survived and was not simply clear from before.
    handler->controlTextDidChange(nullptr);
    handler->testDDFSettingsAction(nullptr);
    EXPECT_EQ(sheetText(), "The device could not log in");
    EXPECT_TRUE(controller->isChanged());
    // Entering the task again starts without a resource id: the next write adds.
    activate();
    // Activation drops the id and the location values: the server reads as null, not as an empty
    // text.
    EXPECT_EQ(handler->resourceID(), nullptr);
    EXPECT_EQ(U8(handler->smbServer()), "(none)");
    fill("nas2", "", "bob", "x");
    EXPECT_TRUE(handler->applyDDFSettings());
    // One and not two, because activate() put a new TestDevice in place whose count began at zero.
    // The id is 41 again for the same reason.
    EXPECT_EQ(device->adds, 1); // the new activation's device
    EXPECT_EQ(U8(handler->resourceID()), "/ScanDestinations/Folder/41");
}

TEST_F(FolderTask, ApplyWithoutADeviceInterfaceSaysNothingAndKeepsTheChanges) {
    // Takes away the device but keeps the profile, so what stops the write is the missing
    // interface and not a form that can't be filled.
    handler->useDeviceInterface(nullptr, profile, DeviceSetupBundle());
    fill("nas1", "", "ann", "scans");
    handler->controlTextDidChange(nullptr);
    // Goes through the controller rather than the handler, since the flag and the window's edited
    // mark are checked on that path. Both must stay set, or the user's unsaved changes would look
    // written.
    controller->apply(nullptr);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_TRUE(controller->isChanged());
    EXPECT_TRUE(window->isDocumentEdited());
}

TEST_F(FolderTask, ChangeTrackingOfThePINRowAndTheBrowserSheet) {
    EXPECT_FALSE(handler->mTestSettingButton->isEnabled());
    fill("nas1", "", "ann", "scans");
    // Sets the baseline: a successful write records the PIN row, here 0, as the applied one, and
    // the row clicks below are measured against it.
    ASSERT_TRUE(handler->applyDDFSettings());
    EXPECT_FALSE(controller->isChanged());
    // Row 1 and back to row 0 clears the flag, also after a text edit in between.
    handler->mPINControl->cellClicked(NSId(handler->mPINControl->cellAtRow(1, 0)));
    EXPECT_TRUE(controller->isChanged());
    handler->controlTextDidChange(nullptr);
    handler->mPINControl->cellClicked(NSId(handler->mPINControl->cellAtRow(0, 0)));
    EXPECT_FALSE(controller->isChanged());
    // The sheet: Cancel puts the texts back; Select with other texts sets the flag and enables Test.
    handler->selectLocation(nullptr);
    ASSERT_EQ(window->attachedSheet(), handler->mSMBBrowserPanel);
    handler->setSmbServer(CFSTR("elsewhere"));
    handler->mCancelControl->performClick(nullptr);
    // Both places are checked: the field on the form and the stored value behind it. Restoring one
    // alone would show one server and write another.
    EXPECT_EQ(U8(handler->mServerControl->stringValue()), "nas1");
    EXPECT_EQ(U8(handler->smbServer()), "nas1");
    EXPECT_FALSE(controller->isChanged());
    EXPECT_FALSE(handler->mTestSettingButton->isEnabled());
    handler->selectLocation(nullptr);
    // Select compares name, server, domain, user and path with what they were when the sheet
    // opened. Equal texts leave the change flag alone, yet Test becomes available, as choosing a
    // location is enough for that.
    handler->mSelectControl->performClick(nullptr);
    EXPECT_FALSE(controller->isChanged()); // the same five texts
    EXPECT_TRUE(handler->mTestSettingButton->isEnabled());
    handler->selectLocation(nullptr);
    handler->setSmbPath(CFSTR("scans/2025"));
    handler->mSelectControl->performClick(nullptr);
    EXPECT_TRUE(controller->isChanged());
    // The new path is chosen but not yet written, so the location counts as not applied even
    // though the sheet has closed.
    EXPECT_FALSE(handler->isLocationApplied());
    EXPECT_EQ(window->attachedSheet(), nullptr);
}

// The forms of a volume's URL: the domain and the user of its user part, the server from DNS-SD for
// a name (its first labels), the URL's host when DNS-SD gives nothing, an address as it is.
TEST_F(FolderTask, VolumeURLForms) {
    struct Row {
        const char *url, *domain, *user, *server;
        std::vector<std::string> asked;
    } rows[] = {
        {"smb://ann@qvnas.local/scans", "WORKGROUP", "ann", "192.0.2.77", {"qvnas"}},
        {"smb://ann@other.local/scans", "WORKGROUP", "ann", "other.local", {"other"}},
        {"smb://CORP;ann@nas1/scans/office", "CORP", "ann", "nas1", {"nas1"}},
        {"smb://10.0.0.5/scans", "WORKGROUP", "", "10.0.0.5", {}},
        {"smb://bob@nas1.corp.example.com:4445/Dokumente",
         "WORKGROUP",
         "bob",
         "nas1.corp.example.com",
         {"nas1"}},
        {"smb://nas1/B\u00fcro Scans", "WORKGROUP", "", "nas1", {"nas1"}},
        {"cifs://CORP;j\u00fcrgen@nas1/x", "CORP", "j\u00fcrgen", "nas1", {"nas1"}},
    };
    for (const Row& r : rows) {
        gResolved.clear();
        // Set again for each row, in the profile and in the field, so that the clearing checked
        // below is the work of this row's choice and not left over from the one before.
        profile->password = "secret";
        handler->mPasswordControl->setStringValue(CFSTR("secret"));
        handler->handleSMBFolderSelection(Str(r.url));
        EXPECT_EQ(U8(handler->smbDomain()), r.domain) << r.url;
        EXPECT_EQ(U8(handler->userName()), r.user) << r.url;
        EXPECT_EQ(U8(handler->smbServer()), r.server) << r.url;
        EXPECT_EQ(gResolved, r.asked) << r.url;
        EXPECT_EQ(profile->password, "(none)") << "the password goes with every choice";
        EXPECT_EQ(U8(handler->mPasswordControl->stringValue()), "");
    }
}

// A folder of this computer: its login name, the workgroup of its smb.conf and its first IPv4
// address other than 127.0.0.1 (as `ip` lists them).
TEST_F(FolderTask, AFolderOfThisComputer) {
    std::string conf = ::testing::TempDir() + "/folder-task-smb.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the handler reads it.
    std::ofstream(conf) << "[global]\n  workgroup = QVUNIT\n";
    Utilities::sources().smbConf = conf;
    handler->handleSMBFolderSelection(CFSTR("file:///srv/scans"));
    // The sources are shared by the whole program; left in place, this path would feed later tests
    // the workgroup QVUNIT.
    Utilities::sources().smbConf.clear();
    EXPECT_EQ(U8(handler->smbDomain()), "QVUNIT");
    EXPECT_EQ(U8(handler->userName()), getpwuid(geteuid())->pw_name);
    FILE* ip = popen(
        "ip -4 -o addr show 2>/dev/null | awk '{print $4}' | cut -d/ -f1 | grep -vx 127.0.0.1 | head -1",
        "r");
    char line[64] = {};
    // Without the ip program, or with no address left after the filter, nothing is read and the
    // expected text stays empty.
    std::string expected = ip && fgets(line, sizeof line, ip) ? std::string(line) : "";
    if (ip) {
        pclose(ip);
    }
    while (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    // On a computer with no such address the server must be an empty string; null would read as
    // "(none)" and fail.
    EXPECT_EQ(U8(handler->smbServer()), expected.empty() ? "" : expected);
}

TEST(FolderRules, HostNamesAndPathComponents) {
    struct Row {
        const char *host, *name;
    } hosts[] = {{"qvnas.local", "qvnas"},
                 {"qvnas._smb._tcp.local", "qvnas"},
                 {"nas1.corp.example.com", "nas1"},
                 {"a.b.c", "a.b"},
                 {"10.0.0.5", "10"},
                 {"nas", "nas"}};
    for (const Row& r : hosts) {
        EXPECT_EQ(U8(ScanToNetworkFolderUIHandler::getHostName(Str(r.host))), r.name) << r.host;
    }
    EXPECT_EQ(NSString_PATH_EXTENSTION_stringByDeletingFirstPathComponent(nullptr), nullptr);
    // The leading slash counts as the first component of an absolute path, so removing it leaves
    // "Users/ann/Public". A relative path loses a real folder name instead: "scans/2024" becomes
    // "2024".
    EXPECT_EQ(U8(NSString_PATH_EXTENSTION_stringByDeletingFirstPathComponent(CFSTR("/Users/ann/Public"))),
              "Users/ann/Public");
    EXPECT_EQ(U8(NSString_PATH_EXTENSTION_stringByDeletingFirstPathComponent(CFSTR("scans/2024"))), "2024");
    // Without a share that holds them: the rules of the path's form.
    EXPECT_EQ(U8(STKDataSource::smbPathForFolder(CFSTR("/Users/ann/Public"), true)), "ann/Public");
    // Below /Volumes the flag decides how much is cut: with true the volume's name Data goes as
    // well, with false the name scans stays as the first component.
    EXPECT_EQ(U8(STKDataSource::smbPathForFolder(CFSTR("/Volumes/Data/Shared"), true)), "Shared");
    EXPECT_EQ(U8(STKDataSource::smbPathForFolder(CFSTR("/Volumes/scans/2024"), false)), "scans/2024");
}

TEST(FolderRules, PINFieldFormatter) {
    NSAutoreleasePool pool;
    auto* f = NSAutorelease(Formatter::alloc()->init());
    int four = 4;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &four);
    f->setMaximumWidth(n);
    CFRelease(n);
    f->setAllowNumberOnly(true);
    // With a width of four and numbers only, the empty text must pass or the field could not be
    // cleared. " 123" fitted the width but fails for its space, while a leading sign is taken, as
    // "+12" shows.
    for (auto [text, ok] : std::vector<std::pair<const char*, bool>>{{"1234", true},
                                                                     {"0000", true},
                                                                     {"", true},
                                                                     {"7", true},
                                                                     {"12345", false},
                                                                     {"12a4", false},
                                                                     {" 123", false},
                                                                     {"+12", true}}) {
        EXPECT_EQ(f->isPartialStringValid(Str(text), nullptr, nullptr), ok) << text;
    }
    f->setZeroAllowed(false);
    // Zero is judged by value and not by spelling, so "00" is refused along with "0".
    EXPECT_FALSE(f->isPartialStringValid(CFSTR("0"), nullptr, nullptr));
    EXPECT_FALSE(f->isPartialStringValid(CFSTR("00"), nullptr, nullptr));
    int minusOne = -1;
    n = CFNumberCreate(nullptr, kCFNumberIntType, &minusOne);
    // A negative minimum lets "-1" through, with the ban on zero still in force.
    f->setMinimum(n);
    CFRelease(n);
    EXPECT_TRUE(f->isPartialStringValid(CFSTR("-1"), nullptr, nullptr));
    // Not numbers only: the length alone.
    auto* plain = NSAutorelease(Formatter::alloc()->init());
    // A formatter with nothing set accepts letters and has a width of 50: fifty characters pass
    // and fifty-one do not.
    EXPECT_TRUE(plain->isPartialStringValid(Str(std::string(50, 'x')), nullptr, nullptr));
    EXPECT_FALSE(plain->isPartialStringValid(Str(std::string(51, 'x')), nullptr, nullptr));
}

// What Samba's programs and the mount table answer, as they write it.
TEST(ShareSources, UsersharesSmbConfAndTheMountTable) {
    // Each section is a share. The space inside "/srv/scan share" belongs to the path and must
    // survive, and an empty comment line must not upset the fields after it.
    auto user = Utilities::parseUsershareInfo(
        "[scanshare]\npath=/srv/scan share\ncomment=QV scans\n"
        "usershare_acl=S-1-1-0:F,\nguest_ok=n\n\n[b\u00fcro]\npath=/srv/b\u00fcro\n"
        "comment=\nusershare_acl=S-1-1-0:R,\nguest_ok=y\n");
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0].name, "scanshare");
    EXPECT_EQ(user[0].path, "/srv/scan share");
    EXPECT_EQ(user[1].name, "b\u00fcro");
    auto conf =
        Utilities::parseTestparm("# Global parameters\n[global]\n\tworkgroup = QVTEST\n\tpath = /x\n\n"
                                 "[homes]\n\tpath = /home/%S\n\n[printers]\n\tpath = /var/spool/samba\n"
                                 "\tprintable = Yes\n\n[labels]\n\tpath = /srv/labels\n\tprintable = Yes\n\n"
                                 "[scans]\n\tpath = /srv/scans\n\tread only = No\n");
    ASSERT_EQ(conf.size(), 1u);
    EXPECT_EQ(conf[0].name, "scans");
    EXPECT_EQ(conf[0].path, "/srv/scans");
    // The file system type picks the lines: cifs and smb3 stay, ext4 and nfs4 go. The mount table
    // writes a space as \040, which has to be decoded in the mount point. User and domain come
    // from the mount options, and a missing domain is left empty.
    auto mounts = Utilities::parseMountInfo(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:45 / /mnt/nas\\040scans rw,relatime shared:7 - cifs //nas1/scans rw,vers=3.1.1,cache=strict,"
        "username=ann,domain=CORP,uid=1000,addr=192.0.2.9\n"
        "41 22 0:46 / /media/qvnas rw - smb3 //qvnas.local/B\u00fcro/2024 rw,username=bob\n"
        "42 22 0:47 / /net/home rw - nfs4 nas1:/home rw\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].path, "/mnt/nas scans");
    EXPECT_EQ(mounts[0].server, "nas1");
    EXPECT_EQ(mounts[0].name, "scans");
    EXPECT_EQ(mounts[0].user, "ann");
    EXPECT_EQ(mounts[0].domain, "CORP");
    EXPECT_EQ(mounts[1].server, "qvnas.local");
    // The share is the first component after the server; the 2024 behind it is a folder within the
    // share and not part of the name.
    EXPECT_EQ(mounts[1].name, "B\u00fcro");
    EXPECT_EQ(mounts[1].domain, "");
}

// The mounted volumes as the browser has them, from a mount table of the test (this machine's
// kernel has no SMB client): their mount points, their URLs, the path on the share of their folders.
TEST(ShareSources, MountedVolumesFromAMountTable) {
    NSAutoreleasePool pool;
    // The process id in the name keeps two runs at the same time from sharing, and deleting, one
    // folder.
    std::string dir = ::testing::TempDir() + "/folder-task-mounts-" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/nas/2024");
    std::filesystem::create_directories(dir + "/qvnas");
    std::string table = dir + "/mountinfo";
    // The last line mounts a tmpfs on the parent folder. It gives the lookup a mount that holds
    // both volumes but isn't SMB, so the parent must come out as a file URL.
    std::ofstream(table) << "40 22 0:45 / " << dir
                         << "/nas rw - cifs //nas1/scans rw,username=ann,domain=CORP\n"
                         << "41 22 0:46 / " << dir
                         << "/qvnas rw - smb3 //qvnas.local/b\u00fcro/2024 rw,username=bob\n"
                         << "42 22 0:47 / " << dir << " rw - tmpfs tmpfs rw\n";
    Utilities::sources().mountTable = table;
    CFArrayRef paths = Utilities::mountedSMBPaths();
    ASSERT_NE(paths, nullptr);
    ASSERT_EQ(CFArrayGetCount(paths), 2);
    EXPECT_EQ(U8(CFArrayGetValueAtIndex(paths, 0)), dir + "/nas");
    // The URL is built from the mount and the rest of the path: CORP and ann from the options,
    // nas1/scans from the source, then 2024, the part of the path below the mount point.
    EXPECT_EQ(U8(Utilities::volumeURLStringForPath(Str(dir + "/nas/2024"))),
              "smb://CORP;ann@nas1/scans/2024");
    EXPECT_EQ(U8(Utilities::volumeURLStringForPath(Str(dir + "/qvnas"))),
              "smb://bob@qvnas.local/b\u00fcro/2024");
    EXPECT_EQ(U8(Utilities::volumeURLStringForPath(Str(dir))), "file://" + dir);
    EXPECT_EQ(U8(STKDataSource::smbPathForFolder(Str(dir + "/nas"), true)), "scans");
    EXPECT_EQ(U8(STKDataSource::smbPathForFolder(Str(dir + "/nas/2024"), false)), "scans/2024");
    // This volume was mounted from a folder inside the share, so its path on the share keeps that
    // folder even for the mount point itself.
    EXPECT_EQ(U8(STKDataSource::smbPathForFolder(Str(dir + "/qvnas"), true)), "b\u00fcro/2024");
    int ref = 0;
    // An smb URL answers -55 and sets ref from 0 to 1. A null URL and an afp one both answer -50.
    EXPECT_EQ(Utilities::mountServer(CFSTR("smb://CORP;ann@nas1/scans"), nullptr, nullptr, nullptr, &ref),
              -55);
    EXPECT_EQ(ref, 1);
    EXPECT_EQ(Utilities::mountServer(nullptr, nullptr, nullptr, nullptr, &ref), -50);
    EXPECT_EQ(Utilities::mountServer(CFSTR("afp://nas1/x"), nullptr, nullptr, nullptr, &ref), -50);
    // Points the shared setting back at the system's own mount table, so later tests don't read
    // the file deleted on the next line.
    Utilities::sources().mountTable = "/proc/self/mountinfo";
    std::filesystem::remove_all(dir);
}

TEST(BrowserNodes, ChildrenLinksPackagesAndWriteAccess) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    NSApplication::sharedApplication();
    NSAutoreleasePool pool;
    Node* root = Node::nodeWithParent(nullptr, CFSTR("/"));
    // The parent is the root, so joining must not produce a second slash.
    EXPECT_EQ(U8(Node::nodeWithParent(root, CFSTR("Applications"))->absolutePath()), "/Applications");
    std::string dir = ::testing::TempDir() + "/folder-task-nodes-" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/Scans.app/Contents");
    std::ofstream(dir + "/Scans.app/Contents/Info.plist") << "<plist/>";
    std::filesystem::create_directories(dir + "/.hidden");
    std::filesystem::create_directories(dir + "/locked");
    std::filesystem::create_directories(dir + "/open");
    std::filesystem::create_directory_symlink(dir + "/open", dir + "/link");
    // Without write permission the folder is still listed, but its cell is disabled, as scans
    // could not be put there.
    chmod((dir + "/locked").c_str(), 0555);
    Node* top = Node::nodeWithParent(nullptr, Str(dir));
    std::vector<std::string> names;
    for (CFIndex i = 0; i < CFArrayGetCount(top->subNodes()); ++i) {
        names.push_back(
            U8(NSObjectCast<Node>(CFArrayGetValueAtIndex(top->subNodes(), i))->lastPathComponent()));
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    // The hidden folder must be absent from the list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Scans.app", "link", "locked", "open"}));
    // Builds a new cell and node for each call. The cell is autoreleased, so the pool at the top
    // of the test keeps it alive for the expectation that uses it.
    auto cell = [&](const char* name) {
        auto* c = NSAutorelease(MV_NAME(FSBrowserCell)::alloc()->init());
        c->setAttributedStringValueFromFSNodeInfo(Node::nodeWithParent(top, Str(name)));
        return c;
    };
    EXPECT_TRUE(cell("Scans.app")->isLeaf());
    EXPECT_FALSE(cell("Scans.app")->isEnabled());
    EXPECT_FALSE(cell("open")->isLeaf());
    EXPECT_TRUE(cell("open")->isEnabled());
    if (geteuid() != 0) { // root writes everywhere
        EXPECT_FALSE(cell("locked")->isEnabled());
    }
    // A package is a directory on disk but counts as a single item here, which fits its cell being
    // a leaf that can't be chosen.
    EXPECT_FALSE(Node::isDirectory(Str(dir + "/Scans.app")));
    const void* underline =
        CFDictionaryGetValue(cell("link")->stringAttributes(), kQVUnderlineStyleAttribute);
    EXPECT_TRUE(underline != nullptr && CFEqual(underline, kCFBooleanTrue));
    // For an ordinary folder the attribute is absent altogether, not present and false.
    EXPECT_EQ(CFDictionaryGetValue(cell("open")->stringAttributes(), kQVUnderlineStyleAttribute), nullptr);
    // The link's icon has the arrow drawn over the folder's.
    QImage folderIcon =
        Node::nodeWithParent(top, CFSTR("open"))->iconImageOfSize(NSMakeSize(16, 16))->qimage();
    QImage linkIcon = Node::nodeWithParent(top, CFSTR("link"))->iconImageOfSize(NSMakeSize(16, 16))->qimage();
    EXPECT_EQ(linkIcon.size(), QSize(16, 16));
    // Both images are brought to one pixel format first, so a difference means different pixels
    // and not merely a different format.
    EXPECT_NE(folderIcon.convertToFormat(QImage::Format_ARGB32),
              linkIcon.convertToFormat(QImage::Format_ARGB32));
    // A cell with an icon: a slice of the icon's width plus 6, the icon 4 points in, centred.
    auto* c = cell("open");
    // For a 16 point icon in a frame at x 10, the slice is 16 + 6 = 22 wide and the icon starts at
    // 10 + 4 = 14. Flipped, y is the icon's lower edge, 100 + 18; unflipped it is 100 + (20 - 16)
    // / 2 = 102.
    auto layout = c->iconLayoutForFrame(NSMakeRect(10, 100, 200, 20), true);
    EXPECT_EQ(layout.slice.size.width, 22);
    EXPECT_EQ(layout.iconPoint.x, 14);
    EXPECT_EQ(layout.iconPoint.y, 100 + 18); // ceil((20 + 16) / 2) in a flipped view
    EXPECT_EQ(c->iconLayoutForFrame(NSMakeRect(10, 100, 200, 20), false).iconPoint.y, 102);
    EXPECT_EQ(c->cellSizeForBounds(NSMakeRect(0, 0, 300, 300)).height, 20);
    chmod((dir + "/locked").c_str(), 0755);
    std::filesystem::remove_all(dir);
}

// The progress sheet's layout with texts of known sizes.
NSSize TitleSize(CFStringRef t) {
    // Ten points a character makes the widths easy to work out and independent of installed fonts:
    // "Testing" is 70 wide, thirty letters are 300.
    return NSMakeSize(static_cast<double>(CFStringGetLength(t)) * 10, 17);
}
double TextHeight(CFStringRef, double) {
    return 34;
}
double ButtonWidth(CFStringRef t) {
    return static_cast<double>(CFStringGetLength(t)) * 10;
}

TEST(ProgressSheet, Layout) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    NSApplication::sharedApplication();
    NSAutoreleasePool pool;
    // The measures are a setting of the class, so they are in place before the panel is made and
    // put back at the end of the test.
    Panel::setMeasures({&TitleSize, &TextHeight, &ButtonWidth});
    auto* p = NSAutorelease(Panel::alloc()->init());
    p->setTitle(CFSTR("Testing"));
    p->updateLayout(false);
    // The title needs just 70 points, so the panel stays at its smallest width, 300.
    EXPECT_EQ(p->panel()->frame().size.width, 300);
    // Without explanation and button: the bar 20 above the bottom, the title 48.
    EXPECT_EQ(p->indicator()->frame().origin.y, 20);
    EXPECT_EQ(p->indicator()->frame().size.width, 264);
    EXPECT_EQ(p->titleField()->frame().origin.y, 48);
    // From the bottom: 20 to the bar, 28 from there to the title, the title's 17 and 20 above it,
    // 85 in all.
    EXPECT_EQ(p->panel()->frame().size.height, 20 + 28 + 17 + 20);
    p->setTitle(Str(std::string(30, 'x'))); // 300 wide: 341
    p->updateLayout(false);
    EXPECT_EQ(p->panel()->frame().size.width, 341);
    // A button of natural width 70 is 82 wide, one of 90 is 102; right-aligned 14 from the edge.
    p->setTitle(CFSTR("Testing"));
    // The short title is back, so the width is 300 again. Seven letters measure 70 and the button
    // adds 12, which puts its left edge at 300 - 82 - 14 = 204.
    p->setDefaultButtonTitle(Str(std::string(7, 'b')));
    p->setExplanationTitle(CFSTR("Why"));
    p->updateLayout(false);
    EXPECT_EQ(p->defaultButton()->frame().size.width, 82);
    EXPECT_EQ(p->defaultButton()->frame().origin.x, 300 - 82 - 14);
    EXPECT_EQ(p->explanation()->frame().origin.y, 56);
    // The explanation starts at 56 and is 34 high; with a gap of 20 the bar moves up from 20 to
    // 110.
    EXPECT_EQ(p->indicator()->frame().origin.y, 56 + 34 + 20);
    p->setDefaultButtonTitle(Str(std::string(9, 'b')));
    // Lays out the button alone after its title changed. The right edge stays at 286 and the
    // button grows to the left.
    p->updateButtonLayout();
    EXPECT_EQ(p->defaultButton()->frame().size.width, 102);
    EXPECT_EQ(p->defaultButton()->frame().origin.x + 102, 300 - 14);
    // Stopping without a running sheet ends nothing and leaves the flag cleared.
    auto* h = NSAutorelease(MV_NAME(MVProgressSheetHandler)::alloc()->init());
    h->stopIndeterminateProgress();
    EXPECT_FALSE(h->isRunning());
    Panel::setMeasures({});
}

} // namespace
