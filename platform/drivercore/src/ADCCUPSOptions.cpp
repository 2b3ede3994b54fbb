#include "drivercore/ADCCUPSOptions.h"

#include <cups/cups.h>

ADCCUPSOptions ADCCUPSOptions::OptionsWithString(std::string_view text) {
    ADCCUPSOptions options;
    std::string argument(text);
    cups_option_t* parsed = nullptr;
    int count = cupsParseOptions(argument.c_str(), 0, &parsed);
    for (int i = 0; i < count; ++i) {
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
    std::string text;
    for (const auto& [name, value] : fOptions) {
        if (!IsRepresentableName(name)) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += name;
        text += '=';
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
