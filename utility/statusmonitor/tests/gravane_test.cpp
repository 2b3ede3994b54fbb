// The large-format monitor: the name and model from the device ID on its timer, and the lost
// connection it reports when its configuration asks for it.

#include "test_util.h"

#include <statusmonitor/OVKGravaneMonitor.h>
#include <statusmonitor/OVKUniversalMonitor.h>

#include <ovkcommon/OVKConstants.h>

#include <foundation/NSDate.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>

using namespace smtest;

namespace {

class Listener : public NSObject {
    QV_OBJECT_CLASS(Listener)
public:
    int lost = 0;
    void unreachable(NSNotification*) { ++lost; }
};

const NSClass& Listener::classObject() {
    static const NSClass c =
        NSClass::make<Listener, NSObject>("GravaneListener").method<&Listener::unreachable>("unreachable:");
    return c;
}

class GravaneMonitor : public WindowTest {};

} // namespace

TEST_F(GravaneMonitor, ShowsTheNameAndModelOfTheDeviceID) {
    NSRef<ScriptedConnection*> c = NewConnection();
    c->model = "QV Gravane 24";
    c->name = "";
    auto* monitor = NSObjectCast<OVKGravaneMonitor>(
        NSId(OVKUniversalMonitor::alloc()->initWithPrinterConnection(c.get())));
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->timerInterval(), 1);
    c->setDeviceID("MFG:QV;CMD:HPGL;MDL:QV Gravane 24;DES:Plotter West;");
    monitor->start();
    EXPECT_TRUE(monitor->isStarted());
    // The name comes from the device ID when neither the host nor the connection names the device.
    EXPECT_EQ(UTF8(monitor->nameField()->stringValue()), "Plotter West");
    EXPECT_EQ(UTF8(monitor->modelField()->stringValue()), "QV Gravane 24");

    // No device ID: the lost connection is posted.
    NSRef<Listener*> listener = NSRef<Listener*>::adopt(Listener::alloc());
    NSNotificationCenter::defaultCenter()->addObserver(listener, QV_SEL("unreachable:"),
                                                       OVKDeviceIsUnreachableNotification, nullptr);
    c->setDeviceID("");
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(1.3));
    EXPECT_GE(listener->lost, 1);
    // The connection's name wins over the device ID's.
    c->name = "QV Wide";
    c->setDeviceID("MFG:QV;MDL:QV Gravane 25;");
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(1.1));
    EXPECT_EQ(UTF8(monitor->nameField()->stringValue()), "QV Wide");
    EXPECT_EQ(UTF8(monitor->modelField()->stringValue()), "QV Gravane 25");
    monitor->stop();
    EXPECT_FALSE(monitor->isStarted());
    NSNotificationCenter::defaultCenter()->removeObserver(listener);
    monitor->release();
}
