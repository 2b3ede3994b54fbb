#pragma once
// URL strings split into their parts, resolution against a base, and percent escapes.

#include "CFInternal.h"

struct QVURLParts {
    bool hasScheme = false;
    std::u16string scheme;
    bool hasAuthority = false;
    std::u16string authority;
    std::u16string path;
    bool hasQuery = false;
    std::u16string query;
    bool hasFragment = false;
    std::u16string fragment;

    std::u16string Join() const;
};

struct QVCFURL : QVCFObject {
    QVCFURL() : QVCFObject(kQVTypeURL) {}
    ~QVCFURL() override;
    bool Equal(const QVCFObject* other) const override;
    CFHashCode Hash() const override;
    std::u16string Describe() const override;

    CFStringRef string = nullptr; // as made, immutable
    CFURLRef base = nullptr;      // retained; null for an absolute URL
    QVURLParts parts;             // of string
};

QVURLParts QVParseURL(const std::u16string& s);
// RFC 3986 resolution of a reference against an absolute base.
QVURLParts QVResolveURL(const QVURLParts& base, const QVURLParts& reference);
// The parts of the absolute form of url.
QVURLParts QVAbsoluteParts(const QVCFURL* url);
// A new URL from parts (and a base); never null.
QVCFURL* QVMakeURL(const QVURLParts& parts, CFURLRef base);
// A valid URL text: ASCII without spaces and the always-illegal characters, escapes well formed.
bool QVValidURLText(const std::u16string& s);
// Percent-decodes into bytes; false on a malformed escape.
bool QVUnescapeBytes(const std::u16string& s, std::string& out);
// Escapes the UTF-8 bytes of text, keeping the characters of keep (plus letters and digits).
std::u16string QVEscape(const std::u16string& text, const char* keep);
// Characters a file URL path keeps unescaped.
extern const char* const kQVPathKeep;
