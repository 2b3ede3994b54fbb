#pragma once
// The job options of a CUPS filter command line.

#include <map>
#include <string>
#include <string_view>

// Orders option names as CUPS matches them: ASCII letters without regard to case.
struct DCCUPSOptionNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class ADCCUPSOptions {
public:
    // Names are matched as CUPS matches them, without regard to case: setting "ColorModel" replaces
    // the value of a "colormodel" the job gave, instead of writing both and letting the job's win.
    using Dictionary = std::map<std::string, std::string, DCCUPSOptionNameLess>;

    ADCCUPSOptions() = default;
    // Parses the options argument the way CUPS does (cupsParseOptions).
    static ADCCUPSOptions OptionsWithString(std::string_view text);

    ADCCUPSOptions Copy() const { return *this; }

    // The options by name; changes to it show in StringRepresentation.
    Dictionary& DictionaryRepresentation() { return fOptions; }
    const Dictionary& DictionaryRepresentation() const { return fOptions; }

    // "name=value" pairs separated by blanks, values quoted where CUPS needs it, so that
    // cupsParseOptions gives back the same dictionary. Names that CUPS cannot carry (empty, or
    // holding blanks, quotes, "=" or control characters) are left out.
    std::string StringRepresentation() const;

    static bool IsRepresentableName(std::string_view name);

private:
    Dictionary fOptions;
};
