/*
 * Wraps a libcups PPD handle, either borrowed or owned, and copies what it finds into value
 * objects. Marks live in the handle: defaults, job options and single choices change them, and
 * later queries for marked choices and conflicts read them. Defaults should be marked before
 * options, since marking them resets the rest.
 */
#include "APPDFile.h"

#include "ACUPSOptions.h"

// The PPD interface is deprecated in libcups but is what CUPS filters are given.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<APPDFile> APPDFile::WithCUPSPPDFile(ppd_file_s* ppd) {
    if (!ppd)
        return nullptr;
    // The handle is borrowed: the destructor does not close it, and the caller must keep it open
    // while this object is used.
    return std::unique_ptr<APPDFile>(new APPDFile(ppd, false));
}

std::unique_ptr<APPDFile> APPDFile::WithContentsOfFile(const std::string& path) {
    // Opened without blocking and read only when it is a plain file: a FIFO or a device in its place
    // would hold the job for ever.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status = {};
    // Checking the descriptor rather than the path ensures that the file tested is the file read.
    // F_SETFL then clears O_NONBLOCK, which was needed only for the open.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(descriptor, F_SETFL, O_RDONLY) != 0) {
        close(descriptor);
        return nullptr;
    }
    // libcups closes the descriptor with its file.
    ppd_file_t* ppd = ppdOpenFd(descriptor);
    if (!ppd)
        return nullptr;
    return std::unique_ptr<APPDFile>(new APPDFile(ppd, true));
}

std::unique_ptr<APPDFile> APPDFile::ForQueueWithName(const std::string& queue) {
    const char* copy = cupsGetPPD(queue.c_str());
    if (!copy)
        return nullptr;
    // cupsGetPPD returns a static buffer that a later call overwrites, so the path is copied.
    const std::string path = copy;
    std::unique_ptr<APPDFile> file = WithContentsOfFile(path);
    // The temporary copy is ours to delete, even if loading failed; a loaded PPD is held in memory
    // and no longer needs it.
    unlink(path.c_str());
    return file;
}

APPDFile::~APPDFile() {
    if (fCleansUpImpl && fImpl)
        ppdClose(fImpl);
}

std::optional<APPDOption> APPDFile::OptionForName(const std::string& name) const {
    return APPDOption::WithCUPSOption(ppdFindOption(fImpl, name.c_str()));
}

std::vector<APPDAttribute> APPDFile::AttributesForName(const std::string& name, const char* spec) const {
    std::vector<APPDAttribute> out;
    // libcups keeps the search position in the handle, so no other attribute search may run inside
    // this loop. Collecting the results first lets callers start nested searches while they walk
    // the list. A null spec accepts any spec.
    for (ppd_attr_t* attribute = ppdFindAttr(fImpl, name.c_str(), spec); attribute;
         attribute = ppdFindNextAttr(fImpl, name.c_str(), spec))
        if (std::optional<APPDAttribute> wrapped = APPDAttribute::WithCUPSAttribute(attribute))
            out.push_back(*wrapped);
    return out;
}

std::optional<std::string> APPDFile::MarkedChoiceNameForOptionWithName(const std::string& name) const {
    ppd_choice_t* choice = ppdFindMarkedChoice(fImpl, name.c_str());
    if (!choice)
        return std::nullopt;
    return std::string(choice->choice);
}

void APPDFile::MarkDefaults() {
    ppdMarkDefaults(fImpl);
}

// The dictionary goes through its text form because libcups marks parsed options. True means that
// at least one option was parsed and marking reported no conflict; an empty dictionary returns
// false.
bool APPDFile::MarkOptions(CFDictionaryRef options) {
    const std::string text = ACUPSOptions(options).GetStringRepresentation();
    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(text.c_str(), 0, &parsed);
    bool clean = false;
    if (count > 0)
        clean = cupsMarkOptions(fImpl, count, parsed) == 0;
    cupsFreeOptions(count, parsed);
    return clean;
}

int APPDFile::MarkChoice(const std::string& choice, const std::string& option) {
    // The arguments swap places here: libcups takes the option before the choice. The result is
    // the number of conflicts.
    return ppdMarkOption(fImpl, option.c_str(), choice.c_str());
}

int APPDFile::NumberOfConflicts() const {
    return ppdConflicts(fImpl);
}

// A null argument accepts anything, while an empty string matches only an empty field. Position
// counts: option1 is compared only with the constraint's first option, so a pair listed the other
// way round needs a second call with the arguments swapped.
std::vector<APPDConstraint> APPDFile::ConstraintsFor(const char* option1, const char* choice1,
                                                     const char* option2, const char* choice2) const {
    std::vector<APPDConstraint> out;
    auto matches = [](const char* wanted, const char* field) {
        return !wanted || std::strcmp(wanted, field) == 0;
    };
    for (int i = 0; fImpl && i < fImpl->num_consts; ++i) {
        const ppd_const_t& constraint = fImpl->consts[i];
        if (matches(option1, constraint.option1) && matches(choice1, constraint.choice1) &&
            matches(option2, constraint.option2) && matches(choice2, constraint.choice2))
            if (std::optional<APPDConstraint> wrapped = APPDConstraint::WithCUPSConstraint(&constraint))
                out.push_back(*wrapped);
    }
    return out;
}

std::optional<APPDGroup> APPDFile::GroupForName(const std::string& name) const {
    for (int i = 0; fImpl && i < fImpl->num_groups; ++i)
        if (name == fImpl->groups[i].name)
            return APPDGroup::WithCUPSGroup(&fImpl->groups[i]);
    return std::nullopt;
}

std::vector<std::string> APPDFile::GetFilters() const {
    std::vector<std::string> out;
    for (int i = 0; fImpl && i < fImpl->num_filters; ++i)
        if (fImpl->filters[i])
            out.emplace_back(fImpl->filters[i]);
    return out;
}
