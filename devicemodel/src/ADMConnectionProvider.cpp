// The I/O provider base: tickets, synchronous and asynchronous transfers, progress reports.

#include <devicemodel/ADMConnectionProvider.h>
#include <devicemodel/ADMDuplexDataChannelBase.h>

#include <cstdlib>
#include <cstring>

namespace {

// Moves data over a device connection using one read ticket and one write ticket, each serving a
// single transfer at a time. Subclasses do the actual I/O in the perform methods. A synchronous
// transfer runs on the caller's thread, or waits on a semaphore when another thread does the work;
// an asynchronous one leaves its ticket behind and its progress reaches the parent channel through
// notifyParentOnTicket. Tickets are guarded by the channel's own lock, which must let its holder
// lock again, since close is called with it held.
void Now(struct timeval* tv) {
    gettimeofday(tv, nullptr);
}

// A synchronous caller waits on its ticket's signal; the answers 0, -14, -25, -53 and -200 keep the
// connection open when the transfer ran on the caller's thread.
bool KeepsConnection(int status) {
    return status == kDMProviderSuccess || status == kDMProviderSubclassStatus200 ||
           status == kDMProviderSubclassStatus53 || status == kDMProviderNotOpen ||
           status == kDMProviderTimeout;
}

} // namespace

const NSClass& ADMConnectionProvider::classObject() {
    static const NSClass c =
        NSClass::make<ADMConnectionProvider, ADMWorkerThread>("ADMConnectionProvider")
            .method<&ADMConnectionProvider::isOpen>("isOpen")
            .method<&ADMConnectionProvider::hasPrivateAsyncThread>("hasPrivateAsyncThread");
    return c;
}
QV_REGISTER_CLASS(ADMConnectionProvider);

// A channel and a device are required; without either the object releases itself and returns null.
// The device is only tested here and not stored by this method.
ADMConnectionProvider* ADMConnectionProvider::initWithParent(ADMDuplexDataChannelBase* channel, void*,
                                                             void* device) {
    if (channel == nullptr || device == nullptr) {
        release();
        return nullptr;
    }
    parent_ = channel;
    lock_ = channel->lockObject();
    return this;
}

ADMConnectionProvider::~ADMConnectionProvider() {
    // Only asynchronous reads allocate their buffer. Other buffers belong to the caller and must
    // not be freed here.
    if (readTicket_.ownsData) {
        std::free(readTicket_.data);
    }
}

bool ADMConnectionProvider::isOpen() {
    doesNotRecognizeSelector(QV_SEL("isOpen"));
}

int ADMConnectionProvider::performOpen() {
    doesNotRecognizeSelector(QV_SEL("performOpen"));
}

int ADMConnectionProvider::performClose() {
    doesNotRecognizeSelector(QV_SEL("performClose"));
}

// Gets no arguments: the work is described by readTicket_, and its offset is what transfer returns
// as the length. transfer calls this and performWrite with the lock released, unlike performOpen
// and performClose.
int ADMConnectionProvider::performRead() {
    doesNotRecognizeSelector(QV_SEL("performRead"));
}

int ADMConnectionProvider::performWrite() {
    doesNotRecognizeSelector(QV_SEL("performWrite"));
}

int ADMConnectionProvider::open() {
    lock_->lock();
    // Opening twice is a success and leaves running transfers and packet sizes alone.
    if (isOpen()) {
        lock_->unlock();
        return kDMProviderSuccess;
    }
    maxReadPacketSize_ = 0;
    maxWritePacketSize_ = 0;
    // Must come before the ticket is zeroed, or the pointer to an owned buffer would be lost.
    resetReadTicket();
    readTicket_ = {};
    writeTicket_ = {};
    int status;
    try {
        status = performOpen();
    } catch (...) {
        // The exception goes on to the caller, but the lock must not stay held behind it.
        lock_->unlock();
        throw;
    }
    lock_->unlock();
    return status;
}

int ADMConnectionProvider::close() {
    lock_->lock();
    if (!isOpen()) {
        lock_->unlock();
        return kDMProviderSuccess;
    }
    if (isRunning()) {
        // The worker takes this lock to report a ticket. Holding it while stopping could leave the
        // two waiting for each other.
        lock_->unlock();
        stop();
        lock_->lock();
    }
    int status = performClose();
    // A synchronous caller still waiting on the worker is let go: the connection is gone.
    for (ADMConnectionProviderAsyncTicket* t : {&readTicket_, &writeTicket_}) {
        // A ticket's signal has three states: null for an asynchronous transfer,
        // kDMTicketSignalled for a synchronous one with nobody waiting, and otherwise the
        // semaphore its caller waits on.
        if (t->signal != nullptr && t->signal != kDMTicketSignalled) {
            // The status is stored before the wake-up because the caller reads it next. The marker
            // replaces the semaphore so that a late report cannot unlock it a second time.
            t->arg.status = kDMProviderNotOpen;
            IDMLock* waiting = t->signal;
            t->signal = kDMTicketSignalled;
            waiting->unlock();
        }
    }
    resetReadTicket();
    // A synchronous write ticket is left for its waiting caller, who still reads the status and
    // offset from it.
    if (writeTicket_.signal == nullptr) {
        writeTicket_ = {};
    }
    maxReadPacketSize_ = 0;
    maxWritePacketSize_ = 0;
    lock_->unlock();
    return status;
}

// Callers hold the lock. Frees an owned buffer and clears an asynchronous ticket.
void ADMConnectionProvider::resetReadTicket() {
    if (readTicket_.ownsData) {
        std::free(readTicket_.data);
    }
    if (readTicket_.signal != nullptr) {
        // A synchronous ticket belongs to its caller, who zeroes it.
        readTicket_.ownsData = 0;
        return;
    }
    readTicket_ = {};
}

// length is the wanted size on entry and the moved size on return. If 1000 of 4096 bytes arrive
// before a timeout, it becomes 1000, the answer is kDMProviderTimeout and the connection stays
// open.
int ADMConnectionProvider::transfer(ADMConnectionProviderAsyncTicket* ticket, void* data, uint64_t* length,
                                    uint32_t flag, int32_t timeout, bool write) {
    lock_->lock();
    if (!isOpen()) {
        *length = 0;
        lock_->unlock();
        return kDMProviderNotOpen;
    }
    // A non-null data pointer doubles as the mark that the ticket is in use.
    if (ticket->data != nullptr) {
        *length = 0;
        lock_->unlock();
        return kDMProviderBusy;
    }
    *ticket = {};
    ticket->data = data;
    ticket->size = *length;
    ticket->arg.flag = flag;
    ticket->timeout = timeout;
    Now(&ticket->start);
    // Marks the ticket as synchronous, so a report made during the transfer does not reach the
    // parent's callbacks.
    ticket->signal = kDMTicketSignalled;

    int status;
    if (isRunning() || hasPrivateAsyncThread()) {
        ADMSemaphore* signal = ADMSemaphore::newSemaphore();
        // The first lock takes the semaphore, so the second one below blocks until a report or
        // close() unlocks it. It is published in the ticket before the provider's lock is
        // released, so the report cannot miss it.
        signal->lock();
        ticket->signal = signal;
        lock_->unlock();
        signal->lock(); // until the thread reports the ticket's end
        lock_->lock();
        signal->unlock();
        signal->release();
        status = ticket->arg.status;
        *length = ticket->offset;
    } else {
        lock_->unlock();
        try {
            status = write ? performWrite() : performRead();
        } catch (...) {
            status = kDMProviderFailure;
        }
        lock_->lock();
        *length = ticket->offset;
        // The moved length has been saved by now. The ticket is cleared before closing so that
        // close() finds no transfer to finish.
        if (!KeepsConnection(status)) {
            *ticket = {};
            close();
        }
    }
    *ticket = {};
    lock_->unlock();
    return status;
}

int ADMConnectionProvider::readData(void* buffer, uint64_t* length, uint32_t flags, int32_t timeout) {
    if (length == nullptr) {
        return kDMProviderInvalidArgument;
    }
    return transfer(&readTicket_, buffer, length, flags, timeout, false);
}

int ADMConnectionProvider::writeData(const void* bytes, uint64_t* length, int32_t timeout) {
    if (length == nullptr) {
        return kDMProviderInvalidArgument;
    }
    return transfer(&writeTicket_, const_cast<void*>(bytes), length, 0, timeout, true);
}

// Called with the provider's lock held, so the new thread must not need that lock before it
// signals. context_.init carries the answer: still set after the wait means started, null means
// failed.
int ADMConnectionProvider::startWorkerLocked() {
    ADMSemaphore* init = ADMSemaphore::newSemaphore();
    init->lock();
    context_.init = init;
    if (start() != 0) {
        context_.init = nullptr;
    } else {
        init->lock(); // until run() has begun, or has given up
    }
    bool started = context_.init != nullptr;
    init->unlock();
    init->release();
    context_.init = nullptr;
    return started ? kDMProviderSuccess : kDMProviderFailure;
}

int ADMConnectionProvider::readAsyncDataOfLength(uint64_t length, int32_t timeout) {
    lock_->lock();
    if (!isOpen()) {
        lock_->unlock();
        return kDMProviderNotOpen;
    }
    if (readTicket_.data != nullptr) {
        lock_->unlock();
        return kDMProviderBusy;
    }
    readTicket_ = {};
    // Length 0 asks for packets of up to maxReadPacketSize_ until a status ends the read; a
    // positive length is filled exactly. If both are 0 there is no buffer and the call fails.
    uint64_t size = length > 0 ? length : maxReadPacketSize_;
    void* buffer = size > 0 ? std::malloc(size) : nullptr;
    if (buffer == nullptr) {
        lock_->unlock();
        return kDMProviderFailure;
    }
    readTicket_.data = buffer;
    readTicket_.size = size;
    readTicket_.arg.flag = length > 0 ? 1 : 0;
    readTicket_.ownsData = 1;
    readTicket_.timeout = timeout;
    Now(&readTicket_.start);
    // A worker that is already running, or a subclass's private thread, serves the new ticket, so
    // a thread is started only when there is neither.
    if (!isRunning() && !hasPrivateAsyncThread() && startWorkerLocked() != kDMProviderSuccess) {
        close();
        resetReadTicket();
        lock_->unlock();
        return kDMProviderFailure;
    }
    lock_->unlock();
    return kDMProviderSuccess;
}

int ADMConnectionProvider::writeAsyncData(const void* bytes, uint64_t length, int32_t timeout) {
    lock_->lock();
    if (!isOpen()) {
        lock_->unlock();
        return kDMProviderNotOpen;
    }
    if (writeTicket_.data != nullptr) {
        lock_->unlock();
        return kDMProviderBusy;
    }
    writeTicket_ = {};
    // The bytes are not copied, so the caller must keep them until writeDataFinished arrives.
    writeTicket_.data = const_cast<void*>(bytes);
    writeTicket_.size = length;
    writeTicket_.timeout = timeout;
    Now(&writeTicket_.start);
    if (!isRunning() && !hasPrivateAsyncThread() && startWorkerLocked() != kDMProviderSuccess) {
        close();
        writeTicket_ = {};
        lock_->unlock();
        return kDMProviderFailure;
    }
    lock_->unlock();
    return kDMProviderSuccess;
}

// Hands a ticket's progress to whoever waits for it. A synchronous caller is woken once, while the
// parent gets data, progress and the final status, all with the lock held.
void ADMConnectionProvider::notifyParentOnTicket(ADMConnectionProviderAsyncTicket* ticket, int status) {
    if (ticket == nullptr) {
        return;
    }
    lock_->lock();
    if (ticket->signal != nullptr) {
        if (ticket->signal != kDMTicketSignalled) {
            ticket->arg.status = status;
            IDMLock* waiting = ticket->signal;
            ticket->signal = kDMTicketSignalled;
            waiting->unlock();
        }
        lock_->unlock();
        return;
    }
    // A ticket cleared in the meantime, for instance by close(), has nothing left to report.
    if (ticket->data == nullptr) {
        lock_->unlock();
        return;
    }
    NSAutoreleasePool pool;
    if (ticket == &readTicket_) {
        // Only the new bytes are passed on. In a read of 100, offsets 60 and then 100 deliver
        // bytes 0 to 59, then 60 to 99, then the finish.
        if (ticket->offset > ticket->reported) {
            parent_->readDataOfSize(static_cast<const uint8_t*>(ticket->data) + ticket->reported,
                                    ticket->offset - ticket->reported);
        }
        bool fill = ticket->arg.flag == 1;
        if (fill) {
            ticket->reported = ticket->offset;
        } else {
            // In packet mode the next packet overwrites the buffer from its start, so reported
            // stays 0.
            ticket->offset = 0;
        }
        if (status != kDMProviderSuccess || (fill && ticket->offset >= ticket->size)) {
            // The ticket is freed before the parent is told, so the parent can start the next read
            // from its callback.
            resetReadTicket();
            parent_->readDataFinished(status);
        }
    } else if (ticket == &writeTicket_) {
        if (ticket->offset > ticket->reported) {
            parent_->writeDataOfSize(ticket->offset - ticket->reported);
            ticket->reported = ticket->offset;
        }
        if (status != kDMProviderSuccess || ticket->offset == ticket->size) {
            *ticket = {};
            parent_->writeDataFinished(status);
        }
    }
    lock_->unlock();
}
