// Regular expressions over text.

#include <ovkcommon/OVKRegularExpression.h>

#include "OVKSupport.h"

#include <regex>

namespace {
// Device IDs are at most 1023 bytes; longer texts are not looked at past this.
constexpr size_t kMaxText = 4096;
} // namespace

struct OVKRegularExpression::Compiled {
    std::regex regex;
};

const NSClass& OVKRegularExpression::classObject() {
    static const NSClass c = NSClass::make<OVKRegularExpression, NSObject>("OVKRegularExpression");
    return c;
}
QV_REGISTER_CLASS(OVKRegularExpression);

OVKRegularExpression::OVKRegularExpression() = default;
OVKRegularExpression::~OVKRegularExpression() = default;

// Compiles the pattern as ECMAScript. On a null or malformed pattern the object releases itself
// and null comes back, so the caller must go on with the returned pointer and not release the
// allocated one again.
OVKRegularExpression* OVKRegularExpression::initWithPattern(CFStringRef pattern, bool ignoreCase) {
    if (pattern == nullptr) {
        release();
        return nullptr;
    }
    try {
        auto flags = std::regex::ECMAScript;
        if (ignoreCase) {
            flags |= std::regex::icase;
        }
        compiled_ = std::make_unique<Compiled>(Compiled{std::regex(qv::cf::UTF8(pattern), flags)});
    } catch (const std::regex_error&) {
        release();
        return nullptr;
    }
    return this;
}

CFArrayRef OVKRegularExpression::matchesForString(CFStringRef text) const {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::string s = qv::cf::UTF8(text);
    // The limit counts UTF-8 bytes, so the cut can split a character; ovk::String replaces what is
    // then unreadable.
    if (s.size() > kMaxText) {
        s.resize(kMaxText);
    }
    std::smatch m;
    if (compiled_ && std::regex_search(s, m, compiled_->regex)) {
        // Item 0 is the whole match and the groups follow under their own numbers. A group that
        // took no part still adds an item, so later ones do not shift: "(a)|(b)" on "b" gives
        // three items. No match gives an empty array, not null.
        for (size_t i = 0; i < m.size(); ++i) {
            CFArrayAppendValue(out, ovk::String(m[i].matched ? m[i].str() : std::string()));
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}
