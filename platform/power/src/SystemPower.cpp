// Sleep messages from logind over Qt D-Bus, on a thread of their own, handed to a run-loop source.

#include <power/IOPowerSources.h>

#include "LogindWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QMetaObject>
#include <QThread>

#include <deque>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

// Lives inside its QVPowerConnection, so a port reference is valid only as long as the connection
// is. The back pointer is how IONotificationPortDestroy finds the object to free.
struct QVPowerNotificationPort {
    NSRef<CFRunLoopSourceRef> source;
    QVPowerConnection* connection = nullptr;
};

// Shared between the power thread, which runs the slot, and the threads that run the callback or
// answer a sleep. The lock guards the queue, the run loops, the inhibitor and the two sleep
// fields; the rest is set up at registration and taken down at deregistration.
struct QVPowerConnection {
    void* refcon = nullptr;
    IOServiceInterestCallback callback = nullptr;
    QVPowerNotificationPort port;

    std::mutex lock;
    std::deque<std::pair<natural_t, intptr_t>> messages; // waiting for the run loop
    std::vector<CFRunLoopRef> runLoops;                  // where the source is scheduled
    int inhibitor = -1;                                  // the delay inhibitor's descriptor
    intptr_t sleepNumber = 0;                            // the last sleep announced
    // Starts as true so that an answer given before any sleep is refused: sleepNumber is 0 then,
    // and an answer of 0 would otherwise match it and release the inhibitor.
    bool sleepAnswered = true;

    QThread* thread = nullptr;
    LogindWatcher* watcher = nullptr;
    bool watching = false;

    // Takes the lock itself and may block on the bus, so it must be called without the lock.
    void takeInhibitor();
    void releaseInhibitor(); // lock held
    // Also takes the lock itself; calling it with the lock held would deadlock.
    void post(natural_t type, intptr_t argument);
};

namespace {

// Empties the whole queue, because several signals before the loop runs can lead to a single call.
// The lock is dropped before the callback, which may call IOAllowPowerChange; that takes the same
// non-recursive mutex.
void Perform(void* info) {
    auto* c = static_cast<QVPowerConnection*>(info);
    for (;;) {
        std::pair<natural_t, intptr_t> message;
        {
            std::lock_guard<std::mutex> guard(c->lock);
            if (c->messages.empty()) {
                return;
            }
            message = c->messages.front();
            c->messages.pop_front();
        }
        // Deregistering clears the callback while the source may still be signalled.
        if (c->callback != nullptr) {
            c->callback(c->refcon, c, message.first, reinterpret_cast<void*>(message.second));
        }
    }
}

// Called when the source is added to a run loop. A loop that adds it in two modes is listed twice,
// and Cancel takes out one entry for each removal, so the list stays balanced.
void Schedule(void* info, CFRunLoopRef rl, CFStringRef) {
    auto* c = static_cast<QVPowerConnection*>(info);
    std::lock_guard<std::mutex> guard(c->lock);
    c->runLoops.push_back(rl);
}

void Cancel(void* info, CFRunLoopRef rl, CFStringRef) {
    auto* c = static_cast<QVPowerConnection*>(info);
    std::lock_guard<std::mutex> guard(c->lock);
    for (auto it = c->runLoops.begin(); it != c->runLoops.end(); ++it) {
        if (*it == rl) {
            c->runLoops.erase(it);
            break;
        }
    }
}

} // namespace

// The lock is not held during the bus call, which can take up to 5 seconds; otherwise answers and
// the run loop would wait for it. That is why the inhibitor is checked before the call and again
// after it.
void QVPowerConnection::takeInhibitor() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (inhibitor >= 0) {
            return;
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("qvprint scanning")
         << QStringLiteral("A running scan is cancelled cleanly before the system sleeps")
         << QStringLiteral("delay");
    QDBusReply<QDBusUnixFileDescriptor> reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    if (!reply.isValid() || !reply.value().isValid()) {
        return; // no logind: sleeps are simply not delayed
    }
    int fd = dup(reply.value().fileDescriptor()); // the reply's own descriptor closes with it
    std::lock_guard<std::mutex> guard(lock);
    // If another call stored an inhibitor in the meantime, the spare descriptor is closed; left
    // open, it would go on delaying sleeps. A failed dup stores -1, which means no inhibitor.
    if (inhibitor < 0) {
        inhibitor = fd;
    } else if (fd >= 0) {
        close(fd);
    }
}

// Closing the descriptor is what tells logind to go on. Resetting it to -1 makes a repeated call
// harmless and lets takeInhibitor fetch a new one.
void QVPowerConnection::releaseInhibitor() {
    if (inhibitor >= 0) {
        close(inhibitor);
        inhibitor = -1;
    }
}

// The message is queued before the source is signalled, or Perform could run, find nothing and
// leave it lying. Signalling does not wake a sleeping run loop, hence the wake-ups, made on a copy
// of the list so that the lock is free.
void QVPowerConnection::post(natural_t type, intptr_t argument) {
    std::vector<CFRunLoopRef> loops;
    {
        std::lock_guard<std::mutex> guard(lock);
        messages.emplace_back(type, argument);
        loops = runLoops;
    }
    CFRunLoopSourceSignal(port.source);
    for (CFRunLoopRef rl : loops) {
        CFRunLoopWakeUp(rl);
    }
}

// Runs on the power thread, to which the watcher was moved. The first sleep gets number 1, the
// next 2, and a wake carries the number of the sleep it ends.
void LogindWatcher::prepareForSleep(bool start) {
    auto* c = static_cast<QVPowerConnection*>(connection_);
    intptr_t number;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        if (start) {
            c->sleepNumber += 1;
            c->sleepAnswered = false;
        } else {
            c->sleepAnswered =
                true; // that sleep is over: a late answer must not free the next one's inhibitor
        }
        number = c->sleepNumber;
    }
    if (start) {
        c->post(kIOMessageSystemWillSleep, number);
    } else {
        // Done before the wake is posted, so that when the callback hears of it the attempt to
        // cover the next sleep has already been made.
        c->takeInhibitor(); // for the next sleep
        c->post(kIOMessageSystemHasPoweredOn, number);
    }
}

io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* port,
                                      IOServiceInterestCallback callback, io_object_t* notifier) {
    auto* c = new QVPowerConnection();
    c->refcon = refcon;
    c->callback = callback;
    c->port.connection = c;
    // No retain or release function is set, so the source does not keep the connection alive; it
    // has to be invalidated before the connection is deleted.
    CFRunLoopSourceContext context{};
    context.info = c;
    context.perform = &Perform;
    context.schedule = &Schedule;
    context.cancel = &Cancel;
    c->port.source = NSRef<CFRunLoopSourceRef>::adopt(CFRunLoopSourceCreate(nullptr, 0, &context));

    if (QCoreApplication::instance() != nullptr && QDBusConnection::systemBus().isConnected()) {
        c->thread = new QThread();
        c->thread->setObjectName(QStringLiteral("qv power"));
        c->watcher = new LogindWatcher(c);
        // Moved before the signal is connected, so that the slot runs on the power thread and does
        // not depend on the registering thread's event loop.
        c->watcher->moveToThread(c->thread);
        c->thread->start();
        c->watching =
            QDBusConnection::systemBus().connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"),
                                                 c->watcher, SLOT(prepareForSleep(bool)));
        // Taken after the subscription, so a sleep that this inhibitor delays can also be heard
        // of. The call runs on the registering thread and may block it.
        c->takeInhibitor();
    }
    if (port != nullptr) {
        *port = &c->port;
    }
    if (notifier != nullptr) {
        *notifier = c;
    }
    return c;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port) {
    return port != nullptr ? port->source.get() : nullptr;
}

IOReturn IOAllowPowerChange(io_connect_t c, intptr_t notificationID) {
    if (c == nullptr) {
        return kIOReturnBadArgument;
    }
    std::lock_guard<std::mutex> guard(c->lock);
    if (notificationID != c->sleepNumber || c->sleepAnswered) {
        return kIOReturnNotReady; // not the sleep in progress, or answered already
    }
    // The flag and the inhibitor change under one hold of the lock, so of two answers racing for
    // the same sleep only one succeeds.
    c->sleepAnswered = true;
    c->releaseInhibitor();
    return kIOReturnSuccess;
}

IOReturn IOCancelPowerChange(io_connect_t c, intptr_t notificationID) {
    return IOAllowPowerChange(c, notificationID);
}

// The order matters: unsubscribe, let the thread finish, then delete the watcher, which no slot
// call can be using any more. The lock is taken only after the wait, because a running slot needs
// it to finish. The connection stays allocated and *notifier unchanged, so a second call finds
// nothing left to stop and succeeds.
IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
    if (notifier == nullptr || *notifier == nullptr) {
        return kIOReturnBadArgument;
    }
    QVPowerConnection* c = *notifier;
    if (c->watching) {
        QDBusConnection::systemBus().disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"),
                                                c->watcher, SLOT(prepareForSleep(bool)));
        c->watching = false;
    }
    if (c->thread != nullptr) {
        c->thread->quit();
        c->thread->wait();
        delete c->watcher;
        delete c->thread;
        c->watcher = nullptr;
        c->thread = nullptr;
    }
    std::lock_guard<std::mutex> guard(c->lock);
    c->releaseInhibitor();
    c->callback = nullptr;
    c->messages.clear();
    return kIOReturnSuccess;
}

// Deregisters by itself, whether or not the caller has done so. Invalidating the source can call
// Cancel, which uses the connection and its lock, so it comes before the delete. The port is part
// of the connection and is gone afterwards.
void IONotificationPortDestroy(IONotificationPortRef port) {
    if (port == nullptr || port->connection == nullptr) {
        return;
    }
    QVPowerConnection* c = port->connection;
    io_object_t notifier = c;
    IODeregisterForSystemPower(&notifier);
    CFRunLoopSourceInvalidate(port->source);
    delete c;
}

bool QVPowerConnectionHoldsInhibitor(io_connect_t c) {
    if (c == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(c->lock);
    return c->inhibitor >= 0;
}
