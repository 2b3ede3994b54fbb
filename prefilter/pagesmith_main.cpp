// pagesmith: the PDF pre-filter of the print chain. CUPS filter arguments; the PDF from argument 6
// or standard input; the result on standard output.

#include "ACUPSLogger.h"
#include "APDFPreFilterJob.h"
#include "AQVException.h"

#include <exception>
#include <unistd.h>

int main(int argc, char** argv) {
    ACUPSLogger logger(ACUPSLogger::kError, STDERR_FILENO);
    try {
        ACommandLineJobInfo jobInfo;
        jobInfo.ParseCommandLine(argc, argv);
        APDFPreFilterJob::RunAndExit(jobInfo);
    } catch (const AQVException& error) {
        logger.Log("%s", error.GetMessage());
    } catch (const std::exception& error) {
        logger.Log("%s", error.what());
    } catch (...) {
        logger.Log("%s", "Unknown exception thrown.");
    }
    return 1;
}
