#pragma once
// The child filters joined by pipes: the first reads the job's file (or the chain's input), each
// writes to the next, and the last one's output ends on the chain's input descriptor.
#include "host/AFilter.h"
#include "host/AQVString.h"

#include <memory>
#include <vector>

class AFilterChain : public AProcess {
public:
    AFilterChain();
    ~AFilterChain() override;

    void Terminate(int32_t signal) override;
    pid_t GetPID() override { return 0; }
    // Drops the filters that cannot prepare; true when at least one is left.
    virtual bool Prepare(IJobSettingsServer* jobSettings, IPrinterInformation* printerInformation,
                         IRasterFormatInfo* renderingInformation);

    // The chain takes ownership.
    void AppendFilter(AFilter* filter);
    void SetFile(const AQVString& file) { fFile = file; }
    size_t GetFilterCount() const { return fFilters.size(); }
    AFilter* GetFilter(size_t index) const { return fFilters[index].get(); }

protected:
    bool Launch() override;
    void WaitForExit() override;
    void SendSignal(int32_t signal) override;
    void UpdateExitReason() override;

private:
    std::vector<std::unique_ptr<AFilter>> fFilters;
    AQVString fFile;
};
