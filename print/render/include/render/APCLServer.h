#pragma once
// The PDL server of the PCL/PJL printers: each registered "pdl-" name is a template of the product
// description, unchanged or expanded with values of the job settings, the printer information and
// the rendering parameters.
#include "render/AFunctionRegistry.h"
#include "render/APDLServer.h"

class APCLServer : public APDLServer {
public:
    using ACommandFunction = ABuffer (APCLServer::*)(const AQVString& commandName);
    using ARasterDataFormatFunction = ABuffer (APCLServer::*)();

    // The creator registered under "APCLServer".
    static IPDLServer* CreateShared();

    APCLServer();
    ~APCLServer() override;

    ABuffer GetCommandBytes(const AQVString& commandName) override;
    bool Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                    IPDLGenerationJobInfo* renderingInfo) override;
    void RegisterCommands() override;
    virtual void RegisterRasterDataFormats();

    // Registers the name with the function that answers its template unchanged.
    void RegisterTemplateCommand(const AQVString& commandName);

    // Command functions; each takes the name it was asked for.
    ABuffer Template(const AQVString& commandName);
    ABuffer PCLBornOnDate(const AQVString& commandName);
    ABuffer PJLBornOnDate(const AQVString& commandName);
    ABuffer FlushRaster(const AQVString& commandName);
    ABuffer FormFeedBanner(const AQVString& commandName);
    ABuffer MediaSize(const AQVString& commandName);
    ABuffer PaperWidthHeight(const AQVString& commandName);
    ABuffer MediaType(const AQVString& commandName);
    ABuffer MediaTypeSubType(const AQVString& commandName);
    ABuffer PrintQuality(const AQVString& commandName);
    ABuffer MediaSource(const AQVString& commandName);
    ABuffer MediaSourcePreload(const AQVString& commandName);
    ABuffer ColorSpaceMode(const AQVString& commandName);
    ABuffer InkDryTime(const AQVString& commandName);
    ABuffer DuplexMode(const AQVString& commandName);
    ABuffer KCMYVerticalResolution(const AQVString& commandName);
    ABuffer MaxRasterWidth(const AQVString& commandName);
    ABuffer RasterDataFormat(const AQVString& commandName);
    ABuffer MediaSensorOn(const AQVString& commandName);
    ABuffer PageCount(const AQVString& commandName);
    ABuffer HorizontalResolution(const AQVString& commandName);
    ABuffer ColorTone(const AQVString& commandName);
    ABuffer ColorBrightness(const AQVString& commandName);
    ABuffer ColorSaturation(const AQVString& commandName);
    ABuffer InkDensity(const AQVString& commandName);
    ABuffer InkDensityIfApplicable(const AQVString& commandName);
    ABuffer ColorOnPage(const AQVString& commandName);
    ABuffer FullBleedOversprays(const AQVString& commandName);
    ABuffer MinimizeBottomMargin(const AQVString& commandName);
    ABuffer PageOrientation(const AQVString& commandName);

    // Payloads of the raster data format command: a configure-raster-data block of format 2.
    ABuffer RasterDataFormatK();
    ABuffer RasterDataFormatKCMY();
    ABuffer RasterDataFormatCMY();
    ABuffer RasterDataFormatKCCMMY();
    ABuffer RasterDataFormatzCMYcmGg();
    ABuffer RasterDataFormatKCMYcmkgGz();

    // The sub-command and the appended command for a media source name ("" when none).
    static void GetMediaSourceCommands(const AQVString& mediaSource, bool banner, AQVString& subCommand,
                                       AQVString& appended);

    const AFunctionRegistry<ACommandFunction>& GetCommandRegistry() const { return fCommands; }

private:
    // Components in order: true for black, false for colour.
    ABuffer RasterDataPayload(std::initializer_list<bool> components);

    AFunctionRegistry<ACommandFunction> fCommands;
    AFunctionRegistry<ARasterDataFormatFunction> fRasterDataFormats;
};
