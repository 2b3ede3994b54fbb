#pragma once
// The job driver of the pre-filter: loads the document, runs the stages the job asks for and writes
// the result to standard output; anything the document work cannot handle makes it write the input
// unchanged.

#include "ACommandLineJobInfo.h"
#include "APDFGraphicsProcessor.h"
#include "APDFImageProcessorHelper.h"

#include <string>
#include <vector>

class APDFMemoryWriter;

class APDFPreFilterJob {
public:
    // AQVNotReadyException without input data; AQVInternalException when the result cannot be
    // written to standard output.
    static void Run(ACommandLineJobInfo& jobInfo);

    // The document work into memory: the written document, or the input unchanged when the work
    // fails. The result is made whole before any of it goes out, so a failure never leaves part of a
    // document in front of the input.
    static void Compose(ACommandLineJobInfo& jobInfo, APDFMemoryWriter& output);
    // The image-enhancement stage when a plug-in serves the job's imager; empty otherwise.
    static APDFAutoType<APDFImageProcessorHelper> CreateImageStage(const ACUPSImagerJobInfo& jobInfo);
    // The processing stages the job asks for, in the order they run: image enhancement, then colour
    // patching.
    static std::vector<APDFAutoType<APDFGraphicsProcessorHelper>> CreateStages(ACommandLineJobInfo& jobInfo);
};
