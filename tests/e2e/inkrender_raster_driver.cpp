// Runs inkrender's page path (job settings, renderer, band loop, PCL server, command sender) over a
// CUPS raster file, writing the device bytes to standard output: the reference of the print-job
// checks and the subject of the rastertopclx comparison. As the job does, it stops at the first page
// that does not reach the device whole, names it in an ERROR line, still ends the stream, and exits 1.
//   inkrender_raster_driver RASTER PPD XMLDATA_FOLDER [OPTIONS]
#include "host/AConnection.h"
#include "host/AFilterEnvironment.h"
#include "host/AJobSettingsServer.h"
#include "host/AProcessInfo.h"
#include "host/AStatusInterpreter.h"
#include "host/AURL.h"
#include "render/ARasterStream.h"
#include "render/ARenderer.h"

#include <drivercore/ADCSystemInfo.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ADriverEnvironment : public AFilterEnvironment {
public:
    std::string folder;
    IPrinterInformation* GetPrinterInformation() override {
        if (!fPrinter) {
            AURL url(AQVString(folder.c_str()), kCFURLPOSIXPathStyle, true);
            fPrinter.Reset(APrinterInformation::Create(AQVString("QV Sample 4200"), url,
                                                       AQVString(ADCSystemInfo::Platform().c_str())));
        }
        return fPrinter.Get();
    }

private:
    ASharedPtr<IPrinterInformation> fPrinter;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RASTER PPD XMLDATA_FOLDER [OPTIONS]\n", argv[0]);
        return 2;
    }
    std::string ppd = std::string("PPD=") + argv[2];
    // A job time fixed by the caller is passed on, so that two builds' streams can be compared byte for byte.
    const char* fixedTime = std::getenv("QV_CURRENT_TIME");
    std::string time = std::string("QV_CURRENT_TIME=") + (fixedTime ? fixedTime : "");
    const char* envp[] = {ppd.c_str(),     "DEVICE_URI=file:/dev/null",        "SOFTWARE=CUPS/2.4.2",
                          "PRINTER=bench", fixedTime ? time.c_str() : nullptr, nullptr};
    const char* args[] = {"bench", "1", "user", "bench", "1", argc > 4 ? argv[4] : "", nullptr};
    ASharedPtr<IProcessInfo> info(AProcessInfo::Create(6, args, envp));
    ASharedPtr<ADriverEnvironment> environment(ASharedObject<ADriverEnvironment>::Create());
    environment->folder = argv[3];
    if (!environment->Initialize(info.Get()) || !environment->GetPrinterInformation()) {
        std::fprintf(stderr, "no environment or product\n");
        return 1;
    }
    IPrinterInformation* printer = environment->GetPrinterInformation();
    int32_t status = 0;
    ASharedPtr<IJobSettingsServer> settings(AJobSettingsServer::Create(environment.Get(), printer, &status));
    AStatusInterpreter::InstallAsConnectionInterpreter();
    ASharedPtr<IConnection> connection(
        AConnection::Create(AQVString("file:/dev/null"), printer, settings.Get(), nullptr));
    int32_t reason = 0;
    ASharedPtr<IRenderer> renderer(ARenderer::Create(printer, settings.Get(), connection.Get(), &reason));
    int input = open(argv[1], O_RDONLY);
    ASharedPtr<ARasterStream> raster(ARasterStream::Create(1, input, false));
    if (!settings || !connection || !renderer || input < 0 || !raster->Open()) {
        std::fprintf(stderr, "cannot set up the page path\n");
        return 1;
    }
    ADictionary parameters;
    parameters.SetInteger(AQVString("write-to-device-fd"), int32_t(1));
    parameters.SetInteger(AQVString("dump-to-file-fd"), int32_t(-1));
    parameters.SetBoolean(AQVString("bidi-needed"), false);
    if (!renderer->OpenDevice(parameters, nullptr) || !raster->PeekFirstPage())
        return 1;
    settings->SetPageSettings(raster.Get());
    renderer->BeginJob();
    int pages = 0;
    std::string failure;
    while (failure.empty() && raster->NextPage()) {
        if (!raster->GetRasterFormat()) {
            failure = "Raster page " + std::to_string(raster->GetPageNumber()) + " cannot be printed";
            break;
        }
        settings->SetPageSettings(raster.Get());
        renderer->BeginPage(raster.Get());
        if (!renderer->RenderPage())
            failure =
                "Page " + std::to_string(raster->GetPageNumber()) + " cannot be converted for the printer";
        settings->ClearPageSettings();
        renderer->EndPage(false);
        ++pages;
        AQVString taken = raster->TakeFailure();
        if (!taken.IsEmpty())
            failure = taken.GetUTF8String();
    }
    AQVString taken = raster->TakeFailure();
    if (failure.empty() && !taken.IsEmpty())
        failure = taken.GetUTF8String();
    renderer->EndJob();
    renderer->CloseDevice();
    if (!failure.empty())
        std::fprintf(stderr, "ERROR: %s\n", failure.c_str());
    std::fprintf(stderr, "pages %d\n", pages);
    return pages > 0 && failure.empty() ? 0 : 1;
}
