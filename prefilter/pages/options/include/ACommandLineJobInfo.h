#pragma once
// The job information of one pre-filter run: set up from the CUPS filter command line, the
// environment and the input, and the option source of every job information record.

#include "ACUPSImagerJobInfo.h"
#include "AColorPatchingJobInfo.h"
#include "AOptionsProcessorImpl.h"
#include "IJobOptionSource.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The job's input bytes, held once: a regular file is mapped read-only (and its descriptor kept, so
// that its bytes can go to the output without passing through this process), anything else is read
// into memory that grows in place.
class AJobInput {
public:
    AJobInput() = default;
    ~AJobInput();
    AJobInput(const AJobInput&) = delete;
    AJobInput& operator=(const AJobInput&) = delete;

    // The file at path, or what remains of standard input for a null path; false when it cannot be
    // opened or read.
    bool Read(const char* path);
    const uint8_t* GetBytes() const { return fBytes; }
    size_t GetLength() const { return fLength; }
    // A regular file's descriptor and the file offset of the first byte; -1 for other input.
    int GetDescriptor() const { return fDescriptor; }
    uint64_t GetFileOffset() const { return fFileOffset; }
    // A mapped file's pages leave this process's memory; the next touch maps them again from the
    // page cache, with the same bytes. Nothing for input read into memory, whose pages hold the only
    // copy.
    void ReleaseResidentPages() const;

private:
    bool Map(int descriptor, uint64_t from, uint64_t size);
    bool ReadAll(int descriptor);

    void* fMap = nullptr;
    size_t fMapLength = 0;
    const uint8_t* fBytes = nullptr;
    size_t fLength = 0;
    int fDescriptor = -1;
    bool fOwnsDescriptor = false;
    bool fFileMapped = false;
    uint64_t fFileOffset = 0;
};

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
    // Null before the input is read; not retained for the caller. Its bytes stay valid while the job
    // information lives.
    CFDataRef GetInputData() const { return fInputData.Get(); }
    // Where the input's bytes are held; null before the input is read.
    const AJobInput* GetInput() const { return fInput.get(); }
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
    // The data is a view of the held bytes, released before them.
    std::unique_ptr<AJobInput> fInput;
    TPDFCFHolder<CFDataRef> fInputData;
};
