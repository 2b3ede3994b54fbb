#include "host/RasterFilterJob.h"

#include "host/AFilterEnvironment.h"
#include "host/ARasterFilter.h"
#include "host/SignalHandling.h"

#include <sys/wait.h>

namespace {

// The signal handling lives exactly as long as the run, also when the run raises.
class ASignalHandlingScope {
public:
    ASignalHandlingScope() { InstallSignalHandling(); }
    ~ASignalHandlingScope() { RemoveSignalHandling(true); }
    ASignalHandlingScope(const ASignalHandlingScope&) = delete;
    ASignalHandlingScope& operator=(const ASignalHandlingScope&) = delete;
};

} // namespace

int RunRasterFilterJob(IProcessInfo* processInfo) {
    ASignalHandlingScope signalHandling;
    ASharedPtr<IFilterEnvironment> environment(AFilterEnvironment::Create(processInfo));
    if (!environment)
        return 1;
    int status = 1;
    {
        ARasterFilter job(environment.Get());
        bool ran = job.Start(processInfo->GetStdinDescriptor(), processInfo->GetStdoutDescriptor(),
                             processInfo->GetStderrDescriptor());
        // The status the job's last line told: a failed child's own exit code, else 1 for a failure.
        try {
            int32_t reason = job.GetExitReason();
            status = WIFEXITED(reason) ? WEXITSTATUS(reason) : 1;
        } catch (...) {
            status = 1;
        }
        if (!ran && status == 0)
            status = 1;
    }
    return status;
}
