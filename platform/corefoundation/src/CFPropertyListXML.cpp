// XML property lists: a reader of our own over libxml2's SAX parser (no tree is built, nesting is
// counted as elements open, no entity but XML's own five is known), and the writer, whose bytes are
// the ones the files and peers already hold.

#include "CFPropertyListFormats.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <mutex>

namespace {

// ---- reading

enum class Leaf { none, key, string, integer, real, date, data, yes, no };

// One open element that can hold values. It has no destructor and is copied freely, so its
// references are managed by hand: while it sits on the stack it alone owns its container, which
// joins the parent only when the element closes, and its pending key.
struct Frame {
    CFTypeRef container = nullptr; // CFMutableArray or CFMutableDictionary; null for <plist>
    bool isDict = false;
    bool isPlist = false;
    CFStringRef pendingKey = nullptr; // a dictionary's key until its value arrives
    bool hasValue = false;            // <plist>: its one value arrived
};

// State machine driven by the SAX callbacks. Start either opens a leaf, whose characters gather in
// text, or pushes a frame; End turns the leaf into a value or pops the frame, and hands the result
// to Place. A leaf can hold no elements, so one leaf field and one text buffer are enough. Once
// error is set, Start, End and Characters do nothing more.
struct XMLReader {
    CFOptionFlags options = 0;
    bool mutableContainers = false;
    bool mutableLeaves = false;
    std::vector<Frame> stack;
    // The finished value, owned by the reader until QVReadXMLPropertyList takes it out. With a
    // plist element around it, it is set while that frame is still on the stack.
    CFTypeRef root = nullptr;
    Leaf leaf = Leaf::none;
    std::string text;
    int depth = 0; // arrays and dictionaries open
    bool sawPlist = false;
    std::string error;
    // Set only while the parser context lives, so that Fail can stop the parser; null before and
    // after that.
    xmlParserCtxtPtr context = nullptr;

    // After a refusal in mid-document this frees the containers still open and any key without its
    // value. Nothing is released twice, because an open container has not yet been added to its
    // parent.
    ~XMLReader() {
        for (Frame& f : stack) {
            if (f.container != nullptr) {
                CFRelease(f.container);
            }
            if (f.pendingKey != nullptr) {
                CFRelease(f.pendingKey);
            }
        }
        if (root != nullptr) {
            CFRelease(root);
        }
    }

    // Keeps the first reason only: stopping the parser can lead to further errors from libxml2,
    // and those must not replace the cause.
    void Fail(const std::string& why) {
        if (error.empty()) {
            error = why;
        }
        if (context != nullptr) {
            xmlStopParser(context);
        }
    }

    // Takes the value: into the open container, or as the document's value.
    void Place(CFTypeRef value) {
        // Start has already refused a second top value, a second value in plist and a dictionary
        // value without a key. The same checks here keep the ownership rule: Place consumes the
        // caller's reference on each path, so a refused value is released before the failure is
        // recorded.
        if (stack.empty()) {
            if (root != nullptr) {
                CFRelease(value);
                Fail("more than one value at the top");
                return;
            }
            root = value;
            return;
        }
        Frame& f = stack.back();
        if (f.isPlist) {
            if (f.hasValue) {
                CFRelease(value);
                Fail("<plist> with more than one value");
                return;
            }
            f.hasValue = true;
            root = value;
            return;
        }
        if (!f.isDict) {
            // The array's callbacks retain the value, so the reference received is dropped
            // afterwards; the dictionary branch below does the same for both the key and the
            // value.
            CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(f.container)), value);
            CFRelease(value);
            return;
        }
        if (f.pendingKey == nullptr) {
            CFRelease(value);
            Fail("dictionary value without a <key>");
            return;
        }
        // A key given twice takes its last value, as every reader of these files does.
        auto dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(f.container));
        CFDictionarySetValue(dict, f.pendingKey, value);
        CFRelease(f.pendingKey);
        f.pendingKey = nullptr;
        CFRelease(value);
    }

    // Checks are made when an element opens, so a misplaced one is refused before its content is
    // read. Their order matters: plist and key are dealt with first, since the later checks assume
    // the element is a value.
    void Start(const char* name) {
        if (!error.empty()) {
            return;
        }
        if (leaf != Leaf::none) {
            Fail(std::string("element <") + name + "> inside a value");
            return;
        }
        // True only for the document element. The plist wrapper is optional: a bare dict or string
        // at the top is accepted and becomes the root through Place.
        const bool atTop = stack.empty() && root == nullptr;
        if (std::strcmp(name, "plist") == 0) {
            if (!atTop || sawPlist) {
                Fail("<plist> inside the document");
                return;
            }
            sawPlist = true;
            Frame f;
            f.isPlist = true;
            stack.push_back(f);
            return;
        }
        if (std::strcmp(name, "key") == 0) {
            // A key is allowed only directly in a dictionary whose previous key already has its
            // value, so two keys in a row are refused here.
            if (stack.empty() || !stack.back().isDict || stack.back().pendingKey != nullptr) {
                Fail("<key> where no key belongs");
                return;
            }
            leaf = Leaf::key;
            text.clear();
            return;
        }
        // Must come after the key branch: a key is the one element allowed in a dictionary while
        // no key is pending.
        if (!stack.empty() && stack.back().isDict && stack.back().pendingKey == nullptr) {
            Fail("dictionary value without a <key>");
            return;
        }
        if (!stack.empty() && stack.back().isPlist && stack.back().hasValue) {
            Fail("<plist> with more than one value");
            return;
        }
        if (stack.empty() && root != nullptr) {
            Fail("more than one value at the top");
            return;
        }
        static const struct {
            const char* name;
            Leaf leaf;
        } leaves[] = {{"string", Leaf::string}, {"integer", Leaf::integer}, {"real", Leaf::real},
                      {"date", Leaf::date},     {"data", Leaf::data},       {"true", Leaf::yes},
                      {"false", Leaf::no}};
        for (const auto& l : leaves) {
            if (std::strcmp(name, l.name) == 0) {
                leaf = l.leaf;
                text.clear();
                return;
            }
        }
        const bool isArray = std::strcmp(name, "array") == 0;
        const bool isDict = std::strcmp(name, "dict") == 0;
        if (!isArray && !isDict) {
            Fail(std::string("unknown element <") + name + ">");
            return;
        }
        // Counts arrays and dictionaries only, not plist or leaves, and is checked before anything
        // is allocated. The reader lifts libxml2's own depth limit, so this is the bound that
        // holds. End lowers the count when a container closes.
        if (++depth > kQVPlistMaxDepth) {
            Fail("property list nested too deeply");
            return;
        }
        Frame f;
        f.isDict = isDict;
        f.container = isDict
                          ? static_cast<CFTypeRef>(CFDictionaryCreateMutable(
                                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))
                          : static_cast<CFTypeRef>(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        stack.push_back(f);
    }

    // Takes no element name: libxml2 reports an error for mismatched tags, so an end always
    // belongs to the open leaf or, failing that, to the top frame.
    void End() {
        if (!error.empty()) {
            return;
        }
        if (leaf != Leaf::none) {
            Leaf done = leaf;
            // Cleared before the value is made, so the next element to open is not taken for one
            // nested inside this leaf.
            leaf = Leaf::none;
            if (done == Leaf::key) {
                // Key text is used exactly as written, with no trimming, and the key string is
                // made immutable whatever the options ask for.
                CFStringRef k = QVPlistMakeString(text.data(), text.size(), false);
                if (k == nullptr) {
                    Fail("key that is not UTF-8");
                    return;
                }
                // The top frame is still the dictionary that Start checked: no element can open
                // inside a leaf, so the stack has not changed since.
                stack.back().pendingKey = k;
                return;
            }
            CFTypeRef v = MakeLeaf(done);
            if (v != nullptr) {
                Place(v);
            }
            return;
        }
        if (stack.empty()) {
            Fail("unbalanced document");
            return;
        }
        Frame f = stack.back();
        // The frame leaves the stack before Place runs, so that the container goes into its parent
        // and not into itself. From here the local copy holds the references, and the destructor
        // no longer sees them.
        stack.pop_back();
        if (f.isPlist) {
            if (!f.hasValue) {
                Fail("<plist> without a value");
            }
            return;
        }
        --depth;
        // The popped frame is out of the destructor's reach, so both of its references are
        // released here by hand.
        if (f.pendingKey != nullptr) {
            CFRelease(f.pendingKey);
            CFRelease(f.container);
            Fail("<key> without a value");
            return;
        }
        // Set only now that the container is filled: the reader itself needs it to accept
        // additions until its end tag.
        QVPlistSetMutable(f.container, mutableContainers);
        Place(f.container);
    }

    // May be called several times for one run of text, as when a piece boundary or an entity falls
    // inside it, so the text is appended and converted only in End. Between elements only white
    // space is accepted.
    void Characters(const char* chars, int length) {
        if (!error.empty()) {
            return;
        }
        if (leaf != Leaf::none) {
            text.append(chars, static_cast<size_t>(length));
            return;
        }
        for (int i = 0; i < length; ++i) {
            char c = chars[i];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                Fail("text outside a value");
                return;
            }
        }
    }

    CFTypeRef MakeLeaf(Leaf kind);
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a view into the given string, which must outlive it unchanged. A string of white space
// only gives an empty view, as the second loop stops where the first one ended.
std::string_view Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) {
        ++b;
    }
    while (e > b && IsSpace(s[e - 1])) {
        --e;
    }
    return std::string_view(s).substr(b, e - b);
}

// Decimal, or hexadecimal after "0x", with an optional sign; false when not an integer or out of
// the signed 64-bit range.
bool ParseInteger(std::string_view t, SInt64& out, bool& outOfRange) {
    outOfRange = false;
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    unsigned base = 10;
    // The size test leaves a bare "0x" to the decimal path, where the "x" is refused as a digit.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty()) {
        return false;
    }
    // The negative side reaches one further: 9223372036854775808 is accepted after a minus sign
    // and out of range without one.
    const UInt64 limit = negative ? UInt64{1} << 63 : (UInt64{1} << 63) - 1;
    UInt64 v = 0;
    for (char c : t) {
        int d = QVHexDigitValue(static_cast<char16_t>(static_cast<unsigned char>(c)));
        if (d < 0 || static_cast<unsigned>(d) >= base) {
            return false;
        }
        // Tests before multiplying, so v never overflows. In decimal without a minus sign, with v
        // at 922337203685477580, a next digit 7 gives a bound of 922337203685477580 and passes; 8
        // gives 922337203685477579 and is out of range.
        if (v > (limit - static_cast<UInt64>(d)) / base) {
            outOfRange = true;
            return false;
        }
        v = v * base + static_cast<UInt64>(d);
    }
    // Negated while still unsigned, because the magnitude 2^63 has no positive signed counterpart.
    out = negative ? static_cast<SInt64>(0 - v) : static_cast<SInt64>(v);
    return true;
}

// Created once and kept for the life of the process. Reading numbers through it makes the decimal
// point a full stop whatever locale the program has set.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

bool ParseReal(std::string_view t, double& out) {
    if (t.empty() || t.size() > 512) {
        return false;
    }
    // strtod_l needs a terminating null, which a view into the element's text does not promise.
    std::string s(t);
    if (s == "+infinity" || s == "infinity" || s == "+inf") {
        out = std::numeric_limits<double>::infinity();
        return true;
    }
    if (s == "-infinity") {
        out = -std::numeric_limits<double>::infinity();
        return true;
    }
    // strtod would skip leading white space without a word, so it is refused first; MakeLeaf
    // passes text that is already trimmed.
    if (IsSpace(s[0])) {
        return false;
    }
    char* end = nullptr;
    out = strtod_l(s.c_str(), &end, CLocale());
    // The whole text must have been used: "1.5x" stops at the "x" and is refused.
    return end == s.c_str() + s.size();
}

// Reads exactly n decimal digits from position at, with no sign or space allowed. Running past the
// end counts as a failure, not as a shorter number.
bool Digits(std::string_view t, size_t at, size_t n, unsigned& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= t.size() || t[i] < '0' || t[i] > '9') {
            return false;
        }
        out = out * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return true;
}

// "YYYY-MM-DDTHH:MM:SSZ": whole seconds, as the format writes them.
bool ParseDate(std::string_view t, double& out) {
    unsigned y, mo, d, h, mi, s;
    // The length is tested first, which makes the fixed positions that follow valid to index.
    if (t.size() != 20 || !Digits(t, 0, 4, y) || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
        !Digits(t, 8, 2, d) || t[10] != 'T' || !Digits(t, 11, 2, h) || t[13] != ':' ||
        !Digits(t, 14, 2, mi) || t[16] != ':' || !Digits(t, 17, 2, s) || t[19] != 'Z') {
        return false;
    }
    static const unsigned days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is checked before it indexes the table. February has 29 days there, and the leap
    // test then refuses the 29th in other years: 2000-02-29 passes, 1900-02-29 does not. A leap
    // second, written as 60, is refused too.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
        mi > 59 || s > 59) {
        return false;
    }
    SInt64 whole = QVPlistSecondsOfDay(static_cast<int>(y), mo, d) + h * 3600 + mi * 60 + s;
    out = static_cast<double>(whole);
    return true;
}

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Base64 with white space anywhere and "=" padding only at the end (padding may be left out).
bool ParseBase64(const std::string& t, std::vector<UInt8>& out) {
    out.clear();
    out.reserve(t.size() / 4 * 3);
    // Holds the bits not yet written out in its low end. Older bits are shifted off the top, which
    // does no harm because their bytes have been stored already.
    UInt32 acc = 0;
    int bits = 0;
    int pads = 0;
    for (char ch : t) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (IsSpace(ch)) {
            continue;
        }
        if (c == '=') {
            ++pads;
            continue;
        }
        int v = Base64Value(c);
        // Any base64 character after a "=" is an error, so two encoded runs cannot be joined in
        // one element.
        if (v < 0 || pads > 0) {
            return false;
        }
        acc = (acc << 6) | static_cast<UInt32>(v);
        bits += 6;
        // Each character brings six bits, and a byte leaves as soon as eight are there. For "QQ",
        // both characters have the value 16: acc becomes 1040 with 12 bits, 1040 >> 4 gives the
        // byte 65, and the four bits left over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<UInt8>(acc >> bits));
        }
    }
    // A last group of one character holds no whole byte.
    return pads <= 2 && bits != 6;
}

// Converts the gathered text and returns a reference that the caller owns. Strings keep their
// white space, numbers and dates are trimmed first, and the base64 reader skips white space
// itself.
CFTypeRef XMLReader::MakeLeaf(Leaf kind) {
    switch (kind) {
    case Leaf::string: {
        CFStringRef s = QVPlistMakeString(text.data(), text.size(), mutableLeaves);
        if (s == nullptr) {
            Fail("string that is not UTF-8");
        }
        return s;
    }
    case Leaf::integer: {
        SInt64 v = 0;
        bool outOfRange = false;
        if (!ParseInteger(Trimmed(text), v, outOfRange)) {
            Fail(outOfRange ? "integer outside the signed 64-bit range" : "malformed <integer>");
            return nullptr;
        }
        return QVNumberInt(v);
    }
    case Leaf::real: {
        double v = 0;
        if (!ParseReal(Trimmed(text), v)) {
            Fail("malformed <real>");
            return nullptr;
        }
        return QVNumberDouble(v);
    }
    case Leaf::date: {
        double t = 0;
        if (!ParseDate(Trimmed(text), t)) {
            Fail("malformed <date>");
            return nullptr;
        }
        return CFDateCreate(nullptr, t);
    }
    case Leaf::data: {
        std::vector<UInt8> bytes;
        if (!ParseBase64(text, bytes)) {
            Fail("malformed <data>");
            return nullptr;
        }
        return QVPlistMakeData(bytes.data(), bytes.size(), mutableLeaves);
    }
    case Leaf::yes:
    case Leaf::no:
        if (!Trimmed(text).empty()) {
            Fail("text inside a boolean");
            return nullptr;
        }
        // The shared constants are retained because Place releases what it is given, like any
        // other value.
        return CFRetain(kind == Leaf::yes ? kCFBooleanTrue : kCFBooleanFalse);
    default:
        Fail("unexpected value");
        return nullptr;
    }
}

// libxml2 tells some failures (an encoding it cannot convert) on its generic channel, standard error
// unless set: while a list is read, they go nowhere, and the reader's own error tells the failure.
void Quiet(void*, const char*, ...) {}

// Silences the generic channel for one read and puts the former handler back on each way out of
// the function. It cannot be copied, since a second destructor could restore an outdated handler.
class QuietGenericErrors {
public:
    QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, Quiet);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

private:
    xmlGenericErrorFunc handler_;
    void* context_;
};

// No user data is given when the parser is created, so libxml2 passes its own context to the
// callbacks; the reader is found through that context's private field.
XMLReader* ReaderOf(void* context) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    return static_cast<XMLReader*>(ctxt->_private);
}

// Attributes and the namespace address are ignored, so the version on plist is not checked. Only a
// prefixed name is refused.
void OnStart(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
             const xmlChar**, int, int, const xmlChar**) {
    XMLReader* r = ReaderOf(context);
    if (prefix != nullptr) {
        r->Fail("element with a namespace prefix");
        return;
    }
    r->Start(reinterpret_cast<const char*>(localname));
}

void OnEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    ReaderOf(context)->End();
}

void OnCharacters(void* context, const xmlChar* chars, int length) {
    ReaderOf(context)->Characters(reinterpret_cast<const char*>(chars), length);
}

// Only XML's own entities exist: a declaration or a reference to any other is refused.
xmlEntityPtr OnGetEntity(void* context, const xmlChar* name) {
    xmlEntityPtr e = xmlGetPredefinedEntity(name);
    if (e == nullptr) {
        ReaderOf(context)->Fail("reference to an unknown entity");
    }
    return e;
}

void OnEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    ReaderOf(context)->Fail("entity declaration");
}

void OnReference(void* context, const xmlChar*) {
    ReaderOf(context)->Fail("reference to an unknown entity");
}

// Warnings do not stop the reading. libxml2 ends its messages with a line feed, which is trimmed
// so that the text fits inside the parentheses.
void OnError(void* userData, xmlErrorPtr e) {
    if (e == nullptr || e->level == XML_ERR_WARNING) {
        return;
    }
    auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
    std::string message = e->message != nullptr ? e->message : "malformed XML";
    while (!message.empty() && IsSpace(message.back())) {
        message.pop_back();
    }
    static_cast<XMLReader*>(ctxt->_private)
        ->Fail("malformed XML property list (line " + std::to_string(e->line) + ": " + message + ")");
}

xmlSAXHandler MakeHandler() {
    xmlSAXHandler h;
    // Callbacks left null are skipped, so comments and processing instructions have no effect and
    // no document tree is built from the elements.
    std::memset(&h, 0, sizeof h);
    // Without this mark libxml2 would not use the namespace-aware element callbacks or the
    // structured error callback set below.
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = OnStart;
    h.endElementNs = OnEnd;
    h.characters = OnCharacters;
    // CDATA goes to the same function as plain text, so a value may mix the two.
    h.cdataBlock = OnCharacters;
    h.getEntity = OnGetEntity;
    h.getParameterEntity = OnGetEntity;
    h.entityDecl = OnEntityDecl;
    h.reference = OnReference;
    h.serror = OnError;
    return h;
}

// ---- writing

void Indent(std::string& out, int depth) {
    out.append(static_cast<size_t>(depth), '\t');
}

// The text with XML's markup characters escaped; a carriage return as a reference, which no
// reader's line-end handling turns into a line feed.
void AppendEscaped(std::string& out, const std::string& utf8) {
    // Text without special characters is copied in one step. Otherwise the clean start is copied
    // whole and the rest goes character by character: "a<b" gives "a", then "&lt;", then "b".
    // Bytes of multi-byte UTF-8 characters never match the four searched for.
    size_t plain = utf8.find_first_of("&<>\r");
    out.append(utf8, 0, plain);
    if (plain == std::string::npos) {
        return;
    }
    for (char c : std::string_view(utf8).substr(plain)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

void AppendBase64(std::string& out, const UInt8* b, size_t n, int depth) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Data lines stop moving right after eight tabs, while the tags around them keep the full
    // depth. A tab counts as eight columns, so the width is 76 at depth 0, 60 at depth 2 and 12
    // from depth 8 on. Each width is a multiple of four, so no group is split across lines.
    const int indent = std::min(depth, 8);
    const size_t width = 76 - 8 * static_cast<size_t>(indent);
    std::string line;
    auto flush = [&] {
        Indent(out, indent);
        out += line;
        out += '\n';
        line.clear();
    };
    for (size_t i = 0; i < n; i += 3) {
        UInt32 v = static_cast<UInt32>(b[i]) << 16;
        if (i + 1 < n) {
            v |= static_cast<UInt32>(b[i + 1]) << 8;
        }
        if (i + 2 < n) {
            v |= b[i + 2];
        }
        // Positions with no input byte become padding: a single byte 65 gives v = 0x410000, the
        // indexes 16 and 16, and so "QQ==".
        char group[4] = {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63],
                         i + 1 < n ? alphabet[(v >> 6) & 63] : '=', i + 2 < n ? alphabet[v & 63] : '='};
        for (char c : group) {
            line += c;
            if (line.size() == width) {
                flush();
            }
        }
    }
    if (!line.empty()) {
        flush();
    }
}

void AppendReal(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
    } else if (std::isinf(v)) {
        out += v > 0 ? "+infinity" : "-infinity";
    } else if (v == 0) {
        out += "0.0";
    } else {
        char buf[64];
        // Seventeen significant digits are enough to read the same double back, so 0.1 appears as
        // 0.10000000000000001. Unlike printf, to_chars takes no notice of the locale.
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
        out.append(buf, r.ptr);
    }
}

// XML dates hold whole seconds: the time to the microsecond, cut towards zero.
SInt64 XMLDateSeconds(double t) {
    double whole = std::floor(t);
    double usec = std::round((t - whole) * 1e6);
    double r = whole + usec / 1e6;
    return static_cast<SInt64>(std::trunc(r));
}

// Appends one value with its line feeds and calls itself for the members of containers. On failure
// out keeps whatever was already written, so the caller must discard it.
bool WriteValue(CFTypeRef obj, int depth, std::string& out, std::string& error) {
    // Also ends the recursion for a container that holds itself, which would otherwise never
    // finish.
    if (depth > kQVPlistMaxDepth) {
        error = "property list nested too deeply";
        return false;
    }
    const CFTypeID type = CFGetTypeID(obj);
    if (type == CFStringGetTypeID()) {
        // An empty result means the string can be written; otherwise it is the reason for the
        // refusal. Dates and keys below are tested in the same way.
        std::string problem = QVPlistStringProblem(static_cast<CFStringRef>(obj), true);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        Indent(out, depth);
        out += "<string>";
        AppendEscaped(out, qv::cf::UTF8(obj));
        out += "</string>\n";
        return true;
    }
    if (type == CFBooleanGetTypeID()) {
        Indent(out, depth);
        out += CFBooleanGetValue(static_cast<CFBooleanRef>(obj)) ? "<true/>\n" : "<false/>\n";
        return true;
    }
    if (type == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(obj);
        Indent(out, depth);
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            out += "<real>";
            AppendReal(out, d);
            out += "</real>\n";
        } else {
            SInt64 v = 0;
            CFNumberGetValue(n, kCFNumberSInt64Type, &v);
            out += "<integer>" + std::to_string(v) + "</integer>\n";
        }
        return true;
    }
    if (type == CFDataGetTypeID()) {
        auto d = static_cast<CFDataRef>(obj);
        Indent(out, depth);
        out += "<data>\n";
        AppendBase64(out, CFDataGetBytePtr(d), static_cast<size_t>(CFDataGetLength(d)), depth);
        Indent(out, depth);
        out += "</data>\n";
        return true;
    }
    if (type == CFDateGetTypeID()) {
        double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj));
        std::string problem = QVPlistDateProblem(t, true);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        int y;
        unsigned mo, d, h, mi, s;
        QVPlistCivilTime(XMLDateSeconds(t), y, mo, d, h, mi, s);
        char buf[64];
        std::snprintf(buf, sizeof buf, "<date>%04d-%02u-%02uT%02u:%02u:%02uZ</date>\n", y, mo, d, h, mi, s);
        Indent(out, depth);
        out += buf;
        return true;
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(obj);
        CFIndex n = CFArrayGetCount(a);
        Indent(out, depth);
        if (n == 0) {
            out += "<array/>\n";
            return true;
        }
        out += "<array>\n";
        for (CFIndex i = 0; i < n; ++i) {
            if (!WriteValue(CFArrayGetValueAtIndex(a, i), depth + 1, out, error)) {
                return false;
            }
        }
        Indent(out, depth);
        out += "</array>\n";
        return true;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(obj);
        CFIndex n = CFDictionaryGetCount(d);
        Indent(out, depth);
        if (n == 0) {
            out += "<dict/>\n";
            return true;
        }
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        // Keys and values are borrowed from the dictionary, not retained, and are written in the
        // order it gives them, without sorting.
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        out += "<dict>\n";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!QVIsString(keys[i])) {
                error = "dictionary key that is not a string";
                return false;
            }
            std::string problem = QVPlistStringProblem(static_cast<CFStringRef>(keys[i]), true);
            if (!problem.empty()) {
                error = "key: " + problem;
                return false;
            }
            Indent(out, depth + 1);
            out += "<key>";
            AppendEscaped(out, qv::cf::UTF8(keys[i]));
            out += "</key>\n";
            if (!WriteValue(values[i], depth + 1, out, error)) {
                return false;
            }
        }
        Indent(out, depth);
        out += "</dict>\n";
        return true;
    }
    error = "value that is no property-list type";
    return false;
}

// Library setup is done once, even when several threads read their first list at the same time.
void InitParser() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

} // namespace

CFPropertyListRef QVReadXMLPropertyList(const UInt8* bytes, size_t length, CFOptionFlags options,
                                        std::string& error) {
    InitParser();
    // libxml2 takes sizes as int, so a longer input is refused before any cast.
    if (length > static_cast<size_t>(std::numeric_limits<int>::max())) {
        error = "property list too large";
        return nullptr;
    }
    QuietGenericErrors quiet; // per thread in libxml2
    XMLReader reader;
    reader.options = options;
    // Either mutable option makes containers mutable; strings and data become so only with the
    // option that names leaves.
    reader.mutableContainers = options != kCFPropertyListImmutable;
    reader.mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    xmlSAXHandler handler = MakeHandler();
    // The push parser is fed in pieces, so that a refusal (too deep, an entity) stops the reading
    // without the rest of a large document being looked at.
    constexpr size_t kPiece = 64 * 1024;
    const char* chars = reinterpret_cast<const char*>(bytes);
    // Up to four bytes go in at creation, from which libxml2 can detect the encoding. The loop
    // below carries on from there.
    size_t first = std::min(length, size_t{4});
    xmlParserCtxtPtr ctxt =
        xmlCreatePushParserCtxt(&handler, nullptr, chars, static_cast<int>(first), nullptr);
    if (ctxt == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    // Must be set before the first xmlParseChunk call, as the callbacks find the reader through
    // it.
    ctxt->_private = &reader;
    reader.context = ctxt;
    // No network, no external subset, no entity replacement; XML_PARSE_HUGE lifts libxml2's own
    // depth and text limits, which the reader's limits replace.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOCDATA);
    ctxt->replaceEntities = 0;
    size_t at = first;
    while (reader.error.empty() && at < length) {
        size_t n = std::min(kPiece, length - at);
        xmlParseChunk(ctxt, chars + at, static_cast<int>(n), 0);
        at += n;
    }
    if (reader.error.empty()) {
        // The closing call tells libxml2 that the input has ended, which is how a document cut off
        // in the middle is noticed.
        xmlParseChunk(ctxt, nullptr, 0, 1);
    }
    // Read before the context is freed; the reader's pointer is cleared for the same reason, so
    // that Fail cannot reach a dead context.
    bool wellFormed = ctxt->wellFormed != 0;
    reader.context = nullptr;
    if (ctxt->myDoc != nullptr) {
        xmlFreeDoc(ctxt->myDoc); // made by libxml2 itself for a document type with declarations
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    if (reader.error.empty() && !wellFormed) {
        reader.error = "malformed XML property list";
    }
    // A last check on the reader's own state: each frame must be closed and a value must have
    // arrived.
    if (reader.error.empty() && (!reader.stack.empty() || reader.root == nullptr)) {
        reader.error = reader.root == nullptr ? "XML property list without a value" : "unbalanced document";
    }
    if (!reader.error.empty()) {
        error = reader.error;
        return nullptr;
    }
    CFTypeRef root = reader.root;
    // Hands the reference over to the caller; left in place, it would be released by the reader's
    // destructor.
    reader.root = nullptr;
    return root;
}

bool QVWriteXMLPropertyList(CFPropertyListRef plist, std::vector<UInt8>& out, std::string& error) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n";
    // The root is written at depth 0, so it lines up with the plist tag. The text is built apart
    // and copied at the end, which leaves out untouched on failure.
    if (!WriteValue(plist, 0, text, error)) {
        return false;
    }
    text += "</plist>\n";
    out.assign(text.begin(), text.end());
    return true;
}
