// URLs: parsing, resolution, file-path conversion, parts and path changes, percent escapes.

#include "CFURLParts.h"

#include <climits>
#include <cstring>
#include <unistd.h>

// Builds URL objects, resolves them against a base and converts between URLs and file paths.
// QVParseURL cuts text into QVURLParts and Join puts the parts back together, so a changed copy is
// made by editing parts and handing them to QVMakeURL. A URL without a scheme may hold a base.
// Readers that need the full address go through QVAbsoluteParts, which resolves the chain of
// bases, while others, such as CFURLCopyPath, read the URL's own parts. Parts keep their percent
// escapes and are split before they are unescaped, so an escaped delimiter does not act as one.
const char* const kQVPathKeep = "-._~!$&'()*+,=:@/";

namespace {

// ASCII letters only, whatever the locale, because schemes and unescaped URL text are limited to
// ASCII.
bool IsAlpha(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char16_t c) {
    return c >= '0' && c <= '9';
}

// Characters that never appear raw in a URL.
bool AlwaysEscaped(UTF32Char c) {
    // The range test must come first: strchr also matches the terminating zero, and c <= 0x20
    // keeps a zero character away from it. Everything from 0x7F up counts, so surrogates do too.
    // The percent sign is not in the set, so each caller deals with it separately.
    return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", static_cast<int>(c)) != nullptr;
}

QVCFURL* URLOf(CFURLRef u) {
    return QVCast<QVCFURL>(u, kQVTypeURL);
}

// Moves segments from the front of in to the end of out, dropping "." and letting ".." remove the
// segment last moved. For "/a/b/../c", out grows to "/a/b", then "/../c" shrinks to "/c" and out
// is cut back to "/a", giving "/a/c".
std::u16string RemoveDotSegments(const std::u16string& path) {
    std::u16string in = path, out;
    while (!in.empty()) {
        if (in.rfind(u"../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind(u"./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind(u"/./", 0) == 0) {
            in.erase(0, 2);
        } else if (in == u"/.") {
            in = u"/";
        } else if (in.rfind(u"/../", 0) == 0 || in == u"/..") {
            in = in == u"/.." ? std::u16string(u"/") : in.substr(3);
            size_t cut = out.rfind(u'/');
            // With no slash left in out the whole of it goes, so surplus ".." segments at the root
            // are absorbed: "/../a" gives "/a".
            out.erase(cut == std::u16string::npos ? 0 : cut);
        } else if (in == u"." || in == u"..") {
            in.clear();
        } else {
            // A leading slash belongs to the segment being moved, so the search for the next one
            // starts behind it. Otherwise next would be 0, nothing would be erased and the loop
            // would not end.
            size_t start = in[0] == '/' ? 1 : 0;
            size_t next = in.find(u'/', start);
            if (next == std::u16string::npos) {
                next = in.size();
            }
            out += in.substr(0, next);
            in.erase(0, next);
        }
    }
    return out;
}

// Puts a relative path in place of whatever follows the last slash of the base path: "/a/b" with
// "c" gives "/a/c". The dot segments are still in the result, so QVResolveURL passes it on to
// RemoveDotSegments.
std::u16string MergePaths(const QVURLParts& base, const std::u16string& ref) {
    if (base.hasAuthority && base.path.empty()) {
        return u"/" + ref;
    }
    size_t cut = base.path.rfind(u'/');
    return cut == std::u16string::npos ? ref : base.path.substr(0, cut + 1) + ref;
}

std::string UTF8Of(const std::u16string& s) {
    return QVUTF16ToUTF8(reinterpret_cast<const UniChar*>(s.data()), static_cast<CFIndex>(s.size()));
}

// Decodes as UTF-8 and falls back to ISO Latin-1, which has a character for every byte value, so
// that bytes that are not UTF-8 still give text.
std::u16string DecodeLossy(const std::string& bytes) {
    std::u16string out;
    if (!QVDecodeBytes(reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()),
                       kCFStringEncodingUTF8, false, out)) {
        QVDecodeBytes(reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()),
                      kCFStringEncodingISOLatin1, false, out);
    }
    return out;
}

// Unescaped text; the text itself when an escape is malformed.
std::u16string Unescaped(const std::u16string& s) {
    std::string bytes;
    if (!QVUnescapeBytes(s, bytes)) {
        return s;
    }
    return DecodeLossy(bytes);
}

CFStringRef Make(const std::u16string& s) {
    return QVStringFromUTF16(s);
}

// Path without trailing slashes (the root stays "/").
std::u16string TrimTrailingSlashes(std::u16string p) {
    // Stopping at size 1 is what preserves the root: "//" shrinks to "/" and not to an empty path.
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

// Start of the last path component of a path without trailing slashes.
size_t LastComponentStart(const std::u16string& trimmed) {
    size_t slash = trimmed.rfind(u'/');
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// The pieces of an authority, still escaped. The flags tell a missing piece from an empty one:
// "h:" has a port that is empty, "h" has none.
struct Authority {
    bool hasUser = false, hasPassword = false, hasPort = false;
    std::u16string user, password, host, port;
};

// Splits "user:password@host:port". For "u:p@h:80" the text before the at sign yields "u" and "p",
// and the rest yields "h" and "80". Nothing is checked here; CFURLGetPortNumber tests the digits.
Authority SplitAuthority(const std::u16string& a) {
    Authority r;
    std::u16string hostPort = a;
    // The last at sign separates the user information from the host, so an earlier one stays in
    // the user name or password.
    size_t at = a.rfind(u'@');
    if (at != std::u16string::npos) {
        std::u16string info = a.substr(0, at);
        hostPort = a.substr(at + 1);
        size_t colon = info.find(u':');
        r.hasUser = true;
        // With no colon the count is npos, and substr then takes the whole of info as the user
        // name.
        r.user = info.substr(0, colon);
        if (colon != std::u16string::npos) {
            r.hasPassword = true;
            r.password = info.substr(colon + 1);
        }
    }
    size_t portColon = std::u16string::npos;
    // A bracketed IPv6 address contains colons itself, so only a colon right after the closing
    // bracket starts a port. In "[::1]:80" the bracket closes at index 4 and the port colon is at
    // 5; host keeps its brackets.
    if (!hostPort.empty() && hostPort[0] == '[') {
        size_t close = hostPort.find(u']');
        if (close != std::u16string::npos && close + 1 < hostPort.size() && hostPort[close + 1] == ':') {
            portColon = close + 1;
        }
    } else {
        portColon = hostPort.rfind(u':');
    }
    if (portColon != std::u16string::npos) {
        r.hasPort = true;
        r.port = hostPort.substr(portColon + 1);
        r.host = hostPort.substr(0, portColon);
    } else {
        r.host = hostPort;
    }
    return r;
}

// Tells whether the parts can name a file. Parts without a scheme are accepted as plain paths.
// Setting bit 32 lowers ASCII capitals, so "FILE" matches as well as "file".
bool IsFileParts(const QVURLParts& p) {
    return !p.hasScheme || (p.scheme.size() == 4 && (p.scheme[0] | 32) == 'f' && (p.scheme[1] | 32) == 'i' &&
                            (p.scheme[2] | 32) == 'l' && (p.scheme[3] | 32) == 'e');
}

} // namespace

// ---- parts ----
std::u16string QVURLParts::Join() const {
    std::u16string s;
    if (hasScheme) {
        s += scheme + u":";
    }
    if (hasAuthority) {
        s += u"//" + authority;
    }
    s += path;
    if (hasQuery) {
        s += u"?" + query;
    }
    if (hasFragment) {
        s += u"#" + fragment;
    }
    return s;
}

QVURLParts QVParseURL(const std::u16string& s) {
    QVURLParts p;
    size_t i = 0;
    if (!s.empty() && IsAlpha(s[0])) {
        size_t j = 1;
        while (j < s.size() &&
               (IsAlpha(s[j]) || IsDigit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) {
            ++j;
        }
        // The run of scheme characters counts only if a colon ends it. In "a/b:c" the run stops at
        // the slash, so there is no scheme and the whole text is path.
        if (j < s.size() && s[j] == ':') {
            p.hasScheme = true;
            p.scheme = s.substr(0, j);
            i = j + 1;
        }
    }
    // i is at most s.size(), as j was below it, so compare does not throw even when nothing
    // follows the scheme.
    if (s.compare(i, 2, u"//") == 0) {
        p.hasAuthority = true;
        size_t end = s.find_first_of(u"/?#", i + 2);
        if (end == std::u16string::npos) {
            end = s.size();
        }
        p.authority = s.substr(i + 2, end - i - 2);
        i = end;
    }
    size_t end = s.find_first_of(u"?#", i);
    if (end == std::u16string::npos) {
        end = s.size();
    }
    p.path = s.substr(i, end - i);
    i = end;
    if (i < s.size() && s[i] == '?') {
        // Only a hash ends the query, so further question marks belong to it.
        end = s.find(u'#', i);
        if (end == std::u16string::npos) {
            end = s.size();
        }
        p.hasQuery = true;
        p.query = s.substr(i + 1, end - i - 1);
        i = end;
    }
    if (i < s.size() && s[i] == '#') {
        p.hasFragment = true;
        p.fragment = s.substr(i + 1);
    }
    return p;
}

QVURLParts QVResolveURL(const QVURLParts& base, const QVURLParts& r) {
    QVURLParts t;
    if (r.hasScheme) {
        t = r;
        t.path = RemoveDotSegments(r.path);
        return t;
    }
    t.hasScheme = base.hasScheme;
    t.scheme = base.scheme;
    if (r.hasAuthority) {
        t.hasAuthority = true;
        t.authority = r.authority;
        t.path = RemoveDotSegments(r.path);
        t.hasQuery = r.hasQuery;
        t.query = r.query;
    } else {
        t.hasAuthority = base.hasAuthority;
        t.authority = base.authority;
        if (r.path.empty()) {
            t.path = base.path;
            // An empty reference path means the same resource, so the base query is inherited
            // unless r brings its own. Once r has a path, the base query is dropped.
            t.hasQuery = r.hasQuery ? true : base.hasQuery;
            t.query = r.hasQuery ? r.query : base.query;
        } else {
            t.path =
                r.path[0] == '/' ? RemoveDotSegments(r.path) : RemoveDotSegments(MergePaths(base, r.path));
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        }
    }
    // The fragment comes from r alone; that of the base is not inherited, even for an empty
    // reference.
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return t;
}

// Resolves the base first, recursively, so a chain of relative URLs is worked out from its
// outermost base inwards. The result is relative still if the last base has no scheme.
QVURLParts QVAbsoluteParts(const QVCFURL* url) {
    if (url->base == nullptr) {
        return url->parts;
    }
    return QVResolveURL(QVAbsoluteParts(URLOf(url->base)), url->parts);
}

// Makes a URL from parts and writes its string from them, so the two agree. The new object takes
// its own reference to base and drops base when the parts have a scheme, because such a URL is
// complete by itself.
QVCFURL* QVMakeURL(const QVURLParts& parts, CFURLRef base) {
    auto* u = new QVCFURL();
    u->parts = parts;
    u->string = Make(parts.Join());
    u->base = parts.hasScheme ? nullptr : static_cast<CFURLRef>(QVRetain(base));
    return u;
}

QVCFURL::~QVCFURL() {
    CFRelease(string);
    CFRelease(base);
}

bool QVCFURL::Equal(const QVCFObject* other) const {
    auto* o = static_cast<const QVCFURL*>(other);
    if (!CFEqual(string, o->string)) {
        return false;
    }
    if (base == nullptr || o->base == nullptr) {
        // Reached when at least one base is null, so the pointers match only if both are.
        return base == o->base;
    }
    return CFEqual(base, o->base);
}

CFHashCode QVCFURL::Hash() const {
    // Leaving the base out is consistent with Equal, since equal URLs have equal strings. URLs
    // that differ only in their base share a hash.
    return CFHash(string);
}

std::u16string QVCFURL::Describe() const {
    return QVAbsoluteParts(this).Join();
}

// Accepts text whose percent signs each start a full two-digit escape and whose other characters
// may stand raw. Empty text passes. Non-ASCII text fails and has to be escaped first, as
// CFURLCreateWithBytes does.
bool QVValidURLText(const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || QVHexDigitValue(s[i + 1]) < 0 || QVHexDigitValue(s[i + 2]) < 0) {
                return false;
            }
        } else if (AlwaysEscaped(c)) {
            return false;
        }
    }
    return true;
}

// Turns escapes into bytes and other characters into their UTF-8 bytes; what the bytes mean is
// left to the caller. "a%20b" gives "a b". On a malformed escape it returns false, and out may
// then hold the part converted so far.
bool QVUnescapeBytes(const std::u16string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size() || QVHexDigitValue(s[i + 1]) < 0 || QVHexDigitValue(s[i + 2]) < 0) {
                return false;
            }
            out.push_back(static_cast<char>(QVHexDigitValue(s[i + 1]) * 16 + QVHexDigitValue(s[i + 2])));
            i += 2;
        } else {
            std::u16string one(1, s[i]);
            // A surrogate pair must be converted together, since its halves form one UTF-8
            // sequence only as a pair.
            if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size()) {
                one.push_back(s[++i]);
            }
            out += UTF8Of(one);
        }
    }
    return true;
}

// Escapes the UTF-8 bytes of text, leaving ASCII letters, digits and the characters in keep. A
// percent sign not in keep is escaped as well, so "50%" becomes "50%25" and escapes already in the
// text are escaped again.
std::u16string QVEscape(const std::u16string& text, const char* keep) {
    std::u16string out;
    for (unsigned char b : UTF8Of(text)) {
        // Bytes from 0x80 up are the pieces of multi-byte characters and are always escaped. Zero
        // is excluded because strchr would find it as the end of keep.
        if ((b < 0x80 && (IsAlpha(b) || IsDigit(b))) ||
            (b < 0x80 && b != 0 && std::strchr(keep, b) != nullptr)) {
            out.push_back(b);
        } else {
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(QVHexDigit(b >> 4, true)));
            out.push_back(static_cast<char16_t>(QVHexDigit(b & 15, true)));
        }
    }
    return out;
}

// ---- creation ----
CFTypeID CFURLGetTypeID(void) {
    return kQVTypeURL;
}

// Returns null for a non-string or for text that QVValidURLText rejects; nothing is escaped on the
// caller's behalf. The string is stored as given, and the base is retained only when the text has
// no scheme and baseURL really is a URL.
CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
    if (!QVIsString(URLString)) {
        return nullptr;
    }
    std::u16string s = QVStringText(URLString);
    if (!QVValidURLText(s)) {
        return nullptr;
    }
    auto* u = new QVCFURL();
    u->string = CFStringCreateCopy(nullptr, URLString);
    u->parts = QVParseURL(s);
    if (!u->parts.hasScheme && URLOf(baseURL) != nullptr) {
        u->base = static_cast<CFURLRef>(CFRetain(baseURL));
    }
    return u;
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef alloc, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL) {
    std::u16string text;
    if (!QVDecodeBytes(URLBytes, length, encoding, false, text)) {
        return nullptr;
    }
    // Characters that a URL cannot hold raw are escaped (as UTF-8), escapes already there are kept.
    std::u16string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        if (AlwaysEscaped(text[i])) {
            // A surrogate pair goes to QVEscape as one piece so that it becomes a single four-byte
            // UTF-8 sequence. The loop then skips its second half.
            size_t n = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
            escaped += QVEscape(text.substr(i, n), "");
            i += n - 1;
        } else {
            escaped.push_back(text[i]);
        }
    }
    CFStringRef s = Make(escaped);
    // Percent signs were copied as they are, so a malformed escape in the bytes is found here and
    // the result is null.
    CFURLRef u = CFURLCreateWithString(alloc, s, baseURL);
    CFRelease(s);
    return u;
}

CFURLRef CFURLCreateAbsoluteURLWithBytes(CFAllocatorRef alloc, const UInt8* relativeURLBytes, CFIndex length,
                                         CFStringEncoding encoding, CFURLRef baseURL, Boolean) {
    CFURLRef rel = CFURLCreateWithBytes(alloc, relativeURLBytes, length, encoding, baseURL);
    if (rel == nullptr) {
        return nullptr;
    }
    // For a URL without a base this is the same object with another reference, so releasing rel
    // afterwards leaves abs valid.
    CFURLRef abs = CFURLCopyAbsoluteURL(rel);
    CFRelease(rel);
    return abs;
}

static std::u16string CurrentDirectory() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) {
        return u"/";
    }
    return DecodeLossy(buf);
}

// Turns a file path into a URL. An absolute path becomes a "file" URL and ignores baseURL; a
// relative one keeps the base if there is one and is otherwise joined to the current directory.
// The file system is not asked whether the path is a directory: isDirectory alone decides on the
// trailing slash.
CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef, CFStringRef filePath,
                                                     CFURLPathStyle pathStyle, Boolean isDirectory,
                                                     CFURLRef baseURL) {
    if (!QVIsString(filePath) || (pathStyle != kCFURLPOSIXPathStyle && pathStyle != kCFURLWindowsPathStyle)) {
        return nullptr;
    }
    std::u16string path = QVStringText(filePath);
    if (pathStyle == kCFURLWindowsPathStyle) {
        for (char16_t& c : path) {
            if (c == '\\') {
                c = '/';
            }
        }
        // Backslashes are already slashes here, so "C:\dir" has become "C:/dir" and now turns into
        // "/C:/dir". Without the added slash it would count as relative and be put behind the
        // current directory.
        if (path.size() >= 2 && IsAlpha(path[0]) && path[1] == ':') {
            path = u"/" + path;
        }
    }
    bool relative = path.empty() || path[0] != '/';
    if (relative && URLOf(baseURL) == nullptr) {
        std::u16string cwd = CurrentDirectory();
        if (cwd.empty() || cwd.back() != '/') {
            cwd.push_back(u'/');
        }
        path = cwd + path;
        relative = false;
    }
    if (isDirectory || path == u"/") {
        if (path.empty() || path.back() != '/') {
            path.push_back(u'/');
        }
    } else {
        // Resolution treats a trailing slash as a sign of a directory, so a path given as a file
        // must not keep one.
        path = TrimTrailingSlashes(path);
    }
    QVURLParts parts;
    // The keep set lacks the question mark, hash, semicolon and percent sign, so these are escaped
    // in a file name and cannot start a query, a fragment or a parameter: "a?b" becomes "a%3Fb".
    parts.path = QVEscape(path, kQVPathKeep);
    if (!relative) {
        parts.hasScheme = true;
        parts.scheme = u"file";
        parts.hasAuthority = true;
    } else if (parts.path.find(u':') != std::u16string::npos &&
               parts.path.find(u':') < std::min(parts.path.find(u'/'), parts.path.size())) {
        // A colon in the first segment would read as a scheme.
        parts.path = u"./" + parts.path;
    }
    return QVMakeURL(parts, relative ? baseURL : nullptr);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory) {
    return CFURLCreateWithFileSystemPathRelativeToBase(allocator, filePath, pathStyle, isDirectory, nullptr);
}

// Makes a file URL from raw path bytes. UTF-8 goes through CFURLCreateWithFileSystemPath; other
// bytes are joined to the current directory if relative and escaped one by one, so that
// FileSystemBytes can give back the same bytes.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
    if (buffer == nullptr || bufLen < 0) {
        return nullptr;
    }
    std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bufLen));
    std::u16string text;
    if (QVDecodeBytes(buffer, bufLen, kCFStringEncodingUTF8, false, text)) {
        CFStringRef path = Make(text);
        CFURLRef u = CFURLCreateWithFileSystemPath(allocator, path, kCFURLPOSIXPathStyle, isDirectory);
        CFRelease(path);
        return u;
    }
    // A name that is not UTF-8 keeps its bytes as escapes, so that the URL still names the file.
    if (bytes.empty() || bytes[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return nullptr;
        }
        std::string base = cwd;
        if (base.empty() || base.back() != '/') {
            base.push_back('/');
        }
        bytes = base + bytes;
    }
    // Trailing slashes are removed first and one is added back for a directory, so "/x//" ends as
    // "/x/" or "/x", and the root stays "/".
    while (bytes.size() > 1 && bytes.back() == '/') {
        bytes.pop_back();
    }
    if (isDirectory && bytes != "/") {
        bytes.push_back('/');
    }
    QVURLParts parts;
    for (unsigned char b : bytes) {
        if (b < 0x80 && b != 0 && (IsAlpha(b) || IsDigit(b) || std::strchr(kQVPathKeep, b) != nullptr)) {
            parts.path.push_back(b);
        } else {
            // A byte such as 0x95 is written "%95" without passing through UTF-8, which QVEscape
            // would apply and so change the name.
            parts.path.push_back(u'%');
            parts.path.push_back(static_cast<char16_t>(QVHexDigit(b >> 4, true)));
            parts.path.push_back(static_cast<char16_t>(QVHexDigit(b & 15, true)));
        }
    }
    parts.hasScheme = true;
    parts.scheme = u"file";
    parts.hasAuthority = true;
    return QVMakeURL(parts, nullptr);
}

// Fetches the path as raw bytes, from the resolved URL or from its own parts. It fails for a
// scheme other than "file" and for a malformed escape. Trimming comes before unescaping, so an
// escaped slash at the end remains.
static bool FileSystemBytes(const QVCFURL* u, bool resolve, std::string& out) {
    QVURLParts p = resolve ? QVAbsoluteParts(u) : u->parts;
    if (!IsFileParts(p) || !QVUnescapeBytes(TrimTrailingSlashes(p.path), out)) {
        return false;
    }
    return true;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen) {
    auto* u = URLOf(url);
    std::string bytes;
    // Equal sizes are refused too, as the terminating zero needs a byte: a four-byte path needs
    // maxBufLen of at least 5. An embedded zero, from "%00", would cut the path short for C
    // callers, so it fails. The buffer is untouched on failure.
    if (u == nullptr || buffer == nullptr || maxBufLen <= 0 ||
        !FileSystemBytes(u, resolveAgainstBase, bytes) || static_cast<CFIndex>(bytes.size()) >= maxBufLen ||
        bytes.find('\0') != std::string::npos) {
        return false;
    }
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
    return true;
}

// ---- reading ----
CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
    auto* u = URLOf(relativeURL);
    if (u == nullptr) {
        return nullptr;
    }
    if (u->base == nullptr) {
        return static_cast<CFURLRef>(CFRetain(u));
    }
    return QVMakeURL(QVAbsoluteParts(u), nullptr);
}

CFStringRef CFURLGetString(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    // The string is returned without a retain, so it lives as long as the URL holds it;
    // CFURLGetBaseURL does the same with the base.
    return u ? u->string : nullptr;
}

CFURLRef CFURLGetBaseURL(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    return u ? u->base : nullptr;
}

Boolean CFURLCanBeDecomposed(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return false;
    }
    QVURLParts p = QVAbsoluteParts(u);
    // A scheme followed by neither an authority nor a slash, as in "mailto:x", has no hierarchy to
    // take apart.
    return !p.hasScheme || p.hasAuthority || (!p.path.empty() && p.path[0] == '/');
}

CFStringRef CFURLCopyScheme(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    QVURLParts p = QVAbsoluteParts(u);
    return p.hasScheme ? Make(p.scheme) : nullptr;
}

CFStringRef CFURLCopyNetLocation(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    QVURLParts p = QVAbsoluteParts(u);
    return p.hasAuthority && !p.authority.empty() ? Make(p.authority) : nullptr;
}

CFStringRef CFURLCopyPath(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    // This is the URL's own path, not resolved and still escaped: "b%20c" with a base stays
    // "b%20c".
    return Make(u->parts.path);
}

// Like CFURLCopyPath, but the leading slash is cut off and reported through isAbsolute instead:
// "/a/b" gives "a/b" and true. isAbsolute may be null, and it is not written when anURL is not a
// URL.
CFStringRef CFURLCopyStrictPath(CFURLRef anURL, Boolean* isAbsolute) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    std::u16string path = u->parts.path;
    bool absolute = !path.empty() && path[0] == '/';
    if (isAbsolute != nullptr) {
        *isAbsolute = absolute;
    }
    if (absolute) {
        path.erase(0, 1);
    }
    return Make(path);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
    auto* u = URLOf(anURL);
    std::string bytes;
    if (u == nullptr || (pathStyle != kCFURLPOSIXPathStyle && pathStyle != kCFURLWindowsPathStyle) ||
        !FileSystemBytes(u, true, bytes)) {
        return nullptr;
    }
    std::u16string path = DecodeLossy(bytes);
    if (pathStyle == kCFURLWindowsPathStyle) {
        // Undoes the slash put before a drive letter on creation: "/C:/dir" becomes "C:/dir" and
        // then "C:\dir". It has to run before the slashes are swapped, as it looks for a forward
        // slash.
        if (path.size() >= 3 && path[0] == '/' && IsAlpha(path[1]) && path[2] == ':') {
            path.erase(0, 1);
        }
        for (char16_t& c : path) {
            if (c == '/') {
                c = '\\';
            }
        }
    }
    return Make(path);
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return false;
    }
    QVURLParts p = QVAbsoluteParts(u);
    return !p.path.empty() && p.path.back() == '/';
}

CFStringRef CFURLCopyResourceSpecifier(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    QVURLParts rest;
    // Only the query and fragment are filled in, so Join writes just these with their delimiters,
    // for instance "?q#f".
    rest.hasQuery = u->parts.hasQuery;
    rest.query = u->parts.query;
    rest.hasFragment = u->parts.hasFragment;
    rest.fragment = u->parts.fragment;
    std::u16string s = rest.Join();
    return s.empty() ? nullptr : Make(s);
}

CFStringRef CFURLCopyHostName(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    QVURLParts p = QVAbsoluteParts(u);
    if (!p.hasAuthority) {
        return nullptr;
    }
    Authority a = SplitAuthority(p.authority);
    std::u16string host = a.host;
    // The brackets mark an IPv6 address inside a URL and are not part of it, so "[::1]" is
    // returned as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host.empty() ? nullptr : Make(Unescaped(host));
}

SInt32 CFURLGetPortNumber(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return -1;
    }
    QVURLParts p = QVAbsoluteParts(u);
    if (!p.hasAuthority) {
        return -1;
    }
    Authority a = SplitAuthority(p.authority);
    // At most five characters are allowed, so v stays at or below 99999 and cannot overflow. An
    // empty port, as in "h:", gives -1 like a missing one.
    if (!a.hasPort || a.port.empty() || a.port.size() > 5) {
        return -1;
    }
    SInt32 v = 0;
    for (char16_t c : a.port) {
        if (!IsDigit(c)) {
            return -1;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

CFStringRef CFURLCopyUserName(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    QVURLParts p = QVAbsoluteParts(u);
    Authority a = SplitAuthority(p.authority);
    // Unescaping follows the split, so "%3A" or "%40" in a user name becomes a colon or an at sign
    // without having divided the authority.
    return p.hasAuthority && a.hasUser ? Make(Unescaped(a.user)) : nullptr;
}

CFStringRef CFURLCopyPassword(CFURLRef anURL) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    QVURLParts p = QVAbsoluteParts(u);
    Authority a = SplitAuthority(p.authority);
    return p.hasAuthority && a.hasPassword ? Make(Unescaped(a.password)) : nullptr;
}

// Returns a part as it is when no list is given, and otherwise with escapes replaced except for
// the listed characters. If replacing fails, the raw part is returned, so callers get null only
// for a part that is absent. The caller owns the result.
static CFStringRef PartWithEscapes(const std::u16string& part, CFStringRef charactersToLeaveEscaped) {
    CFStringRef raw = Make(part);
    if (charactersToLeaveEscaped == nullptr) {
        return raw;
    }
    CFStringRef out = CFURLCreateStringByReplacingPercentEscapes(nullptr, raw, charactersToLeaveEscaped);
    if (out == nullptr) {
        return raw;
    }
    CFRelease(raw);
    return out;
}

CFStringRef CFURLCopyParameterString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped) {
    auto* u = URLOf(anURL);
    if (u == nullptr) {
        return nullptr;
    }
    size_t last = u->parts.path.rfind(u'/');
    // The search starts at the last slash, so only the last component counts. In "/a;x/b;y;z" the
    // result is "y;z": the first semicolon after that slash starts the parameters.
    size_t semi = u->parts.path.find(u';', last == std::u16string::npos ? 0 : last);
    if (semi == std::u16string::npos) {
        return nullptr;
    }
    return PartWithEscapes(u->parts.path.substr(semi + 1), charactersToLeaveEscaped);
}

CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped) {
    auto* u = URLOf(anURL);
    if (u == nullptr || !u->parts.hasQuery) {
        return nullptr;
    }
    return PartWithEscapes(u->parts.query, charactersToLeaveEscaped);
}

CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped) {
    auto* u = URLOf(anURL);
    if (u == nullptr || !u->parts.hasFragment) {
        return nullptr;
    }
    return PartWithEscapes(u->parts.fragment, charactersToLeaveEscaped);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    auto* u = URLOf(url);
    if (u == nullptr) {
        return nullptr;
    }
    std::u16string path = TrimTrailingSlashes(QVAbsoluteParts(u).path);
    if (path == u"/") {
        return Make(path);
    }
    // Splitting before unescaping keeps an escaped slash inside its component: "/a/b%2Fc/" gives
    // "b/c".
    return Make(Unescaped(path.substr(LastComponentStart(path))));
}

CFStringRef CFURLCopyPathExtension(CFURLRef url) {
    auto* u = URLOf(url);
    if (u == nullptr) {
        return nullptr;
    }
    std::u16string path = TrimTrailingSlashes(QVAbsoluteParts(u).path);
    std::u16string last = path.substr(LastComponentStart(path));
    size_t dot = last.rfind(u'.');
    // A leading dot marks a whole name and not an extension, so ".profile" gives null, as does a
    // name ending in a dot. "a.tar.gz" gives "gz".
    if (dot == std::u16string::npos || dot == 0 || dot + 1 == last.size()) {
        return nullptr;
    }
    return Make(Unescaped(last.substr(dot + 1)));
}

// ---- path changes ----
static CFURLRef WithPath(const QVCFURL* u, const std::u16string& path) {
    QVURLParts p = u->parts;
    p.path = path;
    return QVMakeURL(p, u->base);
}

// Adds a component to the URL's own path. Slashes are kept by QVEscape, so "b/c" adds two levels,
// but leading ones are removed to avoid a doubled slash.
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory) {
    auto* u = URLOf(url);
    if (u == nullptr || !QVIsString(pathComponent)) {
        return nullptr;
    }
    std::u16string comp = QVStringText(pathComponent);
    while (!comp.empty() && comp[0] == '/') {
        comp.erase(0, 1);
    }
    std::u16string path = u->parts.path;
    if (path.empty() ? u->parts.hasAuthority : path.back() != '/') {
        path.push_back(u'/');
    }
    path += QVEscape(comp, kQVPathKeep);
    if (isDirectory && (path.empty() || path.back() != '/')) {
        path.push_back(u'/');
    }
    return WithPath(u, path);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    auto* u = URLOf(url);
    if (u == nullptr) {
        return nullptr;
    }
    std::u16string path = TrimTrailingSlashes(u->parts.path);
    if (path == u"/") {
        return WithPath(u, path);
    }
    size_t start = LastComponentStart(path);
    // The slash before the removed component stays, so "/a/b/" becomes "/a/". A lone relative "b"
    // becomes "./", because an empty path would resolve to the base itself and not to its
    // directory.
    return WithPath(u, start == 0 ? std::u16string(u"./") : path.substr(0, start));
}

// Puts the extension before a directory's trailing slash: "/a/b/" with "txt" becomes "/a/b.txt/".
// An empty path or the root has no name to extend and gives null.
CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef url, CFStringRef extension) {
    auto* u = URLOf(url);
    if (u == nullptr || !QVIsString(extension)) {
        return nullptr;
    }
    std::u16string path = u->parts.path;
    bool directory = !path.empty() && path.back() == '/';
    std::u16string trimmed = TrimTrailingSlashes(path);
    if (trimmed.empty() || trimmed == u"/" || trimmed.back() == '/') {
        return nullptr;
    }
    std::u16string result = trimmed + u"." + QVEscape(QVStringText(extension), kQVPathKeep);
    if (directory) {
        result.push_back(u'/');
    }
    return WithPath(u, result);
}

CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef, CFURLRef url) {
    auto* u = URLOf(url);
    if (u == nullptr) {
        return nullptr;
    }
    std::u16string path = u->parts.path;
    bool directory = !path.empty() && path.back() == '/' && path != u"/";
    std::u16string trimmed = TrimTrailingSlashes(path);
    size_t start = LastComponentStart(trimmed);
    size_t dot = trimmed.rfind(u'.');
    // A dot before start belongs to a parent directory, as in "/a.b/c" where dot is 2 and start is
    // 5; a dot at start begins a hidden name. Neither is an extension, so the same URL is returned
    // with another reference.
    if (dot == std::u16string::npos || dot <= start) {
        return static_cast<CFURLRef>(CFRetain(u));
    }
    std::u16string result = trimmed.substr(0, dot);
    if (directory) {
        result.push_back(u'/');
    }
    return WithPath(u, result);
}

// ---- escapes ----
CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef, CFStringRef originalString,
                                                    CFStringRef charactersToLeaveUnescaped,
                                                    CFStringRef legalURLCharactersToBeEscaped,
                                                    CFStringEncoding encoding) {
    if (!QVIsString(originalString)) {
        return nullptr;
    }
    const std::u16string text = QVStringText(originalString);
    const std::u16string leave = QVStringText(charactersToLeaveUnescaped);
    const std::u16string escape = QVStringText(legalURLCharactersToBeEscaped);
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A valid surrogate pair is handled as one character, because its halves cannot be encoded
        // separately.
        size_t n = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                    text[i + 1] <= 0xDFFF)
                       ? 2
                       : 1;
        std::u16string ch = text.substr(i, n);
        i += n - 1;
        bool listedLeave = n == 1 && leave.find(ch[0]) != std::u16string::npos;
        bool listedEscape = n == 1 && escape.find(ch[0]) != std::u16string::npos;
        // charactersToLeaveUnescaped wins over both other reasons to escape. The lists are matched
        // by single UTF-16 units, so a character made of a pair is escaped even when listed.
        bool mustEscape = (n == 2 || AlwaysEscaped(ch[0]) || listedEscape) && !listedLeave;
        if (!mustEscape) {
            out += ch;
            continue;
        }
        CFStringRef one = Make(ch);
        UInt8 bytes[8];
        CFIndex used = 0;
        CFIndex done = CFStringGetBytes(one, CFRangeMake(0, static_cast<CFIndex>(n)), encoding, 0, false,
                                        bytes, sizeof bytes, &used);
        CFRelease(one);
        if (done != static_cast<CFIndex>(n)) {
            return nullptr; // not representable in the encoding
        }
        for (CFIndex k = 0; k < used; ++k) {
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(QVHexDigit(bytes[k] >> 4, true)));
            out.push_back(static_cast<char16_t>(QVHexDigit(bytes[k] & 15, true)));
        }
    }
    return Make(out);
}

// Replaces escapes by the characters they encode, except for those in charsToLeaveEscaped. A null
// list means that nothing is replaced. A malformed escape, or bytes that do not decode, makes the
// whole result null.
CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef, CFStringRef origString,
                                                                    CFStringRef charsToLeaveEscaped,
                                                                    CFStringEncoding encoding) {
    if (!QVIsString(origString)) {
        return nullptr;
    }
    const std::u16string text = QVStringText(origString);
    if (charsToLeaveEscaped == nullptr) {
        return CFStringCreateCopy(nullptr, origString);
    }
    const std::u16string leave = QVStringText(charsToLeaveEscaped);
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out.push_back(text[i++]);
            continue;
        }
        // A run of escapes decodes as one byte sequence.
        size_t start = i;
        std::string bytes;
        // The whole run is collected before decoding because one character may take several
        // escapes; decoding them singly would fail for a multi-byte character.
        while (i < text.size() && text[i] == '%') {
            if (i + 2 >= text.size() || QVHexDigitValue(text[i + 1]) < 0 ||
                QVHexDigitValue(text[i + 2]) < 0) {
                return nullptr;
            }
            bytes.push_back(
                static_cast<char>(QVHexDigitValue(text[i + 1]) * 16 + QVHexDigitValue(text[i + 2])));
            i += 3;
        }
        std::u16string decoded;
        if (!QVDecodeBytes(reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()),
                           encoding, false, decoded)) {
            return nullptr;
        }
        if (leave.empty()) {
            out += decoded;
            continue;
        }
        // Characters to leave escaped keep their original escapes: re-encode each character to find
        // how many escapes it took.
        size_t at = start;
        for (size_t k = 0; k < decoded.size(); ++k) {
            size_t n = (decoded[k] >= 0xD800 && decoded[k] <= 0xDBFF && k + 1 < decoded.size()) ? 2 : 1;
            CFStringRef one = Make(decoded.substr(k, n));
            CFIndex used = 0;
            // The call has no buffer and serves only to count bytes. Each byte took three
            // characters in the text, so a two-byte character covers six of them.
            CFStringGetBytes(one, CFRangeMake(0, static_cast<CFIndex>(n)), encoding, 0, false, nullptr, 0,
                             &used);
            CFRelease(one);
            if (n == 1 && leave.find(decoded[k]) != std::u16string::npos) {
                out += text.substr(at, static_cast<size_t>(used) * 3);
            } else {
                out += decoded.substr(k, n);
            }
            // at has to advance for replaced characters too, or later ones would copy the wrong
            // escapes. With "/" listed, "%2F%41" decodes to "/A": the slash copies "%2F", at moves
            // by 3, and "A" is written plainly, giving "%2FA".
            at += static_cast<size_t>(used) * 3;
            k += n - 1;
        }
    }
    return Make(out);
}

CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
                                                       CFStringRef charactersToLeaveEscaped) {
    return CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
        allocator, originalString, charactersToLeaveEscaped, kCFStringEncodingUTF8);
}
