/*
 * Runs the print data through the optional processing stages and writes the result to standard
 * output. The result is composed in memory first, so nothing is written before it is settled
 * whether the rewritten document or the unchanged input goes out.
 */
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
#include <unistd.h>

namespace {

// A single write may take only part of the bytes, so the loop advances by what was accepted. An
// interrupted call is repeated, while a result of zero counts as failure because the loop could
// otherwise spin forever.
bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
    while (length != 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

APDFAutoType<APDFImageProcessorHelper> APDFPreFilterJob::CreateImageStage(const ACUPSImagerJobInfo& jobInfo) {
    APDFAutoType<APDFImageProcessorHelper> stage = APDFAutoType<APDFImageProcessorHelper>::Create();
    if (!stage || !stage->Init(jobInfo))
        return nullptr;
    return stage;
}

std::vector<APDFAutoType<APDFGraphicsProcessorHelper>>
APDFPreFilterJob::CreateStages(ACommandLineJobInfo& jobInfo) {
    // Either stage may be missing, so the list can be empty.
    std::vector<APDFAutoType<APDFGraphicsProcessorHelper>> stages;
    // Image enhancement runs first.
    if (APDFAutoType<APDFImageProcessorHelper> imageStage = CreateImageStage(jobInfo))
        stages.push_back(imageStage);
    if (APDFAutoType<APDFGraphicsProcessorHelper> colorPatching = APDFColorPatchingHelper::Create(jobInfo))
        stages.push_back(colorPatching);
    return stages;
}

void APDFPreFilterJob::Compose(ACommandLineJobInfo& jobInfo, APDFMemoryWriter& output) {
    // The holder lives outside the try block because the fallback reads the input again.
    const TPDFCFHolder<CFDataRef> input = TPDFCFHolder<CFDataRef>::Retain(jobInfo.GetInputData());
    if (!input)
        throw AQVNotReadyException();
    try {
        APDFGraphicsProcessor processor;
        for (const APDFAutoType<APDFGraphicsProcessorHelper>& stage : CreateStages(jobInfo))
            processor.AddHelper(stage);
        // Loaded even without a stage: a document without catalog passes as it came.
        APDFAutoType<APDFDocument> document = APDFPreFilter::CreateDocument(input.Get());
        processor.Process(document);
        APDFContentComposer composer(&output, false, true);
        composer.WriteData(document);
    } catch (const std::exception&) {
        // The composer may have written part of a document before it failed; those bytes must go
        // before the input is copied. Empty input then leaves an empty output, which is no error.
        output.Clear();
        const CFIndex length = CFDataGetLength(input.Get());
        if (length > 0 && output.Write(CFDataGetBytePtr(input.Get()), static_cast<uint64_t>(length)) !=
                              static_cast<uint64_t>(length))
            throw AQVInternalException();
    }
}

void APDFPreFilterJob::Run(ACommandLineJobInfo& jobInfo) {
    if (!jobInfo.GetInputData())
        throw AQVNotReadyException();
    APDFMemoryWriter output;
    Compose(jobInfo, output);
    if (!WriteAll(STDOUT_FILENO, output.GetBytes().data(), output.GetBytes().size()))
        throw AQVInternalException();
}
