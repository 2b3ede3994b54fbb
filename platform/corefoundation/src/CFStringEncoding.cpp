// Text encodings: decoding bytes into UTF-16, converting UTF-16 into bytes, encoding names.

#include "CFInternal.h"

#include <cstring>
#include <strings.h>

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 marks the five unassigned bytes (read as the C1 control).
const UInt16 kWindows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Converts text between bytes in one of eleven encodings and UTF-16, and maps encodings to and
// from their names. KindOf turns an encoding number into a Kind, and the decoder, the encoder and
// the size and name queries switch on that Kind, so a new encoding has to be added to KindOf and
// to those switches. QVDecodeBytes gives up on the first malformed input, while CFStringGetBytes
// works one character at a time and can stop part-way, reporting how far it got. Nothing is shared
// between calls except constant tables.
enum class Kind {
    Unknown,
    ASCII,
    Latin1,
    Windows1252,
    MacRomanASCII,
    UTF8,
    UTF16,
    UTF16BE,
    UTF16LE,
    UTF32,
    UTF32BE,
    UTF32LE
};

// Numbers not listed here become Unknown, which both conversion directions refuse. Mac Roman gets
// a kind limited to its ASCII half: bytes or characters from 0x80 up are refused rather than
// mapped.
Kind KindOf(CFStringEncoding e) {
    switch (e) {
    case kCFStringEncodingASCII:
        return Kind::ASCII;
    case kCFStringEncodingISOLatin1:
        return Kind::Latin1;
    case kCFStringEncodingWindowsLatin1:
        return Kind::Windows1252;
    case kCFStringEncodingMacRoman:
        return Kind::MacRomanASCII;
    case kCFStringEncodingUTF8:
        return Kind::UTF8;
    case kCFStringEncodingUTF16:
        return Kind::UTF16;
    case kCFStringEncodingUTF16BE:
        return Kind::UTF16BE;
    case kCFStringEncodingUTF16LE:
        return Kind::UTF16LE;
    case kCFStringEncodingUTF32:
        return Kind::UTF32;
    case kCFStringEncodingUTF32BE:
        return Kind::UTF32BE;
    case kCFStringEncodingUTF32LE:
        return Kind::UTF32LE;
    default:
        return Kind::Unknown;
    }
}

// Byte order assumed for plain UTF-16 and UTF-32 input without a byte-order mark, and used when
// writing them.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Appends one code point, as a surrogate pair above the BMP. U+1F600 becomes 0xF600 after the
// subtraction; its upper ten bits are 0x3D and its lower ten 0x200, giving D83D DE00. The caller
// must keep c at or below 0x10FFFF, or the first unit would leave the high surrogate range.
void PushCodePoint(std::u16string& out, UTF32Char c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// Strict decoder that appends to out and returns false at the first malformed sequence, leaving
// the characters before it in out. For E2 82 AC the lead byte gives 2, the next byte makes it 0x82
// and the last makes it 0x20AC, the euro sign.
bool DecodeUTF8(const UInt8* b, CFIndex n, std::u16string& out) {
    CFIndex i = 0;
    while (i < n) {
        UInt8 c = b[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int extra;
        // min is the smallest code point that needs a sequence of this length; it is compared once
        // the value is complete.
        UTF32Char cp, min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            // Continuation bytes without a lead (0x80-0xBF) and bytes from 0xF8 up end here.
            return false;
        }
        // The last byte of the sequence is at i + extra, so this must come before the loop below
        // reads it. A sequence cut off by the end of the input is an error.
        if (i + extra >= n) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            UInt8 cc = b[i + k];
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, values past Unicode's end and encoded surrogates. C0 AF, for
        // example, yields 0x2F, which is below the two-byte minimum of 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        PushCodePoint(out, cp);
        i += extra + 1;
    }
    return true;
}

} // namespace

bool QVEncodingKnown(CFStringEncoding encoding) {
    return KindOf(encoding) != Kind::Unknown;
}

// Replaces out with the decoded text. On false, out may hold the part decoded before the error, so
// callers must not use it as a result. A null pointer is accepted with length 0 and gives empty
// text for a known encoding. The externalRepresentation flag only affects UTF-8 here; plain UTF-16
// and UTF-32 look for a byte-order mark regardless of it.
bool QVDecodeBytes(const UInt8* bytes, CFIndex length, CFStringEncoding encoding, bool externalRepresentation,
                   std::u16string& out) {
    out.clear();
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return false;
    }
    Kind kind = KindOf(encoding);
    switch (kind) {
    case Kind::Unknown:
        return false;
    case Kind::ASCII:
    case Kind::MacRomanASCII:
        for (CFIndex i = 0; i < length; ++i) {
            if (bytes[i] >= 0x80) {
                return false;
            }
            out.push_back(bytes[i]);
        }
        return true;
    case Kind::Latin1:
        // Latin-1 byte values equal their code points, so this branch cannot fail.
        for (CFIndex i = 0; i < length; ++i) {
            out.push_back(bytes[i]);
        }
        return true;
    case Kind::Windows1252:
        for (CFIndex i = 0; i < length; ++i) {
            UInt8 c = bytes[i];
            // 0x80 becomes U+20AC from the table, while 0x81 has a zero entry and stays U+0081.
            // Every byte therefore decodes to something.
            out.push_back(c >= 0x80 && c < 0xA0 && kWindows1252High[c - 0x80] ? kWindows1252High[c - 0x80]
                                                                              : c);
        }
        return true;
    case Kind::UTF8:
        // The UTF-8 signature is dropped only for external data; otherwise it decodes to U+FEFF
        // and stays in the text.
        if (externalRepresentation && length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB &&
            bytes[2] == 0xBF) {
            bytes += 3;
            length -= 3;
        }
        return DecodeUTF8(bytes, length, out);
    case Kind::UTF16:
    case Kind::UTF16BE:
    case Kind::UTF16LE: {
        if (length % 2 != 0) {
            return false;
        }
        // For plain UTF-16 this is only the starting guess, which a mark may override. The BE and
        // LE kinds fix the order, so a leading U+FEFF is kept as text there.
        bool little = kind == Kind::UTF16LE || (kind == Kind::UTF16 && kLittleEndianHost);
        if (kind == Kind::UTF16 && length >= 2) {
            // A byte-order mark decides the order and is not part of the text.
            if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
                little = true, bytes += 2, length -= 2;
            } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
                little = false, bytes += 2, length -= 2;
            }
        }
        // Units are copied without checking surrogates, so an unpaired one survives, unlike in the
        // UTF-8 and UTF-32 branches.
        for (CFIndex i = 0; i + 1 < length; i += 2) {
            out.push_back(little ? static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8))
                                 : static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
        }
        return true;
    }
    case Kind::UTF32:
    case Kind::UTF32BE:
    case Kind::UTF32LE: {
        if (length % 4 != 0) {
            return false;
        }
        bool little = kind == Kind::UTF32LE || (kind == Kind::UTF32 && kLittleEndianHost);
        if (kind == Kind::UTF32 && length >= 4) {
            // The mark is U+FEFF as four bytes: FF FE 00 00 means little-endian, 00 00 FE FF
            // big-endian.
            if (bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) {
                little = true, bytes += 4, length -= 4;
            } else if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF) {
                little = false, bytes += 4, length -= 4;
            }
        }
        for (CFIndex i = 0; i + 3 < length; i += 4) {
            // The top byte is widened to unsigned before shifting by 24, since a value from 0x80
            // up would not fit a signed int.
            UTF32Char c = little ? (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                    (static_cast<UTF32Char>(bytes[i + 3]) << 24))
                                 : ((static_cast<UTF32Char>(bytes[i]) << 24) | (bytes[i + 1] << 16) |
                                    (bytes[i + 2] << 8) | bytes[i + 3]);
            // Surrogates and values past 0x10FFFF are not characters, and PushCodePoint relies on
            // this upper limit.
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                return false;
            }
            PushCodePoint(out, c);
        }
        return true;
    }
    }
    return false;
}

// Bytes of one character (one code unit, or a surrogate pair as one) in an encoding; 0 bytes when it
// cannot be converted.
static int EncodeOne(Kind kind, UTF32Char c, bool isPair, UniChar unit, UInt8 out[4]) {
    // The UTF-16 kinds write unit and ignore c; the others write c, which for a pair is the
    // combined code point. The single-byte kinds refuse pairs, as these lie beyond their range.
    switch (kind) {
    case Kind::ASCII:
    case Kind::MacRomanASCII:
        if (isPair || c >= 0x80) {
            return 0;
        }
        out[0] = static_cast<UInt8>(c);
        return 1;
    case Kind::Latin1:
        if (isPair || c >= 0x100) {
            return 0;
        }
        out[0] = static_cast<UInt8>(c);
        return 1;
    case Kind::Windows1252:
        if (isPair) {
            return 0;
        }
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            out[0] = static_cast<UInt8>(c);
            return 1;
        }
        // Reverse lookup in the decoding table: U+20AC is found at k = 0 and gives 0x80. A zero
        // entry matches its own C1 control, so U+0081 goes back to 0x81, but U+0080 has no match
        // because its slot belongs to the euro sign.
        for (int k = 0; k < 32; ++k) {
            if (kWindows1252High[k] == c ||
                (kWindows1252High[k] == 0 && c == static_cast<UTF32Char>(0x80 + k))) {
                out[0] = static_cast<UInt8>(0x80 + k);
                return 1;
            }
        }
        return 0;
    case Kind::UTF8:
        if (c >= 0xD800 && c <= 0xDFFF) {
            return 0; // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out[0] = static_cast<UInt8>(c);
            return 1;
        }
        // U+00E9 splits into 3 and 0x29, giving C3 A9. The longer forms below work alike, with six
        // bits in each continuation byte.
        if (c < 0x800) {
            out[0] = static_cast<UInt8>(0xC0 | (c >> 6));
            out[1] = static_cast<UInt8>(0x80 | (c & 0x3F));
            return 2;
        }
        if (c < 0x10000) {
            out[0] = static_cast<UInt8>(0xE0 | (c >> 12));
            out[1] = static_cast<UInt8>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<UInt8>(0x80 | (c & 0x3F));
            return 3;
        }
        out[0] = static_cast<UInt8>(0xF0 | (c >> 18));
        out[1] = static_cast<UInt8>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<UInt8>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<UInt8>(0x80 | (c & 0x3F));
        return 4;
    case Kind::UTF16:
    case Kind::UTF16BE:
    case Kind::UTF16LE: {
        // Code units pass one by one, lone surrogates included.
        (void)c;
        bool little = kind == Kind::UTF16LE || (kind == Kind::UTF16 && kLittleEndianHost);
        out[0] = static_cast<UInt8>(little ? unit & 0xFF : unit >> 8);
        out[1] = static_cast<UInt8>(little ? unit >> 8 : unit & 0xFF);
        return 2;
    }
    case Kind::UTF32:
    case Kind::UTF32BE:
    case Kind::UTF32LE: {
        if (c >= 0xD800 && c <= 0xDFFF) {
            return 0;
        }
        bool little = kind == Kind::UTF32LE || (kind == Kind::UTF32 && kLittleEndianHost);
        for (int k = 0; k < 4; ++k) {
            // k counts from the least significant byte, which goes first in little-endian order
            // and last in big-endian.
            out[little ? k : 3 - k] = static_cast<UInt8>((c >> (8 * k)) & 0xFF);
        }
        return 4;
    }
    case Kind::Unknown:
        return 0;
    }
    return 0;
}

// Converts a range of the string and returns how many UTF-16 units were consumed; usedBufLen
// receives the bytes produced. A result below the requested length means the range was clipped,
// the buffer filled up, or a character had no form and lossByte was 0. With a null buffer nothing
// is written and the call only measures.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen) {
    auto* s = QVCast<QVCFString>(theString, kQVTypeString);
    Kind kind = KindOf(encoding);
    CFIndex used = 0;
    if (usedBufLen != nullptr) {
        *usedBufLen = 0;
    }
    if (s == nullptr || kind == Kind::Unknown || range.location < 0 || range.length < 0 ||
        range.location > s->length()) {
        return 0;
    }
    // A range past the end is clipped. Comparing with the remaining length avoids adding location
    // and length, which could overflow.
    if (range.length > s->length() - range.location) {
        range.length = s->length() - range.location;
    }
    if (buffer == nullptr) {
        maxBufLen = 0;
    }
    // Must be asked before emit, which copies without a check of its own. While measuring there is
    // always room.
    auto room = [&](CFIndex n) { return buffer == nullptr || used + n <= maxBufLen; };
    auto emit = [&](const UInt8* b, int n) {
        if (buffer != nullptr) {
            std::memcpy(buffer + used, b, static_cast<size_t>(n));
        }
        used += n;
    };
    // Only the kinds without a fixed byte order get a mark, written in host order. If it does not
    // fit, nothing is converted.
    if (isExternalRepresentation) {
        UInt8 bom[4];
        int n = 0;
        if (kind == Kind::UTF16) {
            n = EncodeOne(kind, 0xFEFF, false, 0xFEFF, bom);
        } else if (kind == Kind::UTF32) {
            n = EncodeOne(kind, 0xFEFF, false, 0xFEFF, bom);
        }
        if (n > 0) {
            if (!room(n)) {
                return 0;
            }
            emit(bom, n);
        }
    }
    const UniChar* chars = s->chars() + range.location;
    CFIndex i = 0;
    while (i < range.length) {
        UniChar u = chars[i];
        // Both halves must lie inside the range, so a range that ends between them leaves the high
        // half as a lone surrogate.
        bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < range.length && chars[i + 1] >= 0xDC00 &&
                    chars[i + 1] <= 0xDFFF;
        // Reverses the split in PushCodePoint: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        UTF32Char c = pair ? 0x10000 + ((u - 0xD800) << 10) + (chars[i + 1] - 0xDC00) : u;
        UInt8 b[8];
        int n;
        // A pair takes two calls in UTF-16, one per unit, filling four bytes of b. Handling both
        // together keeps the room check below from splitting the pair.
        if (kind == Kind::UTF16 || kind == Kind::UTF16BE || kind == Kind::UTF16LE) {
            n = EncodeOne(kind, c, false, u, b);
            if (pair) {
                n += EncodeOne(kind, c, false, chars[i + 1], b + 2);
            }
        } else {
            n = EncodeOne(kind, c, pair, u, b);
        }
        // One lossByte stands in for the whole character, so an unconvertible pair yields a single
        // byte. A lossByte of 0 means stop here instead.
        if (n == 0) {
            if (lossByte == 0) {
                break;
            }
            b[0] = lossByte;
            n = 1;
        }
        // Checks the complete character, so the output never ends inside a multi-byte sequence.
        if (!room(n)) {
            break;
        }
        emit(b, n);
        i += pair ? 2 : 1;
    }
    if (usedBufLen != nullptr) {
        *usedBufLen = used;
    }
    return i;
}

CFStringEncoding CFStringGetSystemEncoding(void) {
    return kCFStringEncodingISOLatin1;
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding) {
    return QVEncodingKnown(encoding);
}

// Worst case for length UTF-16 units. Three bytes per unit suffice for UTF-8, because the
// four-byte form uses up two units. An unknown encoding gives kCFNotFound.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    switch (KindOf(encoding)) {
    case Kind::Unknown:
        return kCFNotFound;
    case Kind::UTF8:
        return length * 3;
    case Kind::UTF16:
    case Kind::UTF16BE:
    case Kind::UTF16LE:
        return length * 2;
    case Kind::UTF32:
    case Kind::UTF32BE:
    case Kind::UTF32LE:
        return length * 4;
    default:
        return length;
    }
}

namespace {
// Several names may share an encoding, so the order of the table matters when looking up by
// encoding.
struct EncodingName {
    const char* name;
    CFStringEncoding encoding;
};
// The first name of each encoding is the one answered.
const EncodingName kNames[] = {
    {"utf-8", kCFStringEncodingUTF8},
    {"utf8", kCFStringEncodingUTF8},
    {"iso-8859-1", kCFStringEncodingISOLatin1},
    {"iso_8859-1", kCFStringEncodingISOLatin1},
    {"iso8859-1", kCFStringEncodingISOLatin1},
    {"latin1", kCFStringEncodingISOLatin1},
    {"l1", kCFStringEncodingISOLatin1},
    {"iso-ir-100", kCFStringEncodingISOLatin1},
    {"csisolatin1", kCFStringEncodingISOLatin1},
    {"us-ascii", kCFStringEncodingASCII},
    {"ascii", kCFStringEncodingASCII},
    {"ansi_x3.4-1968", kCFStringEncodingASCII},
    {"iso646-us", kCFStringEncodingASCII},
    {"windows-1252", kCFStringEncodingWindowsLatin1},
    {"cp1252", kCFStringEncodingWindowsLatin1},
    {"macintosh", kCFStringEncodingMacRoman},
    {"mac", kCFStringEncodingMacRoman},
    {"utf-16", kCFStringEncodingUTF16},
    {"utf-16be", kCFStringEncodingUTF16BE},
    {"utf-16le", kCFStringEncodingUTF16LE},
    {"utf-32", kCFStringEncodingUTF32},
    {"utf-32be", kCFStringEncodingUTF32BE},
    {"utf-32le", kCFStringEncodingUTF32LE},
};
} // namespace

// Ignores ASCII case and scans linearly; a name that is not in the table gives
// kCFStringEncodingInvalidId.
CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef theString) {
    std::string name = qv::cf::UTF8(theString);
    for (const EncodingName& n : kNames) {
        if (strcasecmp(name.c_str(), n.name) == 0) {
            return n.encoding;
        }
    }
    return kCFStringEncodingInvalidId;
}

// Returns the first match, so Latin-1 answers "iso-8859-1" and not "latin1". An encoding without
// an entry gives null.
CFStringRef CFStringConvertEncodingToIANACharSetName(CFStringEncoding encoding) {
    for (const EncodingName& n : kNames) {
        if (n.encoding == encoding) {
            return QVCFStringMakeConstant(n.name);
        }
    }
    return nullptr;
}

// These are display names, separate from the charset names in kNames and not accepted by the
// lookup above. An unknown encoding gives null.
CFStringRef CFStringGetNameOfEncoding(CFStringEncoding encoding) {
    switch (KindOf(encoding)) {
    case Kind::ASCII:
        return CFSTR("Western (ASCII)");
    case Kind::Latin1:
        return CFSTR("Western (ISO Latin 1)");
    case Kind::Windows1252:
        return CFSTR("Western (Windows Latin 1)");
    case Kind::MacRomanASCII:
        return CFSTR("Western (Mac OS Roman)");
    case Kind::UTF8:
        return CFSTR("Unicode (UTF-8)");
    case Kind::UTF16:
        return CFSTR("Unicode (UTF-16)");
    case Kind::UTF16BE:
        return CFSTR("Unicode (UTF-16BE)");
    case Kind::UTF16LE:
        return CFSTR("Unicode (UTF-16LE)");
    case Kind::UTF32:
        return CFSTR("Unicode (UTF-32)");
    case Kind::UTF32BE:
        return CFSTR("Unicode (UTF-32BE)");
    case Kind::UTF32LE:
        return CFSTR("Unicode (UTF-32LE)");
    case Kind::Unknown:
        break;
    }
    return nullptr;
}
