#pragma once
// The job driver of the pre-filter: loads the document, runs the stages the job asks for and writes
// the result to standard output; anything the document work cannot handle makes it write the input
// unchanged.

#include "ACommandLineJobInfo.h"
#include "APDFGraphicsProcessor.h"
#include "APDFImageProcessorHelper.h"

#include <string>
#include <vector>

class APDFDocument;
class APDFMemoryWriter;

class APDFPreFilterJob {
public:
    // AQVNotReadyException without input data; AQVInternalException when the result cannot be
    // written to standard output.
    static void Run(ACommandLineJobInfo& jobInfo);
    // Run, then the process ends with status 0 once the result is out, without taking apart what
    // the job made: on a long document that is every object read and every page rewritten, a
    // sizeable part of the job's time. The same exceptions as Run, with the process left running.
    [[noreturn]] static void RunAndExit(ACommandLineJobInfo& jobInfo);

    // The document work into memory: the written document, or the input unchanged when the work
    // fails. The result is made whole before any of it goes out, so a failure never leaves part of a
    // document in front of the input.
    // With kept, the document is handed to the caller instead of let go.
    static void Compose(ACommandLineJobInfo& jobInfo, APDFMemoryWriter& output,
                        APDFAutoType<APDFDocument>* kept = nullptr);
    // The image-enhancement stage when a plug-in serves the job's imager; empty otherwise.
    static APDFAutoType<APDFImageProcessorHelper> CreateImageStage(const ACUPSImagerJobInfo& jobInfo);
    // The processing stages the job asks for, in the order they run: image enhancement, then colour
    // patching.
    static std::vector<APDFAutoType<APDFGraphicsProcessorHelper>> CreateStages(ACommandLineJobInfo& jobInfo);
};
