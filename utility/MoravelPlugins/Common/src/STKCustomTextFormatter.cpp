// The text formatter of the scan-destination forms.

#include <mvcommon/FSNodeInfo.h>

#include "MVText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

using Formatter = MV_NAME(STKCustomTextFormatter);

// Restricts typed text by length and, in number-only mode, by integer value, while the object
// value stays a string throughout. The setters take optional CFNumbers: null or another type
// leaves the limit as it was. Each partial string is judged afresh against those limits, with the
// same scanner deciding both whether it is a number and what it is worth. The last parsed string
// is kept in the formatter.
const NSClass& Formatter::classObject() {
    static const NSClass c = NSClass::make<Formatter, NSFormatter>(MV_CLASS_STRING(STKCustomTextFormatter));
    return c;
}
MV_REGISTER_CLASS(STKCustomTextFormatter);

namespace {

// The value passes through a 64-bit integer, and any object that is not a CFNumber yields the
// fallback, which the setters fill with the current limit.
int32_t IntOf(CFNumberRef n, int32_t fallback) {
    int32_t v = fallback;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        long long l = 0;
        CFNumberGetValue(n, kCFNumberLongLongType, &l);
        v = static_cast<int32_t>(l);
    }
    return v;
}

// Autoreleased, so the getters hand out a number the caller does not release and must retain to
// keep.
CFNumberRef Number(int32_t v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v)));
}

// The integer at the start of the text, as a scanner reads one without skipping anything: an optional
// sign and digits. *used is how many characters it took (0: none).
long long ScanInteger(const std::u16string& s, size_t* used) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    size_t digits = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Stops the value growing before it can overflow, while further digits are still counted
        // in *used. Twenty nines stop at eighteen, which is still far outside any 32-bit limit, so
        // the range check refuses them.
        if (v < LLONG_MAX / 10) {
            v = v * 10 + (s[i] - '0');
        }
        ++i;
    }
    *used = i == digits ? 0 : i;
    return negative ? -v : v;
}

// UTF-16 code units, the same measure as CFStringGetLength, so a character outside the basic plane
// counts as two.
std::u16string Units(CFStringRef s) {
    std::u16string out(static_cast<size_t>(CFStringGetLength(s)), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, CFStringGetLength(s)), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

} // namespace

void Formatter::setMinimum(CFNumberRef n) {
    if (n != nullptr) {
        mMinimumInput = IntOf(n, mMinimumInput);
    }
}
CFNumberRef Formatter::minimum() const {
    return Number(mMinimumInput);
}
void Formatter::setMaximum(CFNumberRef n) {
    if (n != nullptr) {
        mMaximumInput = IntOf(n, mMaximumInput);
    }
}
CFNumberRef Formatter::maximum() const {
    return Number(mMaximumInput);
}
void Formatter::setMaximumWidth(CFNumberRef n) {
    if (n != nullptr) {
        mMaxCharacters = IntOf(n, mMaxCharacters);
    }
}
CFNumberRef Formatter::maximumWidth() const {
    return Number(mMaxCharacters);
}

// The scan must consume the whole text: "-12" passes, while "12a" (2 of 3 units used), " 12" and a
// lone "-" (0 used) do not.
bool Formatter::isStringNumber(CFStringRef string) {
    if (string == nullptr) {
        return false;
    }
    std::u16string s = Units(string);
    size_t used = 0;
    ScanInteger(s, &used);
    return used > 0 && used == s.size();
}

bool Formatter::isPartialStringValid(CFStringRef partial, CFStringRef*, CFStringRef*) {
    CFIndex length = partial ? CFStringGetLength(partial) : 0;
    if (!mAllowNumberOnly) {
        return length <= mMaxCharacters;
    }
    // Empty text passes even in number-only mode, so the field can be cleared.
    if (length == 0) {
        return true;
    }
    if (length > mMaxCharacters || !isStringNumber(partial)) {
        return false;
    }
    size_t used = 0;
    long long value = ScanInteger(Units(partial), &used);
    if (value < mMinimumInput || value > mMaximumInput) {
        return false;
    }
    // Zero has its own switch, applied even when it lies within the range; "00" and "-0" count as
    // zero too.
    return value != 0 || mIsZeroAllowed;
}

CFStringRef Formatter::stringForObjectValue(id value) {
    return mvtext::IsString(value) ? static_cast<CFStringRef>(value) : nullptr;
}

bool Formatter::getObjectValue(id* value, CFStringRef string, CFStringRef*) {
    // The caller receives a borrowed pointer, so this member keeps the string alive until the next
    // call replaces it.
    lastValue_ = NSRef<CFStringRef>::adopt(string ? CFStringCreateCopy(nullptr, string) : CFSTR(""));
    if (value != nullptr) {
        *value = lastValue_.get();
    }
    return true;
}
