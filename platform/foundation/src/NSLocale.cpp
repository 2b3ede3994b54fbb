// The user's languages and locale identifiers.

#include <foundation/NSLocale.h>

#include "FoundationSupport.h"

#include <foundation/NSAutoreleasePool.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <vector>

namespace {

// Reads the user's language choices and measurement system from the environment, and brings locale
// tags into one spelling. Strip cuts the encoding and modifier off a name, so de_DE.UTF-8@euro
// becomes de_DE, and both the language list and the tag conversion rely on it before looking at a
// name.
std::string Strip(std::string v) {
    size_t cut = v.find_first_of(".@");
    if (cut != std::string::npos) {
        v.erase(cut);
    }
    return v;
}

} // namespace

// LANGUAGE is a colon-separated list in order of preference and wins if it yields at least one
// usable name; otherwise a single locale variable is consulted. The result may be empty but is not
// null.
CFArrayRef NSLocale::preferredLanguages() {
    std::vector<std::string> found;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string all = list;
        size_t start = 0;
        // The comparison includes the end, so a trailing colon gives one last empty piece, which
        // is skipped like other empty ones.
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            std::string one =
                Strip(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (!one.empty() && one != "C" && one != "POSIX") {
                found.push_back(one);
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    if (found.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(name);
            if (v && *v) {
                std::string one = Strip(v);
                if (!one.empty() && one != "C" && one != "POSIX") {
                    found.push_back(one);
                }
                // The first variable that is set decides, even when its value is unusable:
                // LC_ALL=C with LANG=de_DE gives no language.
                break;
            }
        }
    }
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& s : found) {
        CFStringRef str = qv::foundation::CreateString(s);
        CFArrayAppendValue(out, str);
        // The array has retained the string, so the creating reference is given up here.
        CFRelease(str);
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

// Lowercases the language and uppercases the rest: en-us becomes en_US, and a bare EN becomes en.
// Only the first separator splits, so zh-Hans-CN leaves Hans-CN as the region, whose hyphen makes
// the answer null.
CFStringRef NSLocale::canonicalLocaleIdentifierFromString(CFStringRef tag) {
    std::string t = Strip(qv::foundation::UTF8(tag));
    size_t sep = t.find_first_of("-_");
    std::string language = t.substr(0, sep);
    std::string region = sep == std::string::npos ? std::string() : t.substr(sep + 1);
    if (language.size() < 2 || language.size() > 3) {
        return nullptr;
    }
    for (char& c : language) {
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            return nullptr;
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string id = language;
    if (!region.empty()) {
        for (char& c : region) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                return nullptr;
            }
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        id += "_" + region;
    }
    return qv::foundation::AutoString(id);
}

bool NSLocale::usesMetricSystem() {
    // Only the measurement category is taken from the environment; the process's own locale stays.
    locale_t loc = newlocale(LC_MEASUREMENT_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        return true;
    }
    // glibc answers 1 for metric, 2 for the US customary units.
    const char* m = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc);
    // The answer is a byte with the numeric value 2, not the character '2'. It is read before
    // freelocale, as it may point into the locale's data.
    bool metric = m == nullptr || m[0] != 2;
    freelocale(loc);
    return metric;
}
