#pragma once
// Byte sinks of the file writer.

#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

class IPDFWriter {
public:
    // Answers the number of bytes actually taken; fewer than count is a short write.
    virtual uint64_t Write(const void* bytes, uint64_t count) = 0;
    // The same for bytes inside the data, which does not change: a writer that keeps its output
    // may keep the data instead of a copy.
    virtual uint64_t WriteHeld(const TPDFCFHolder<CFDataRef>& data, const void* bytes, uint64_t count) {
        (void)data;
        return Write(bytes, count);
    }
    virtual ~IPDFWriter() = default;
};

// Writes to a standard stream (not owned).
class APDFStreamWriter : public IPDFWriter {
public:
    explicit APDFStreamWriter(std::ostream* stream) : fStream(stream) {}
    // 0 when the stream has failed before or by this write, so the composer sees the short write.
    uint64_t Write(const void* bytes, uint64_t count) override;

private:
    std::ostream* fStream;
};

// Collects the output in memory, so that a document can be written completely before any of it
// reaches its final destination. With a source set, bytes written from inside the source (the
// document's input) are kept as a reference to them rather than copied, so that the unchanged
// stretches of a document cost no memory and go out straight from the input.
class APDFMemoryWriter : public IPDFWriter {
public:
    // The source must stay valid and unchanged while the writer holds output. A descriptor >= 0 is
    // a regular file whose bytes from fileOffset on are the source's: stretches of the source are
    // then copied from it by the system.
    void SetSource(const uint8_t* bytes, uint64_t length, int descriptor = -1, uint64_t fileOffset = 0);
    uint64_t Write(const void* bytes, uint64_t count) override;
    // A large stretch of the data (a rewritten content stream) is kept as a reference to it.
    uint64_t WriteHeld(const TPDFCFHolder<CFDataRef>& data, const void* bytes, uint64_t count) override;
    // The whole output as one buffer; with references to the source they are copied into it here.
    const std::vector<uint8_t>& GetBytes() const;
    uint64_t GetLength() const { return fLength; }
    void Clear();
    // Writes all of it to the descriptor in order; false when a write fails.
    bool WriteTo(int descriptor) const;

private:
    // A stretch of the output: bytes of the source, or of one of the writer's blocks.
    struct Piece {
        const uint8_t* bytes;
        uint64_t length;
        bool source;
    };

    bool IsInSource(const uint8_t* bytes, uint64_t count) const;
    void Append(const uint8_t* bytes, uint64_t count, bool source);

    // The bytes written that are not the source's, in blocks that never move: a large output
    // grows without a copy of what it holds (a growing vector holds three times its bytes while it
    // moves them).
    std::vector<std::unique_ptr<uint8_t[]>> fBlocks;
    uint8_t* fFree = nullptr;
    uint64_t fFreeLength = 0;
    std::vector<Piece> fPieces;
    // The data whose bytes pieces point into.
    std::vector<TPDFCFHolder<CFDataRef>> fHeld;
    uint64_t fLength = 0;
    const uint8_t* fSource = nullptr;
    uint64_t fSourceLength = 0;
    int fSourceDescriptor = -1;
    uint64_t fSourceFileOffset = 0;
    mutable std::vector<uint8_t> fFlat;
};
