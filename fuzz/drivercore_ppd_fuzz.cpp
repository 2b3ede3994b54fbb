// A PPD from the input bytes, read through the driver core: the queries the print filter makes, then
// the job settings built from it with fixed option strings applied and the constraints resolved.

#include <drivercore/ADCCUPSOptions.h>
#include <drivercore/ADCJSJobSettings.h>
#include <drivercore/ADCPPDFile.h>
#include <drivercore/DCConstants.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Larger than any real PPD; keeps each run short.
constexpr size_t kMaximumInput = 1 << 20;

// One memory file for the whole run; ppdOpenFile reopens it by its /proc path.
int MemoryFile() {
    static const int fd = memfd_create("fuzz_ppd", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    return fd;
}

bool Store(const uint8_t* data, size_t size) {
    const int fd = MemoryFile();
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return false;
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The option keywords, read in one pass: a lookup moves the cursor of libcups's option walk, and
// with a keyword twice in the file the walk would go round for ever.
std::vector<std::string> Keywords(const ADCPPDFile& ppd) {
    std::vector<std::string> keywords;
    for (ppd_option_t* raw = ppdFirstOption(ppd.CUPSPPDFile()); raw; raw = ppdNextOption(ppd.CUPSPPDFile()))
        keywords.push_back(raw->keyword);
    return keywords;
}

// What the rasteriser and status paths ask of a PPD.
void Query(const ADCPPDFile& ppd) {
    for (const char* name : {"cupsVersion", "cupsIPPReason", "QVProductName", "QVPrinterFile", "cupsFilter"})
        ppd.AttributesForName(name);
    ppd.AttributeValue("cupsIPPReason", "com.qv.cartridge");
    ppd.AttributeValue("ModelName");
    for (const std::string& keyword : Keywords(ppd)) {
        std::optional<ADCPPDOption> option = ppd.OptionForKeyword(keyword);
        if (!option)
            std::abort();
        for (const ADCPPDChoice& choice : option->choices) {
            if (!ppd.HasChoice(option->keyword, choice.choice))
                std::abort();
        }
        ppd.HasChoice(option->keyword, option->defaultChoice);
    }
    for (const ADCPPDPageSize& size : ppd.PageSizes())
        ppd.PageSize(size.name);
    ppd.PageSize("Custom");
    ppd.CustomSizeRange();
    ppd.Constraints();
    for (const char* reason : {"com.qv.cartridge", "com.qv.cartridge-error",
                               "com.qv.communication-failed-report", "-warning", "media-empty-warning", ""})
        ppd.ContainsLocalizationForIPPReasonWithCodeName(reason);
}

void RunJobSettings(const ADCPPDFile& ppd) {
    std::shared_ptr<ADCJSJobSettings> settings = ADCJSJobSettings::JobSettingsWithPPDFile(ppd);
    if (!settings)
        return;
    const ADCValue::Dictionary resolving = {
        {std::string(kDCJSSolutionSettingsSkipLockedKey), ADCValue(true)},
        {std::string(kDCJSExecuteCurrentValueChangeHeuristicKey), ADCValue(false)}};
    for (const char* text :
         {"media=A4,Tray2,Photo sides=two-sided-short-edge ColorModel=Gray cupsPrintQuality=High "
          "orientation-requested=4 Lumaboost=On InkDensity=3",
          "PageSize=Custom.4x6in PageRegion=Letter Duplex=DuplexTumble MediaType=Plain InputSlot=ManualFeed",
          "media=Custom.100x150mm,Custom.0x1 PageSize=Custom.1e9x2pt Duplex=None"}) {
        const ADCCUPSOptions options = ADCCUPSOptions::OptionsWithString(text);
        std::string error;
        settings->ApplyCUPSOptions(options.DictionaryRepresentation(), ppd, &error);
        if (!settings->ResolveConstraintsWithOptions(resolving))
            settings->ResetValuesToDefaults();
        settings->RasterizerCUPSOptionsForCUPSOptions(options.DictionaryRepresentation(), ppd, &error);
    }
    // Every choice the PPD offers, as the job's options would name it.
    ADCCUPSOptions::Dictionary choices;
    for (const std::string& keyword : Keywords(ppd)) {
        std::optional<ADCPPDOption> option = ppd.OptionForKeyword(keyword);
        if (option && !option->choices.empty())
            choices.insert_or_assign(keyword, option->choices.back().choice);
    }
    settings->ApplyCUPSOptions(choices, ppd);
    settings->ResolveConstraintsWithOptions({});
    settings->RasterizerCUPSOptionsForCUPSOptions(choices, ppd);
    for (const std::string& name : settings->SettingNames()) {
        const ADCJSSetting* setting = settings->SettingWithName(name);
        if (setting && setting->CurrentValue()) {
            setting->CurrentValue()->PaperRect();
            setting->CurrentValue()->PPDChoice();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaximumInput || !Store(data, size))
        return 0;
    std::string error;
    std::shared_ptr<ADCPPDFile> ppd =
        ADCPPDFile::PPDFileWithPath("/proc/self/fd/" + std::to_string(MemoryFile()), &error);
    if (!ppd)
        return 0;
    Query(*ppd);
    RunJobSettings(*ppd);
    return 0;
}
