// Sets of UTF-16 characters.

#include <foundation/NSCharacterSet.h>

#include <cwctype>
#include <locale.h>
#include <memory>

namespace {

// Tests single UTF-16 units for membership, either by a predicate in test_ or by a list of
// characters in members_; the predicate wins when both exist. The predefined sets are made on
// first use and kept, while a set built from a string is autoreleased.
bool IsWhitespace(UniChar c) {
    return c == ' ' || c == '\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsNewline(UniChar c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool IsLetter(UniChar c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    // A locale object of its own keeps the answer independent of the locale the process has set.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // A surrogate is half of a pair, so letters above U+FFFF are not recognised. Without the
    // locale, only ASCII letters count.
    if (utf8 == static_cast<locale_t>(0) || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    return iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}

} // namespace

const NSClass& NSCharacterSet::classObject() {
    static const NSClass c = NSClass::make<NSCharacterSet, NSObject>("NSCharacterSet");
    return c;
}
QV_REGISTER_CLASS(NSCharacterSet);

NSCharacterSet* NSCharacterSet::initWithTest(std::function<bool(UniChar)> test) {
    test_ = std::move(test);
    return this;
}

NSCharacterSet* NSCharacterSet::whitespaceCharacterSet() {
    static NSCharacterSet* set = alloc()->initWithTest(&IsWhitespace);
    return set;
}

NSCharacterSet* NSCharacterSet::whitespaceAndNewlineCharacterSet() {
    static NSCharacterSet* set =
        alloc()->initWithTest([](UniChar c) { return IsWhitespace(c) || IsNewline(c); });
    return set;
}

NSCharacterSet* NSCharacterSet::letterCharacterSet() {
    static NSCharacterSet* set = alloc()->initWithTest(&IsLetter);
    return set;
}

NSCharacterSet* NSCharacterSet::characterSetWithCharactersInString(CFStringRef string) {
    NSCharacterSet* set = alloc();
    // A null or empty string leaves members_ empty, and such a set matches nothing.
    if (string != nullptr) {
        CFIndex n = CFStringGetLength(string);
        // The buffer must have its full length first, because the next call writes n units
        // straight into it.
        set->members_.resize(static_cast<size_t>(n));
        CFStringGetCharacters(string, CFRangeMake(0, n), reinterpret_cast<UniChar*>(set->members_.data()));
    }
    return NSAutorelease(set);
}

bool NSCharacterSet::characterIsMember(UniChar c) const {
    if (test_) {
        return test_(c);
    }
    return members_.find(static_cast<char16_t>(c)) != std::u16string::npos;
}
