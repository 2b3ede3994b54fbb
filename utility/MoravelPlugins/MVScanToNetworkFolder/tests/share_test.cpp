// The folder task against a real smbd and printersim, inside the network namespace that
// foldersetup_netns.sh makes (it runs this program there; elsewhere every test skips). The handler
// finds the device setup plug-in through its bundle and talks to printersim at 127.0.0.1; printersim
// tests a profile by writing into the share with libsmbclient.

#include "OVKMVScanToNetworkFolderTaskController.h"
#include "STKDataSource.h"

#include <qvdevicemodel/ADMCoreFactory.h>

#include <appkit/NSApplication.h>
#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A null or non-string value becomes "(none)", so a missing setting shows up as a readable
// mismatch in EXPECT_EQ. The null test comes first because CFGetTypeID cannot take null.
std::string U8(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "(none)";
}
// An unset variable reads as an empty string, since building a std::string from a null pointer is
// undefined.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
// A file that is missing or cannot be opened gives an empty string, so the comparisons that follow
// fail instead of stopping the program.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The selected device: printersim's setup service on the namespace's loopback.
class TestConnection : public NSObject, public OVKPrinterConnectionProtocol {
    QV_OBJECT_CLASS(TestConnection)
public:
    CFStringRef modelName() override { return CFSTR("QV 4200"); }
    int connectionType() override { return 2; }
    // The object is made on the first call and kept in info_, so later calls give the same one.
    // The caller gets a borrowed pointer that lives as long as this connection.
    NSObject* resolvedServiceInfo() override {
        if (!info_) {
            info_ = NSRef<NSObject*>::adopt(
                ADMCoreFactory::newServiceInfoWithURI(CFSTR("socket://127.0.0.1/?bidi")));
        }
        return info_;
    }
    bool isOnline() override { return true; }
    CFStringRef deviceIDString() override { return nullptr; }
    CFStringRef serialNumber() override { return nullptr; }
    CFStringRef printerName() override { return nullptr; }
    ~TestConnection() override = default;

private:
    NSRef<NSObject*> info_;
};
const NSClass& TestConnection::classObject() {
    static const NSClass c = NSClass::make<TestConnection, NSObject>("TestConnection")
                                 .conformsTo(OVKPrinterConnectionProtocol::protocol());
    return c;
}

class TestWindowController : public OVKWindowController {
    QV_OBJECT_CLASS(TestWindowController)
public:
    NSObject* printerConnection() override { return connection_; }
    // Made together with the window controller and owned by it; printerConnection lends out the
    // pointer.
    NSRef<TestConnection*> connection_ = NSRef<TestConnection*>::adopt(TestConnection::alloc());
    ~TestWindowController() override = default;
};
const NSClass& TestWindowController::classObject() {
    static const NSClass c = NSClass::make<TestWindowController, OVKWindowController>("TestWindowController");
    return c;
}

class FolderShare : public ::testing::Test {
protected:
    // The skip comes before any window or device work, and GTEST_SKIP returns at once. The order
    // below matters too: application, window, controller, then the handler that the tests use.
    void SetUp() override {
        if (Env("QV_TEST_IN_NAMESPACE") != "1") {
            GTEST_SKIP() << "runs inside foldersetup_netns.sh's network namespace";
        }
        // Qt chooses its platform plug-in when the application object is constructed, so this has
        // to be set before sharedApplication. The offscreen platform needs no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        NSApplication::sharedApplication();
        ScanToNetworkFolderUIHandler::setResolveTimeout(3); // a loaded machine's avahi-daemon
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(100, 100, 720, 520), NSTitledWindowMask, NSBackingStoreBuffered, false));
        window->makeKeyAndOrderFront(nullptr);
        NSApp->setMainWindow(window);
        windowController = NSRef<TestWindowController*>::adopt(TestWindowController::alloc());
        controller = NSRef<OVKMVScanToNetworkFolderTaskController*>::adopt(
            static_cast<OVKMVScanToNetworkFolderTaskController*>(
                OVKMVScanToNetworkFolderTaskController::alloc()->init()));
        // The window controller carries the test connection, so it is set before isApplicable asks
        // about the device.
        controller->setWindowController(windowController);
        window->contentView()->addSubview(controller->taskView());
        // A failed ASSERT leaves SetUp, and googletest then does not run the test body. That is
        // why the tests use handler, its device interface and its profile without checking them
        // again.
        ASSERT_TRUE(controller->isApplicable()) << "printersim tells that it scans to folders";
        controller->taskDidBecameActive();
        handler = controller->handler();
        ASSERT_NE(handler->deviceInterface(), nullptr);
        ASSERT_NE(handler->profile(), nullptr);
    }
    // The application object is shared by the tests of this process, so a sheet that a failing
    // test left open is ended here, before the next test opens its own.
    void TearDown() override {
        for (NSWindow* w : NSApp->windows()) {
            if (w->isSheet()) {
                NSApp->endSheet(w);
            }
        }
        // googletest calls TearDown even when SetUp stopped early, so the window may not exist.
        if (window) {
            window->orderOut(nullptr);
        }
    }
    // Collects the texts of the open sheet in depth-first order, joined by " | ", and then ends
    // the sheet. Reading therefore also dismisses: a second call without a new sheet gives "(no
    // sheet)", and the next button click starts with a free window.
    std::string sheetText() {
        NSWindow* sheet = window->attachedSheet();
        if (sheet == nullptr) {
            return "(no sheet)";
        }
        std::string out;
        // A std::function, because the lambda has to call itself by name for the subviews.
        std::function<void(NSView*)> walk = [&](NSView* v) {
            // Labels are text fields that cannot be edited; input fields are left out so that
            // typed values do not mix with the message.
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
    // Opens the browser sheet and picks the shared folder of that path.
    void pick(const std::string& path) {
        handler->selectLocation(nullptr);
        NSOutlineView* outline = handler->mSMBOutlineView;
        // Stays -1 when no row has that path. The ASSERT below then fails the test but returns
        // only from pick, so the caller's next lines still run.
        NSInteger row = -1;
        for (NSInteger r = 0; r < outline->numberOfRows(); ++r) {
            if (U8(outline->itemAtRow(r)) == path) {
                row = r;
            }
        }
        ASSERT_GE(row, 0) << path;
        outline->rowClicked(row);
    }
    // Empties the field first so that the new text replaces the old one, then types and ends the
    // editing, as a user does who leaves the field.
    void type(NSTextField* field, const std::string& text) {
        field->setStringValue(CFSTR(""));
        field->textTyped(QString::fromStdString(text));
        field->editingEnded();
    }
    // Declared first and so destroyed last: the references below are dropped while the pool still
    // holds the autoreleased objects.
    NSAutoreleasePool pool;
    NSRef<NSWindow*> window;
    NSRef<TestWindowController*> windowController;
    NSRef<OVKMVScanToNetworkFolderTaskController*> controller;
    // Borrowed from the controller; valid only while controller lives.
    ScanToNetworkFolderUIHandler* handler = nullptr;
};

// The browser lists this computer's shares (smb.conf's and the usershare) and the mounted volume; a
// mounted volume's Bonjour host becomes its address through DNS-SD.
TEST_F(FolderShare, TheBrowserListsTheSharesAndResolvesTheMountedServer) {
    handler->selectLocation(nullptr);
    std::vector<std::string> rows = handler->mSMBOutlineView->describeRows();
    std::string shown;
    for (const std::string& r : rows) {
        shown += r + "\n";
    }
    std::string share = Env("QV_TEST_SHARE_DIR"), confShare = Env("QV_TEST_CONF_SHARE_DIR"),
                mounted = Env("QV_TEST_MOUNT_POINT");
    // One text checks the order, the nesting, the disabled headings and the selection together.
    // Rows count from 0 with the headings included, so the bracketed conf-share is row 1.
    EXPECT_EQ(shown,
              "This Computer (disabled)\n  [conf-share]\n  share\nMounted Volumes (disabled)\n  qvnas\n");
    // Row 1 is chosen as the sheet opens: smb.conf's share of this computer.
    EXPECT_EQ(U8(handler->smbPath()), "scans");
    EXPECT_EQ(U8(handler->smbServer()), "192.0.2.1");
    EXPECT_EQ(U8(handler->smbDomain()), "QVTEST");
    // Closes the browser sheet, because pick opens it anew.
    handler->mCancelControl->performClick(nullptr);
    pick(mounted);
    EXPECT_EQ(U8(handler->smbServer()), "192.0.2.1") << "qvnas._smb._tcp.local. through avahi-daemon";
    EXPECT_EQ(U8(handler->smbDomain()), "WORKGROUP");
    EXPECT_EQ(U8(handler->userName()), "qvscan");
    EXPECT_EQ(U8(handler->smbPath()), "scanshare");
    // The browser shows the folders inside; a click takes the subfolder.
    NSBrowser* browser = handler->mSMBBrowserView;
    // Makes sure that there is a first column before describeColumns()[0] is read.
    ASSERT_GE(browser->lastColumn(), 0);
    EXPECT_EQ(browser->describeColumns()[0], "column 0: 2024 >;");
    browser->clickRow(0, 0, false);
    EXPECT_EQ(U8(handler->smbPath()), "scanshare/2024");
    handler->mSelectControl->performClick(nullptr);
    EXPECT_TRUE(controller->isChanged());
    EXPECT_TRUE(handler->mTestSettingButton->isEnabled());
}

// A profile written to the device and tested: the file the device wrote is in the share; the
// device lists the profile without its password.
TEST_F(FolderShare, AProfileWrittenAndTestedLeavesTheFileInTheShare) {
    pick(Env("QV_TEST_SHARE_DIR"));
    // The row was found by its local directory, but the setting takes the name under which the
    // directory is shared.
    EXPECT_EQ(U8(handler->smbPath()), "scanshare");
    handler->mSelectControl->performClick(nullptr);
    type(handler->mLocationControl, "Front office");
    type(handler->mUserControl, "qvscan");
    type(handler->mPasswordControl, Env("QV_TEST_SMB_PASSWORD"));
    // Row 1 is the choice that asks for a PIN; the test of the missing PIN clicks the same cell.
    handler->mPINControl->cellClicked(NSId(handler->mPINControl->cellAtRow(1, 0)));
    type(handler->mPINPasswordControl, "2468");
    handler->mTestSettingButton->performClick(nullptr);
    EXPECT_EQ(
        sheetText(),
        "Scan to Network Folder | The device wrote a test file into the network folder. The settings work.");
    // The successful test has also stored the profile on the device, so nothing is left to apply.
    // After a failed test the task stays changed, as the wrong password test shows.
    EXPECT_FALSE(controller->isChanged());
    std::string id = U8(handler->resourceID());
    // The part after the last slash names the test file: an ID ending in "/7" gives "7" and so
    // QVScanTest-7.txt. Without a slash, find_last_of gives npos, npos + 1 wraps to 0 and the
    // whole ID is used.
    std::string number = id.substr(id.find_last_of('/') + 1);
    std::string written = Env("QV_TEST_SHARE_DIR") + "/QVScanTest-" + number + ".txt";
    EXPECT_EQ(Slurp(written), "Scan to network folder test of \"Front office\"\n") << written;
    // The device's list, and what it received: the secrets masked.
    auto* list =
        static_cast<CFArrayRef>(handler->deviceInterface()->performSelector(QV_SEL("ddfSettingsList")));
    ASSERT_NE(list, nullptr);
    std::string description = U8(CFAutorelease(CFCopyDescription(list)));
    EXPECT_NE(description.find("Front office"), std::string::npos);
    // Server and share are joined into a UNC path; the four backslashes in the literal stand for
    // two.
    EXPECT_NE(description.find("\\\\192.0.2.1\\scanshare"), std::string::npos) << description;
    // If the password variable were unset, find would locate the empty text at position 0 and this
    // line would fail, so the check cannot pass by accident.
    EXPECT_EQ(description.find(Env("QV_TEST_SMB_PASSWORD")), std::string::npos);
    std::string received = Slurp(Env("QV_TEST_RECEIVED"));
    EXPECT_NE(received.find("AddScanProfile"), std::string::npos);
    EXPECT_EQ(received.find(Env("QV_TEST_SMB_PASSWORD")), std::string::npos);
    EXPECT_EQ(received.find("2468"), std::string::npos);
    // The asterisks show that a secret was sent and masked, not merely left out.
    EXPECT_NE(received.find("********"), std::string::npos);
    // A change and Apply edit the same profile.
    type(handler->mLocationControl, "Front office 2");
    controller->apply(nullptr);
    EXPECT_EQ(U8(handler->resourceID()), id);
    // The old name is the beginning of the new one, so only a search for the full "Front office 2"
    // proves that the edit arrived.
    EXPECT_NE(U8(CFAutorelease(CFCopyDescription(static_cast<CFArrayRef>(
                     handler->deviceInterface()->performSelector(QV_SEL("ddfSettingsList"))))))
                  .find("Front office 2"),
              std::string::npos);
}

// A wrong password, and a PIN asked for but not typed: the texts of the device setup plug-in.
TEST_F(FolderShare, AWrongPasswordAndAMissingPIN) {
    pick(Env("QV_TEST_SHARE_DIR"));
    handler->mSelectControl->performClick(nullptr);
    type(handler->mLocationControl, "Wrong");
    type(handler->mUserControl, "qvscan");
    type(handler->mPasswordControl, "not-the-password");
    handler->mTestSettingButton->performClick(nullptr);
    EXPECT_EQ(sheetText(),
              "The settings cannot be used. | The device could not log in to the shared folder. Check "
              "the user name, the domain and the password.");
    EXPECT_TRUE(controller->isChanged());
    handler->mPINControl->cellClicked(NSId(handler->mPINControl->cellAtRow(1, 0)));
    // With the password now right, the PIN that was asked for but not typed is the one thing left
    // to complain about.
    type(handler->mPasswordControl, Env("QV_TEST_SMB_PASSWORD"));
    handler->mTestSettingButton->performClick(nullptr);
    EXPECT_EQ(
        sheetText(),
        "The settings cannot be used. | Type a PIN of one to four digits, or choose that no PIN is needed.");
    // The device's own check of the PIN: digits only, at most four.
    NSObject* profile = handler->profile();
    // Set on the profile directly, past the PIN field, so that validate itself has to refuse the
    // value: five digits where four are the limit.
    profile->performSelector(QV_SEL("setPersonalIdentificationNumber:"), CFSTR("12345"));
    id error = profile->performSelector(QV_SEL("validate"));
    ASSERT_NE(error, nullptr);
    // The selector's result is a pointer to const, which CFErrorRef is not, hence the const_cast.
    // The copied description is owned by the caller, so it is autoreleased.
    EXPECT_EQ(U8(CFAutorelease(CFErrorCopyDescription(static_cast<CFErrorRef>(const_cast<void*>(error))))),
              "The settings cannot be used.");
}

} // namespace
