#pragma once
// A regular expression (ECMAScript syntax, as std::regex reads it) over text.

#include <foundation/NSObject.h>

#include <memory>

class OVKRegularExpression : public NSObject {
    QV_OBJECT_CLASS(OVKRegularExpression)
public:
    OVKRegularExpression();
    // Null (released) for a pattern that does not compile. Matching ignores letter case when told.
    OVKRegularExpression* initWithPattern(CFStringRef pattern, bool ignoreCase = true);
    // The first match in the text: the whole match, then each group (an empty text for a group that
    // took no part); an empty array when nothing matches. Autoreleased.
    CFArrayRef matchesForString(CFStringRef text) const;

protected:
    ~OVKRegularExpression() override;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};
