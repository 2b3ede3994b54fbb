#pragma once
// Frames the job and every page with the command sequences of the product description, turns each
// command name into bytes through the job's PDL server, and lends itself to the PDL generator as
// its command provider.
#include "render/APDLServer.h"
#include "render/ARenderer.h"
#include "render/IPDLCommandProvider.h"

class AVandelRenderer : public ARenderer, public IPDLCommandProvider {
public:
    AVandelRenderer();
    ~AVandelRenderer() override;

    // IPDLCommandProvider.
    ABuffer GetCommandBytes(const AQVString& commandName) override;
    void SendCommand(const AQVString& commandName, const ABuffer& bytes) override;
    void SendCommandBytes(const AQVString& commandName, const uint8_t* bytes, size_t length) override;
    uint8_t* ReserveCommandBytes(size_t capacity) override {
        return ARenderer::ReserveCommandBytes(capacity);
    }
    void CommitCommandBytes(const AQVString& commandName, size_t length) override {
        ARenderer::CommitCommandBytes(commandName, length);
    }
    bool IsCancelled() override { return ARenderer::IsCancelled(); }

    virtual AArray GetBeginJobSequence();
    virtual AArray GetEndJobSequence();
    virtual AArray GetBeginPageSequence();
    virtual AArray GetEndPageSequence();

    void SetRendererEventObserver(IRendererEventObserver* observer) override;
    bool Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                    IConnection* connection, int32_t* failureReason) override;
    bool SendBeginJob() override;
    bool SendBeginPage() override;
    void SendEndPage() override;
    void SendEndJob() override;
    void FillRendererEventCodes(std::set<int32_t>& codes) override;

    void SendNamedCommand(const AQVString& commandName);
    void SendFlushRaster();
    void SendSequence(const AArray& names);
    // Whether black rows go to the device: always, unless the product needs the skip-K band and the
    // job's raster format has no black plane.
    bool PageHasBlackPlane();

    IPDLServer* GetPDLServer() const { return fPDLServer.Get(); }

private:
    AArray ReadSequence(const char* const* paths, size_t count);

    ASharedPtr<IPDLServer> fPDLServer;
    AArray fBeginPageNames;
    AArray fEndPageNames;
};
