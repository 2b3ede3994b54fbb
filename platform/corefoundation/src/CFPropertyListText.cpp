// The old text property-list format, also the format of ".strings" files:
//   "key" = "value"; key2 = ( a, "b c" ); data = <0fbd 7777>; nested = { x = y; };
// A file may also be a bare list of entries without the outer braces (a strings file); an entry
// "key"; stands for "key" = "key";. Comments are // to the end of the line and /* ... */.

#include "CFPropertyListText.h"

namespace {

// Parses property-list text by recursive descent over UTF-16 units, after a separate function has
// decoded the bytes. Parse first tries the text as one value and, if that fails or leaves
// something over, starts again from the beginning as a bare list of entries. Value chooses by the
// first character, and arrays and dictionaries call it again one level deeper. The methods share
// pos_, which stands after what has been consumed, and error_, which keeps the first failure.
// Values handed back belong to the caller, which releases them once a container holds them.
constexpr int kMaxDepth = 512;

class TextParser {
public:
    TextParser(const std::u16string& text, CFOptionFlags options) : t_(text), options_(options) {}

    CFPropertyListRef Parse(std::string& error) {
        pos_ = 0;
        SkipSpace();
        // Text that is empty or has only space and comments skips this attempt and ends as an
        // empty dictionary, since Entries accepts the end of the text at once.
        if (pos_ < t_.size()) {
            CFPropertyListRef v = Value(0);
            if (v != nullptr) {
                SkipSpace();
                // For the text "a" = "b"; the first attempt yields the string a with more text
                // behind it. That value is dropped and the text is read again as entries.
                if (pos_ == t_.size() && error_.empty()) {
                    return v;
                }
                CFRelease(v);
            }
        }
        // Not one value: read it as a list of entries.
        pos_ = 0;
        // Fail keeps the first reason, so one left over from the first attempt would hide why the
        // entries could not be read.
        error_.clear();
        CFMutableDictionaryRef d = NewDict();
        if (!Entries(d, 0, false)) {
            CFRelease(d);
            error = error_.empty() ? "malformed text property list" : error_;
            return nullptr;
        }
        return Finish(d);
    }

private:
    CFMutableDictionaryRef NewDict() {
        return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    }

    // Containers are built mutable and made immutable unless asked otherwise.
    CFTypeRef Finish(CFTypeRef container) {
        // Takes over the caller's reference and answers one in its place. A shallow copy is
        // enough, because nested containers went through here before they were put in.
        if (options_ != kCFPropertyListImmutable) {
            return container;
        }
        CFTypeRef copy =
            CFGetTypeID(container) == CFArrayGetTypeID()
                ? static_cast<CFTypeRef>(CFArrayCreateCopy(nullptr, static_cast<CFArrayRef>(container)))
                : static_cast<CFTypeRef>(
                      CFDictionaryCreateCopy(nullptr, static_cast<CFDictionaryRef>(container)));
        CFRelease(container);
        return copy;
    }

    CFStringRef MakeString(const std::u16string& s) {
        CFStringRef str = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(s.data()),
                                                       static_cast<CFIndex>(s.size()));
        if (options_ == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, str);
            CFRelease(str);
            return m;
        }
        return str;
    }

    // The position is counted from 0 in UTF-16 units, at the place pos_ had reached when the first
    // failure was noticed.
    bool Fail(const char* what) {
        if (error_.empty()) {
            error_ = std::string(what) + " at character " + std::to_string(pos_);
        }
        return false;
    }

    // A single slash ends the loop, because it may begin an unquoted string such as /tmp. A block
    // comment that is never closed runs to the end of the text without an error of its own.
    void SkipSpace() {
        while (pos_ < t_.size()) {
            char16_t c = t_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xFEFF ||
                c == 0x2028 || c == 0x2029) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '/') {
                while (pos_ < t_.size() && t_[pos_] != '\n' && t_[pos_] != '\r') {
                    ++pos_;
                }
            } else if (c == '/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '*') {
                size_t end = t_.find(u"*/", pos_ + 2);
                pos_ = end == std::u16string::npos ? t_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    // Slash and colon let paths stand without quotes. Comments are looked for only between tokens,
    // so a//b is one string of four characters.
    static bool IsUnquoted(char16_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    bool StringToken(std::u16string& out) {
        out.clear();
        if (pos_ >= t_.size()) {
            return Fail("string expected");
        }
        char16_t q = t_[pos_];
        // Either quote may open a string and only the same one closes it, so a double quote needs
        // no escape between single quotes.
        if (q != '"' && q != '\'') {
            size_t start = pos_;
            while (pos_ < t_.size() && IsUnquoted(t_[pos_])) {
                ++pos_;
            }
            if (pos_ == start) {
                return Fail("string expected");
            }
            out = t_.substr(start, pos_ - start);
            return true;
        }
        ++pos_;
        while (pos_ < t_.size() && t_[pos_] != q) {
            char16_t c = t_[pos_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= t_.size()) {
                break;
            }
            char16_t e = t_[pos_++];
            switch (e) {
            case 'a':
                out.push_back(7);
                break;
            case 'b':
                out.push_back(8);
                break;
            case 'f':
                out.push_back(12);
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'v':
                out.push_back(11);
                break;
            case 'U':
            case 'u': {
                unsigned v = 0;
                int n = 0;
                while (n < 4 && pos_ < t_.size() && QVHexDigitValue(t_[pos_]) >= 0) {
                    v = v * 16 + static_cast<unsigned>(QVHexDigitValue(t_[pos_++]));
                    ++n;
                }
                out.push_back(static_cast<char16_t>(v));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // Reads up to three octal digits and keeps the low byte: \101 is 65, and \777
                    // is 511 & 0xFF = 255.
                    unsigned v = static_cast<unsigned>(e - '0');
                    for (int n = 1; n < 3 && pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '7'; ++n) {
                        v = v * 8 + static_cast<unsigned>(t_[pos_++] - '0');
                    }
                    out.push_back(static_cast<char16_t>(v & 0xFF));
                } else {
                    out.push_back(e); // \" \\ \' and any other escaped character stand for themselves
                }
                break;
            }
        }
        // After a complete string pos_ stands on the closing quote. Being at the end means the
        // quote is missing, which is also how a backslash as the last character is caught.
        if (pos_ >= t_.size()) {
            return Fail("unterminated string");
        }
        ++pos_;
        return true;
    }

    CFTypeRef Data() {
        ++pos_; // '<'
        std::vector<UInt8> bytes;
        // Holds the first digit of a byte until the second comes, with -1 for none waiting. In
        // <0fbd> the bytes are 0 * 16 + 15 = 15 and 11 * 16 + 13 = 189. Space is skipped before
        // each digit and may even split a byte, but <abc> fails with a digit left over.
        int high = -1;
        while (true) {
            SkipSpace();
            if (pos_ >= t_.size()) {
                Fail("unterminated data");
                return nullptr;
            }
            char16_t c = t_[pos_++];
            if (c == '>') {
                break;
            }
            int h = QVHexDigitValue(c);
            if (h < 0) {
                Fail("bad data character");
                return nullptr;
            }
            if (high < 0) {
                high = h;
            } else {
                bytes.push_back(static_cast<UInt8>(high * 16 + h));
                high = -1;
            }
        }
        if (high >= 0) {
            Fail("odd number of hex digits");
            return nullptr;
        }
        if (options_ == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(d, bytes.data(), static_cast<CFIndex>(bytes.size()));
            return d;
        }
        return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }

    // A comma before the closing parenthesis is accepted, so ( a, ) has one element. (,) is
    // refused, because a comma cannot begin a value.
    CFTypeRef Array(int depth) {
        ++pos_; // '('
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        SkipSpace();
        if (pos_ < t_.size() && t_[pos_] == ')') {
            ++pos_;
            return Finish(a);
        }
        while (true) {
            CFTypeRef v = Value(depth + 1);
            if (v == nullptr) {
                CFRelease(a);
                return nullptr;
            }
            CFArrayAppendValue(a, v);
            CFRelease(v);
            SkipSpace();
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                SkipSpace();
                if (pos_ < t_.size() && t_[pos_] == ')') {
                    ++pos_;
                    return Finish(a);
                }
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == ')') {
                ++pos_;
                return Finish(a);
            }
            Fail("',' or ')' expected");
            CFRelease(a);
            return nullptr;
        }
    }

    // Entries "key = value;" until '}' (braced) or the end.
    bool Entries(CFMutableDictionaryRef d, int depth, bool braced) {
        while (true) {
            SkipSpace();
            if (pos_ >= t_.size()) {
                return braced ? Fail("'}' expected") : true;
            }
            if (braced && t_[pos_] == '}') {
                ++pos_;
                return true;
            }
            std::u16string key;
            if (!StringToken(key)) {
                return false;
            }
            CFStringRef k = MakeString(key);
            SkipSpace();
            CFTypeRef v = nullptr;
            // The short form belongs to bare lists: { a; } fails for want of '='. The retain gives
            // v a reference of its own, so that the two releases at the end balance.
            if (pos_ < t_.size() && t_[pos_] == ';' && !braced) {
                v = CFRetain(k); // "key"; stands for itself
            } else {
                if (pos_ >= t_.size() || t_[pos_] != '=') {
                    CFRelease(k);
                    return Fail("'=' expected");
                }
                ++pos_;
                v = Value(depth + 1);
                if (v == nullptr) {
                    CFRelease(k);
                    return false;
                }
                SkipSpace();
            }
            // The semicolon is required after the last entry as well, so { x = y } is refused.
            if (pos_ >= t_.size() || t_[pos_] != ';') {
                CFRelease(k);
                CFRelease(v);
                return Fail("';' expected");
            }
            ++pos_;
            // A key given again replaces the earlier value. The dictionary retains both through
            // its callbacks, so the parser's references are released next.
            CFDictionarySetValue(d, k, v);
            CFRelease(k);
            CFRelease(v);
        }
    }

    // The outermost value has depth 0 and each container passes on one more, so the limit bounds
    // the recursion and with it the stack used for input like a long run of open parentheses.
    CFTypeRef Value(int depth) {
        if (depth > kMaxDepth) {
            Fail("nesting too deep");
            return nullptr;
        }
        SkipSpace();
        if (pos_ >= t_.size()) {
            Fail("value expected");
            return nullptr;
        }
        switch (t_[pos_]) {
        case '{': {
            ++pos_;
            CFMutableDictionaryRef d = NewDict();
            if (!Entries(d, depth, true)) {
                CFRelease(d);
                return nullptr;
            }
            return Finish(d);
        }
        case '(':
            return Array(depth);
        case '<':
            return Data();
        // Whatever does not open a container or data is read as a string. An unquoted 42 becomes
        // the string "42", not a number.
        default: {
            std::u16string s;
            if (!StringToken(s)) {
                return nullptr;
            }
            return MakeString(s);
        }
        }
    }

    // Only a reference is kept, so the text must outlive the parser.
    const std::u16string& t_;
    CFOptionFlags options_;
    size_t pos_ = 0;
    std::string error_;
};

} // namespace

bool QVDecodeTextPropertyList(const UInt8* bytes, CFIndex length, std::u16string& text) {
    // UTF-16 is chosen only by its byte order mark, FF FE or FE FF, and the length is tested first
    // so that both bytes exist.
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return QVDecodeBytes(bytes, length, kCFStringEncodingUTF16, true, text);
    }
    // UTF-8 must be tried before Latin-1, which has a character for any byte and would read the
    // two bytes C3 A9 of an e with an acute accent as two separate characters.
    if (QVDecodeBytes(bytes, length, kCFStringEncodingUTF8, true, text)) {
        return true;
    }
    return QVDecodeBytes(bytes, length, kCFStringEncodingISOLatin1, false, text);
}

CFPropertyListRef QVParseTextPropertyList(const std::u16string& text, CFOptionFlags options,
                                          std::string& error) {
    TextParser parser(text, options);
    return parser.Parse(error);
}
