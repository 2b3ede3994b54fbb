#pragma once
// A window over input bytes: a first-byte pointer and a length. It never owns or copies the bytes;
// whoever made it keeps them alive for as long as any window over them exists.

#include <corefoundation/CFData.h>

#include <cstdint>

class APDFDataProxy {
public:
    APDFDataProxy() = default;
    APDFDataProxy(const uint8_t* bytes, uint64_t length);
    // Over the bytes of the data, which it does not retain; empty for a null handle.
    explicit APDFDataProxy(CFDataRef data);
    APDFDataProxy(const APDFDataProxy& other) = default;
    APDFDataProxy& operator=(const APDFDataProxy& other) = default;
    virtual ~APDFDataProxy() = default;

    const uint8_t* GetBytes() const { return fBytes; }
    // 0 whenever there is no first byte, whatever the stored length.
    uint64_t GetLength() const { return fBytes ? fLength : 0; }
    void SetRange(const uint8_t* bytes, uint64_t length);
    // Moves the first byte forward by min(count, length); answers the bytes skipped (0 when empty).
    uint64_t Skip(uint64_t count);

    // A window over the first count bytes of source, which advances past them. Empty, with the
    // source unchanged, when count is 0 or more than the source holds.
    static APDFDataProxy Take(APDFDataProxy& source, uint64_t count);
    // Take; AQVNotFoundException when the result is not count bytes long (a count of 0 never throws).
    static APDFDataProxy TakeExactly(APDFDataProxy& source, uint64_t count);

    // Orders windows by the address of their first byte.
    bool operator<(const APDFDataProxy& other) const;
    // True when this window starts at or before the other and ends at or after its end.
    bool Contains(const APDFDataProxy& other) const;

private:
    const uint8_t* fBytes = nullptr;
    uint64_t fLength = 0;
};
