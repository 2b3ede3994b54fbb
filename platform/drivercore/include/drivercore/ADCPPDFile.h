#pragma once
// A PPD file, read through libcups.

#include "drivercore/DCMediaSizeRect.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ppd_file_s;

struct ADCPPDAttribute {
    std::string name;
    std::string spec;
    std::string text;
    std::string value;
};

struct ADCPPDChoice {
    std::string choice;
    std::string text;
};

struct ADCPPDOption {
    std::string keyword;
    std::string text;
    std::string defaultChoice;
    std::vector<ADCPPDChoice> choices;
};

// One PageSize of the PPD in points: the paper and the imageable area as PostScript gives them
// (origin bottom left, y up).
struct ADCPPDPageSize {
    std::string name;
    double width = 0;
    double length = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
};

// A UIConstraints entry: the first choice excludes the second; an empty choice stands for any
// choice but "None", "False" and "Off".
struct ADCPPDConstraint {
    std::string keyword1;
    std::string choice1;
    std::string keyword2;
    std::string choice2;
};

// A "cupsUIConstraints" entry: the choices that may not stand together, and what its
// "cupsUIResolver" of the same name sets to end the conflict (empty without a resolver).
struct ADCPPDResolvedConstraint {
    std::string name;
    std::vector<std::pair<std::string, std::string>> choices;  // keyword, choice ("" for any)
    std::vector<std::pair<std::string, std::string>> resolver; // keyword, choice
};

struct ADCPPDCustomSizeRange {
    double minimumWidth = 0;
    double minimumLength = 0;
    double maximumWidth = 0;
    double maximumLength = 0;
    // Hardware margins, PostScript order: left, bottom, right, top.
    double margins[4] = {0, 0, 0, 0};
};

class ADCPPDFile {
public:
    // Wraps a PPD that the caller opened and keeps open while this object lives.
    static std::shared_ptr<ADCPPDFile> PPDFileWithCUPSPPDFile(ppd_file_s* ppd);
    // Opens a PPD file (ppdOpenFile); null with a message when it cannot be read.
    static std::shared_ptr<ADCPPDFile> PPDFileWithPath(const std::string& path, std::string* error = nullptr);

    ~ADCPPDFile();
    ADCPPDFile(const ADCPPDFile&) = delete;
    ADCPPDFile& operator=(const ADCPPDFile&) = delete;

    ppd_file_s* CUPSPPDFile() const { return fPPD; }

    // Every attribute of that name, in file order.
    std::vector<ADCPPDAttribute> AttributesForName(std::string_view name) const;
    // The value of the first attribute of that name (and spec, when one is given).
    std::optional<std::string> AttributeValue(std::string_view name, std::string_view spec = {}) const;

    std::optional<ADCPPDOption> OptionForKeyword(std::string_view keyword) const;
    bool HasChoice(std::string_view keyword, std::string_view choice) const;

    std::vector<ADCPPDPageSize> PageSizes() const;
    std::optional<ADCPPDPageSize> PageSize(std::string_view name) const;
    // The custom page size range; nothing when the PPD has no custom sizes.
    std::optional<ADCPPDCustomSizeRange> CustomSizeRange() const;

    std::vector<ADCPPDConstraint> Constraints() const;
    std::vector<ADCPPDResolvedConstraint> ResolvedConstraints() const;

    // Whether the PPD carries a text for the IPP reason (a "cupsIPPReason" attribute), given with or
    // without its "-report", "-warning" or "-error" suffix.
    bool ContainsLocalizationForIPPReasonWithCodeName(std::string_view reason) const;

private:
    ADCPPDFile(ppd_file_s* ppd, bool owned) : fPPD(ppd), fOwned(owned) {}
    ppd_file_s* fPPD;
    bool fOwned;
};
