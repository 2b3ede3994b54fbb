/*
 * Converts between the option text of a CUPS job and a dictionary of options. OptionsWithString
 * leaves the parsing to CUPS, and StringRepresentation writes text that the same parser can read
 * back, quoting values where needed.
 */
#include "drivercore/ADCCUPSOptions.h"

#include <cups/cups.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Changes ASCII letters only, so the order of option names does not depend on the locale.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool DCCUPSOptionNameLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
    });
}

ADCCUPSOptions ADCCUPSOptions::OptionsWithString(std::string_view text) {
    ADCCUPSOptions options;
    std::string argument(text);
    cups_option_t* parsed = nullptr;
    int count = cupsParseOptions(argument.c_str(), 0, &parsed);
    for (int i = 0; i < count; ++i) {
        // An option without a value is stored with an empty one. The strings are copied before
        // cupsFreeOptions releases them.
        options.fOptions.insert_or_assign(parsed[i].name, parsed[i].value ? parsed[i].value : "");
    }
    cupsFreeOptions(count, parsed);
    return options;
}

bool ADCCUPSOptions::IsRepresentableName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F || c == '=' || c == '\'' || c == '"' || c == '\\' || c == '{' || c == '}') {
            return false;
        }
    }
    return true;
}

std::string ADCCUPSOptions::StringRepresentation() const {
    // The names are written in plain byte order (upper case before lower case).
    std::vector<std::pair<std::string_view, std::string_view>> entries(fOptions.begin(), fOptions.end());
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const auto& [name, value] : entries) {
        // Quoting applies to values only, so an option whose name would break the syntax is left
        // out.
        if (!IsRepresentableName(name)) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += name;
        text += '=';
        // An empty value is written as a pair of quotes. A space, control character, quote,
        // backslash, brace or comma also forces quotes: a"b is written as "a\"b".
        bool plain = !value.empty();
        for (char c : value) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u <= ' ' || u == 0x7F || c == '\'' || c == '"' || c == '\\' || c == '{' || c == '}' ||
                c == ',') {
                plain = false;
                break;
            }
        }
        if (plain) {
            text += value;
            continue;
        }
        // Inside double quotes cupsParseOptions drops a backslash and keeps the next character.
        text += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    }
    return text;
}
