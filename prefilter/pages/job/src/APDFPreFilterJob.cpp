#include "APDFPreFilterJob.h"

#include "ACUPSLogger.h"
#include "AJobCFSupport.h"
#include "APDFColorPatchingHelper.h"
#include "APDFContentComposer.h"
#include "APDFDocument.h"
#include "APDFGraphicsProcessor.h"
#include "APDFPreFilter.h"
#include "APDFStreamWriter.h"
#include "AQVException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

APDFAutoType<APDFImageProcessorHelper> APDFPreFilterJob::CreateImageStage(const ACUPSImagerJobInfo& jobInfo) {
    // A stage whose plug-in would pass over every image would still walk every page: a job that
    // asks for no enhancement gets no stage (and loads no plug-in).
    if (!jobInfo.IsEnhancementRequested())
        return nullptr;
    APDFAutoType<APDFImageProcessorHelper> stage = APDFAutoType<APDFImageProcessorHelper>::Create();
    if (!stage || !stage->Init(jobInfo))
        return nullptr;
    return stage;
}

std::vector<APDFAutoType<APDFGraphicsProcessorHelper>>
APDFPreFilterJob::CreateStages(ACommandLineJobInfo& jobInfo) {
    std::vector<APDFAutoType<APDFGraphicsProcessorHelper>> stages;
    // Image enhancement runs first.
    if (APDFAutoType<APDFImageProcessorHelper> imageStage = CreateImageStage(jobInfo))
        stages.push_back(imageStage);
    if (APDFAutoType<APDFGraphicsProcessorHelper> colorPatching = APDFColorPatchingHelper::Create(jobInfo)) {
        // A crowded page's records and the mapped input need not be resident at once.
        if (const AJobInput* input = jobInfo.GetInput())
            static_cast<APDFColorPatchingHelper&>(*colorPatching).SetInputRelease([input] {
                input->ReleaseResidentPages();
            });
        stages.push_back(colorPatching);
    }
    return stages;
}

void APDFPreFilterJob::Compose(ACommandLineJobInfo& jobInfo, APDFMemoryWriter& output,
                               APDFAutoType<APDFDocument>* kept) {
    const TPDFCFHolder<CFDataRef> input = TPDFCFHolder<CFDataRef>::Retain(jobInfo.GetInputData());
    if (!input)
        throw AQVNotReadyException("The job has no input to work on");
    APDFGraphicsProcessor processor;
    try {
        for (const APDFAutoType<APDFGraphicsProcessorHelper>& stage : CreateStages(jobInfo))
            processor.AddHelper(stage);
        // Loaded even without a stage: a document without catalog passes as it came.
        APDFAutoType<APDFDocument> document = APDFPreFilter::CreateDocument(input.Get());
        processor.Process(document);
        APDFContentComposer composer(&output, false, true);
        composer.WriteData(document);
        if (kept)
            *kept = document;
    } catch (const std::exception&) {
        // A pages tree that cannot be walked gives up the whole document: the job says so.
        if (processor.IsPagesTreeGivenUp())
            ACUPSLogger(ACUPSLogger::kWarning, STDERR_FILENO)
                .Log("The pages tree of the document cannot be walked (a malformed kid, or more nodes "
                     "or levels than can be taken); the document is passed on unchanged");
        output.Clear();
        const CFIndex length = CFDataGetLength(input.Get());
        if (length > 0 && output.Write(CFDataGetBytePtr(input.Get()), static_cast<uint64_t>(length)) !=
                              static_cast<uint64_t>(length))
            throw AQVInternalException("There is no memory to pass the input on unchanged");
    }
}

namespace {

// The result is staged whole before any of it goes out; its unchanged stretches stay references to
// the input and are written straight from it.
void StageOutput(ACommandLineJobInfo& jobInfo, APDFMemoryWriter& output) {
    CFDataRef input = jobInfo.GetInputData();
    if (!input)
        throw AQVNotReadyException("The job has no input to work on");
    const AJobInput* held = jobInfo.GetInput();
    output.SetSource(CFDataGetBytePtr(input), static_cast<uint64_t>(CFDataGetLength(input)),
                     held ? held->GetDescriptor() : -1, held ? held->GetFileOffset() : 0);
}

void WriteOut(const APDFMemoryWriter& output) {
    errno = 0;
    if (!output.WriteTo(STDOUT_FILENO)) {
        const int error = errno;
        const std::string text = std::string("The result cannot be written to standard output: ") +
                                 (error ? std::strerror(error) : "it takes nothing");
        throw AQVInternalException(text.c_str());
    }
}

} // namespace

void APDFPreFilterJob::Run(ACommandLineJobInfo& jobInfo) {
    APDFMemoryWriter output;
    StageOutput(jobInfo, output);
    Compose(jobInfo, output);
    WriteOut(output);
}

void APDFPreFilterJob::RunAndExit(ACommandLineJobInfo& jobInfo) {
    // Neither is destroyed on success: the process ends with them.
    APDFMemoryWriter output;
    APDFAutoType<APDFDocument> document;
    StageOutput(jobInfo, output);
    Compose(jobInfo, output, &document);
    WriteOut(output);
    // What a plug-in left in a stdio buffer still goes out.
    std::fflush(nullptr);
    _exit(0);
}
