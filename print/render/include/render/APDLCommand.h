#pragma once
// A device command: its bytes and its name. The name only travels with the bytes.
#include "host/ABuffer.h"
#include "host/AQVString.h"

#include <cstddef>
#include <cstdint>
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

    // Commands without bytes are left out, as the sender refuses them.
    void Append(const AQVString& name, const uint8_t* bytes, size_t length) {
        if (length == 0 || !bytes)
            return;
        fBytes.insert(fBytes.end(), bytes, bytes + length);
        fParts.emplace_back(name, length);
    }
    // A marker that repeats the one before it, with nothing but commands between, is left out: it
    // could not change what the sender reports.
    void AppendPageProgress(uint64_t pageNumber, uint64_t percent) {
        if (!fMarkers.empty() && fMarkers.back().pageNumber == pageNumber && fMarkers.back().percent == percent)
            return;
        fMarkers.push_back(AProgressMarker{fBytes.size(), fParts.size(), pageNumber, percent});
    }
    void Clear() {
        fBytes.clear();
        fParts.clear();
        fMarkers.clear();
    }
    bool IsEmpty() const { return fBytes.empty() && fMarkers.empty(); }
    size_t GetLength() const { return fBytes.size(); }
    const uint8_t* GetBytes() const { return fBytes.data(); }
    size_t GetCount() const { return fParts.size(); }
    const std::vector<AProgressMarker>& GetMarkers() const { return fMarkers; }
    // The command at index, with a copy of its bytes.
    APDLCommand GetCommand(size_t index) const {
        size_t offset = 0;
        for (size_t i = 0; i < index && i < fParts.size(); ++i)
            offset += fParts[i].second;
        if (index >= fParts.size())
            return APDLCommand();
        return APDLCommand(ABuffer(fBytes.data() + offset, fParts[index].second), fParts[index].first);
    }

private:
    std::vector<uint8_t> fBytes;
    std::vector<std::pair<AQVString, size_t>> fParts;
    std::vector<AProgressMarker> fMarkers;
};
