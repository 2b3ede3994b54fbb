#include "host/RasterFilterJob.h"

#include <unistd.h>

int RunRasterFilterJob(IProcessInfo* /*processInfo*/) {
    // The job itself is not part of this build yet: say so to CUPS instead of reporting success.
    static const char kLine[] = "ERROR: inkrender: the raster filter job is not available in this build\n";
    ssize_t written = ::write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
    (void)written;
    return 1;
}
