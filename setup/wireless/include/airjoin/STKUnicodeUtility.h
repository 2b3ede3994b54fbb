#pragma once
// Network names (SSIDs) as the device reports them in XML text: "&" as "&amp;" and every byte
// outside plain ASCII as a character reference "&#xHH;". A name is 0 to 32 arbitrary bytes, not
// necessarily UTF-8, so it is kept as bytes: decoded once from the device's text, shown with any
// byte that is not UTF-8 (or character that would reorder or break the row) made visible, and written
// back to the device byte for byte.

#include <corefoundation/CoreFoundation.h>

#include <string>

class STKSSID {
public:
    STKSSID() = default;
    explicit STKSSID(std::string bytes) : bytes_(std::move(bytes)) {}

    // Decodes the device's text once: "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and numeric
    // references ("&#xHH;", "&#DDD;"; a value up to 0xFF is one byte, a larger one a character in
    // UTF-8). Anything else, a "&" that starts no complete reference included, stays as it is.
    static STKSSID fromXMLText(CFStringRef text);
    static STKSSID fromXMLText(const std::string& utf8Text);

    const std::string& bytes() const { return bytes_; }
    // The name for people: UTF-8 as text, every byte that is not UTF-8 as "\xhh", and the characters
    // that would change how the row reads (control characters, line and paragraph separators,
    // bidirectional embeddings, overrides, isolates and marks) as "\xhh" or "\uhhhh", so that a tab
    // or a right-to-left override shows as what it is.
    std::string displayText() const;
    CFStringRef copyDisplayString() const; // the caller owns it
    // The name in the device's form: "&", "<", ">" and every byte that is not printable ASCII as
    // references, so that the device gets back exactly the bytes it sent.
    std::string xmlText() const;
    CFStringRef copyXMLString() const; // the caller owns it
    bool isValidUTF8() const;

    bool operator==(const STKSSID& other) const = default;

private:
    std::string bytes_;
};

class STKUnicodeUtility {
public:
    // The text to show for a name in the device's form; null for null (autoreleased).
    static CFStringRef unicodeStringFromXMLString(CFStringRef xmlString);
};

// The decoded text to show (an autoreleased string), null for null.
CFStringRef ConvertToUnicodeString(CFStringRef xmlString);
// The value of one hexadecimal digit; 0 for any other character.
int HexadecimalValueFromChar(char c);
// One byte per two digits (the first the high half) into out, which holds half the text's length; a
// last unpaired digit writes nothing. Answers the text's length; does nothing without both.
size_t CharToHexMap(const char* hexText, unsigned char* out);
