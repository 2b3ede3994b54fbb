/*
 * Puts C-string lookups with typed results in front of the options manager. Without a usable PPD
 * path there is no manager: text lookups then return nothing, attribute checks return false and
 * typed getters return the caller's default. The typed getters fetch text through the combined
 * lookup, PPD before job options, and pass it to parsers that write their output only on success.
 */
#include "AOptionsProcessorImpl.h"

#include "AJobCFSupport.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

AOptionsProcessorImpl::AOptionsProcessorImpl(const char* optionString, const char* ppdPath) {
    // The path must be valid UTF-8 for a manager to exist. An option string that is not is
    // replaced by null, so PPD lookups still work without it.
    if (ppdPath && jobcf::IsUTF8(ppdPath))
        fManager = AJobOptionsManager::Create(jobcf::IsUTF8(optionString) ? optionString : nullptr, ppdPath);
}

AOptionsProcessorImpl::~AOptionsProcessorImpl() = default;

std::optional<std::string> AOptionsProcessorImpl::GetOptionValue(const char* name) {
    if (!fManager || !name)
        return std::nullopt;
    return fManager->OptionValueForName(name);
}

std::optional<std::string> AOptionsProcessorImpl::GetCUPSOptionValue(const char* name) {
    if (!fManager || !name)
        return std::nullopt;
    return fManager->CUPSOptionValueForName(name);
}

std::optional<std::string> AOptionsProcessorImpl::GetPPDOptionValue(const char* name) {
    if (!fManager || !name)
        return std::nullopt;
    return fManager->PPDOptionValueForName(name);
}

bool AOptionsProcessorImpl::PPDContainsAttribute(const char* name) {
    return fManager && fManager->PPDContainsAttributeWithName(name);
}

bool AOptionsProcessorImpl::GetBoolOption(const char* name, bool defaultValue) {
    bool value = defaultValue;
    // The result of ParseBool can be ignored because value keeps the default when the text is
    // missing or unknown.
    ParseBool(GetOptionValue(name), value);
    return value;
}

double AOptionsProcessorImpl::GetNumberOption(const char* name, double defaultValue) {
    double value = defaultValue;
    ParseNumber(GetOptionValue(name), value);
    return value;
}

// Reads the longest number at the start and ignores what follows: "12.5mm" gives 12.5, and "0x10"
// gives 0, because the scan stops at the x.
bool AOptionsProcessorImpl::ParseNumber(const std::optional<std::string>& text, double& number) {
    if (!text)
        return false;
    const char* s = text->c_str();
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    // Only the decimal form: sign, digits, point, digits, exponent. strtod alone would also take
    // "inf", "nan" and hexadecimal numbers.
    const char* p = s;
    if (*p == '+' || *p == '-')
        ++p;
    size_t digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p, ++digits;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." and
    // "-" fail.
    if (digits == 0)
        return false;
    // The exponent is taken only when a digit follows, so "3e+" reads as 3.
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e)))
                ++e;
            p = e;
        }
    }
    // The copy ends where the scan stopped, which keeps strtod from reading further.
    number = std::strtod(std::string(s, p).c_str(), nullptr);
    return true;
}

// Accepts "true" and "false" in any case, with no surrounding spaces. Other words, such as "yes"
// or "1", return false and leave value untouched.
bool AOptionsProcessorImpl::ParseBool(const std::optional<std::string>& text, bool& value) {
    if (!text)
        return false;
    if (strcasecmp(text->c_str(), "true") == 0) {
        value = true;
        return true;
    }
    if (strcasecmp(text->c_str(), "false") == 0) {
        value = false;
        return true;
    }
    return false;
}
