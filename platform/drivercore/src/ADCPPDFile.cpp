/*
 * Answers questions about a printer's PPD by reading the structure libcups has parsed and copying
 * what it finds into plain values. The two factories wrap the same kind of handle and differ in
 * who closes it. Queries keep no results of their own but go back to fPPD, and the attribute
 * lookups share the search cursor that libcups keeps inside it. PageSize builds on PageSizes,
 * while ResolvedConstraints combines the two attribute lookups with a small parser for starred
 * keywords.
 */
#include "drivercore/ADCPPDFile.h"

// The PPD interface is deprecated in libcups but is what CUPS filters are given.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// libcups keeps sizes as floats; 9.6 would read back as 9.6000003.
double Points(float value) {
    // Rounds to thousandths of a point: 841.89 is held as about 841.890015, scales and rounds to
    // 841890, and comes back as 841.89.
    return std::round(double(value) * 1000.0) / 1000.0;
}

} // namespace

// The handle is borrowed: the caller still closes it, and must keep it open for as long as the
// returned object is used.
std::shared_ptr<ADCPPDFile> ADCPPDFile::PPDFileWithCUPSPPDFile(ppd_file_s* ppd) {
    if (!ppd) {
        return nullptr;
    }
    return std::shared_ptr<ADCPPDFile>(new ADCPPDFile(ppd, false));
}

// The returned object owns the handle and closes it on destruction. The error string is written
// only when opening fails, and may be null.
std::shared_ptr<ADCPPDFile> ADCPPDFile::PPDFileWithPath(const std::string& path, std::string* error) {
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (!ppd) {
        if (error) {
            int line = 0;
            // ppdLastError reports the most recent failure, so it has to be read before another
            // PPD is opened.
            ppd_status_t status = ppdLastError(&line);
            *error = "cannot open the PPD \"" + path + "\": " + ppdErrorString(status) + " on line " +
                     std::to_string(line);
        }
        return nullptr;
    }
    return std::shared_ptr<ADCPPDFile>(new ADCPPDFile(ppd, true));
}

ADCPPDFile::~ADCPPDFile() {
    // Closing a borrowed handle here would leave its real owner with a dangling pointer.
    if (fOwned) {
        ppdClose(fPPD);
    }
}

std::vector<ADCPPDAttribute> ADCPPDFile::AttributesForName(std::string_view name) const {
    std::vector<ADCPPDAttribute> attributes;
    std::string key(name);
    // The search position lives in the PPD handle, not in this loop. Another attribute lookup on
    // the same handle inside the body would move it and upset the walk.
    for (ppd_attr_t* attr = ppdFindAttr(fPPD, key.c_str(), nullptr); attr;
         attr = ppdFindNextAttr(fPPD, key.c_str(), nullptr)) {
        // Name, spec and text are arrays inside ppd_attr_t; value is a pointer and can be null,
        // which is reported as an empty string.
        attributes.push_back({attr->name, attr->spec, attr->text, attr->value ? attr->value : ""});
    }
    return attributes;
}

// Returns the first match. An attribute that exists without a value gives an empty string, so
// callers can tell it from a missing one, which gives nullopt.
std::optional<std::string> ADCPPDFile::AttributeValue(std::string_view name, std::string_view spec) const {
    std::string key(name);
    std::string specifier(spec);
    // A null spec makes libcups accept whatever spec it finds first, so an empty spec here means
    // "any", not "without a spec".
    ppd_attr_t* attr = ppdFindAttr(fPPD, key.c_str(), spec.empty() ? nullptr : specifier.c_str());
    if (!attr) {
        return std::nullopt;
    }
    return std::string(attr->value ? attr->value : "");
}

std::optional<ADCPPDOption> ADCPPDFile::OptionForKeyword(std::string_view keyword) const {
    // ppdFindOption needs a terminated string, which a string_view does not promise; the temporary
    // copy lasts until the call returns.
    ppd_option_t* option = ppdFindOption(fPPD, std::string(keyword).c_str());
    if (!option) {
        return std::nullopt;
    }
    ADCPPDOption result{option->keyword, option->text, option->defchoice, {}};
    for (int i = 0; i < option->num_choices; ++i) {
        result.choices.push_back({option->choices[i].choice, option->choices[i].text});
    }
    return result;
}

// The option is found by libcups, but the choice is compared here byte for byte, so case matters.
// An unknown option counts as not having the choice.
bool ADCPPDFile::HasChoice(std::string_view keyword, std::string_view choice) const {
    ppd_option_t* option = ppdFindOption(fPPD, std::string(keyword).c_str());
    if (!option) {
        return false;
    }
    for (int i = 0; i < option->num_choices; ++i) {
        if (choice == option->choices[i].choice) {
            return true;
        }
    }
    return false;
}

std::vector<ADCPPDPageSize> ADCPPDFile::PageSizes() const {
    std::vector<ADCPPDPageSize> sizes;
    for (int i = 0; i < fPPD->num_sizes; ++i) {
        const ppd_size_t& size = fPPD->sizes[i];
        // The "Custom" entry is a placeholder for the custom range.
        if (std::strcmp(size.name, "Custom") == 0) {
            continue;
        }
        // The fields are filled by position: name, width, length, then the left, bottom, right and
        // top edges. Reordering the struct would silently swap them.
        sizes.push_back({size.name, Points(size.width), Points(size.length), Points(size.left),
                         Points(size.bottom), Points(size.right), Points(size.top)});
    }
    return sizes;
}

// Searches the list PageSizes builds, so "Custom" is not found here either. The match is copied
// out because that list is gone after the return.
std::optional<ADCPPDPageSize> ADCPPDFile::PageSize(std::string_view name) const {
    for (const ADCPPDPageSize& size : PageSizes()) {
        if (size.name == name) {
            return size;
        }
    }
    return std::nullopt;
}

std::optional<ADCPPDCustomSizeRange> ADCPPDFile::CustomSizeRange() const {
    if (!fPPD->variable_sizes) {
        return std::nullopt;
    }
    ADCPPDCustomSizeRange range;
    // Index 0 of the custom limits is the width and index 1 the length.
    range.minimumWidth = Points(fPPD->custom_min[0]);
    range.minimumLength = Points(fPPD->custom_min[1]);
    range.maximumWidth = Points(fPPD->custom_max[0]);
    range.maximumLength = Points(fPPD->custom_max[1]);
    for (int i = 0; i < 4; ++i) {
        range.margins[i] = Points(fPPD->custom_margins[i]);
    }
    return range;
}

// A reason counts as localized if the PPD has a cupsIPPReason attribute for it as given, or for it
// without its severity suffix. "media-empty-warning" is tried whole, then as "media-empty".
bool ADCPPDFile::ContainsLocalizationForIPPReasonWithCodeName(std::string_view reason) const {
    if (reason.empty()) {
        return false;
    }
    auto has = [this](std::string_view code) {
        std::string key(code);
        return ppdFindAttr(fPPD, "cupsIPPReason", key.c_str()) != nullptr;
    };
    if (has(reason)) {
        return true;
    }
    for (std::string_view suffix : {"-report", "-warning", "-error"}) {
        // The size test keeps a bare "-report" from shrinking to an empty key. One suffix at most
        // is removed, since the first that fits decides the answer.
        if (reason.size() > suffix.size() && reason.ends_with(suffix)) {
            return has(reason.substr(0, reason.size() - suffix.size()));
        }
    }
    return false;
}

std::vector<ADCPPDConstraint> ADCPPDFile::Constraints() const {
    std::vector<ADCPPDConstraint> constraints;
    for (int i = 0; i < fPPD->num_consts; ++i) {
        const ppd_const_t& c = fPPD->consts[i];
        constraints.push_back({c.option1, c.choice1, c.option2, c.choice2});
    }
    return constraints;
}

namespace {

// "*Keyword [Choice] *Keyword [Choice] ...": a keyword without a choice stands for any choice.
std::vector<std::pair<std::string, std::string>> KeywordChoices(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t at = 0;
    auto token = [&]() {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        return text.substr(start, at - start);
    };
    // Word already holds the next unread token when the body ends, so the loop has no step of its
    // own. "*Duplex *MediaType Transparency" gives Duplex with an empty choice, then MediaType
    // with Transparency.
    for (std::string word = token(); !word.empty();) {
        if (word[0] != '*' || word.size() == 1)
            return {}; // not the form CUPS reads: the whole entry is left out
        std::pair<std::string, std::string> pair{word.substr(1), ""};
        word = token();
        // A token with a star starts the next pair and must stay in word. A second plain token, as
        // in "*A B C", reaches the check above and rejects the entry.
        if (!word.empty() && word[0] != '*') {
            pair.second = word;
            word = token();
        }
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

} // namespace

std::vector<ADCPPDResolvedConstraint> ADCPPDFile::ResolvedConstraints() const {
    std::vector<ADCPPDResolvedConstraint> constraints;
    // The attributes are collected in full before the loop starts, which matters because the
    // resolver lookup below moves the same libcups cursor.
    for (const ADCPPDAttribute& attribute : AttributesForName("cupsUIConstraints")) {
        ADCPPDResolvedConstraint constraint{attribute.spec, KeywordChoices(attribute.value), {}};
        // A conflict needs at least two options. This also drops malformed entries, for which the
        // parser returns an empty list.
        if (constraint.choices.size() < 2)
            continue;
        // The constraint's spec names its resolver. With an empty spec, AttributeValue would
        // return the first resolver of any name. A constraint without a resolver is still kept,
        // with an empty list.
        if (!attribute.spec.empty())
            if (std::optional<std::string> resolver = AttributeValue("cupsUIResolver", attribute.spec))
                constraint.resolver = KeywordChoices(*resolver);
        constraints.push_back(std::move(constraint));
    }
    return constraints;
}
