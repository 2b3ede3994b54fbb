/*
 * Converts between bytes and the hex and ASCII85 text forms used in PDF, in buffers the caller
 * supplies. The length functions give an upper bound for sizing the output; the encoders and
 * decoders then take the capacity in *size and replace it with the bytes written. Failures come
 * back as status codes and leave *size unchanged, though output may be partly filled by then.
 */
#include "PDFCodec.h"

#include <corefoundation/QVHexDigits.h>

#include <limits>

namespace {

bool IsPDFWhiteSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A buffer pointer is only missing when there is something to read or room to write.
bool Missing(const void* p, size_t n) {
    return p == nullptr && n != 0;
}

} // namespace

int PDFHexEncodedLength(size_t n, size_t* size) {
    if (size == nullptr)
        return kPDFCodecMissingPointer;
    if (n > std::numeric_limits<size_t>::max() / 2)
        return kPDFCodecNoRoom;
    *size = 2 * n;
    return kPDFCodecOK;
}

int PDFHexEncode(const uint8_t* in, size_t n, uint8_t* out, size_t* size) {
    if (Missing(in, n) || size == nullptr)
        return kPDFCodecMissingPointer;
    if (n > std::numeric_limits<size_t>::max() / 2)
        return kPDFCodecNoRoom;
    size_t needed = 2 * n;
    // A last digit of 0 is left out, as PDFHexDecode puts it back: 12 30 is written as "123". No
    // '>' is added here.
    if (n != 0 && (in[n - 1] & 0x0F) == 0)
        --needed;
    if (*size < needed)
        return kPDFCodecNoRoom;
    if (Missing(out, needed))
        return kPDFCodecMissingPointer;
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
        out[written++] = QVHexDigit(in[i] >> 4, true);
        // Skips just the dropped last digit, since needed is odd only in that case.
        if (written < needed)
            out[written++] = QVHexDigit(in[i] & 0x0F, true);
    }
    *size = written;
    return kPDFCodecOK;
}

// Halves before rounding up, so that the largest n cannot overflow. Whitespace and '>' count as
// digits here, so the real length may be smaller.
int PDFHexDecodedLength(size_t n, size_t* size) {
    if (size == nullptr)
        return kPDFCodecMissingPointer;
    *size = n / 2 + n % 2;
    return kPDFCodecOK;
}

int PDFHexDecode(const uint8_t* in, size_t n, uint8_t* out, size_t* size) {
    // The null check on size must come before *size is read.
    if (Missing(in, n) || size == nullptr || Missing(out, *size))
        return kPDFCodecMissingPointer;
    const size_t capacity = *size;
    size_t written = 0;
    // Holds the first digit of a pair, or -1 when none is waiting. It survives whitespace, so a
    // pair may be split across lines.
    int high = -1;
    for (size_t i = 0; i < n && in[i] != '>'; ++i) {
        if (IsPDFWhiteSpace(in[i]))
            continue;
        const int digit = QVHexDigitValue(in[i]);
        if (digit < 0)
            return kPDFCodecMalformed;
        if (high < 0) {
            high = digit;
            continue;
        }
        if (written == capacity)
            return kPDFCodecNoRoom;
        out[written++] = static_cast<uint8_t>(high << 4 | digit);
        high = -1;
    }
    // An odd digit count ends as if a 0 followed: "123" gives 12 30.
    if (high >= 0) {
        if (written == capacity)
            return kPDFCodecNoRoom;
        out[written++] = static_cast<uint8_t>(high << 4);
    }
    *size = written;
    return kPDFCodecOK;
}

int PDFASCII85EncodedLength(size_t n, size_t* size) {
    if (size == nullptr)
        return kPDFCodecMissingPointer;
    const size_t groups = n / 4 + (n % 4 != 0);
    // Leaves room for the two bytes of "~>". For 5 bytes the bound is 2 * 5 + 2 = 12, while 9 are
    // really written.
    if (groups > (std::numeric_limits<size_t>::max() - 2) / 5)
        return kPDFCodecNoRoom;
    *size = groups * 5 + 2;
    return kPDFCodecOK;
}

// Reads the bytes as a big-endian number and takes base-85 digits from the last to the first. Five
// digits are enough because 85^5 exceeds 2^32. The bytes 0 0 0 1 give four '!' and a '"'.
void PDFASCII85EncodeGroup(const uint8_t in[4], uint8_t out[5]) {
    uint32_t v = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
    for (int i = 4; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v % 85 + '!');
        v /= 85;
    }
}

int PDFASCII85Encode(const uint8_t* in, size_t n, uint8_t* out, size_t* size) {
    if (Missing(in, n) || size == nullptr || Missing(out, *size))
        return kPDFCodecMissingPointer;
    if (*size < 2)
        return kPDFCodecNoRoom;
    // Keep room for the end marker.
    const size_t usable = *size - 2;
    size_t written = 0;
    size_t i = 0;
    for (; n - i >= 4; i += 4) {
        const uint8_t* g = in + i;
        // Only a full group may become 'z', which the decoder expands to four bytes; a shorter run
        // of zeros at the end is written as digits.
        if ((g[0] | g[1] | g[2] | g[3]) == 0) {
            if (usable - written < 1)
                return kPDFCodecNoRoom;
            out[written++] = 'z';
            continue;
        }
        if (usable - written < 5)
            return kPDFCodecNoRoom;
        PDFASCII85EncodeGroup(g, out + written);
        written += 5;
    }
    // A rest of k bytes is padded with zeros and written as its first k + 1 digits. The single
    // byte 0x41 has the leading digits 20 and 75 and becomes "5l".
    if (const size_t rest = n - i; rest != 0) {
        if (usable - written < rest + 1)
            return kPDFCodecNoRoom;
        uint8_t group[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < rest; ++k)
            group[k] = in[i + k];
        uint8_t digits[5];
        PDFASCII85EncodeGroup(group, digits);
        for (size_t k = 0; k <= rest; ++k)
            out[written++] = digits[k];
    }
    out[written++] = '~';
    out[written++] = '>';
    *size = written;
    return kPDFCodecOK;
}

// Expects p just behind the '~'. Only line breaks may stand between it and the '>'.
bool PDFASCII85IsEndMarker(const uint8_t* p, const uint8_t* end) {
    if (p == nullptr || end == nullptr)
        return false;
    while (p < end && (*p == '\r' || *p == '\n'))
        ++p;
    return p < end && *p == '>';
}

int PDFASCII85DecodedLength(const uint8_t* in, size_t n, size_t* size) {
    if (Missing(in, n) || size == nullptr)
        return kPDFCodecMissingPointer;
    size_t zeros = 0;
    bool seenTilde = false;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] == 'z') {
            ++zeros;
        } else if (in[i] == '~' && !seenTilde) {
            seenTilde = true;
            if (!PDFASCII85IsEndMarker(in + i + 1, in + n))
                return kPDFCodecMalformed;
        }
    }
    // Each 'z' is a group of its own and the rest is rounded up to fives. "z5l~>" gives 1 + 1
    // groups, so 8 bytes, where decoding writes 5.
    const size_t groups = (n - zeros + 4) / 5 + zeros;
    if (groups > std::numeric_limits<size_t>::max() / 4)
        return kPDFCodecNoRoom;
    *size = groups * 4;
    return kPDFCodecOK;
}

int PDFASCII85Decode(const uint8_t* in, size_t n, uint8_t* out, size_t* size) {
    if (Missing(in, n) || size == nullptr || Missing(out, *size))
        return kPDFCodecMissingPointer;
    const size_t capacity = *size;
    size_t written = 0;
    uint32_t v = 0;
    int digits = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        if (IsPDFWhiteSpace(c))
            continue;
        if (c == 'z') {
            // A 'z' stands for a whole group, so it cannot appear inside one.
            if (digits != 0)
                return kPDFCodecMalformed;
            if (capacity - written < 4)
                return kPDFCodecNoRoom;
            for (int k = 0; k < 4; ++k)
                out[written++] = 0;
            continue;
        }
        if (c == '~') {
            if (!PDFASCII85IsEndMarker(in + i + 1, in + n))
                return kPDFCodecMalformed;
            break;
        }
        if (c < '!' || c > 'u')
            return kPDFCodecMalformed;
        v = v * 85 + uint32_t(c - '!');
        if (++digits == 5) {
            if (capacity - written < 4)
                return kPDFCodecNoRoom;
            for (int shift = 24; shift >= 0; shift -= 8)
                out[written++] = static_cast<uint8_t>(v >> shift);
            v = 0;
            digits = 0;
        }
    }
    // One digit alone cannot hold a byte, as k bytes take k + 1 digits.
    if (digits == 1)
        return kPDFCodecMalformed;
    if (digits > 1) {
        // Complete the group as if padded with "u" digits.
        uint64_t power = 1;
        for (int k = digits; k < 5; ++k)
            power *= 85;
        // For "5l", v is 1775 and power 85^3, so full is 1776 * 614125 - 1, whose top byte is 0x41
        // again. The product can pass 32 bits, hence the 64-bit arithmetic.
        const uint32_t full = static_cast<uint32_t>((uint64_t(v) + 1) * power - 1);
        const size_t bytes = size_t(digits - 1);
        if (capacity - written < bytes)
            return kPDFCodecNoRoom;
        for (size_t k = 0; k < bytes; ++k)
            out[written++] = static_cast<uint8_t>(full >> (24 - 8 * k));
    }
    *size = written;
    return kPDFCodecOK;
}
