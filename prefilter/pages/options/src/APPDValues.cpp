/*
 * Copies libcups PPD structures into Core Foundation dictionaries, so the values outlive the PPD
 * handle they came from. A builder fills each table from C strings; the value classes hold the
 * table and read entries back by key. Options nest their choices as a dictionary and groups nest
 * their options as an array, and readers check the type of these nested objects before casting.
 * Equality and hashing work on the table's contents.
 */
#include "APPDValues.h"

#include "AJobCFSupport.h"

// The PPD interface is deprecated in libcups but is what CUPS filters are given.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <corefoundation/CFArray.h>

#include <cstring>

namespace {

// Fills a table key by key and stops for good at the first text that is no UTF-8.
class APropertiesBuilder {
public:
    APropertiesBuilder()
        : fTable(TPDFCFHolder<CFMutableDictionaryRef>::Adopt(CFDictionaryCreateMutable(
              nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))) {}

    // Also false when the dictionary could not be created, which turns the add methods into
    // no-ops.
    bool IsOpen() const { return fOpen && fTable; }

    // A null text is left out without ending the table.
    void AddString(const char* key, const char* text) {
        if (!IsOpen() || !text)
            return;
        TPDFCFHolder<CFStringRef> value = jobcf::MakeString(text);
        if (!value) {
            // Entries already added stay, and later ones are dropped: if "name" is good and "text"
            // is not UTF-8, the table holds only "name".
            fOpen = false;
            return;
        }
        AddObject(key, value.Get());
    }

    void AddObject(const char* key, CFTypeRef value) {
        if (!IsOpen() || !value)
            return;
        // The table retains key and value, so the temporary key and the caller's holder may be
        // released afterwards.
        CFDictionarySetValue(fTable.Get(), jobcf::MakeString(key).Get(), value);
    }

    // Borrowed from the builder; a caller that outlives it must retain the table.
    CFDictionaryRef Get() const { return fTable.Get(); }

private:
    TPDFCFHolder<CFMutableDictionaryRef> fTable;
    bool fOpen = true;
};

// Stands in for null properties, so that CFEqual, CFHash and the lookups get a real dictionary.
TPDFCFHolder<CFDictionaryRef> EmptyTable() {
    return TPDFCFHolder<CFDictionaryRef>::Adopt(CFDictionaryCreate(
        nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Choices are keyed by their keyword. When a keyword repeats, the last one wins, and one that is
// not UTF-8 is left out without closing the builder for the option itself.
TPDFCFHolder<CFDictionaryRef> OptionProperties(const ppd_option_t* option) {
    APropertiesBuilder builder;
    builder.AddString("name", option->keyword);
    builder.AddString("defaultChoiceName", option->defchoice);
    // Once the name or default choice has closed the builder, AddObject would discard the choices,
    // so they are not built.
    if (builder.IsOpen()) {
        TPDFCFHolder<CFMutableDictionaryRef> choices =
            TPDFCFHolder<CFMutableDictionaryRef>::Adopt(CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (int i = 0; choices && i < option->num_choices; ++i) {
            std::optional<APPDChoice> choice = APPDChoice::WithCUPSChoice(&option->choices[i]);
            TPDFCFHolder<CFStringRef> keyword = jobcf::MakeString(option->choices[i].choice);
            if (choice && keyword)
                CFDictionarySetValue(choices.Get(), keyword.Get(), choice->GetProperties());
        }
        builder.AddObject("choices", choices.Get());
    }
    // Retained because the builder releases its own reference on return.
    return TPDFCFHolder<CFDictionaryRef>::Retain(builder.Get());
}

} // namespace

APPDValue::APPDValue(CFDictionaryRef properties) {
    SetProperties(properties);
}

void APPDValue::SetProperties(CFDictionaryRef properties) {
    // The table is retained, not copied, so a mutable dictionary changed elsewhere would change
    // this value and its hash too.
    fProperties = properties ? TPDFCFHolder<CFDictionaryRef>::Retain(properties) : EmptyTable();
}

// Compares contents, not identity: two values read separately from the same PPD entry are equal.
// Hash must stay based on the same table so that equal values hash alike.
bool APPDValue::operator==(const APPDValue& other) const {
    return CFEqual(fProperties.Get(), other.fProperties.Get());
}

CFHashCode APPDValue::Hash() const {
    return CFHash(fProperties.Get());
}

std::string APPDValue::Description() const {
    TPDFCFHolder<CFStringRef> text = TPDFCFHolder<CFStringRef>::Adopt(CFCopyDescription(fProperties.Get()));
    return jobcf::ToUTF8(text.Get()).value_or(std::string());
}

// The result is borrowed from the table and lasts only as long as the table does; callers that
// keep it must retain it.
CFTypeRef APPDValue::GetObject(const char* key) const {
    TPDFCFHolder<CFStringRef> cfKey = jobcf::MakeString(key);
    return cfKey ? CFDictionaryGetValue(fProperties.Get(), cfKey.Get()) : nullptr;
}

std::optional<std::string> APPDValue::GetString(const char* key) const {
    return jobcf::ToUTF8(GetObject(key));
}

// Nothing is returned only for a null pointer. Text that is not UTF-8 still gives a value, with
// entries missing from that point on.
std::optional<APPDChoice> APPDChoice::WithCUPSChoice(const ppd_choice_s* choice) {
    if (!choice)
        return std::nullopt;
    APropertiesBuilder builder;
    builder.AddString("name", choice->choice);
    builder.AddString("text", choice->text);
    return APPDChoice(builder.Get());
}

std::optional<APPDOption> APPDOption::WithCUPSOption(const ppd_option_s* option) {
    if (!option)
        return std::nullopt;
    return APPDOption(OptionProperties(option).Get());
}

CFDictionaryRef APPDOption::GetChoices() const {
    CFTypeRef choices = GetObject("choices");
    return choices && CFGetTypeID(choices) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(choices)
                                                                      : nullptr;
}

std::optional<APPDChoice> APPDOption::ChoiceForName(const std::string& name) const {
    CFDictionaryRef choices = GetChoices();
    // Custom values share a single entry in the table: "Custom.200x300" and text starting with "{"
    // both look up "Custom". The choice returned describes that entry and does not carry the
    // requested size.
    const bool custom = name.rfind("{", 0) == 0 || name.rfind("Custom.", 0) == 0;
    TPDFCFHolder<CFStringRef> key = jobcf::MakeString(custom ? std::string("Custom") : name);
    if (!choices || !key)
        return std::nullopt;
    CFTypeRef properties = CFDictionaryGetValue(choices, key.Get());
    if (!properties || CFGetTypeID(properties) != CFDictionaryGetTypeID())
        return std::nullopt;
    return APPDChoice(static_cast<CFDictionaryRef>(properties));
}

std::optional<APPDGroup> APPDGroup::WithCUPSGroup(const ppd_group_s* group) {
    if (!group)
        return std::nullopt;
    APropertiesBuilder builder;
    builder.AddString("text", group->text);
    builder.AddString("name", group->name);
    // An array keeps the options in PPD order, which a dictionary would lose. Only the group's
    // direct options are read, not those of its subgroups.
    if (builder.IsOpen()) {
        TPDFCFHolder<CFMutableArrayRef> options =
            TPDFCFHolder<CFMutableArrayRef>::Adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (int i = 0; options && i < group->num_options; ++i)
            CFArrayAppendValue(options.Get(), OptionProperties(&group->options[i]).Get());
        builder.AddObject("options", options.Get());
    }
    return APPDGroup(builder.Get());
}

std::vector<APPDOption> APPDGroup::GetOptions() const {
    std::vector<APPDOption> out;
    CFTypeRef options = GetObject("options");
    if (!options || CFGetTypeID(options) != CFArrayGetTypeID())
        return out;
    CFArrayRef array = static_cast<CFArrayRef>(options);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, i);
        // Items that are not dictionaries are skipped here but counted by GetOptionCount, so the
        // two can differ for a table not built by WithCUPSGroup.
        if (item && CFGetTypeID(item) == CFDictionaryGetTypeID())
            out.emplace_back(static_cast<CFDictionaryRef>(item));
    }
    return out;
}

size_t APPDGroup::GetOptionCount() const {
    CFTypeRef options = GetObject("options");
    return options && CFGetTypeID(options) == CFArrayGetTypeID()
               ? static_cast<size_t>(CFArrayGetCount(static_cast<CFArrayRef>(options)))
               : 0;
}

std::optional<APPDAttribute> APPDAttribute::WithCUPSAttribute(const ppd_attr_s* attribute) {
    if (!attribute)
        return std::nullopt;
    // The order matters: a "text" that is not UTF-8 also drops "value". A null value leaves its
    // key out, whereas spec and text are arrays in the struct, so blank ones are stored as empty
    // strings.
    APropertiesBuilder builder;
    builder.AddString("name", attribute->name);
    builder.AddString("spec", attribute->spec);
    builder.AddString("text", attribute->text);
    builder.AddString("value", attribute->value);
    return APPDAttribute(builder.Get());
}

std::optional<APPDConstraint> APPDConstraint::WithCUPSConstraint(const ppd_const_s* constraint) {
    if (!constraint)
        return std::nullopt;
    // The two sides stay in file order, which ConstraintsFor relies on when it matches by
    // position.
    APropertiesBuilder builder;
    builder.AddString("option1", constraint->option1);
    builder.AddString("choice1", constraint->choice1);
    builder.AddString("option2", constraint->option2);
    builder.AddString("choice2", constraint->choice2);
    return APPDConstraint(builder.Get());
}
