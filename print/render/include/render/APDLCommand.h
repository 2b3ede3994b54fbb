#pragma once
// A device command: its bytes and its name. The name only travels with the bytes.
#include "host/ABuffer.h"
#include "host/AQVString.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

class APDLCommand {
public:
    APDLCommand() = default;
    APDLCommand(const ABuffer& bytes, const AQVString& name) : fBytes(bytes), fName(name) {}

    const ABuffer& GetBytes() const { return fBytes; }
    const AQVString& GetName() const { return fName; }
    size_t GetLength() const { return fBytes.GetLength(); }
    bool IsEmpty() const { return fBytes.GetLength() == 0; }

private:
    ABuffer fBytes;
    AQVString fName;
};

// Commands handed to the sender together, in order: their bytes back to back, each with its name
// and length, and the page-progress markers between them. A page's rows go out this way, with the
// progress of its bands, instead of one queue entry per row or per band. The storage is kept
// between batches, so a batch costs no allocation once it has grown.
class APDLCommandBatch {
public:
    struct AProgressMarker {
        size_t byteOffset;   // the marker follows this many of the batch's bytes
        size_t commandIndex; // and this many of its commands
        uint64_t pageNumber;
        uint64_t percent;
    };

    APDLCommandBatch() = default;
    // The first storage is made this long at least, so that a batch that fills to a known size
    // does not get there through a chain of ever longer buffers, each in fresh memory.
    explicit APDLCommandBatch(size_t firstCapacity) : fFirstCapacity(firstCapacity) {}

    // Commands without bytes are left out, as the sender refuses them.
    void Append(const AQVString& name, const uint8_t* bytes, size_t length) {
        if (length == 0 || !bytes)
            return;
        uint8_t* room = Reserve(length);
        if (!room)
            return;
        std::memcpy(room, bytes, length);
        Commit(name, length);
    }
    // Room for the next command's bytes, written there by the caller and then added by Commit with
    // their length, so that a coded row needs no buffer of its own; null without memory. Anything
    // else done to the batch in between gives the room up.
    uint8_t* Reserve(size_t capacity) {
        fReserved = 0;
        // Bytes handed to the sender are never written again: a shared storage is left to it.
        if ((capacity > fCapacity - fLength || fStorage.GetRetainCount() > 1) && !Grow(capacity))
            return nullptr;
        fReserved = capacity;
        return fStorage.GetMutableBytes() + fLength;
    }
    // Nothing is added for 0 bytes or for more than were reserved.
    void Commit(const AQVString& name, size_t length) {
        if (length > 0 && length <= fReserved) {
            fLength += length;
            fParts.emplace_back(name, length);
        }
        fReserved = 0;
    }
    // A marker that repeats the one before it, with nothing but commands between, is left out: it
    // could not change what the sender reports.
    void AppendPageProgress(uint64_t pageNumber, uint64_t percent) {
        if (!fMarkers.empty() && fMarkers.back().pageNumber == pageNumber &&
            fMarkers.back().percent == percent)
            return;
        fReserved = 0;
        fMarkers.push_back(AProgressMarker{fLength, fParts.size(), pageNumber, percent});
    }
    void Clear() {
        if (fStorage.GetRetainCount() > 1)
            Retire();
        fLength = 0;
        fReserved = 0;
        fParts.clear();
        fMarkers.clear();
    }
    bool IsEmpty() const { return fLength == 0 && fMarkers.empty(); }
    size_t GetLength() const { return fLength; }
    const uint8_t* GetBytes() const { return fStorage.GetBytes(); }
    // The bytes as a buffer the sender can keep without a copy: GetLength() of them are the batch's.
    const ABuffer& GetStorage() const { return fStorage; }
    size_t GetCount() const { return fParts.size(); }
    const std::vector<AProgressMarker>& GetMarkers() const { return fMarkers; }
    // The command at index, with a copy of its bytes.
    APDLCommand GetCommand(size_t index) const {
        size_t offset = 0;
        for (size_t i = 0; i < index && i < fParts.size(); ++i)
            offset += fParts[i].second;
        if (index >= fParts.size())
            return APDLCommand();
        return APDLCommand(ABuffer(fStorage.GetBytes() + offset, fParts[index].second), fParts[index].first);
    }

private:
    bool Grow(size_t more) {
        if (more > SIZE_MAX / 2 - fLength)
            return false;
        const size_t needed = fLength + more;
        size_t capacity = std::max<size_t>({fLargest, fFirstCapacity, 4096});
        if (capacity < needed)
            capacity = std::max(needed, capacity * 2);
        // A buffer the sender has let go of is taken again, so that a batch costs no new memory.
        ABuffer storage;
        for (ABuffer& spare : fSpares) {
            if (spare.GetRetainCount() == 1 && spare.GetLength() >= capacity) {
                storage = std::move(spare);
                break;
            }
        }
        if (!storage.GetLength())
            storage = ABuffer(capacity);
        if (storage.GetLength() < capacity)
            return false;
        if (fLength)
            std::memcpy(storage.GetMutableBytes(), fStorage.GetBytes(), fLength);
        Retire();
        fStorage = std::move(storage);
        fCapacity = fStorage.GetLength();
        fLargest = std::max(fLargest, fCapacity);
        return true;
    }
    // The storage goes to the spares, for the sender to let go of; the batch has none until it grows.
    // Only buffers of the largest size are worth keeping.
    void Retire() {
        std::erase_if(fSpares, [&](const ABuffer& spare) { return spare.GetLength() < fLargest; });
        if (fStorage.GetLength() >= fLargest) {
            if (fSpares.size() >= kSpareCount)
                fSpares.erase(fSpares.begin());
            fSpares.push_back(std::move(fStorage));
        }
        fStorage = ABuffer();
        fCapacity = 0;
    }

    static constexpr size_t kSpareCount = 2;
    size_t fFirstCapacity = 0;
    ABuffer fStorage;
    std::vector<ABuffer> fSpares;
    size_t fCapacity = 0;
    size_t fLargest = 0;
    size_t fLength = 0;
    size_t fReserved = 0;
    std::vector<std::pair<AQVString, size_t>> fParts;
    std::vector<AProgressMarker> fMarkers;
};
