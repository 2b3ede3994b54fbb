#pragma once
// The system power service: messages that the system is about to sleep and has woken, delivered to a
// callback on the run loop to which the notification port's source was added, and the answer that
// lets a sleep go on.
//
// Here the service is logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard one):
// registering takes a "delay" sleep inhibitor; logind's PrepareForSleep(true) arrives as
// kIOMessageSystemWillSleep, whose argument names that sleep; IOAllowPowerChange with that argument
// releases the inhibitor (once: a second answer, or one naming another sleep, changes nothing), and
// logind then goes on. PrepareForSleep(false) arrives as kIOMessageSystemHasPoweredOn, and a new
// inhibitor is taken for the next sleep. logind waits for a held inhibitor at most its
// InhibitDelayMaxSec (5 s unless configured). Without a system bus or logind the registration still
// succeeds and no message ever arrives. The process must have its Qt application before it registers,
// and its main thread must serve Qt's events (Qt holds back bus messages until it does): the window
// layer's NSApplication does both.

#include <foundation/NSRunLoop.h>

#include <cstdint>

typedef uint32_t natural_t;
typedef int IOReturn;
enum : IOReturn { kIOReturnSuccess = 0, kIOReturnBadArgument = -536870206, kIOReturnNotReady = -536870184 };

enum : natural_t {
    kIOMessageCanSystemSleep = 0xE0000270, // never sent here: logind does not ask
    kIOMessageSystemWillSleep = 0xE0000280,
    kIOMessageSystemWillNotSleep = 0xE0000290,
    kIOMessageSystemHasPoweredOn = 0xE0000300,
};

typedef struct QVPowerConnection* io_connect_t;
typedef struct QVPowerConnection* io_object_t;
typedef struct QVPowerConnection* io_service_t;
typedef struct QVPowerNotificationPort* IONotificationPortRef;

// refcon as given at registration; service is the connection; messageArgument names the message.
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, natural_t messageType,
                                          void* messageArgument);

// Answers the connection (never null); *port receives the notification port and *notifier the
// object to deregister with.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* port,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
// The port's run-loop source (not owned): add it to the run loop the callback is to run on.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port);
// Lets the sleep named by the argument of its kIOMessageSystemWillSleep go on.
IOReturn IOAllowPowerChange(io_connect_t connection, intptr_t notificationID);
// Refuses it: the same here (logind cannot be refused a sleep; it waits for the inhibitor at most).
IOReturn IOCancelPowerChange(io_connect_t connection, intptr_t notificationID);
// Stops the messages and releases the inhibitor; the connection is freed with its port.
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
void IONotificationPortDestroy(IONotificationPortRef port);

// Whether the connection holds a sleep inhibitor now (tests and logs).
bool QVPowerConnectionHoldsInhibitor(io_connect_t connection);
