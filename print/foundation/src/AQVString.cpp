/*
 * Wraps a CFString as a value type with copy-on-write storage. Copies share one string through its
 * retain count, and in-place edits go through GetMutableString, which duplicates the text unless
 * this object alone holds a mutable string. Two CFData caches keep the UTF-16 and C string forms
 * handed out as raw pointers, and an edit leaves them behind with the old text. Constructors start
 * from the constant empty string and pass new strings to Adopt, so a failed conversion leaves an
 * empty value rather than a null one.
 */
#include "host/AQVString.h"

#include "host/ABundle.h"

#include <utility>

namespace {

// A constant string is never freed, so constructors can store it without a retain and Adopt or the
// destructor can still release it.
CFStringRef EmptyString() {
    return CFSTR("");
}

// Returns a reference the caller owns, or null when there is no input or it does not decode.
// Callers pass the result to Adopt, which accepts both.
CFStringRef CreateFromCString(const char* cString, CFStringEncoding encoding, AQVString::ECreation creation) {
    if (!cString)
        return nullptr;
    switch (creation) {
    case AQVString::kBorrowed:
        // kCFAllocatorNull keeps Core Foundation from freeing the bytes. They stay the caller's
        // and must outlive the string that borrows them.
        return CFStringCreateWithCStringNoCopy(kCFAllocatorDefault, cString, encoding, kCFAllocatorNull);
    case AQVString::kMutableCopy: {
        // An invalid encoding id means UTF-8 here, as it does in GetCString.
        if (encoding == kCFStringEncodingInvalidId)
            encoding = kCFStringEncodingUTF8;
        CFStringRef copy = CFStringCreateWithCString(kCFAllocatorDefault, cString, encoding);
        if (!copy)
            return nullptr;
        // The limit of 0 means no maximum length, so later edits can grow the text.
        CFMutableStringRef string = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, copy);
        CFRelease(copy);
        return string;
    }
    default:
        return CFStringCreateWithCString(kCFAllocatorDefault, cString, encoding);
    }
}

// Works like CreateFromCString, but the first byte of the input holds the length, so the text is
// at most 255 bytes and needs no terminator.
CFStringRef CreateFromPascal(ConstStringPtr pascal, CFStringEncoding encoding,
                             AQVString::ECreation creation) {
    if (!pascal)
        return nullptr;
    switch (creation) {
    case AQVString::kBorrowed:
        return CFStringCreateWithPascalStringNoCopy(kCFAllocatorDefault, pascal, encoding, kCFAllocatorNull);
    case AQVString::kMutableCopy: {
        CFStringRef copy = CFStringCreateWithPascalString(kCFAllocatorDefault, pascal, encoding);
        if (!copy)
            return nullptr;
        CFMutableStringRef string = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, copy);
        CFRelease(copy);
        return string;
    }
    default:
        return CFStringCreateWithPascalString(kCFAllocatorDefault, pascal, encoding);
    }
}

// The count is in UTF-16 units and no terminator is needed. A count of 0 gives an empty string, a
// negative one gives null.
CFStringRef CreateFromCharacters(const UniChar* characters, CFIndex count, AQVString::ECreation creation) {
    if (!characters || count < 0)
        return nullptr;
    switch (creation) {
    case AQVString::kBorrowed:
        return CFStringCreateWithCharactersNoCopy(kCFAllocatorDefault, characters, count, kCFAllocatorNull);
    case AQVString::kMutableCopy: {
        // The units can be appended straight to a new mutable string, so no immutable copy is
        // needed in between.
        CFMutableStringRef string = CFStringCreateMutable(kCFAllocatorDefault, 0);
        if (string)
            CFStringAppendCharacters(string, characters, count);
        return string;
    }
    default:
        return CFStringCreateWithCharacters(kCFAllocatorDefault, characters, count);
    }
}

} // namespace

AQVString::AQVString() : fString(EmptyString()) {}

// Shares the caller's string by retaining it. It is marked immutable, so the first edit works on a
// copy.
AQVString::AQVString(CFStringRef string) : fString(EmptyString()) {
    if (string)
        Adopt(static_cast<CFStringRef>(CFRetain(string)), false);
}

// Marked mutable, yet an edit happens in place only when this object is the sole holder. While the
// caller keeps its own reference the count is at least 2, and GetMutableString copies instead.
AQVString::AQVString(CFMutableStringRef string) : fString(EmptyString()) {
    if (string)
        Adopt(static_cast<CFStringRef>(CFRetain(string)), true);
}

AQVString::AQVString(CFStringRef string, ECreation creation) : fString(EmptyString()) {
    if (!string)
        return;
    // Only kMutableCopy duplicates the text here; the other modes just retain the string.
    if (creation == kMutableCopy)
        Adopt(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, string), true);
    else
        Adopt(static_cast<CFStringRef>(CFRetain(string)), false);
}

// Shares the text and both caches by retaining them. The raised count makes the next edit on
// either side split off its own string, and cached blocks are replaced rather than rewritten, so
// sharing them holds.
AQVString::AQVString(const AQVString& other)
    : fString(static_cast<CFStringRef>(CFRetain(other.fString))), fMutable(other.fMutable),
      fCharacters(static_cast<CFDataRef>(other.fCharacters ? CFRetain(other.fCharacters) : nullptr)),
      fCString(static_cast<CFDataRef>(other.fCString ? CFRetain(other.fCString) : nullptr)),
      fCacheEncoding(other.fCacheEncoding) {}

// Starting from the empty string means the swap leaves the other object valid and empty.
AQVString::AQVString(AQVString&& other) noexcept : fString(EmptyString()) {
    Swap(other);
}

AQVString::AQVString(const UniChar* characters, CFIndex count, ECreation creation) : fString(EmptyString()) {
    Adopt(CreateFromCharacters(characters, count, creation), creation == kMutableCopy);
}

AQVString::AQVString(const char* cString, CFStringEncoding encoding, ECreation creation)
    : fString(EmptyString()) {
    Adopt(CreateFromCString(cString, encoding, creation), creation == kMutableCopy);
}

AQVString::AQVString(ConstStringPtr pascalString, CFStringEncoding encoding, ECreation creation)
    : fString(EmptyString()) {
    Adopt(CreateFromPascal(pascalString, encoding, creation), creation == kMutableCopy);
}

AQVString::AQVString(UniChar character) : fString(EmptyString()) {
    // The copying mode is needed because the address of the parameter is good only during this
    // call.
    Adopt(CreateFromCharacters(&character, 1, kMutableCopy), true);
}

// Decodes the bytes as UTF-8 into a mutable value. Null or undecodable data leaves the value
// empty. The final false means a leading byte order mark gets no special handling.
AQVString::AQVString(CFDataRef utf8Bytes) : fString(EmptyString()) {
    if (!utf8Bytes)
        return;
    CFStringRef decoded = CFStringCreateWithBytes(kCFAllocatorDefault, CFDataGetBytePtr(utf8Bytes),
                                                  CFDataGetLength(utf8Bytes), kCFStringEncodingUTF8, false);
    if (!decoded)
        return;
    Adopt(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, decoded), true);
    CFRelease(decoded);
}

// Out-of-range positions are clamped, not rejected. From "abcdef", start 4 and length 10 give
// "ef", while start -2 and length 3 give "abc", because moving the start to 0 does not shorten the
// length.
AQVString::AQVString(const AQVString& source, CFIndex start, CFIndex length) : fString(EmptyString()) {
    CFIndex from = source.ClampStart(start);
    CFIndex count = source.ClampLength(from, length);
    Adopt(CFStringCreateWithSubstring(kCFAllocatorDefault, source.fString, CFRangeMake(from, count)), false);
}

AQVString::AQVString(const AQVString& key, const ABundle& bundle) : fString(EmptyString()) {
    // A bundle object without a CFBundle falls back to the main bundle.
    AQVString localized = bundle.GetCFBundle() ? bundle.GetLocalizedString(key)
                                               : ABundle::GetMainBundle().GetLocalizedString(key);
    // Always an immutable value, whatever the bundle handed out.
    Adopt(static_cast<CFStringRef>(CFRetain(localized.fString)), false);
}

AQVString::~AQVString() {
    ReleaseCaches();
    CFRelease(fString);
}

// Takes over one reference from the caller and releases the old string. Null changes nothing,
// which is how a failed creation leaves the value empty and unmarked. The caches are not touched,
// so use this only on a value that has none yet.
void AQVString::Adopt(CFStringRef string, bool isMutable) {
    if (!string)
        return;
    CFRelease(fString);
    fString = string;
    fMutable = isMutable;
}

AQVString& AQVString::operator=(const AQVString& other) {
    if (this != &other) {
        // The copy is complete before the old text is given up, and the old text is released when
        // the copy goes out of scope.
        AQVString copy(other);
        Swap(copy);
    }
    return *this;
}

AQVString& AQVString::operator=(AQVString&& other) noexcept {
    if (this != &other) {
        // Going through a temporary leaves the other object empty; a direct swap would hand it our
        // old text.
        AQVString moved(std::move(other));
        Swap(moved);
    }
    return *this;
}

AQVString& AQVString::operator=(CFStringRef string) {
    AQVString copy(string);
    Swap(copy);
    return *this;
}

AQVString& AQVString::operator=(const char* utf8String) {
    AQVString copy(utf8String);
    Swap(copy);
    return *this;
}

// All five fields move together, because the caches and their encoding describe exactly this text.
// A new field belongs here and in the copy constructor.
void AQVString::Swap(AQVString& other) noexcept {
    std::swap(fString, other.fString);
    std::swap(fMutable, other.fMutable);
    std::swap(fCharacters, other.fCharacters);
    std::swap(fCString, other.fCString);
    std::swap(fCacheEncoding, other.fCacheEncoding);
}

AQVString AQVString::Format(CFStringRef format, ...) {
    va_list arguments;
    va_start(arguments, format);
    AQVString result = FormatV(format, arguments);
    va_end(arguments);
    return result;
}

// A null format, or one that cannot be formatted, gives an empty string. The argument list is used
// up here, and ending it remains the caller's job.
AQVString AQVString::FormatV(CFStringRef format, va_list arguments) {
    AQVString result;
    if (format)
        result.Adopt(CFStringCreateWithFormatAndArguments(kCFAllocatorDefault, nullptr, format, arguments),
                     false);
    return result;
}

CFIndex AQVString::GetLength() const {
    return CFStringGetLength(fString);
}

// The index is not clamped: it must be at least 0 and below GetLength.
UniChar AQVString::GetCharacterAt(CFIndex index) const {
    return CFStringGetCharacterAtIndex(fString, index);
}

// Tries the cache, then the string's own storage, then a copied block that becomes the cache. The
// pointer holds until the text changes or the caches are released. Take the length from GetLength,
// since only the copied block is sure to end in a zero unit.
const UniChar* AQVString::GetCharacters() {
    if (fCharacters)
        return reinterpret_cast<const UniChar*>(CFDataGetBytePtr(fCharacters));
    if (const UniChar* direct = CFStringGetCharactersPtr(fString))
        return direct;
    CFIndex length = GetLength();
    // One unit more than needed, so that the empty text still gets a real block.
    CFIndex size = (length + 1) * static_cast<CFIndex>(sizeof(UniChar));
    auto* block = static_cast<UniChar*>(CFAllocatorAllocate(kCFAllocatorDefault, size, 0));
    if (!block)
        return nullptr;
    CFStringGetCharacters(fString, CFRangeMake(0, length), block);
    block[length] = 0;
    // The data object takes over the block and frees it through the default allocator, so
    // releasing the cache also frees the memory.
    fCharacters = CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(block),
                                              size, kCFAllocatorDefault);
    if (!fCharacters)
        return nullptr;
    return reinterpret_cast<const UniChar*>(CFDataGetBytePtr(fCharacters));
}

// Returns null when the text cannot be fully converted. Only one encoding is cached at a time, so
// converting to a second one frees the block behind a pointer returned for the first.
const char* AQVString::GetCString(CFStringEncoding encoding) {
    if (encoding == kCFStringEncodingInvalidId)
        encoding = kCFStringEncodingUTF8;
    if (fCString && fCacheEncoding == encoding)
        return reinterpret_cast<const char*>(CFDataGetBytePtr(fCString));
    if (const char* direct = CFStringGetCStringPtr(fString, encoding))
        return direct;
    CFIndex length = GetLength();
    CFIndex byteCount = 0;
    // With no buffer this call only measures, reporting how many units convert and how many bytes
    // they need.
    CFIndex converted =
        CFStringGetBytes(fString, CFRangeMake(0, length), encoding, 0, false, nullptr, 0, &byteCount);
    // Text that converts only in part is not convertible: a cut C string would be a wrong answer.
    if (length > 0 && (byteCount <= 0 || converted != length))
        return nullptr;
    fCacheEncoding = encoding;
    // The old block goes before the new one is allocated. If that allocation fails, fCString is
    // null and the check at the top cannot match the new encoding with old bytes.
    if (fCString) {
        CFRelease(fCString);
        fCString = nullptr;
    }
    // One byte beyond the measured size holds the terminator, so even empty text gets a valid
    // one-byte block.
    auto* block = static_cast<UInt8*>(CFAllocatorAllocate(kCFAllocatorDefault, byteCount + 1, 0));
    if (!block)
        return nullptr;
    CFIndex used = 0;
    CFStringGetBytes(fString, CFRangeMake(0, length), encoding, 0, false, block, byteCount, &used);
    block[used] = 0;
    fCString = CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, block, byteCount + 1, kCFAllocatorDefault);
    if (!fCString)
        return nullptr;
    return reinterpret_cast<const char*>(CFDataGetBytePtr(fCString));
}

// The count excludes a terminator. Conversion stops at the first character the encoding lacks, so
// the result then covers only the text before it.
CFIndex AQVString::GetByteCount(CFStringEncoding encoding) const {
    if (!fString)
        return 0;
    CFIndex byteCount = 0;
    CFStringGetBytes(fString, CFRangeMake(0, GetLength()), encoding, 0, false, nullptr, 0, &byteCount);
    return byteCount;
}

// The caller owns the result. With a loss byte of 0, text that does not fully convert gives null
// instead of substituted bytes.
CFDataRef AQVString::CreateExternalRepresentation(CFStringEncoding encoding, UInt8 lossByte) const {
    return CFStringCreateExternalRepresentation(kCFAllocatorDefault, fString, encoding, lossByte);
}

CFComparisonResult AQVString::Compare(const AQVString& other, CFStringCompareFlags options) const {
    return CFStringCompare(fString, other.fString, options);
}

CFComparisonResult AQVString::Compare(const char* utf8String, CFStringCompareFlags options) const {
    CFStringRef other =
        utf8String ? CFStringCreateWithCString(kCFAllocatorDefault, utf8String, kCFStringEncodingUTF8)
                   : nullptr;
    // A null or undecodable argument cannot be compared, so the answer is fixed at less-than, even
    // when this text is empty.
    if (!other)
        return kCFCompareLessThan;
    CFComparisonResult result = CFStringCompare(fString, other, options);
    CFRelease(other);
    return result;
}

CFComparisonResult AQVString::Compare(ConstStringPtr utf8PascalString, CFStringCompareFlags options) const {
    CFStringRef other =
        utf8PascalString
            ? CFStringCreateWithPascalString(kCFAllocatorDefault, utf8PascalString, kCFStringEncodingUTF8)
            : nullptr;
    // Same rule as for C strings: no usable argument counts as less-than.
    if (!other)
        return kCFCompareLessThan;
    CFComparisonResult result = CFStringCompare(fString, other, options);
    CFRelease(other);
    return result;
}

// Brings a position into 0 to length. The length itself is allowed and stands for the end of the
// text.
CFIndex AQVString::ClampStart(CFIndex start) const {
    CFIndex length = GetLength();
    if (start < 0)
        return 0;
    return start > length ? length : start;
}

// The start must already have passed through ClampStart, otherwise the remaining count could be
// negative. With 6 units and start 4, a length of 10 becomes 2 and a negative one becomes 0.
CFIndex AQVString::ClampLength(CFIndex start, CFIndex length) const {
    CFIndex remaining = GetLength() - start;
    if (length < 0)
        return 0;
    return length > remaining ? remaining : length;
}

// Shared search behind the Find overloads. It returns a position counted from the start of the
// text, not of the range, or -1 for no match, empty text or an empty target. In "a,b,c", searching
// the whole text for "," gives 1 forwards and 3 backwards.
CFIndex AQVString::FindIn(CFStringRef target, CFIndex start, CFIndex length, bool caseSensitive,
                          bool backwards) const {
    if (GetLength() == 0 || !target || CFStringGetLength(target) == 0)
        return -1;
    CFIndex from = ClampStart(start);
    CFIndex count = ClampLength(from, length);
    CFStringCompareFlags options = caseSensitive ? 0 : kCFCompareCaseInsensitive;
    if (backwards)
        options |= kCFCompareBackwards;
    CFRange found;
    if (!CFStringFindWithOptions(fString, target, CFRangeMake(from, count), options, &found))
        return -1;
    return found.location;
}

CFIndex AQVString::Find(CFStringRef target, CFIndex start, bool caseSensitive, bool backwards) const {
    // The full length is deliberately too long for a later start; ClampLength cuts it to what
    // remains.
    return FindIn(target, start, GetLength(), caseSensitive, backwards);
}

CFIndex AQVString::Find(const AQVString& target, CFIndex start, bool caseSensitive, bool backwards) const {
    return FindIn(target.fString, start, GetLength(), caseSensitive, backwards);
}

CFIndex AQVString::FindInRange(const AQVString& target, CFIndex start, CFIndex length, bool caseSensitive,
                               bool backwards) const {
    return FindIn(target.fString, start, length, caseSensitive, backwards);
}

CFIndex AQVString::Find(const char* target, CFStringEncoding encoding, CFIndex start, bool caseSensitive,
                        bool backwards) const {
    // The wrapper borrows the bytes, which only need to last for this call. A null or undecodable
    // target leaves it empty, so the search returns -1.
    AQVString wrapped(target, encoding, kBorrowed);
    return FindIn(wrapped.fString, start, GetLength(), caseSensitive, backwards);
}

CFIndex AQVString::Find(ConstStringPtr pascalTarget, CFStringEncoding encoding, CFIndex start,
                        bool caseSensitive, bool backwards) const {
    AQVString wrapped(pascalTarget, encoding, kBorrowed);
    return FindIn(wrapped.fString, start, GetLength(), caseSensitive, backwards);
}

CFIndex AQVString::Find(UniChar target, CFIndex start, bool caseSensitive, bool backwards) const {
    AQVString wrapped(&target, 1, kBorrowed);
    return FindIn(wrapped.fString, start, GetLength(), caseSensitive, backwards);
}

// Adds the pieces after whatever the list already holds; a null separator clears the list instead,
// and empty text adds nothing. Neighbouring separators give empty pieces, so "a,,b" yields "a", ""
// and "b".
void AQVString::Split(CFStringRef separator, std::vector<AQVString>& list) const {
    if (!separator) {
        list.clear();
        return;
    }
    if (GetLength() == 0)
        return;
    CFArrayRef pieces = CFStringCreateArrayBySeparatingStrings(kCFAllocatorDefault, fString, separator);
    if (!pieces)
        return;
    CFIndex count = CFArrayGetCount(pieces);
    for (CFIndex i = 0; i < count; ++i)
        list.emplace_back(static_cast<CFStringRef>(CFArrayGetValueAtIndex(pieces, i)));
    // Each piece was retained by its AQVString, so the array can go.
    CFRelease(pieces);
}

void AQVString::Split(UniChar separator, std::vector<AQVString>& list) const {
    AQVString wrapped(&separator, 1, kBorrowed);
    Split(wrapped.fString, list);
}

// Cuts the text into pieces of at most maxBytes encoded bytes, without splitting a character and
// keeping a "%" with its next two characters where they fit. With UTF-8 and a limit of 4, "ab%20"
// becomes "ab" and "%20". A limit of 0 or less gives no pieces.
std::vector<AQVString> AQVString::SplitByByteLength(CFIndex maxBytes, CFStringEncoding encoding) const {
    std::vector<AQVString> pieces;
    if (maxBytes <= 0)
        return pieces;
    // The extra byte leaves room for the terminator that flush writes when the buffer is
    // completely full.
    std::vector<UInt8> buffer(static_cast<size_t>(maxBytes) + 1);
    CFIndex used = 0;
    auto flush = [&] {
        if (used == 0)
            return;
        buffer[static_cast<size_t>(used)] = 0;
        pieces.emplace_back(reinterpret_cast<const char*>(buffer.data()), kCFStringEncodingUTF8);
        used = 0;
    };
    // Converts [position, end) into the buffer, flushing whenever the next character does not fit.
    // A character that fits no empty buffer, or has no bytes in the encoding, is left out.
    auto convert = [&](CFIndex position, CFIndex end) {
        while (position < end) {
            CFIndex bytes = 0;
            // Conversion stops before a character that does not fit whole, so the units consumed
            // and the bytes written are advanced separately.
            CFIndex converted = CFStringGetBytes(fString, CFRangeMake(position, end - position), encoding, 0,
                                                 false, buffer.data() + used, maxBytes - used, &bytes);
            used += bytes;
            position += converted;
            if (position >= end)
                break;
            // No progress has two causes. If the buffer holds something, flushing makes room and
            // the character is tried again. If it is empty, the character can never be placed and
            // must be skipped, or the loop would not end.
            if (converted == 0) {
                if (used > 0) {
                    flush();
                } else {
                    UniChar unit = CFStringGetCharacterAtIndex(fString, position);
                    // A high surrogate is skipped together with its partner. U+1F600 is the units
                    // D83D DE00 and takes 4 bytes in UTF-8, so with a limit of 3 both units are
                    // passed over.
                    bool pair = unit >= 0xD800 && unit <= 0xDBFF && position + 1 < end;
                    position += pair ? 2 : 1;
                }
            }
        }
    };

    const CFIndex length = GetLength();
    CFIndex position = 0;
    while (position < length) {
        // Plain text up to the next "%" may be cut at any character; only the "%" itself needs the
        // special handling below.
        CFIndex percent = Find(UniChar('%'), position);
        CFIndex stretchEnd = percent < 0 ? length : percent;
        convert(position, stretchEnd);
        position = stretchEnd;
        if (position >= length)
            break;
        // At a "%": keep it and the next two characters together when they can be kept whole.
        CFIndex escapeBytes = 0;
        CFIndex escapeUnits = 0;
        // The range is measured only when all three units exist, since the range passed must lie
        // within the text.
        if (position + 3 <= length)
            escapeUnits = CFStringGetBytes(fString, CFRangeMake(position, 3), encoding, 0, false, nullptr, 0,
                                           &escapeBytes);
        // Three converted units mean the whole group can be encoded. The two characters after "%"
        // are not checked for being hex digits, so "%zz" is kept together as well.
        if (escapeUnits == 3 && escapeBytes <= maxBytes) {
            // Starts a new piece when the group does not fit in the rest of this one. With a limit
            // of 8 and 6 bytes used, 2 remain, so a 3-byte escape moves on.
            if (escapeBytes > maxBytes - used)
                flush();
            convert(position, position + 3);
            position += 3;
        } else {
            // An incomplete escape is plain text.
            convert(position, position + 1);
            position += 1;
        }
    }
    flush();
    return pieces;
}

// Prepares this object for an edit: afterwards it holds a mutable string and has no caches. The
// old string and caches move into previous if given, and are otherwise released on return. The
// returned pointer remains owned by this object and must not be released by the caller.
CFMutableStringRef AQVString::GetMutableString(AQVString* previous) {
    CFMutableStringRef string;
    // A count below 2 means no other holder would see the change, so the string is edited in
    // place. The added retain balances the release of the old reference, which is the same string
    // in this case.
    if (fMutable && CFGetRetainCount(fString) < 2)
        string = const_cast<CFMutableStringRef>(static_cast<CFStringRef>(CFRetain(fString)));
    else
        string = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, fString);
    AQVString fresh;
    if (string) {
        CFRelease(fresh.fString);
        fresh.fString = string;
        fresh.fMutable = true;
    }
    Swap(fresh);
    // fresh now holds the previous string and caches.
    if (previous)
        previous->Swap(fresh);
    // The flag is unset only when no mutable string could be made; callers then skip their edit.
    return fMutable ? const_cast<CFMutableStringRef>(fString) : nullptr;
}

AQVString& AQVString::SetEmpty() {
    AQVString empty;
    Swap(empty);
    return *this;
}

AQVString& AQVString::ReplaceText(const AQVString& replacement) {
    // The replacement is made before the old storage goes, so a pointer from our own caches is safe.
    AQVString previous;
    if (CFMutableStringRef string = GetMutableString(&previous))
        CFStringReplaceAll(string, replacement.fString);
    return *this;
}

AQVString& AQVString::Set(const UniChar* characters, CFIndex count) {
    // Null means empty, while a Core Foundation string with no text goes through the normal
    // replacement below.
    if (!characters)
        return SetEmpty();
    return ReplaceText(AQVString(characters, count, kImmutableCopy));
}

AQVString& AQVString::Set(CFStringRef source) {
    if (!source)
        return SetEmpty();
    return ReplaceText(AQVString(source));
}

AQVString& AQVString::Set(const char* cString, CFStringEncoding encoding) {
    if (!cString)
        return SetEmpty();
    return ReplaceText(AQVString(cString, encoding, kImmutableCopy));
}

AQVString& AQVString::Set(ConstStringPtr pascalString, CFStringEncoding encoding) {
    if (!pascalString)
        return SetEmpty();
    return ReplaceText(AQVString(pascalString, encoding, kImmutableCopy));
}

AQVString& AQVString::Set(UniChar character) {
    return Set(&character, 1);
}

AQVString& AQVString::Set(const AQVString& other) {
    // Setting a value to itself is left out, which also keeps its caches and any pointers into
    // them.
    if (this != &other)
        Set(other.fString);
    return *this;
}

AQVString& AQVString::Append(UniChar character) {
    return Append(&character, 1);
}

AQVString& AQVString::Append(const UniChar* characters, CFIndex count) {
    if (!characters || count <= 0)
        return *this;
    // The units are copied before the edit, because the pointer may come from this object's own
    // GetCharacters cache.
    AQVString addition(characters, count, kImmutableCopy);
    return Append(addition.fString);
}

AQVString& AQVString::Append(const char* cString, CFStringEncoding encoding) {
    if (!cString)
        return *this;
    // Text that does not decode becomes an empty addition, which the CFStringRef overload ignores.
    AQVString addition(cString, encoding, kImmutableCopy);
    return Append(addition.fString);
}

AQVString& AQVString::Append(ConstStringPtr pascalString, CFStringEncoding encoding) {
    if (!pascalString)
        return *this;
    AQVString addition(pascalString, encoding, kImmutableCopy);
    return Append(addition.fString);
}

AQVString& AQVString::Append(CFStringRef source) {
    if (!source || CFStringGetLength(source) == 0)
        return *this;
    // Appending a value to itself: keep the source alive across the change.
    AQVString keep(source);
    AQVString previous;
    if (CFMutableStringRef string = GetMutableString(&previous))
        CFStringAppend(string, keep.fString);
    return *this;
}

AQVString& AQVString::Append(const AQVString& other) {
    // If other is this object, the extra reference raises the count to at least 2.
    // GetMutableString then edits a copy, and the source stays unchanged while it is read.
    AQVString keep(other);
    return Append(keep.fString);
}

AQVString& AQVString::Insert(const AQVString& source, CFIndex index) {
    if (source.IsEmpty())
        return *this;
    AQVString keep(source);
    // An index past the end appends, and a negative one inserts at the front.
    CFIndex at = ClampStart(index);
    AQVString previous;
    if (CFMutableStringRef string = GetMutableString(&previous))
        CFStringInsert(string, at, keep.fString);
    return *this;
}

// Both position and length are clamped: on "hello", start 3 and length 10 with "p!" replace two
// units and give "help!". A length of 0 inserts, an empty replacement deletes, and a null one does
// nothing.
AQVString& AQVString::Replace(CFIndex start, CFIndex length, CFStringRef replacement) {
    if (!replacement)
        return *this;
    AQVString keep(replacement);
    CFIndex from = ClampStart(start);
    CFIndex count = ClampLength(from, length);
    AQVString previous;
    if (CFMutableStringRef string = GetMutableString(&previous))
        CFStringReplace(string, CFRangeMake(from, count), keep.fString);
    return *this;
}

AQVString& AQVString::Delete(CFIndex start, CFIndex length) {
    CFIndex from = ClampStart(start);
    CFIndex count = ClampLength(from, length);
    // Returning early avoids a needless copy of shared text and keeps the caches.
    if (count == 0)
        return *this;
    if (CFMutableStringRef string = GetMutableString())
        CFStringDelete(string, CFRangeMake(from, count));
    return *this;
}

// Replaces a single UTF-16 unit. An index outside the text is ignored rather than clamped, so an
// index equal to the length does not append.
AQVString& AQVString::SetCharacterAt(CFIndex index, UniChar character) {
    if (index < 0 || index >= GetLength())
        return *this;
    AQVString unit(&character, 1, kImmutableCopy);
    if (CFMutableStringRef string = GetMutableString())
        CFStringReplace(string, CFRangeMake(index, 1), unit.fString);
    return *this;
}

AQVString& AQVString::FindAndReplace(const AQVString& target, const AQVString& replacement, CFIndex start,
                                     bool caseSensitive, bool backwards) {
    // Nothing to replace: keep sharing the storage.
    if (FindIn(target.fString, start, GetLength(), caseSensitive, backwards) < 0)
        return *this;
    // The target or replacement may be this object, so both are held by their own references
    // before the text changes.
    AQVString keepTarget(target);
    AQVString keepReplacement(replacement);
    CFIndex from = ClampStart(start);
    CFStringCompareFlags options = caseSensitive ? 0 : kCFCompareCaseInsensitive;
    if (backwards)
        options |= kCFCompareBackwards;
    // The search runs from the clamped start to the end, using the same options as the check
    // above.
    if (CFMutableStringRef string = GetMutableString())
        CFStringFindAndReplace(string, keepTarget.fString, keepReplacement.fString,
                               CFRangeMake(from, CFStringGetLength(string) - from), options);
    return *this;
}

AQVString& AQVString::TrimWhitespace() {
    // Makes the text mutable and drops the caches even when there is nothing to trim.
    if (CFMutableStringRef string = GetMutableString())
        CFStringTrimWhitespace(string);
    return *this;
}

AQVString& AQVString::Uppercase() {
    // The null locale keeps the mapping independent of the user's settings. The length can change,
    // as "ß" becomes "SS".
    if (CFMutableStringRef string = GetMutableString())
        CFStringUppercase(string, nullptr);
    return *this;
}

AQVString& AQVString::Lowercase() {
    if (CFMutableStringRef string = GetMutableString())
        CFStringLowercase(string, nullptr);
    return *this;
}

// Replaces each listed string with its UTF-8 percent escape. With " " and "%" listed, "50% x"
// first becomes "50%25 x" and then "50%25%20x"; the other order would give "50%25%2520x". Empty
// entries are dropped.
AQVString& AQVString::AddPercentEscapes(const std::vector<AQVString>& characters) {
    std::vector<AQVString> work;
    bool percent = false;
    for (const AQVString& entry : characters) {
        if (entry == AQVString("%"))
            percent = true;
        else if (!entry.IsEmpty())
            work.push_back(entry);
    }
    // "%" first, so that the escapes made for the other entries are not escaped again.
    if (percent)
        work.insert(work.begin(), AQVString("%"));
    for (const AQVString& entry : work) {
        // The entry is also passed as the set of characters to escape, so characters normally
        // legal in a URL are escaped too.
        CFStringRef escaped = CFURLCreateStringByAddingPercentEscapes(
            kCFAllocatorDefault, entry.fString, nullptr, entry.fString, kCFStringEncodingUTF8);
        if (!escaped)
            continue;
        AQVString replacement(escaped);
        CFRelease(escaped);
        // An entry whose escape equals itself needs no pass over the text.
        if (replacement != entry)
            FindAndReplace(entry, replacement, 0, true, false);
    }
    return *this;
}

// Immutable text is swapped for the empty string, while mutable text is emptied and stays mutable.
// The closing ReleaseCaches covers mutable text that was already empty, which the branches leave
// alone.
AQVString& AQVString::Clear() {
    if (!fMutable) {
        AQVString empty;
        Swap(empty);
    } else if (GetLength() > 0) {
        // Through GetMutableString: a text shared with a copy must not change under it.
        if (CFMutableStringRef string = GetMutableString())
            CFStringDelete(string, CFRangeMake(0, CFStringGetLength(string)));
    }
    return ReleaseCaches();
}

// Frees the cached forms but not the text. Pointers earlier obtained from those caches become
// invalid; the fields are set to null, so a repeated call does nothing and the next request builds
// them again.
AQVString& AQVString::ReleaseCaches() {
    if (fCharacters) {
        CFRelease(fCharacters);
        fCharacters = nullptr;
    }
    if (fCString) {
        CFRelease(fCString);
        fCString = nullptr;
    }
    return *this;
}
