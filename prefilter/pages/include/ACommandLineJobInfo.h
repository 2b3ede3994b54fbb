#pragma once
// The job information of one pre-filter run: set up from the CUPS filter command line, the
// environment and the input, and the option source of every job information record.

#include "ACUPSImagerJobInfo.h"
#include "AColorPatchingJobInfo.h"
#include "AOptionsProcessorImpl.h"
#include "IJobOptionSource.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <memory>
#include <string>

class ACommandLineJobInfo : public ACUPSImagerJobInfo, public AColorPatchingJobInfo, public IJobOptionSource {
public:
    ACommandLineJobInfo() = default;
    ~ACommandLineJobInfo() override;

    // The debug dump, the argument check (6 or 7 arguments), the options processor from argument 5
    // and "PPD", the input from argument 6 or standard input, the output file, the options.
    // AQVBadParameterException for unusable arguments or input.
    void ParseCommandLine(int argc, char** argv);
    // Logs arguments and environment when the marker file exists; user information in URIs is left
    // out.
    void DumpParameters(int argc, char** argv);
    // The whole file, or standard input for a null path; false when it cannot be opened or read.
    bool ReadInput(const char* path);
    // The imager options, then the colour-patching options.
    void ReadOptions();
    // Null before the input is read; not retained for the caller.
    CFDataRef GetInputData() const { return fInputData.Get(); }
    // Replaces the processor (the options source).
    void SetOptionsProcessor(std::unique_ptr<AOptionsProcessorImpl> processor);

    std::optional<std::string> GetOptionValue(const char* name) override;
    std::optional<std::string> GetCUPSOptionValue(const char* name) override;
    std::optional<std::string> GetPPDOptionValue(const char* name) override;
    bool PPDContainsAttribute(const char* name) override;
    bool GetBoolOption(const char* name, bool defaultValue) override;
    double GetNumberOption(const char* name, double defaultValue) override;

    // The folder in which "QVPreFilterOutputFile" may name a file: TMPDIR as CUPS sets it for
    // filters, else the scheduler's default temporary folder.
    static std::string GetJobTemporaryFolder();
    // Opens a new file for the result inside the job's temporary folder (never following a link,
    // never replacing a file); -1 with errno set otherwise, and refused set when the name is one the
    // job may not use (outside the folder, a link, an existing file) rather than one that failed.
    static int OpenOutputFile(const std::string& path, bool& refused);
    // The line of the debug dump for one environment entry: a URI's user information left out.
    static std::string WithoutUserInfo(const std::string& entry);

private:
    // Declared first so that it is destroyed last: the input goes before the processor.
    std::unique_ptr<AOptionsProcessorImpl> fOptionsProcessor;
    TPDFCFHolder<CFMutableDataRef> fInputData;
};
