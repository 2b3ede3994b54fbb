/*
 * Answers lookups of job options as text from two sources, the job's option string and a PPD file.
 * A PPD lookup yields the marked choice of an option or else an attribute value, and which
 * attribute value applies can depend on other options, so the lookup calls itself for those. The
 * PPD is loaded and marked on first need, then kept. The stack of names being resolved and the
 * lookup budget are members shared by the nested calls, so lookups on one instance must not
 * overlap.
 */
#include "AJobOptionsManager.h"

#include "AJobCFSupport.h"

#include <algorithm>
#include <charconv>
#include <strings.h>

namespace {

// Qualifier chains deeper than this are cut like cycles.
constexpr size_t kMaxResolutionDepth = 32;
// The depth limit alone does not bound the work: with two qualifiers per name, 32 levels could
// branch into billions of lookups. This caps the total for one outermost call.
constexpr size_t kMaxLookupsPerResolution = 4096;

// N separators give N + 1 parts, empty ones included: "A4::Gray" at ':' gives "A4", "" and "Gray".
// Empty text gives one empty part, so the result is never empty.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// to_chars ignores the locale and writes the shortest text that reads back to the same double, so
// 0.5 becomes "0.5". It adds no terminating null, hence the length taken from result.ptr.
std::optional<std::string> NumberText(CFNumberRef number) {
    char buffer[64];
    std::to_chars_result result;
    if (CFNumberIsFloatType(number)) {
        double value = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &value);
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    } else {
        long long value = 0;
        CFNumberGetValue(number, kCFNumberLongLongType, &value);
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    if (result.ec != std::errc())
        return std::nullopt;
    return std::string(buffer, result.ptr);
}

} // namespace

std::unique_ptr<AJobOptionsManager> AJobOptionsManager::Create(const char* optionString,
                                                               const char* ppdPath) {
    if (!ppdPath)
        return nullptr;
    std::unique_ptr<AJobOptionsManager> manager(new AJobOptionsManager());
    manager->fCUPSOptions = ACUPSOptions::CreateWithString(optionString);
    manager->fPPDFilePath = ppdPath;
    return manager;
}

AJobOptionsManager::~AJobOptionsManager() = default;

APPDFile* AJobOptionsManager::GetPPDFile() {
    // A failed load is not remembered, so the next call tries the file again.
    if (!fPPDFile) {
        std::unique_ptr<APPDFile> file = APPDFile::WithContentsOfFile(fPPDFilePath);
        if (!file)
            return nullptr;
        // Defaults go first because marking them resets earlier marks; the job's own options then
        // override them.
        file->MarkDefaults();
        if (fCUPSOptions)
            file->MarkOptions(fCUPSOptions->GetDictionaryRepresentation());
        fPPDFile = std::move(file);
    }
    return fPPDFile.get();
}

std::optional<std::string> AJobOptionsManager::OptionValueForName(const std::string& name) {
    // The PPD wins; the job's option string is asked only when the PPD yields nothing.
    if (std::optional<std::string> value = PPDOptionValueForName(name))
        return value;
    return CUPSOptionValueForName(name);
}

std::optional<std::string> AJobOptionsManager::CUPSOptionValueForName(const std::string& name) const {
    if (!fCUPSOptions)
        return std::nullopt;
    CFTypeRef value = fCUPSOptions->GetValue(name);
    if (!value)
        return std::nullopt;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID())
        return jobcf::ToUTF8(value);
    if (type == CFNumberGetTypeID())
        return NumberText(static_cast<CFNumberRef>(value));
    if (type == CFBooleanGetTypeID())
        return std::string(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false");
    return std::nullopt;
}

std::optional<std::string> AJobOptionsManager::PPDOptionValueForName(const std::string& name) {
    // Compared without case, as libcups looks up PPD names, so a cycle that changes only the case
    // is still caught.
    const bool looping = std::any_of(fResolving.begin(), fResolving.end(), [&](const std::string& other) {
        return strcasecmp(other.c_str(), name.c_str()) == 0;
    });
    // An empty stack means this is the outermost call; nested calls draw on the same budget.
    if (fResolving.empty())
        fLookupsLeft = kMaxLookupsPerResolution;
    if (looping || fResolving.size() >= kMaxResolutionDepth || fLookupsLeft == 0)
        return std::nullopt;
    --fLookupsLeft;
    fResolving.push_back(name);
    std::optional<std::string> result;
    const std::string qualifiers = name + "Qualifier";
    // A marked choice is the answer itself, except the exact text "default", which sends the
    // lookup to the attribute with "Default" appended. Without a choice, the plain attribute name
    // is tried before that one. Both share the same qualifier names.
    if (std::optional<std::string> choice = PPDMarkedChoiceNameForOptionWithName(name)) {
        result = *choice != "default" ? choice : PPDAttributeValueForName(name + "Default", qualifiers);
    } else {
        result = PPDAttributeValueForName(name, qualifiers);
        if (!result)
            result = PPDAttributeValueForName(name + "Default", qualifiers);
    }
    // Must be reached on every path after the push, or the name would count as looping in later
    // lookups and the budget would not be refilled.
    fResolving.pop_back();
    return result;
}

std::optional<std::string>
AJobOptionsManager::PPDAttributeValueForName(const std::string& name, const std::string& qualifierTemplate) {
    APPDFile* file = GetPPDFile();
    if (!file)
        return std::nullopt;
    const std::vector<APPDAttribute> attributes = file->AttributesForName(name);
    if (attributes.empty())
        return std::nullopt;
    // This recurses into PPDOptionValueForName for each qualifier. If the qualifiers resolve to
    // "Gray" and "Plain", the state is "Gray:Plain", and the attribute value "Gray: 12" matches
    // and yields "12".
    const std::string state =
        Join(PPDOptionValuesForNames(QualifierValuesForQualifierNameTemplate(qualifierTemplate)), ':');
    for (const APPDAttribute& attribute : attributes) {
        const std::optional<std::string> value = attribute.GetValue();
        if (!value)
            continue;
        // A value without a space applies unconditionally, so it hides the values after it. Two
        // parts are a mask and a result; values with more parts, which a doubled space also
        // causes, are skipped.
        const std::vector<std::string> parts = Split(*value, ' ');
        if (parts.size() == 1)
            return value;
        if (parts.size() == 2 && IsMatrixValuesStateMatchingMask(state, parts[0]))
            return parts[1];
    }
    return std::nullopt;
}

std::vector<std::string>
AJobOptionsManager::QualifierValuesForQualifierNameTemplate(const std::string& qualifierTemplate) {
    std::vector<std::string> names;
    APPDFile* file = GetPPDFile();
    if (!file)
        return names;
    // Numbering starts at 1 and ends at the first missing number, so a gap hides later qualifiers.
    // A numbered attribute without a value is passed over but does not end the search.
    for (int i = 1;; ++i) {
        const std::vector<APPDAttribute> attributes =
            file->AttributesForName(qualifierTemplate + std::to_string(i));
        if (attributes.empty())
            break;
        if (std::optional<std::string> value = attributes.front().GetValue())
            names.push_back(*value);
    }
    return names;
}

std::vector<std::string> AJobOptionsManager::PPDOptionValuesForNames(const std::vector<std::string>& names) {
    std::vector<std::string> values;
    // A name that resolves to nothing adds no field, which makes the state shorter.
    for (const std::string& name : names)
        if (std::optional<std::string> value = PPDOptionValueForName(name))
            values.push_back(*value);
    return values;
}

// An empty mask field accepts any value; others must match exactly, including case. For the state
// "A4:Gray", ":Gray" matches, while "A4" fails because the field counts differ.
bool AJobOptionsManager::IsMatrixValuesStateMatchingMask(const std::string& state, const std::string& mask) {
    const std::vector<std::string> states = Split(state, ':'), masks = Split(mask, ':');
    if (states.size() != masks.size())
        return false;
    for (size_t i = 0; i < masks.size(); ++i)
        if (!masks[i].empty() && masks[i] != states[i])
            return false;
    return true;
}

std::optional<std::string> AJobOptionsManager::PPDMarkedChoiceNameForOptionWithName(const std::string& name) {
    APPDFile* file = GetPPDFile();
    if (!file)
        return std::nullopt;
    if (std::optional<std::string> marked = file->MarkedChoiceNameForOptionWithName(name))
        return marked;
    if (std::optional<APPDOption> option = file->OptionForName(name))
        return option->GetDefaultChoiceName();
    return std::nullopt;
}

bool AJobOptionsManager::PPDContainsAttributeWithName(const char* name) {
    if (!name)
        return false;
    APPDFile* file = GetPPDFile();
    return file && !file->AttributesForName(name).empty();
}
