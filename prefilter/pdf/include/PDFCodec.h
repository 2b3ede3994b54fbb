#pragma once
// Hexadecimal and ASCII85 codecs over plain byte buffers. The ASCIIHex and ASCII85 stream filters and
// the hexadecimal strings use them.
//
// The transforming functions take an input pointer and length, an output pointer and an in-out size:
// the output capacity on entry, the bytes written on return (only set on success). The size functions
// store the size a caller must reserve. All of them answer one of the codes below. An input pointer
// may be null when its length is 0; an output pointer may be null when its capacity is 0.

#include <cstddef>
#include <cstdint>

enum : int {
    kPDFCodecOK = 0,
    kPDFCodecMissingPointer = -1,
    kPDFCodecNoRoom = -2,
    kPDFCodecMalformed = -3,
};

// size = 2 n.
int PDFHexEncodedLength(size_t n, size_t* size);
// Upper-case digits, high half first. When the low half of the last byte is 0 its digit is left out
// (readers take a missing last digit as 0). No end marker, no line breaks.
int PDFHexEncode(const uint8_t* in, size_t n, uint8_t* out, size_t* size);
// size = (n + 1) / 2.
int PDFHexDecodedLength(size_t n, size_t* size);
// Reads digits up to ">" or the end; white space is skipped, any other byte is malformed. An odd last
// digit gives one byte with a low half of 0. Bytes after ">" are ignored.
int PDFHexDecode(const uint8_t* in, size_t n, uint8_t* out, size_t* size);

// size = ((n + 3) / 4) * 5 + 2.
int PDFASCII85EncodedLength(size_t n, size_t* size);
// The five base-85 digits (plus "!") of the big-endian 32-bit number of four bytes.
void PDFASCII85EncodeGroup(const uint8_t in[4], uint8_t out[5]);
// Groups of four zero bytes become "z"; a last partial group of r bytes gives r + 1 digits; "~>" ends
// the output. No opening marker and no line breaks.
int PDFASCII85Encode(const uint8_t* in, size_t n, uint8_t* out, size_t* size);
// An upper bound of the decoded size. Malformed when the first "~" does not start an end marker.
int PDFASCII85DecodedLength(const uint8_t* in, size_t n, size_t* size);
// Decodes up to "~>" or the end of the input; white space is skipped. A group above 2^32 - 1 wraps
// modulo 2^32. A last group of one digit is malformed.
int PDFASCII85Decode(const uint8_t* in, size_t n, uint8_t* out, size_t* size);
// Whether the bytes from p (just after a "~") are, after any CR and LF, a ">".
bool PDFASCII85IsEndMarker(const uint8_t* p, const uint8_t* end);
