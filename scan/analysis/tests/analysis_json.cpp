// JSON text of analysis dictionaries.

#include "analysis_json.h"

#include <foundation/NSValue.h>

#include <cstdio>
#include <vector>

namespace {

// Writes a Core Foundation value as JSON text. AnalysisJSON picks the form by the value's type and
// calls itself for dictionary entries, two spaces deeper each time; strings and keys pass through
// Quoted, which escapes quotes, backslashes and control bytes, and numbers through Number. A null
// pointer or a type it has no form for becomes null.
std::string Quoted(CFStringRef s) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and pass for control
    // characters.
    for (unsigned char c : qv::cf::UTF8(s)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Number(double v) {
    char buf[64];
    // Seventeen significant digits bring back the same double when read: 0.1 prints as
    // 0.10000000000000001, 3 as 3.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

} // namespace

std::string AnalysisJSON(CFTypeRef value, int indent) {
    std::string pad(static_cast<size_t>(indent + 2), ' ');
    std::string end(static_cast<size_t>(indent), ' ');
    if (value == nullptr) {
        return "null";
    }
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        return Quoted(static_cast<CFStringRef>(value));
    }
    if (type == CFNumberGetTypeID()) {
        double v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &v);
        return Number(v);
    }
    NSPoint p;
    if (NSValueGetPoint(value, &p)) {
        return "{\"x\": " + Number(p.x) + ", \"y\": " + Number(p.y) + "}";
    }
    NSRect r;
    if (NSValueGetRect(value, &r)) {
        return "{\"x\": " + Number(r.origin.x) + ", \"y\": " + Number(r.origin.y) +
               ", \"width\": " + Number(r.size.width) + ", \"height\": " + Number(r.size.height) + "}";
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(d);
        if (n == 0) {
            return "{}";
        }
        // The dictionary keeps ownership of these keys and values, so nothing is released here.
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::string out = "{\n";
        for (CFIndex i = 0; i < n; ++i) {
            // Keys are cast without a check and so must be strings. The last entry gets no comma,
            // which JSON forbids there.
            out += pad + Quoted(static_cast<CFStringRef>(keys[static_cast<size_t>(i)])) + ": " +
                   AnalysisJSON(values[static_cast<size_t>(i)], indent + 2) + (i + 1 < n ? ",\n" : "\n");
        }
        return out + end + "}";
    }
    if (type == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    }
    return "null";
}
