/*
 * Runs its filters as a pipeline of child processes. Prepare drops the filters that refuse the
 * job; Launch then connects each one's output to the next one's input and puts the last pipe's
 * read end in place of the chain's own input descriptor. Signals go to all filters, while the exit
 * reason is the last filter's.
 */
#include "host/AFilterChain.h"

#include "host/AQVException.h"
#include "render/ARasterStream.h"

#include <fcntl.h>
#include <unistd.h>

AFilterChain::AFilterChain() {
    fFilters.reserve(2);
}

AFilterChain::~AFilterChain() {
    Unregister();
    fFilters.clear();
}

void AFilterChain::AppendFilter(AFilter* filter) {
    if (filter)
        fFilters.emplace_back(filter);
}

// False only when no filter is left; a single refusal just shortens the chain.
bool AFilterChain::Prepare(IJobSettingsServer* jobSettings, IPrinterInformation* printerInformation,
                           IRasterFormatInfo* renderingInformation) {
    for (auto it = fFilters.begin(); it != fFilters.end();) {
        if ((*it)->Prepare(jobSettings, printerInformation, renderingInformation))
            ++it;
        else
            it = fFilters.erase(it);
    }
    return !fFilters.empty();
}

bool AFilterChain::Launch() {
    if (fFilters.empty())
        return true;
    for (auto& filter : fFilters)
        filter->SetFileArgument(AQVString());
    fFilters.front()->SetFileArgument(fFile);

    // A first filter with a file needs no input stream. Otherwise the descriptor is duplicated,
    // because the loop closes what it hands on.
    int input = fFile.IsEmpty() ? fcntl(GetInputDescriptor(), F_DUPFD_CLOEXEC, 0)
                                : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return false;
    for (auto& filter : fFilters) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            close(input);
            return false;
        }
        // A raster page is a hundred megabytes: the default 64 KiB pipe makes the rasteriser and
        // this process take turns thousands of times a page. The larger size is a wish the
        // system may refuse.
        fcntl(pipeEnds[0], F_SETPIPE_SZ, ARasterStream::kPipeBytes);
        bool started = false;
        try {
            started = filter->Start(input, pipeEnds[1], GetErrorDescriptor());
        } catch (...) {
            started = false;
        }
        // The parent must not keep the write end, or the reader would never see the end of the
        // data.
        close(input);
        close(pipeEnds[1]);
        if (!started) {
            close(pipeEnds[0]);
            return false;
        }
        input = pipeEnds[0];
    }
    // From here on the chain's input descriptor delivers the last filter's output, no longer the
    // original input.
    int result = dup2(input, GetInputDescriptor());
    close(input);
    return result >= 0;
}

void AFilterChain::WaitForExit() {
    for (auto& filter : fFilters)
        filter->Wait();
    struct rusage usage = {};
    // Counts only children already waited for, hence after the loop.
    getrusage(RUSAGE_CHILDREN, &usage);
    SetResourceUsage(usage);
}

void AFilterChain::SendSignal(int32_t signal) {
    for (auto& filter : fFilters)
        filter->Terminate(signal);
}

void AFilterChain::Terminate(int32_t signal) {
    SetState(pstaTerminating);
    for (auto& filter : fFilters) {
        try {
            filter->Terminate(signal);
        } catch (...) {
            // Finished already: nothing to signal.
        }
    }
    OnSignal(signal);
}

void AFilterChain::UpdateExitReason() {
    if (!fFilters.empty())
        SetExitReason(fFilters.back()->GetExitReason());
}
