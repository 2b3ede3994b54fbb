#pragma once
// Sets of UTF-16 characters.

#include <foundation/NSObject.h>

#include <functional>
#include <string>

class NSCharacterSet : public NSObject {
    QV_OBJECT_CLASS(NSCharacterSet)
public:
    // Not owned (they live for the process).
    static NSCharacterSet* whitespaceCharacterSet();           // blank and tab
    static NSCharacterSet* whitespaceAndNewlineCharacterSet(); // also newline, CR, VT, FF, NEL, U+2028/9
    static NSCharacterSet* letterCharacterSet();               // letters of every script
    // Autoreleased.
    static NSCharacterSet* characterSetWithCharactersInString(CFStringRef string);

    bool characterIsMember(UniChar c) const;

    NSCharacterSet* initWithTest(std::function<bool(UniChar)> test);

private:
    std::function<bool(UniChar)> test_;
    std::u16string members_;
};
