#include "host/RasterFilterJob.h"

#include "host/SignalHandling.h"

#include <unistd.h>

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

int RunRasterFilterJob(IProcessInfo* /*processInfo*/) {
    ASignalHandlingScope signalHandling;
    // The job itself is not part of this build yet: say so to CUPS instead of reporting success.
    static const char kLine[] = "ERROR: inkrender: the raster filter job is not available in this build\n";
    ssize_t written = ::write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
    (void)written;
    return 1;
}
