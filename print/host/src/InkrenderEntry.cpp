/*
 * Chooses the work from the argument count and turns its outcome into an exit code. Closed
 * standard descriptors are filled first, so that a file opened later cannot land on 0, 1 or 2. Six
 * or seven arguments run the raster filter, three or four start the autosetup tool and wait for
 * its status, and other counts return 0 without doing anything. Exceptions that reach
 * InkrenderMain's handler become exit code 1.
 */
#include "host/InkrenderEntry.h"

#include "InkrenderEntryPrivate.h"
#include "host/RasterFilterJob.h"

#include <foundation/Foundation.h>
#include <qv_config.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void WriteErrorLine(const std::string& text) {
    std::string line = "ERROR: " + text + "\n";
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

} // namespace

void ReserveStandardDescriptors() {
    // Standard output is reserved read-only, so that the job sees it cannot print anywhere.
    const int modes[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        // Only a closed descriptor, reported as EBADF, is filled. open returns the lowest free
        // number, so with 0 and 2 closed this upward loop normally gets 0 and then 2, and needs no
        // dup2.
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int opened = ::open("/dev/null", modes[descriptor]);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

int InkrenderMain(int argumentCount, const char* const* argumentVector) {
    ReserveStandardDescriptors();
    try {
        NSAutoreleasePool pool;
        ASharedPtr<IProcessInfo> info(AProcessInfo::Create(argumentCount, argumentVector));
        if (!info)
            return 1;
        switch (info->GetArgumentCount()) {
        case 6:
        case 7:
            return RunRasterFilter(info.Get());
        case 3:
        case 4:
            return RunAutosetupTool(info.Get());
        default:
            return 0;
        }
    } catch (...) {
        return 1;
    }
}

int RunAutosetupTool(IProcessInfo* processInfo) {
    return RunAutosetupToolAt(processInfo, CFSTR(QV_AUTOSETUP_TOOL_PATH));
}

int RunAutosetupToolAt(IProcessInfo* processInfo, CFStringRef toolPath) {
    if (!processInfo)
        return 1;
    NSAutoreleasePool pool;
    CFMutableArrayRef arguments = processInfo->CopyArguments();
    if (!arguments)
        return 1;
    CFIndex count = CFArrayGetCount(arguments);
    // Tested here as well, since this function can be called without going through InkrenderMain.
    // Of four arguments the tool receives the last three.
    if (count != 3 && count != 4) {
        CFRelease(arguments);
        return 1;
    }
    // The tool gets what follows the queue name.
    CFArrayRemoveValueAtIndex(arguments, 0);
    std::string error;
    std::unique_ptr<NSTask> task = NSTask::launchedTaskWithLaunchPath(toolPath, arguments, &error);
    CFRelease(arguments);
    if (!task) {
        WriteErrorLine("Unable to start the autosetup tool: " + error);
        return 1;
    }
    task->waitUntilExit();
    return task->terminationStatus();
}

int RunRasterFilter(IProcessInfo* processInfo) {
    try {
        return RunRasterFilterJob(processInfo);
    } catch (...) {
        return 1;
    }
}
