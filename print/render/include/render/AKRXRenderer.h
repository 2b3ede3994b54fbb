#pragma once
// The renderer of the host-based PCL printers: every band and every run of blank rows goes to the
// KRX generator; the job ends with a fixed command list.
#include "render/AKRXPDLGenerator.h"
#include "render/AVandelRenderer.h"

#include <memory>

class AKRXRenderer : public AVandelRenderer {
public:
    using AConverterCreator = IRasterConverter* (*)();

    // The creator registered under "AKRXRenderer".
    static IRenderer* CreateShared();

    // What makes the band-processing converter used for formats with a colour plane; without one
    // the standard converter is used.
    static void SetBandProcessingConverterCreator(AConverterCreator creator);

    AKRXRenderer();
    ~AKRXRenderer() override;

    bool SendBeginPage() override;
    void SendEndPage() override;
    void ProcessBand(const ARasterBand& band, ADictionary& bandInfo) override;
    void SendBlankRows(ADictionary& bandInfo) override;
    IRasterConverter* CreateRasterConverter() override;
    AArray GetEndJobSequence() override;
    IRasterFormat* CreateRasterFormat() override;

    IBandConsumer* GetPDLGenerator();
    // Whether the print mode's planes can be sent as the stream declares them; its ERROR line is
    // written once per job.
    bool CanSendPlanes();

private:
    std::unique_ptr<AKRXPDLGenerator> fGenerator;
    bool fPlanesRefused = false;
};
