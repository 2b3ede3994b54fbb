#pragma once
// Read-only wrappers of the records of an opened PPD: each keeps one properties table filled from the
// libcups record when it is made. Texts are taken as UTF-8; a text that is no UTF-8 ends the table
// there, so the keys after it are absent.

#include "TPDFCFHolder.h"

#include <corefoundation/CFDictionary.h>

#include <optional>
#include <string>
#include <vector>

struct ppd_choice_s;
struct ppd_option_s;
struct ppd_group_s;
struct ppd_attr_s;
struct ppd_const_s;

class APPDValue {
public:
    explicit APPDValue(CFDictionaryRef properties = nullptr);
    virtual ~APPDValue() = default;

    // Not retained for the caller; never null.
    CFDictionaryRef GetProperties() const { return fProperties.Get(); }
    void SetProperties(CFDictionaryRef properties);

    bool operator==(const APPDValue& other) const;
    CFHashCode Hash() const;
    std::string Description() const;

protected:
    std::optional<std::string> GetString(const char* key) const;
    CFTypeRef GetObject(const char* key) const;

private:
    TPDFCFHolder<CFDictionaryRef> fProperties;
};

// "name", "text".
class APPDChoice : public APPDValue {
public:
    using APPDValue::APPDValue;
    static std::optional<APPDChoice> WithCUPSChoice(const ppd_choice_s* choice);
    std::optional<std::string> GetName() const { return GetString("name"); }
    std::optional<std::string> GetText() const { return GetString("text"); }
};

// "name", "defaultChoiceName", "choices" (choice keyword -> the choice's properties).
class APPDOption : public APPDValue {
public:
    using APPDValue::APPDValue;
    static std::optional<APPDOption> WithCUPSOption(const ppd_option_s* option);
    std::optional<std::string> GetName() const { return GetString("name"); }
    std::optional<std::string> GetDefaultChoiceName() const { return GetString("defaultChoiceName"); }
    // Not retained for the caller; null when the table ended before it.
    CFDictionaryRef GetChoices() const;
    // A name beginning with "{" or "Custom." is looked up as "Custom".
    std::optional<APPDChoice> ChoiceForName(const std::string& name) const;
};

// "text", "name", "options" (the options' properties in PPD order).
class APPDGroup : public APPDValue {
public:
    using APPDValue::APPDValue;
    static std::optional<APPDGroup> WithCUPSGroup(const ppd_group_s* group);
    std::optional<std::string> GetText() const { return GetString("text"); }
    std::optional<std::string> GetName() const { return GetString("name"); }
    std::vector<APPDOption> GetOptions() const;
    size_t GetOptionCount() const;
};

// "name", "spec", "text", "value" (the value may be absent).
class APPDAttribute : public APPDValue {
public:
    using APPDValue::APPDValue;
    static std::optional<APPDAttribute> WithCUPSAttribute(const ppd_attr_s* attribute);
    std::optional<std::string> GetName() const { return GetString("name"); }
    std::optional<std::string> GetSpec() const { return GetString("spec"); }
    std::optional<std::string> GetText() const { return GetString("text"); }
    std::optional<std::string> GetValue() const { return GetString("value"); }
};

// "option1", "choice1", "option2", "choice2" of one UI constraint.
class APPDConstraint : public APPDValue {
public:
    using APPDValue::APPDValue;
    static std::optional<APPDConstraint> WithCUPSConstraint(const ppd_const_s* constraint);
    std::optional<std::string> GetOption1() const { return GetString("option1"); }
    std::optional<std::string> GetChoice1() const { return GetString("choice1"); }
    std::optional<std::string> GetOption2() const { return GetString("option2"); }
    std::optional<std::string> GetChoice2() const { return GetString("choice2"); }
};
