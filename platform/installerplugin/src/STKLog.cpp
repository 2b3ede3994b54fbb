// The framework's log function: a type-safe printf with "%@" objects redacted.

#include <installerplugin/STKLog.h>
#include <installerplugin/STKPluginHost.h>

#include <corefoundation/CFRedaction.h>

#include <cstdio>
#include <cstring>

namespace {

// The description comes from CFRedaction, so objects reach the log only in that form. The copy is
// owned here and released once its text is taken.
std::string ObjectText(CFTypeRef object) {
    if (object == nullptr) {
        return "(null)";
    }
    CFStringRef d = CFRedactionCopyDescription(object);
    std::string text = qv::cf::UTF8(d);
    CFRelease(d);
    return text;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One conversion, spec being "%[flags][width][.precision]" without length and conversion letters.
template <typename T>
std::string Printf(const std::string& spec, char conversion, const char* length, T value) {
    // For example "%-8", "ll" and 'd' make "%-8lld". The length has to fit the type of value,
    // which snprintf cannot check.
    std::string format = spec + length + conversion;
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, format.c_str(), value);
    // snprintf returns the full length even when it cuts the text: for 300 characters it returns
    // 300, and the 255 in the buffer are taken.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}
#pragma GCC diagnostic pop

// The argument's kind decides, and the letter only picks among forms that fit it. A text under
// "%d" is therefore printed as a string instead of being read as a number.
std::string Convert(const std::string& spec, char conversion, const STKLogArgument& a) {
    if (conversion == '@' || a.kind == STKLogArgument::kObject) {
        // A number under "%@" goes round once more as 'd'. That ends there, since neither
        // condition above holds the second time.
        return a.kind == STKLogArgument::kObject ? ObjectText(a.object)
               : a.kind == STKLogArgument::kText ? std::string(a.text ? a.text : "(null)")
                                                 : Convert(spec, 'd', a);
    }
    switch (a.kind) {
    case STKLogArgument::kText:
        return Printf(spec, 's', "", a.text ? a.text : "(null)");
    case STKLogArgument::kDouble:
        return Printf(spec, std::strchr("eEfFgGaA", conversion) ? conversion : 'g', "", a.d);
    case STKLogArgument::kSigned:
        // These letters read an unsigned value, hence the cast: -1 under "%x" prints sixteen f's.
        return std::strchr("xXou", conversion)
                   ? Printf(spec, conversion, "ll", static_cast<unsigned long long>(a.s))
                   : Printf(spec, 'd', "ll", a.s);
    case STKLogArgument::kUnsigned:
        return Printf(spec, std::strchr("xXo", conversion) ? conversion : 'u', "ll", a.u);
    case STKLogArgument::kObject:
        break;
    }
    return {};
}

} // namespace

// Each conversion takes the next argument. Missing ones print "(missing)", surplus ones are
// ignored, and a null format gives an empty line.
std::string STKFormatLogLine(const char* format, const STKLogArgument* args, size_t count) {
    std::string out;
    size_t next = 0;
    for (const char* p = format ? format : ""; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Flags, width and precision are kept; length letters are dropped (the argument's own type
        // decides); "*" is not supported and prints as it stands.
        std::string spec = "%";
        const char* q = p + 1;
        // The test for the end of the string is needed because strchr also finds the terminating
        // NUL. The size limit bounds the spec that is handed to snprintf.
        while (*q != '\0' && std::strchr("-+ #0123456789.", *q) != nullptr && spec.size() < 24) {
            spec += *q++;
        }
        while (*q != '\0' && std::strchr("hlLqjzt", *q) != nullptr) {
            ++q;
        }
        // Not a conversion: the text so far is copied, no argument is used, and the loop resumes
        // at q. "%*d" thus prints as it stands, and so does a single "%" at the end.
        if (*q == '\0' || std::strchr("@dDiuUxXoOcsSeEfFgGaAp", *q) == nullptr) {
            out.append(p, q);
            p = q - 1;
            continue;
        }
        out += next < count ? Convert(spec, *q, args[next]) : std::string("(missing)");
        ++next;
        p = q;
    }
    return out;
}

void STKWriteLogLine(const std::string& line) {
    std::string text = line + "\n";
    if (STKPluginHost* host = STKPluginHost::processHost()) {
        host->writeLog(text.c_str());
    } else {
        std::fputs(text.c_str(), stderr);
    }
}
