// The printer connection and the status factories against an IPP device on loopback (cups'
// ippeveprinter): what it reads of the device as the device changes, what it answers once the device
// is gone, device URIs it cannot use, and the device's picture fetched from the device.

#include "ovk_test_util.h"

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKDeviceImageTool.h>
#include <ovkcommon/OVKPrinterConnection.h>
#include <ovkcommon/OVKStatus.h>

#include <appkit/NSApplication.h>

#include <ippeve/IppEveDevice.h>

#include <algorithm>

using namespace ovktest;

namespace {

// Drives a running IPP device and checks what the connection, the status factories and the picture
// tool make of it. A fixture test has a device and a connection of its own; it changes the device
// through its form, its control commands or a stop and start, then reads again and compares. The
// tests of URIs and queue names need no device and check the reasons given for a refusal. Pictures
// are delivered through the run loop, so PictureTarget records the callback while RunUntil keeps
// the loop turning. The picture tool is shared and is therefore reset before use.
class IPPConnection : public ::testing::Test {
protected:
    // The window layer's application comes before the devices' private bus, which would make a Qt
    // application of its own otherwise.
    static void SetUpTestSuite() {
        // Qt chooses its platform when the application is created, so this must be set first;
        // offscreen needs no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        NSApplication::sharedApplication();
    }
    void SetUp() override {
        if (!device_.available()) {
            // A machine without the IPP tools skips the test, whereas a device that is there but
            // yields no connection fails it.
            GTEST_SKIP() << "no IPP device (cups-ipp-utils' ippeveprinter, dbus-daemon)";
        }
        connection_ = OVKIPPPrinterConnection::connectionWithDeviceURI(Str(device_.uri()));
        ASSERT_NE(connection_, nullptr);
        connection_->setRequestTimeout(2);
    }
    // A failed read is reported but does not end the test; the reading is then returned as the
    // call left it.
    OVKDeviceReading Read() {
        OVKDeviceReading r;
        EXPECT_TRUE(connection_->readDeviceStatus(r));
        return r;
    }
    bool HasReason(const OVKDeviceReading& r, const std::string& reason) {
        // Whole reasons are compared, so "media-jam-warning" would not count as "media-jam".
        return std::find(r.stateReasons.begin(), r.stateReasons.end(), reason) != r.stateReasons.end();
    }
    // Members are destroyed in reverse order: the connection is let go first, then the device, and
    // the pool drains last.
    NSAutoreleasePool pool_;
    ippeve::IppEveDevice device_{"QV 4200", "QV Office"};
    NSRef<OVKIPPPrinterConnection*> connection_;
};

} // namespace

TEST_F(IPPConnection, ReadsTheDeviceAsItChanges) {
    EXPECT_EQ(connection_->connectionType(), kOVKConnectionTypeNetwork);
    EXPECT_EQ(UTF8(connection_->modelName()), "QV 4200");
    EXPECT_EQ(UTF8(connection_->printerName()), "QV Office");
    EXPECT_EQ(connection_->serialNumber(), nullptr);
    EXPECT_TRUE(connection_->isOnline());
    std::string id = UTF8(connection_->deviceIDString());
    // The 19 characters cover exactly the maker and model fields; whatever follows them in the
    // device ID is left open.
    EXPECT_EQ(id.compare(0, 19, "MFG:QV;MDL:QV 4200;"), 0) << id;
    EXPECT_EQ(connection_->resolvedServiceInfo(), nullptr); // no maker of service infos here

    OVKDeviceReading idle = Read();
    // In IPP's printer-state 3 is idle and 4, expected further down, is processing.
    EXPECT_EQ(idle.printerState, 3);
    EXPECT_TRUE(idle.stateReasons.empty());
    // The device's own supplies (printer-supply), at the levels its web form was given.
    ASSERT_TRUE(device_.supplies({25, 60, 40, 30, 20}));
    OVKDeviceReading supplies = Read();
    ASSERT_TRUE(supplies.markersKnown);
    ASSERT_EQ(supplies.markers.size(), 5u);
    const std::vector<std::pair<std::string, int>> levels = {
        {"", 25}, {"black", 60}, {"cyan", 40}, {"magenta", 30}, {"yellow", 20}};
    // The levels come back in the order they were set: 25 for the first supply, a receptacle
    // without a colorant, then 60, 40, 30 and 20 for black, cyan, magenta and yellow.
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(supplies.markers[i].colorant, levels[i].first) << i;
        EXPECT_EQ(supplies.markers[i].level, levels[i].second) << i;
    }
    EXPECT_TRUE(supplies.markers[0].receptacle);
    EXPECT_FALSE(supplies.markers[1].receptacle);
    // Its trays (printer-input-tray), the main one emptied through the form.
    ASSERT_TRUE(device_.media(0));
    OVKDeviceReading trays = Read();
    ASSERT_TRUE(trays.traysKnown);
    ASSERT_GE(trays.trays.size(), 1u);
    // The emptied tray shows in two places, as level 0 of the tray and as a state reason of the
    // device.
    EXPECT_EQ(trays.trays[0].name, "main");
    EXPECT_EQ(trays.trays[0].level, 0);
    EXPECT_TRUE(HasReason(trays, "media-empty"));
    // Filled again, so that the empty tray does not carry over into the readings that follow.
    ASSERT_TRUE(device_.media(250));

    // Printing, a paper jam (reported with "-warning" while it prints, "-report" after), markers.
    ASSERT_TRUE(device_.hold());
    // Read while the device is held, so that it is still processing. It is released right after,
    // since the status further down is expected to be idle.
    OVKDeviceReading printing = Read();
    EXPECT_EQ(printing.printerState, 4);
    device_.release();
    ASSERT_TRUE(
        device_.control({"STATE: +media-jam,cover-open",
                         "ATTR: marker-names=\"Black Toner,Waste Toner\" marker-types=toner,waste-toner "
                         "marker-colors=#000000,none marker-levels=7,90 marker-low-levels=15,-1"}));
    OVKDeviceReading jam = Read();
    EXPECT_TRUE(HasReason(jam, "media-jam"));
    EXPECT_TRUE(HasReason(jam, "cover-open"));
    // Two and not five: the marker attributes just set take the place of the supplies read
    // earlier.
    ASSERT_EQ(jam.markers.size(), 2u);
    EXPECT_EQ(jam.markers[0].name, "Black Toner");
    EXPECT_EQ(jam.markers[0].color, "#000000");
    EXPECT_EQ(jam.markers[0].level, 7);
    EXPECT_EQ(jam.markers[0].lowLevel, 15);
    EXPECT_TRUE(jam.markers[1].receptacle);

    // The factories' objects over the same device.
    OVKDeviceStatus* status =
        OVKDeviceStatusFactory::deviceStatusWithPrinterConnection(NSId(connection_.get()));
    ASSERT_NE(status, nullptr);
    // Jam and open door match the two state reasons set above. The device is idle all the same, so
    // these answers do not exclude one another.
    EXPECT_TRUE(status->isPaperJam());
    EXPECT_TRUE(status->isDoorOpen());
    EXPECT_TRUE(status->isIdle());
    CFArrayRef list = OVKSuppliesStatusFactory::suppliesWithPrinterConnection(NSId(connection_.get()));
    ASSERT_EQ(CFArrayGetCount(list), 2);
    auto* black = NSObjectCast<OVKSupplyStatus>(CFArrayGetValueAtIndex(list, 0));
    // Its level of 7 lies under the marker's own low level of 15.
    EXPECT_TRUE(black->isLow());
    EXPECT_TRUE(CFEqual(black->color(), kOVKSupplyColorNameBlack));
    CFArrayRef trayList = OVKTraysStatusFactory::traysWithPrinterConnection(NSId(connection_.get()));
    ASSERT_NE(trayList, nullptr);
    EXPECT_EQ(UTF8(NSObjectCast<OVKTrayStatus>(CFArrayGetValueAtIndex(trayList, 0))->localizedName()),
              "Main tray");
}

TEST_F(IPPConnection, AGoneDeviceAnswersNothing) {
    // Asked before the device stops, so that the connection has a model name to remember.
    ASSERT_EQ(UTF8(connection_->modelName()), "QV 4200");
    device_.stop();
    EXPECT_FALSE(connection_->isOnline());
    EXPECT_EQ(connection_->deviceIDString(), nullptr);
    OVKDeviceReading r;
    EXPECT_FALSE(connection_->readDeviceStatus(r));
    // The factories give null here, not an empty list or a status without reasons, so a caller can
    // tell "no answer" from "nothing to report".
    EXPECT_EQ(OVKDeviceStatusFactory::deviceStatusWithPrinterConnection(NSId(connection_.get())), nullptr);
    EXPECT_EQ(OVKSuppliesStatusFactory::suppliesWithPrinterConnection(NSId(connection_.get())), nullptr);
    // What it learnt stays.
    EXPECT_EQ(UTF8(connection_->modelName()), "QV 4200");
    // The same connection object works again once the device is back; no new one has to be made.
    ASSERT_TRUE(device_.start());
    EXPECT_TRUE(connection_->isOnline());
}

TEST(IPPConnectionURIs, ThoseWithoutAnIPPPathToTheDevice) {
    NSAutoreleasePool pool;
    // No CUPS scheduler answers here, so no queue prints to these devices.
    setenv("CUPS_SERVER", (::testing::TempDir() + "/no-cups.sock").c_str(), 1);
    struct Case {
        const char* uri;
        const char* reason;
    };
    // The first two are not IPP addresses, the third names no host, and the empty one gets a
    // reason of its own.
    const std::vector<Case> cases = {
        {"usb://QV/4200?serial=QV42-0001",
         "No print queue prints to usb://QV/4200?serial=QV42-0001, and the device cannot be asked itself."},
        {"socket://127.0.0.1:9100",
         "No print queue prints to socket://127.0.0.1:9100, and the device cannot be asked itself."},
        {"ipp://", "No print queue prints to ipp://, and the device cannot be asked itself."},
        {"", "No device URI was given."},
    };
    for (const Case& c : cases) {
        // Starts as null in each round, so a reason left by the case before cannot pass for this
        // one.
        CFStringRef why = nullptr;
        EXPECT_EQ(OVKIPPPrinterConnection::connectionWithDeviceURI(Str(c.uri), &why), nullptr) << c.uri;
        EXPECT_EQ(UTF8(why), c.reason);
    }
    // These are refused for the name itself: a slash, nothing at all, a space, and a path leading
    // upwards. A well-formed name without a queue, tried below, gets a different reason.
    for (const char* queue : {"a/b", "", "two words", "../QV4200"}) {
        CFStringRef why = nullptr;
        EXPECT_EQ(OVKIPPPrinterConnection::connectionWithQueueName(Str(queue), &why), nullptr) << queue;
        EXPECT_EQ(UTF8(why), "\"" + std::string(queue) + "\" is not the name of a print queue.");
    }
    CFStringRef why = nullptr;
    EXPECT_EQ(OVKIPPPrinterConnection::connectionWithQueueName(CFSTR("QV4200"), &why), nullptr);
    EXPECT_EQ(UTF8(why), "There is no print queue \"QV4200\".");
    // The environment belongs to the whole process, so later tests would otherwise be sent to the
    // missing socket too.
    unsetenv("CUPS_SERVER");
}

namespace {

// Records how a picture request ended. The count tells a request that ended without a picture
// (calls above 0, image null) from one that has not ended (calls 0).
class PictureTarget : public NSObject {
    QV_OBJECT_CLASS(PictureTarget)
public:
    int calls = 0;
    NSRef<NSImage*> image;
    std::string model;
    void done(CFStringRef m, NSImage* i) {
        ++calls;
        model = UTF8(m);
        image = i;
    }
};

const NSClass& PictureTarget::classObject() {
    // The two parts of the selector carry the model and the image, in the order of done()'s
    // parameters; requests must name the target's method by this same string.
    static const NSClass c = NSClass::make<PictureTarget, NSObject>("PictureTarget")
                                 .method<&PictureTarget::done>("retrieveIconDidFinish:resultIcon:");
    return c;
}

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
// The loop runs in slices of at most 0.02 seconds; merely sleeping would keep its callbacks from
// being delivered.
bool RunUntil(const std::function<bool()>& done, double limit) {
    CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + limit;
    while (!done()) {
        if (CFAbsoluteTimeGetCurrent() > end) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
    }
    return true;
}

} // namespace

TEST_F(IPPConnection, TheDevicesPictureComesFromTheDevice) {
    OVKDeviceImageTool* tool = OVKDeviceImageTool::sharedTool();
    // Without this, a picture kept from earlier in the process could already answer for the model
    // and fail the first check.
    tool->reset();
    NSRef<PictureTarget*> target = NSRef<PictureTarget*>::adopt(PictureTarget::alloc());
    EXPECT_EQ(tool->localIconForModel(CFSTR("QV 4200")), nullptr);
    ASSERT_NE(tool->genericIcon(), nullptr);
    EXPECT_EQ(tool->genericIcon()->size().width, 128);
    // Asked before the device was read: served once the connection has read its picture addresses.
    tool->requestIconForModel(CFSTR("QV 4200"), NSId(target.get()),
                              QV_SEL("retrieveIconDidFinish:resultIcon:"));
    OVKDeviceReading r;
    // This read does more than fill r: it makes the device's picture addresses known to the tool,
    // which lets the waiting request go on.
    ASSERT_TRUE(connection_->readDeviceStatus(r));
    ASSERT_FALSE(r.iconURIs.empty());
    ASSERT_TRUE(RunUntil([&] { return target->calls > 0; }, 10));
    EXPECT_EQ(target->model, "QV 4200");
    ASSERT_TRUE(target->image);
    // The largest of the device's pictures.
    EXPECT_EQ(target->image->size().width, 512);
    // The very same object: the tool now keeps the picture and hands it out without another
    // request.
    EXPECT_EQ(tool->localIconForModel(CFSTR("QV 4200")), target->image.get());

    // A picture address on another host than the device's is not fetched.
    NSRef<PictureTarget*> other = NSRef<PictureTarget*>::adopt(PictureTarget::alloc());
    // The port is the device's own, but the address differs from the "localhost" passed below as
    // the device's host.
    CFStringRef elsewhere = Str("http://127.0.0.2:" + std::to_string(device_.port()) + "/icon.png");
    CFArrayRef urls =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(&elsewhere), 1, &kCFTypeArrayCallBacks);
    tool->setIconURLsForModel(CFSTR("QV Other"), urls, CFSTR("localhost"));
    CFRelease(urls);
    tool->requestIconForModel(CFSTR("QV Other"), NSId(other.get()),
                              QV_SEL("retrieveIconDidFinish:resultIcon:"));
    // A refused address still ends the request: the target is called, but without an image, so a
    // caller is not left waiting.
    ASSERT_TRUE(RunUntil([&] { return other->calls > 0; }, 10));
    EXPECT_FALSE(other->image);
    // A target that cancelled hears nothing.
    NSRef<PictureTarget*> gone = NSRef<PictureTarget*>::adopt(PictureTarget::alloc());
    // Drops the picture kept for this model, which could otherwise answer the request before it is
    // cancelled.
    tool->reset();
    tool->requestIconForModel(CFSTR("QV 4200"), NSId(gone.get()),
                              QV_SEL("retrieveIconDidFinish:resultIcon:"));
    tool->cancelRequestForTarget(NSId(gone.get()));
    // Makes the picture addresses known again, just as for the request that was served, so only
    // the cancelling can keep this target from being called.
    ASSERT_TRUE(connection_->readDeviceStatus(r));
    // The condition is never met, so this just runs the loop for a second, giving a stray callback
    // time to arrive.
    RunUntil([] { return false; }, 1.0);
    EXPECT_EQ(gone->calls, 0);
}
