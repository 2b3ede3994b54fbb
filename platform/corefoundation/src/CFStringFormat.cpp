// printf-style formatting with "%@" for objects.

#include "CFInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Expands a printf-style format into UTF-16 text in three passes. QVFormat first parses the format
// into Conversion records, then works out a type for each argument index and reads the variable
// arguments in order, and finally walks the records again to produce output. Reading waits for
// parsing because a va_list can only be read forwards with the right types, while "n$" lets a
// format use arguments in a different order. Text, characters and objects are built and padded
// here; numbers and pointers go to snprintf.
enum class ArgType { None, Int, Long, LongLong, Size, IntMax, PtrDiff, Double, LongDouble, Pointer, WideInt };

// One argument as read. The type decides which member holds the value: i for the integer types, d,
// ld or p for the others.
struct Arg {
    ArgType type = ArgType::None;
    long long i = 0;
    double d = 0;
    long double ld = 0;
    const void* p = nullptr;
};

enum class Length { None, hh, h, l, ll, j, z, t, L };

// One parsed conversion. In width, precision and the argument indexes, -1 means not given; a "*"
// sets widthArg or precisionArg instead of the literal number.
struct Conversion {
    size_t start = 0, end = 0; // in the format, the whole "%...c"
    int arg = -1;              // 0-based argument index of the value
    std::string flags;
    int width = -1, widthArg = -1;
    int precision = -1, precisionArg = -1;
    Length length = Length::None;
    char16_t conv = 0;
};

// Type to pass to va_arg. Lengths h and hh fall to Int because C promotes such arguments to int.
// None marks an unsupported conversion character, which makes ParseConversion fail.
ArgType TypeOf(const Conversion& s) {
    switch (s.conv) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        switch (s.length) {
        case Length::l:
            return ArgType::Long;
        case Length::ll:
            return ArgType::LongLong;
        case Length::j:
            return ArgType::IntMax;
        case Length::z:
            return ArgType::Size;
        case Length::t:
            return ArgType::PtrDiff;
        default:
            return ArgType::Int;
        }
    case 'c':
        return s.length == Length::l ? ArgType::WideInt : ArgType::Int;
    case 'C':
        return ArgType::Int;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return s.length == Length::L ? ArgType::LongDouble : ArgType::Double;
    case 's':
    case 'S':
    case '@':
    case 'p':
    case 'n':
        return ArgType::Pointer;
    default:
        return ArgType::None;
    }
}

// Advances i past the digits. Without a digit it returns false and leaves both i and out alone, so
// a missing width stays -1.
bool ReadNumber(const std::u16string& f, size_t& i, int& out) {
    if (i >= f.size() || f[i] < '0' || f[i] > '9') {
        return false;
    }
    // Digits beyond the cap are still consumed; otherwise they would be taken for the conversion
    // character.
    long v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = v * 10 + (f[i] - '0');
        if (v > 1000000) {
            v = 1000000; // a sane cap keeps width and precision from exhausting memory
        }
        ++i;
    }
    out = static_cast<int>(v);
    return true;
}

// Reads "n$" at i when present.
bool ReadPosition(const std::u16string& f, size_t& i, int& index) {
    // Works on a copy, so that in "%5d" the 5 is handed back and read again as the width. "%2$d"
    // gives index 1.
    size_t j = i;
    int n;
    if (ReadNumber(f, j, n) && j < f.size() && f[j] == '$' && n > 0) {
        index = n - 1;
        i = j + 1;
        return true;
    }
    return false;
}

// Parses one conversion at f[i] == '%'; false for "%%" or a malformed conversion (then emitted as is).
bool ParseConversion(const std::u16string& f, size_t i, Conversion& s, int& nextArg, bool& positional) {
    s.start = i++;
    if (i < f.size() && f[i] == '%') {
        return false;
    }
    int pos;
    if (ReadPosition(f, i, pos)) {
        s.arg = pos;
        positional = true;
    }
    // The range check matters because the cast drops the high byte: U+012D would otherwise pass
    // for '-' (0x2D).
    while (i < f.size() && std::strchr("-+ #0'", static_cast<char>(f[i])) != nullptr && f[i] < 0x80) {
        s.flags.push_back(static_cast<char>(f[i++]));
    }
    if (i < f.size() && f[i] == '*') {
        ++i;
        int p;
        // Stars claim their arguments before the value does, as in C: "%*.*f" takes width,
        // precision and value from indexes 0, 1 and 2.
        s.widthArg = ReadPosition(f, i, p) ? p : nextArg++;
    } else {
        ReadNumber(f, i, s.width);
    }
    if (i < f.size() && f[i] == '.') {
        ++i;
        if (i < f.size() && f[i] == '*') {
            ++i;
            int p;
            s.precisionArg = ReadPosition(f, i, p) ? p : nextArg++;
        } else if (!ReadNumber(f, i, s.precision)) {
            // A lone "." means precision 0, which differs from no precision at all.
            s.precision = 0;
        }
    }
    if (i < f.size()) {
        switch (f[i]) {
        case 'h':
            ++i;
            s.length = Length::h;
            if (i < f.size() && f[i] == 'h') {
                ++i;
                s.length = Length::hh;
            }
            break;
        case 'l':
            ++i;
            s.length = Length::l;
            if (i < f.size() && f[i] == 'l') {
                ++i;
                s.length = Length::ll;
            }
            break;
        case 'q':
            ++i;
            s.length = Length::ll;
            break;
        case 'j':
            ++i;
            s.length = Length::j;
            break;
        case 'z':
            ++i;
            s.length = Length::z;
            break;
        case 't':
            ++i;
            s.length = Length::t;
            break;
        case 'L':
            ++i;
            s.length = Length::L;
            break;
        default:
            break;
        }
    }
    if (i >= f.size()) {
        return false;
    }
    s.conv = f[i];
    s.end = i + 1;
    if (TypeOf(s) == ArgType::None) {
        return false;
    }
    // Comes last, after any stars have taken their arguments. An explicit "n$" has already set the
    // index and leaves nextArg unchanged.
    if (s.arg < 0) {
        s.arg = nextArg++;
    }
    return true;
}

// Reads the next argument into the member for its type. The list is passed by reference so that
// each call continues where the last one stopped. An index that no conversion uses has type None
// and is read as an int.
void Fetch(Arg& a, va_list& ap) {
    switch (a.type) {
    case ArgType::None:
    case ArgType::Int:
        a.i = va_arg(ap, int);
        break;
    case ArgType::WideInt:
        a.i = static_cast<long long>(va_arg(ap, wint_t));
        break;
    case ArgType::Long:
        a.i = va_arg(ap, long);
        break;
    case ArgType::LongLong:
        a.i = va_arg(ap, long long);
        break;
    case ArgType::Size:
        a.i = static_cast<long long>(va_arg(ap, size_t));
        break;
    case ArgType::IntMax:
        a.i = static_cast<long long>(va_arg(ap, intmax_t));
        break;
    case ArgType::PtrDiff:
        a.i = static_cast<long long>(va_arg(ap, ptrdiff_t));
        break;
    case ArgType::Double:
        a.d = va_arg(ap, double);
        break;
    case ArgType::LongDouble:
        a.ld = va_arg(ap, long double);
        break;
    case ArgType::Pointer:
        a.p = va_arg(ap, const void*);
        break;
    }
}

// Pads with spaces to width, counted in UTF-16 units, on the right when the '-' flag is set. Text
// longer than the width is not cut.
void Pad(std::u16string& out, const std::u16string& text, const Conversion& s, int width) {
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    bool left = s.flags.find('-') != std::string::npos;
    if (!left && text.size() < w) {
        out.append(w - text.size(), u' ');
    }
    out += text;
    if (left && text.size() < w) {
        out.append(w - text.size(), u' ');
    }
}

std::u16string DecodeCString(const char* p, int precision) {
    // Precision limits the bytes examined, so with one given the text need not be null-terminated.
    size_t n = precision >= 0 ? strnlen(p, static_cast<size_t>(precision)) : std::strlen(p);
    std::u16string out;
    if (QVDecodeBytes(reinterpret_cast<const UInt8*>(p), static_cast<CFIndex>(n), kCFStringEncodingUTF8,
                      false, out)) {
        return out;
    }
    // Bytes that are not valid UTF-8 are all reread as Latin-1, which accepts any byte.
    // QVDecodeBytes clears out first, so nothing of the failed attempt remains.
    QVDecodeBytes(reinterpret_cast<const UInt8*>(p), static_cast<CFIndex>(n), kCFStringEncodingISOLatin1,
                  false, out);
    return out;
}

// Unlike PushCodePoint in the encoding code, this accepts any value: beyond 0x10FFFF it writes
// U+FFFD, which also covers negative wide characters after the cast.
void AppendCodePoint(std::u16string& out, UTF32Char c) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c <= 0xFFFF) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(u'\uFFFD');
    }
}

} // namespace

std::u16string QVFormat(CFStringRef format, va_list args) {
    const std::u16string f = QVStringText(format);
    std::vector<Conversion> conversions;
    int nextArg = 0;
    bool positional = false;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            continue;
        }
        Conversion s;
        if (ParseConversion(f, i, s, nextArg, positional)) {
            conversions.push_back(s);
            // The loop adds one more, so scanning resumes just after the conversion.
            i = s.end - 1;
        } else if (i + 1 < f.size() && f[i + 1] == '%') {
            // Skips the second percent sign; otherwise "%%d" would be read as a literal '%'
            // followed by a "%d" conversion.
            ++i;
        }
    }
    // Gather the argument types, then read them all in order.
    int count = 0;
    for (const Conversion& s : conversions) {
        // The highest index used decides how many arguments are read. "%3$d" alone gives 3.
        count = std::max({count, s.arg + 1, s.widthArg + 1, s.precisionArg + 1});
    }
    // A position such as "%900000$d" would otherwise size the array and read that many arguments.
    // Conversions beyond the limit produce no output.
    if (count > 4096) {
        count = 4096;
    }
    std::vector<Arg> argv(static_cast<size_t>(count));
    for (const Conversion& s : conversions) {
        if (s.arg >= 0 && s.arg < count) {
            // If several conversions name the same index, the last assignment decides the type it
            // is read as.
            argv[static_cast<size_t>(s.arg)].type = TypeOf(s);
        }
        if (s.widthArg >= 0 && s.widthArg < count) {
            argv[static_cast<size_t>(s.widthArg)].type = ArgType::Int;
        }
        if (s.precisionArg >= 0 && s.precisionArg < count) {
            argv[static_cast<size_t>(s.precisionArg)].type = ArgType::Int;
        }
    }
    va_list ap;
    // Reading from a copy leaves the caller's list where it was.
    va_copy(ap, args);
    for (Arg& a : argv) {
        Fetch(a, ap);
    }
    va_end(ap);

    std::u16string out;
    size_t at = 0;
    // Copies format text between conversions, turning "%%" into one '%'. Malformed conversions
    // were not recorded, so they pass through here as ordinary text.
    auto literal = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (f[i] == '%' && i + 1 < to && f[i + 1] == '%') {
                ++i;
            }
            out.push_back(f[i]);
        }
    };
    for (const Conversion& s : conversions) {
        literal(at, s.start);
        at = s.end;
        if (s.arg >= count) {
            continue;
        }
        const Arg& a = argv[static_cast<size_t>(s.arg)];
        int width = s.widthArg >= 0 && s.widthArg < count
                        ? static_cast<int>(argv[static_cast<size_t>(s.widthArg)].i)
                        : s.width;
        int precision = s.precisionArg >= 0 && s.precisionArg < count
                            ? static_cast<int>(argv[static_cast<size_t>(s.precisionArg)].i)
                            : s.precision;
        Conversion conv = s;
        // A negative width from an argument means left-aligned with its absolute value, as in C.
        // The flag goes on the copy that Pad and the C format use.
        if (width < 0 && s.widthArg >= 0) {
            conv.flags.push_back('-');
            width = -width;
        }
        // Widths and precisions passed as arguments bypass the cap in ReadNumber, so it is applied
        // again here. A negative precision stays negative and counts as absent below.
        width = std::min(width, 1000000);
        precision = std::min(precision, 1000000);
        switch (s.conv) {
        case '@': {
            std::u16string d = QVDescribe(a.p);
            // Precision limits the description in UTF-16 units, before padding is worked out.
            if (precision >= 0 && d.size() > static_cast<size_t>(precision)) {
                d.resize(static_cast<size_t>(precision));
            }
            Pad(out, d, conv, width);
            break;
        }
        case 's': {
            std::u16string d;
            if (a.p == nullptr) {
                d = u"(null)";
            } else if (s.length == Length::l) {
                const wchar_t* w = static_cast<const wchar_t*>(a.p);
                for (size_t k = 0; w[k] != 0 && (precision < 0 || k < static_cast<size_t>(precision)); ++k) {
                    // Wide characters are appended as code points, so one may become two units;
                    // precision counts the wide characters.
                    AppendCodePoint(d, static_cast<UTF32Char>(w[k]));
                }
            } else {
                d = DecodeCString(static_cast<const char*>(a.p), precision);
            }
            Pad(out, d, conv, width);
            break;
        }
        case 'S': {
            std::u16string d;
            if (a.p == nullptr) {
                d = u"(null)";
            } else {
                const UniChar* u = static_cast<const UniChar*>(a.p);
                for (size_t k = 0; u[k] != 0 && (precision < 0 || k < static_cast<size_t>(precision)); ++k) {
                    d.push_back(u[k]);
                }
            }
            Pad(out, d, conv, width);
            break;
        }
        case 'C': {
            std::u16string d(1, static_cast<char16_t>(a.i & 0xFFFF));
            Pad(out, d, conv, width);
            break;
        }
        case 'c': {
            std::u16string d;
            if (s.length == Length::l) {
                AppendCodePoint(d, static_cast<UTF32Char>(a.i));
            } else {
                // Through unsigned char, 0xE9 gives U+00E9. A negative char converted directly
                // would become U+FFE9.
                d.push_back(static_cast<unsigned char>(a.i));
            }
            Pad(out, d, conv, width);
            break;
        }
        case 'n':
            break; // never writes through the argument
        default: {
            // Numbers and pointers: rebuild the C conversion and let the C library format it.
            std::string cf = "%" + conv.flags;
            if (width >= 0) {
                cf += std::to_string(width);
            }
            if (precision >= 0) {
                cf += "." + std::to_string(precision);
            }
            // The length is passed on so that the C library narrows the value itself: "%hhd" with
            // 300 prints 44.
            switch (s.length) {
            case Length::hh:
                cf += "hh";
                break;
            case Length::h:
                cf += "h";
                break;
            case Length::l:
                cf += "l";
                break;
            case Length::ll:
                cf += "ll";
                break;
            case Length::j:
                cf += "j";
                break;
            case Length::z:
                cf += "z";
                break;
            case Length::t:
                cf += "t";
                break;
            case Length::L:
                cf += "L";
                break;
            case Length::None:
                break;
            }
            cf.push_back(static_cast<char>(s.conv));
            // Room for the padding and digits asked for, plus 400 for the rest. The largest double
            // has 309 digits before the point, so a plain "%f" needs at most 317 characters with
            // its sign.
            std::vector<char> buf(static_cast<size_t>(std::max(width, 0) + std::max(precision, 0)) + 400);
            int n;
            switch (a.type) {
            case ArgType::Int:
                n = std::snprintf(buf.data(), buf.size(), cf.c_str(), static_cast<int>(a.i));
                break;
            case ArgType::Long:
            case ArgType::LongLong:
            case ArgType::Size:
            case ArgType::IntMax:
            case ArgType::PtrDiff:
            case ArgType::WideInt:
                n = std::snprintf(buf.data(), buf.size(), cf.c_str(), a.i);
                break;
            case ArgType::Double:
                n = std::snprintf(buf.data(), buf.size(), cf.c_str(), a.d);
                break;
            case ArgType::LongDouble:
                n = std::snprintf(buf.data(), buf.size(), cf.c_str(), a.ld);
                break;
            case ArgType::Pointer:
                n = std::snprintf(buf.data(), buf.size(), cf.c_str(), a.p);
                break;
            default:
                n = 0;
                break;
            }
            if (n > 0) {
                // snprintf returns the length the full result would have had, so it is clamped to
                // what the buffer holds without the terminator. An error gives a negative n and
                // adds nothing.
                size_t len = std::min(static_cast<size_t>(n), buf.size() - 1);
                for (size_t k = 0; k < len; ++k) {
                    out.push_back(static_cast<unsigned char>(buf[k]));
                }
            }
            break;
        }
        }
    }
    // Emits the text after the last conversion, or the entire format when there was none.
    literal(at, f.size());
    return out;
}
