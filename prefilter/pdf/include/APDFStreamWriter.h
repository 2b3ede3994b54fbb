#pragma once
// Byte sinks of the file writer.

#include <cstdint>
#include <ostream>
#include <vector>

class IPDFWriter {
public:
    // Answers the number of bytes actually taken; fewer than count is a short write.
    virtual uint64_t Write(const void* bytes, uint64_t count) = 0;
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
// reaches its final destination.
class APDFMemoryWriter : public IPDFWriter {
public:
    uint64_t Write(const void* bytes, uint64_t count) override;
    const std::vector<uint8_t>& GetBytes() const { return fBytes; }
    void Clear() { fBytes.clear(); }

private:
    std::vector<uint8_t> fBytes;
};
