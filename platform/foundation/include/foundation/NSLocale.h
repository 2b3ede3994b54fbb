#pragma once
// The user's languages and locale identifiers. The user's preferred languages (the platform's
// "AppleLanguages" default) come from the environment here: LANGUAGE (a ":" list), else LC_ALL,
// LC_MESSAGES or LANG, each without its ".codeset" and "@modifier" parts; "C" and "POSIX" name none.

#include <corefoundation/CoreFoundation.h>

class NSLocale final {
public:
    NSLocale() = delete;
    // Autoreleased array of strings such as "de_DE" or "en", first preferred first; empty when none.
    static CFArrayRef preferredLanguages();
    // A language tag ("de-DE", "pt_br", "EN") as a locale identifier: lower-case language, "_", upper-case
    // region ("de_DE", "pt_BR", "en"); null when the tag has no language of two or three letters.
    static CFStringRef canonicalLocaleIdentifierFromString(CFStringRef tag); // autoreleased
    // Whether the user measures in metric units: the measurement category of the environment
    // (LC_ALL, else LC_MEASUREMENT, else LANG), read afresh on every call; metric when it names no
    // installed locale.
    static bool usesMetricSystem();
};

// The system's measurement-system query, as the platform names it.
inline bool IsMetric() {
    return NSLocale::usesMetricSystem();
}
