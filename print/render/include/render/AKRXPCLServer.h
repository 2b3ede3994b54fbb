#pragma once
// The PCL server of the host-based KRX printers: the PCL commands plus born-on dates, quiet mode,
// media sensors, vertical flip, colour mode, the KRGB and RGB raster data formats and two
// configuration commands.
#include "render/APCLServer.h"

class AKRXPCLServer : public APCLServer {
public:
    using ACommandFunction = ABuffer (AKRXPCLServer::*)(const AQVString& commandName);

    // The creator registered under "AKRXPCLServer".
    static IPDLServer* CreateShared();

    AKRXPCLServer();
    ~AKRXPCLServer() override;

    ABuffer GetCommandBytes(const AQVString& commandName) override;
    void RegisterCommands() override;

    ABuffer BornOnDateMobile(const AQVString& commandName);
    ABuffer BornOnDateLocal(const AQVString& commandName);
    ABuffer BornOnDateGMT(const AQVString& commandName);
    ABuffer MediaSensorOnOff(const AQVString& commandName);
    ABuffer MediaSensorQuarenOnOff(const AQVString& commandName);
    ABuffer FlipVertical(const AQVString& commandName);
    ABuffer ColorMode(const AQVString& commandName);
    ABuffer RasterDataFormatKRGB(const AQVString& commandName);
    ABuffer RasterDataFormatRGB(const AQVString& commandName);
    ABuffer QuietMode(const AQVString& commandName);
    ABuffer KRXTemplate(const AQVString& commandName);

    const AFunctionRegistry<ACommandFunction>& GetKRXCommandRegistry() const { return fKRXCommands; }

private:
    ABuffer BornOnDate(const AQVString& commandName, bool utc);
    // The command expanded with the template of its "-on" or "-off" variant, when applicable.
    ABuffer Switch(const AQVString& commandName, bool applicable, bool on);

    AFunctionRegistry<ACommandFunction> fKRXCommands;
};
