// The discovery thread that every discovery session of the process shares (the sessions and providers
// themselves are in ADMServiceDiscoverySession.cpp).

#include <devicemodel/ADMServiceDiscoveryBase.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

struct SharedThread {
    std::recursive_mutex lock;                        // sLock: creation, counting and dropping only
    std::atomic<ADMDiscoveryThread*> thread{nullptr}; // sDiscoveryThread
    long holders = 0;
};

SharedThread& Shared() {
    static auto* shared = new SharedThread();
    return *shared;
}

// The shared thread, or null. Read without sLock, which is never taken after a thread lock (a caller may
// hold the thread's lock here). Callers hold a reference through retainThread, so the thread stays while
// they use it; a temporary reference here could make the last release, and so the wait for the thread's
// end, happen on the discovery thread itself.
ADMDiscoveryThread* Current() {
    return Shared().thread.load(std::memory_order_acquire);
}

} // namespace

const NSClass& ADMServiceDiscoveryBase::classObject() {
    static const NSClass c =
        NSClass::make<ADMServiceDiscoveryBase, NSObject>("ADMServiceDiscoveryBase")
            .method<&ADMServiceDiscoveryBase::retainThread>("retainThread")
            .method<&ADMServiceDiscoveryBase::releaseThread>("releaseThread")
            .method<&ADMServiceDiscoveryBase::initWithServiceName>(
                "initWithServiceName:connectionType:parameters:")
            .method<&ADMServiceDiscoveryBase::setParametersToResolve>("setParametersToResolve:")
            .method<&ADMServiceDiscoveryBase::setDelegate>("setDelegate:")
            .method<&ADMServiceDiscoveryBase::startServiceDiscovery>("startServiceDiscovery:")
            .method<&ADMServiceDiscoveryBase::stop>("stop")
            .conformsTo(IDMServiceDiscovery::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMServiceDiscoveryBase);

void ADMServiceDiscoveryBase::retainThread() {
    SharedThread& s = Shared();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.thread.load() != nullptr) {
        ++s.holders;
        return;
    }
    ADMDiscoveryThread* made = ADMDiscoveryThread::alloc()->init();
    s.holders = made ? 1 : 0;
    s.thread.store(made, std::memory_order_release);
}

void ADMServiceDiscoveryBase::releaseThread() {
    SharedThread& s = Shared();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.thread.load() == nullptr || --s.holders > 0) {
        return;
    }
    // Freed under the lock (which stops its run loop and waits for the thread): a retainThread that comes
    // meanwhile makes a new thread after this one has gone.
    ADMDiscoveryThread* last = s.thread.exchange(nullptr, std::memory_order_acq_rel);
    last->release();
}

CFRunLoopRef ADMServiceDiscoveryBase::runloop() const {
    ADMDiscoveryThread* t = Current();
    return t ? t->runLoop() : nullptr;
}

int ADMServiceDiscoveryBase::lock() {
    ADMDiscoveryThread* t = Current();
    return t ? t->lock() : -1;
}

int ADMServiceDiscoveryBase::unlock() {
    ADMDiscoveryThread* t = Current();
    return t ? t->unlock() : -1;
}

IDMLock* ADMServiceDiscoveryBase::lockObject() const {
    ADMDiscoveryThread* t = Current();
    return t ? t->lockObject() : nullptr;
}

IDMLock* ADMServiceDiscoveryBase::performAction(ADMDiscoveryThread::Action action, void* arg) {
    ADMDiscoveryThread* t = Current();
    return t ? t->performAction(action, arg) : nullptr;
}
