#pragma once
// One program of the filter chain, started by path with the CUPS filter command line, the job's
// environment and its own options.
#include "host/AArray.h"
#include "host/ADictionary.h"
#include "host/AProcess.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"

#include <drivercore/ADCCUPSOptions.h>

#include <atomic>
#include <string>
#include <vector>

class IFilterEnvironment;
class IJobSettingsServer;
class IPrinterInformation;
class IRasterFormatInfo;

class AFilter : public AProcess {
public:
    // The options are a copy of the environment's; the file argument is the job's file (argument 6).
    AFilter(IFilterEnvironment* environment, const AQVString& path);
    ~AFilter() override;

    pid_t GetPID() override;
    virtual bool Prepare(IJobSettingsServer* jobSettings, IPrinterInformation* printerInformation,
                         IRasterFormatInfo* renderingInformation);
    virtual IFilterEnvironment* GetEnvironment();

    const AQVString& GetPath() const { return fPath; }
    AQVString GetFileArgument() const { return fFileArgument; }
    void SetFileArgument(const AQVString& file) { fFileArgument = file; }
    ADCCUPSOptions& GetOptions() { return fOptions; }
    // Nothing when the key is empty.
    void SetOption(const AQVString& key, const AQVString& value);
    bool HasOption(const AQVString& key);
    void RemoveOption(const AQVString& key);
    void RemoveAllOptions();
    // Argument 1 as a number; 0 when empty.
    long GetJobID();
    // PRINTER, job id, user, title, copies, the options, and the file argument when there is one.
    AArray BuildArguments();

    // Starts the program with the descriptors on 0, 1 and 2, every other descriptor closed, the
    // signal handling's dispositions reset and the mask from before the signal section. Answers
    // the pid; raises when it cannot be started.
    static pid_t Spawn(const AQVString& path, const AArray& arguments, const ADictionary& environment,
                       int32_t input, int32_t output, int32_t error);

protected:
    bool Launch() override;
    void WaitForExit() override;
    void CollectExit(int32_t status) override;

private:
    // The exit line, once: by the signal thread or by a wait that reaped the child first.
    void LogExit();

    std::atomic<pid_t> fPID{1}; // 1: no process; read by the signal thread
    std::atomic<bool> fExitLogged{false};
    ADCCUPSOptions fOptions;
    AQVString fPath;
    AQVString fFileArgument;
    ASharedPtr<IFilterEnvironment> fEnvironment;
};

// Writes the "key=value" entries of a child's environment, one per dictionary entry.
class AEnvironmentVariablesBuilder : public ADictionary::IDictionaryApplier {
public:
    explicit AEnvironmentVariablesBuilder(std::vector<std::string>& entries) : fEntries(&entries) {}
    void Apply(const AQVString& key, CFTypeRef value) override;

private:
    std::vector<std::string>* fEntries;
};
