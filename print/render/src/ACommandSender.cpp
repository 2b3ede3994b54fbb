/*
 * Queues printer commands from the calling threads and writes them to the connection from one
 * thread of its own. Send and SendBatch add data entries, counted in fQueuedBytes, with progress
 * markers between them. Run takes the entries in order, gathers small ones in a write buffer and
 * writes large ones straight from their own bytes. Markers met on the way go to the observer while
 * the queue lock is released. fQueueLock guards the queue, its limits and flags; fObserverLock
 * guards the observer. A failed write purges the queue, and sends are then refused until
 * ClearPurge.
 */
#include "render/ACommandSender.h"

#include "host/AConnection.h"
#include "host/IPrintProgressObserver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

constexpr size_t kPageSize = 4096;

const AQVString& BatchName() {
    static const AQVString* name = new AQVString("pdl-command-batch");
    return *name;
}

APDLCommand EmptyKeepAliveCommand() {
    return APDLCommand(ABuffer(), CFSTR("pdl-keep-alive-command"));
}

// The queued form of a page's progress, as the sender reads it back.
ADictionary ProgressMarker(uint64_t pageNumber, uint64_t percent) {
    ADictionary marker;
    marker.SetInteger(CFSTR("PageNumber"), int64_t(pageNumber));
    marker.SetInteger(CFSTR("PageProgress"), int64_t(percent));
    return marker;
}

// A missing or negative number answers false and leaves value untouched.
bool GetUnsigned(const ADictionary& dictionary, CFStringRef key, uint64_t& value) {
    int64_t number = 0;
    if (!dictionary.GetInteger64(key, number) || number < 0)
        return false;
    value = uint64_t(number);
    return true;
}

} // namespace

// The write buffer.

ACommandSender::AWriteBuffer::~AWriteBuffer() {
    Free();
}

void ACommandSender::AWriteBuffer::Free() {
    std::free(fBytes);
    fBytes = nullptr;
    fCapacity = 0;
    fLength = 0;
}

bool ACommandSender::AWriteBuffer::Append(const uint8_t* bytes, size_t length) {
    // Memory grows only while the buffer is empty, so there are no old bytes to carry over. A
    // partly filled buffer refuses what does not fit, and Run writes it out first.
    if (fLength == 0 && fCapacity < length) {
        // Rounded up to whole pages: 5000 bytes get a capacity of 8192, which leaves 3192 for the
        // entries that follow.
        size_t capacity = (length + kPageSize - 1) / kPageSize * kPageSize;
        void* memory = nullptr;
        if (posix_memalign(&memory, kPageSize, capacity) != 0)
            return false;
        std::free(fBytes);
        fBytes = static_cast<uint8_t*>(memory);
        fCapacity = capacity;
    }
    if (fLength + length > fCapacity)
        return false;
    std::memcpy(fBytes + fLength, bytes, length);
    fLength += length;
    return true;
}

// A write may take only part of the bytes; the rest moves to the front for the next one. With 100
// bytes held and 60 written, 40 remain. The clamp keeps fLength from wrapping below 0.
void ACommandSender::AWriteBuffer::Consume(size_t count) {
    count = std::min(count, fLength);
    std::memmove(fBytes, fBytes + count, fLength - count);
    fLength -= count;
}

// The sender.

ICommandSender* ACommandSender::Create(IConnection* connection) {
    ASharedObject<ACommandSender>* sender = ASharedObject<ACommandSender>::Create();
    if (sender && !sender->SetConnection(connection)) {
        sender->Release();
        return nullptr;
    }
    return sender;
}

ACommandSender::ACommandSender() : fKeepAliveCommand(EmptyKeepAliveCommand()) {}

ACommandSender::~ACommandSender() {
    // A thread still running would outlive its body.
    Stop();
}

bool ACommandSender::SetConnection(IConnection* connection) {
    AMutexLocker lock(fQueueLock);
    fConnection.Reset(connection, true);
    return bool(fConnection);
}

// Without a stream the answer is -1, which Run handles like any failed write.
ssize_t ACommandSender::Write(const void* bytes, size_t length) {
    IIOStream* stream = fConnection ? fConnection->GetIOStream() : nullptr;
    if (!stream)
        return -1;
    return stream->Write(bytes, length);
}

// The caller holds fQueueLock. Growth is refused only when the count has already reached the
// maximum, so an entry is let in whole even if it goes past it: with a maximum of 1000, 999 queued
// bytes still accept 500 more and become 1499.
bool ACommandSender::AdjustQueuedBytes(int64_t delta) {
    uint64_t old = fQueuedBytes;
    if (delta < 0) {
        // Negates without overflowing on the lowest int64_t: -5 gives 4 + 1 = 5.
        uint64_t size = uint64_t(-(delta + 1)) + 1;
        if (size > old)
            return false;
        fQueuedBytes = old - size;
    } else {
        if (old >= fMaximumQueueSize)
            return false;
        fQueuedBytes = old + uint64_t(delta);
    }
    // Blocked senders are woken when the count falls to the queue limit, not after each entry, so
    // they resume with room to spare.
    if (old >= fQueueLimit && fQueuedBytes <= fQueueLimit)
        fSpaceCondition.Broadcast();
    // Data below the write threshold does not wake the thread; it waits for more data, or for
    // something else that wakes the thread, such as a flush.
    if (old <= fWriteThreshold && fQueuedBytes >= fWriteThreshold)
        fWorkCondition.Signal();
    return true;
}

bool ACommandSender::Send(const APDLCommand& command) {
    if (command.IsEmpty())
        return false;
    AMutexLocker lock(fQueueLock);
    return SendLocked(command);
}

bool ACommandSender::SendBatch(const APDLCommandBatch& batch) {
    if (batch.IsEmpty())
        return false;
    // The entries of a large batch share its bytes, which the batch never writes again; a small
    // one is copied, since it may wait in the queue below the write threshold and would keep the
    // batch's whole buffer from it meanwhile. The thread copies whole entries into its write buffer
    // and never reads the names.
    const size_t length = batch.GetLength();
    const APDLCommand command(
        length >= kSharedBatchBytes ? batch.GetStorage() : ABuffer(batch.GetBytes(), length), BatchName());
    // Storage shorter than the batch would let the offsets below run past its end.
    if (command.GetLength() < length)
        return false;
    AMutexLocker lock(fQueueLock);
    bool sent = true;
    size_t offset = 0;
    // The batch is cut at each marker's byte offset, so that a marker stands right behind the data
    // it reports on. A 300-byte batch with a marker at 200 queues bytes 0-199, the marker, then
    // bytes 200-299. A marker at an offset already reached adds no data entry.
    for (const APDLCommandBatch::AProgressMarker& marker : batch.GetMarkers()) {
        const size_t end = std::min(marker.byteOffset, length);
        if (end > offset) {
            sent = SendLocked(command, offset, end - offset) && sent;
            offset = end;
        }
        QueueMarkerLocked(ProgressMarker(marker.pageNumber, marker.percent));
    }
    if (length > offset)
        sent = SendLocked(command, offset, length - offset) && sent;
    // A purge during the batch also removes entries that were queued successfully, hence the
    // second test.
    return sent && !fPurged;
}

// Markers have no bytes and are not counted in fQueuedBytes, so they never wait for room, do not
// wake the thread, and are not seen by IsQueueEmpty or Flush.
void ACommandSender::QueueMarkerLocked(const ADictionary& marker) {
    if (fPurged)
        return;
    fQueue.push_back(
        ACommandQueueEntry{ACommandQueueEntry::kMarker, APDLCommand(ABuffer(), CFSTR("empty")), marker});
}

bool ACommandSender::SendLocked(const APDLCommand& command) {
    return SendLocked(command, 0, command.GetLength());
}

// The caller holds fQueueLock, which the wait gives up so that the thread can take entries.
// fPurged is tested again after each wait, because a purge wakes blocked senders too and they must
// then answer false.
bool ACommandSender::SendLocked(const APDLCommand& command, size_t offset, size_t length) {
    bool dropped = false;
    while (!fPurged) {
        if (AdjustQueuedBytes(int64_t(length))) {
            fQueue.push_back(
                ACommandQueueEntry{ACommandQueueEntry::kData, command, ADictionary(), offset, length});
            break;
        }
        // Only a running thread makes room; without one the wait would never end.
        if (!fThreadRunning) {
            dropped = true;
            break;
        }
        fSpaceCondition.Wait(fQueueLock, ACondition::kWaitForever);
    }
    return !fPurged && !dropped;
}

bool ACommandSender::Start() {
    AMutexLocker lock(fQueueLock);
    if (fThreadRunning)
        return true;
    fThread = std::make_unique<AThread>(this);
    // Cleared before the thread starts: a request left from an earlier Stop would end the new
    // thread as soon as it had nothing to do.
    fStopRequested = false;
    if (!fThread->Start()) {
        fThread.reset();
        return false;
    }
    // Run sets the flag under the same lock and broadcasts. Returning earlier would let a send on
    // a full queue be dropped, and a Flush return at once, as if there were no thread.
    while (!fThreadRunning)
        fSpaceCondition.Wait(fQueueLock, ACondition::kWaitForever);
    return true;
}

bool ACommandSender::Stop() {
    std::unique_ptr<AThread> thread;
    {
        AMutexLocker lock(fQueueLock);
        if (!fThread)
            return false;
    }
    Flush();
    {
        AMutexLocker lock(fQueueLock);
        // Run ends only when its buffer, the queue and its markers are all empty, so work queued
        // after the flush is still handled.
        fStopRequested = true;
        fWorkCondition.Signal();
        thread = std::move(fThread);
    }
    // Joined with the lock released, since Run needs it to finish.
    thread->Join();
    return true;
}

void ACommandSender::Purge() {
    AMutexLocker lock(fQueueLock);
    for (const ACommandQueueEntry& entry : fQueue) {
        // Only entries still queued are subtracted; Run has already taken its own off the count.
        if (entry.kind == ACommandQueueEntry::kData)
            AdjustQueuedBytes(-int64_t(entry.length));
    }
    fQueue.clear();
    fPurged = true;
    // Needed even when the count crosses no limit, so that blocked senders see fPurged and give
    // up.
    fSpaceCondition.Broadcast();
}

void ACommandSender::ClearPurge() {
    AMutexLocker lock(fQueueLock);
    fPurged = false;
}

void ACommandSender::SetKeepAlive(uint64_t seconds, const APDLCommand& command) {
    AMutexLocker lock(fQueueLock);
    fKeepAliveInterval = seconds;
    fKeepAliveCommand = command;
    if (!command.IsEmpty())
        SendLocked(command);
    // The thread may be asleep with the old interval. Waking it makes it use the new one, and
    // sends the first command even if that is below the write threshold.
    fWorkCondition.Signal();
}

void ACommandSender::DisableKeepAlive() {
    AMutexLocker lock(fQueueLock);
    fKeepAliveInterval = 0;
    fKeepAliveCommand = EmptyKeepAliveCommand();
    fWorkCondition.Signal();
}

bool ACommandSender::IsKeepAliveEnabled() {
    AMutexLocker lock(fQueueLock);
    return fKeepAliveInterval != 0;
}

bool ACommandSender::IsQueueEmpty() {
    AMutexLocker lock(fQueueLock);
    // Bytes that Run has taken but not yet written no longer count, so this can be true while a
    // write is still going on.
    return fQueuedBytes == 0;
}

void ACommandSender::Flush() {
    {
        AMutexLocker lock(fQueueLock);
        if (fQueuedBytes > 0) {
            uint64_t savedLimit = fQueueLimit;
            // With the limit at 0, the space broadcast comes when the last queued byte is taken
            // instead of at the usual limit. The signal below gets data moving that is still under
            // the write threshold.
            fQueueLimit = 0;
            fWorkCondition.Signal();
            // A thread that never started or has ended takes nothing more: do not wait for it.
            while (fQueuedBytes > fQueueLimit && fThreadRunning)
                fSpaceCondition.Wait(fQueueLock, ACondition::kWaitForever);
            fQueueLimit = savedLimit;
        }
    }
    IIOStream* stream = fConnection ? fConnection->GetIOStream() : nullptr;
    if (stream)
        stream->Flush();
}

void ACommandSender::QueuePageProgress(uint64_t pageNumber, uint64_t percent) {
    AMutexLocker lock(fQueueLock);
    QueueMarkerLocked(ProgressMarker(pageNumber, percent));
}

void ACommandSender::QueueEndPage(uint64_t pageNumber) {
    AMutexLocker lock(fQueueLock);
    ADictionary marker;
    marker.SetInteger(CFSTR("EndPageNumber"), int64_t(pageNumber));
    QueueMarkerLocked(marker);
}

void ACommandSender::SetProgressObserver(IPrintProgressObserver* observer) {
    AMutexLocker lock(fObserverLock);
    // Observer calls are made under this lock, so once it is released here the previous observer
    // hears nothing more.
    fObserver = observer;
}

uint64_t ACommandSender::GetMaximumQueueSize() {
    AMutexLocker lock(fQueueLock);
    return fMaximumQueueSize;
}

void ACommandSender::SetMaximumQueueSize(uint64_t bytes) {
    AMutexLocker lock(fQueueLock);
    // The maximum stays above both other limits: if the larger is 4096, asking for 100 gives 4097.
    // Otherwise senders could block at the maximum before the threshold wakes the thread, or miss
    // the broadcast at the queue limit.
    fMaximumQueueSize = std::max({bytes, uint64_t(10), std::max(fQueueLimit, fWriteThreshold) + 1});
}

uint64_t ACommandSender::GetQueueLimit() {
    AMutexLocker lock(fQueueLock);
    return fQueueLimit;
}

void ACommandSender::SetQueueLimit(uint64_t bytes) {
    AMutexLocker lock(fQueueLock);
    uint64_t old = fQueueLimit;
    fQueueLimit = std::min(bytes, fMaximumQueueSize - 1);
    // Raising the limit past the current count crosses it without any entry being taken, so the
    // waiters are woken here: 500 queued bytes and a limit going from 100 to 600.
    if (fQueuedBytes >= old && fQueuedBytes <= fQueueLimit)
        fSpaceCondition.Broadcast();
}

uint64_t ACommandSender::GetWriteThreshold() {
    AMutexLocker lock(fQueueLock);
    return fWriteThreshold;
}

void ACommandSender::SetWriteThreshold(uint64_t bytes) {
    AMutexLocker lock(fQueueLock);
    uint64_t old = fWriteThreshold;
    fWriteThreshold = std::min(bytes, fMaximumQueueSize - 1);
    // The mirror case: lowering the threshold to the waiting count or under it must wake the
    // thread, as no new data may come to do so.
    if (fQueuedBytes <= old && fQueuedBytes >= fWriteThreshold)
        fWorkCondition.Signal();
}

// Run calls this with fQueueLock released, so a slow observer does not hold up senders. Each
// finished page is reported by itself, while progress is folded into one call with the latest
// values.
void ACommandSender::ReportMarkers(std::vector<ADictionary>& markers) {
    if (markers.empty())
        return;
    bool changed = false;
    for (const ADictionary& marker : markers) {
        uint64_t page = 0;
        uint64_t progress = 0;
        if (GetUnsigned(marker, CFSTR("EndPageNumber"), page)) {
            {
                AMutexLocker lock(fObserverLock);
                if (fObserver)
                    fObserver->OnPageDone(page);
            }
            fLastReportedPage = page;
            fLastReportedProgress = 100;
            changed = true;
        } else if (GetUnsigned(marker, CFSTR("PageNumber"), page) &&
                   GetUnsigned(marker, CFSTR("PageProgress"), progress)) {
            // A later page is reported at once, the same page only after more than ten points:
            // after 20, a marker of 30 is passed over and 31 is reported.
            if (page > fLastReportedPage || progress > uint64_t(fLastReportedProgress + 10)) {
                fLastReportedPage = page;
                fLastReportedProgress = double(progress);
                changed = true;
            }
        }
    }
    markers.clear();
    if (changed) {
        AMutexLocker lock(fObserverLock);
        if (fObserver)
            fObserver->OnPageProgress(fLastReportedPage, uint64_t(fLastReportedProgress));
    }
}

void ACommandSender::Run() {
    pthread_setname_np(pthread_self(), "CommandSending");
    AWriteBuffer buffer;
    std::vector<ADictionary> markers;

    fQueueLock.Lock();
    fThreadRunning = true;
    fSpaceCondition.Broadcast();
    for (;;) {
        if (buffer.GetLength() == 0 && fQueue.empty()) {
            if (!markers.empty()) {
                // Everything before these markers is written: report them now rather than with
                // the next batch, which may never come.
                fQueueLock.Unlock();
                ReportMarkers(markers);
                fQueueLock.Lock();
                // Entries may have arrived while the lock was released, so the queue is looked at
                // again before sleeping.
                continue;
            }
            if (fStopRequested)
                break;
            bool keepAliveWasOn = fKeepAliveInterval != 0;
            // The interval is turned from seconds into microseconds: 30 becomes 30000000.
            fWorkCondition.Wait(fQueueLock, fKeepAliveInterval * 1000000);
            // A stop wakes the wait too: no keep-alive goes after the last command.
            if (keepAliveWasOn && fKeepAliveInterval != 0 && fQueue.empty() && !fKeepAliveCommand.IsEmpty() &&
                !fStopRequested)
                SendLocked(fKeepAliveCommand);
            continue;
        }
        if (!fQueue.empty()) {
            ACommandQueueEntry& entry = fQueue.front();
            bool takenData = false;
            if (entry.kind == ACommandQueueEntry::kMarker) {
                markers.push_back(entry.marker);
                fQueue.pop_front();
            } else if (buffer.GetLength() == 0 && entry.length >= kDirectWriteBytes) {
                // A large entry alone is written from its own bytes: copying it into the buffer
                // first would only pass it through memory once more. It is taken as an append
                // takes it, and written as the buffer would be, until all of it is out.
                const APDLCommand command = entry.command;
                // Pointer and length are read before the pop destroys the entry; the copied
                // command holds the bytes while they are written without the lock.
                const uint8_t* bytes = entry.GetBytes();
                size_t left = entry.length;
                fQueue.pop_front();
                // Taken off the count before the write, so that blocked senders can refill the
                // queue meanwhile.
                AdjustQueuedBytes(-int64_t(left));
                fQueueLock.Unlock();
                ReportMarkers(markers);
                bool failed = false;
                while (left > 0) {
                    const ssize_t written = Write(bytes, left);
                    if (written <= 0) {
                        failed = true;
                        break;
                    }
                    bytes += std::min(size_t(written), left);
                    left -= std::min(size_t(written), left);
                }
                if (failed)
                    Purge();
                fQueueLock.Lock();
                continue;
            } else if (buffer.Append(entry.GetBytes(), entry.length)) {
                int64_t length = int64_t(entry.length);
                fQueue.pop_front();
                AdjustQueuedBytes(-length);
                takenData = true;
            } else if (buffer.GetLength() == 0) {
                // No memory for this command even in an empty buffer: it can never be written.
                Purge();
                continue;
            }
            // Gathering goes on as long as data is taken, so many small commands share one write.
            // A marker, an entry that does not fit or an empty queue ends it, and the buffer is
            // written below.
            if (takenData || buffer.GetLength() == 0)
                continue;
        }
        fQueueLock.Unlock();
        ReportMarkers(markers);
        ssize_t written = Write(buffer.GetBytes(), buffer.GetLength());
        if (written <= 0) {
            // Bytes left in the buffer would be tried again on the next pass, so they are dropped
            // along with the queue.
            buffer.Clear();
            Purge();
        } else {
            // After a partial write the rest stays in front, and later entries may be appended
            // behind it.
            buffer.Consume(size_t(written));
        }
        fQueueLock.Lock();
    }
    // SendLocked and Flush test this flag before they wait; the broadcast releases those already
    // waiting for a thread that takes nothing more.
    fThreadRunning = false;
    fSpaceCondition.Broadcast();
    fQueueLock.Unlock();
}
