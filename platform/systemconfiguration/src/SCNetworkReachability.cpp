// Reachability by name look-up and route: a UDP socket connected to an address finds the route the
// kernel would take, or none, without sending anything.

#include <systemconfiguration/SCNetworkReachability.h>

#include <foundation/NSThread.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Tells whether a host name resolves to an address the kernel has a route for, either at once on
// the calling thread or later through a run loop. FlagsForName does the blocking work for both.
// When a target is scheduled, a detached thread runs it, stores the flags in a Shared block and
// signals a run loop source, whose Perform then hands them to the callback. The target must be
// unscheduled before it can be scheduled again, even after its answer has come.
SCNetworkReachabilityFlags FlagsForName(const std::string& name) {
    addrinfo hints{};
    // One socket type, so that getaddrinfo does not list each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), "9", &hints, &found) != 0 || found == nullptr) {
        return 0;
    }
    SCNetworkReachabilityFlags flags = 0;
    // Stops at the first address with a route; the later ones are not tried.
    for (addrinfo* a = found; a != nullptr && flags == 0; a = a->ai_next) {
        int fd = socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The system may lack this address family, so the next address still gets its turn.
        if (fd < 0) {
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            flags = kSCNetworkReachabilityFlagsReachable;
            bool loopback = false;
            if (a->ai_family == AF_INET) {
                loopback = (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
            } else if (a->ai_family == AF_INET6) {
                loopback = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
            }
            if (loopback) {
                flags |= kSCNetworkReachabilityFlagsIsLocalAddress;
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return flags;
}

// What the look-up thread and the run loop share.
struct Shared {
    // Guards the two fields below, which the look-up thread writes and Perform reads.
    std::mutex lock;
    bool answered = false;
    SCNetworkReachabilityFlags flags = 0;
};

} // namespace

class QVSCNetworkReachability : public NSObject {
    QV_OBJECT_CLASS(QVSCNetworkReachability)
public:
    // The source holds a plain pointer to this target, so it must be invalidated before the
    // members go. Clearing the callback then releases the context's info.
    ~QVSCNetworkReachability() override {
        unschedule();
        setCallback(nullptr, nullptr);
    }
    // The context is copied, so the caller's struct need not outlive the call. Without a callout
    // the new context is ignored and its retain is not called.
    void setCallback(SCNetworkReachabilityCallBack callout, SCNetworkReachabilityContext* context) {
        if (context_.release != nullptr && context_.info != nullptr) {
            context_.release(context_.info);
        }
        callout_ = callout;
        context_ = {};
        if (callout != nullptr && context != nullptr) {
            context_ = *context;
            if (context_.retain != nullptr && context_.info != nullptr) {
                // Retain may return another pointer than it was given; the returned one is what
                // the callback and the release get.
                context_.info = const_cast<void*>(context_.retain(context_.info));
            }
        }
    }
    bool schedule(CFRunLoopRef runLoop, CFStringRef mode) {
        if (source_) {
            return false;
        }
        CFRunLoopSourceContext c{};
        c.info = this; // the source goes before the target does
        c.perform = Perform;
        source_ = NSRef<CFRunLoopSourceRef>::adopt(CFRunLoopSourceCreate(nullptr, 0, &c));
        runLoop_ = runLoop;
        CFRunLoopAddSource(runLoop, source_.get(), mode);
        // A new block for each scheduling: a look-up left over from an earlier one writes into its
        // own old block and cannot pass for the new answer.
        shared_ = std::make_shared<Shared>();
        std::shared_ptr<Shared> shared = shared_;
        NSRef<CFRunLoopSourceRef> source = source_;
        NSRef<CFRunLoopRef> loop = runLoop_;
        std::string name = name_;
        // The thread captures copies and references of its own, never this, so the target may be
        // unscheduled or freed while the name server is still being waited for.
        NSThread::detachNewThread([shared, source, loop, name] {
            SCNetworkReachabilityFlags flags = FlagsForName(name);
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->flags = flags;
                shared->answered = true;
            }
            // Signalled only after the answer is stored, as Perform drops a call that finds none.
            // The wake-up is needed because a signal alone does not rouse a sleeping run loop.
            CFRunLoopSourceSignal(source.get());
            CFRunLoopWakeUp(loop.get());
        });
        return true;
    }
    // Does not wait for the look-up thread, which runs to its end with its own references. False
    // when nothing was scheduled.
    bool unschedule() {
        if (!source_) {
            return false;
        }
        CFRunLoopSourceInvalidate(source_.get());
        source_ = nullptr;
        runLoop_ = nullptr;
        shared_.reset();
        return true;
    }

    // Set once at creation; schedule copies it for the thread.
    std::string name_;

private:
    static void Perform(void* info) {
        auto* self = static_cast<QVSCNetworkReachability*>(info);
        // A local reference keeps the block alive even if the callback unschedules the target.
        std::shared_ptr<Shared> shared = self->shared_;
        if (!shared) {
            return;
        }
        SCNetworkReachabilityFlags flags;
        {
            // Held only while the answer is taken, so the callback runs unlocked and may itself
            // unschedule or reschedule the target.
            std::lock_guard<std::mutex> hold(shared->lock);
            if (!shared->answered) {
                return;
            }
            shared->answered = false; // told once
            flags = shared->flags;
        }
        if (self->callout_ != nullptr) {
            NSRef<QVSCNetworkReachability*> alive(self); // the callback may release the target
            self->callout_(self, flags, self->context_.info);
        }
    }

    SCNetworkReachabilityCallBack callout_ = nullptr;
    SCNetworkReachabilityContext context_{};
    NSRef<CFRunLoopSourceRef> source_;
    NSRef<CFRunLoopRef> runLoop_;
    std::shared_ptr<Shared> shared_;
};

const NSClass& QVSCNetworkReachability::classObject() {
    static const NSClass c = NSClass::make<QVSCNetworkReachability, NSObject>("QVSCNetworkReachability");
    return c;
}

// The new object's first reference passes to the caller.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(CFAllocatorRef, const char* nodename) {
    if (nodename == nullptr || *nodename == '\0') {
        return nullptr;
    }
    QVSCNetworkReachability* target = QVSCNetworkReachability::alloc();
    target->name_ = nodename;
    return target;
}

Boolean SCNetworkReachabilitySetCallback(SCNetworkReachabilityRef target,
                                         SCNetworkReachabilityCallBack callout,
                                         SCNetworkReachabilityContext* context) {
    if (target == nullptr) {
        return false;
    }
    target->setCallback(callout, context);
    return true;
}

Boolean SCNetworkReachabilityScheduleWithRunLoop(SCNetworkReachabilityRef target, CFRunLoopRef runLoop,
                                                 CFStringRef runLoopMode) {
    return target != nullptr && runLoop != nullptr && runLoopMode != nullptr &&
           target->schedule(runLoop, runLoopMode);
}

// The run loop and mode are not compared with those scheduled: a target has at most one schedule,
// and that one is ended.
Boolean SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target, CFRunLoopRef,
                                                   CFStringRef) {
    return target != nullptr && target->unschedule();
}

// Blocks for as long as the name look-up takes and needs no scheduling. True means only that the
// flags were written; a name that cannot be looked up gives true with flags 0.
Boolean SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags) {
    if (target == nullptr || flags == nullptr) {
        return false;
    }
    *flags = FlagsForName(target->name_);
    return true;
}
