#pragma once
// The KRX PCL server with the underware block: colour resources, slider values and media
// signatures that the resource manager library computes for the job, each framed by the underware
// begin and end commands. Without the library the block is empty and the job hears event 3.
#include "render/AKRXPCLServer.h"

#include <resourcemgr/AResourceMgrLibrary.h>

class ARMPCLServer : public AKRXPCLServer {
public:
    using ACommandFunction = ABuffer (ARMPCLServer::*)(const AQVString& commandName);

    // The creator registered under "ARMPCLServer".
    static IPDLServer* CreateShared();

    ARMPCLServer();
    ~ARMPCLServer() override;

    ABuffer GetCommandBytes(const AQVString& commandName) override;
    void RegisterCommands() override;
    void FillRendererEventCodes(std::set<int32_t>& codes) override;

    ABuffer SlidersUnderware(const AQVString& commandName);
    ABuffer RMTemplate(const AQVString& commandName);

    // The record for this job's settings, printer information and rendering parameters.
    AResourceMgrConfiguration MakeConfiguration();

    // The library the block comes from; the installed one unless another is set (not owned).
    void SetResourceMgrLibrary(const AResourceMgrLibrary* library) { fLibrary = library; }
    const AResourceMgrLibrary& GetResourceMgrLibrary() const;

    // The resource manager's numbers for the description's names; 0 (or 28 for media) when unknown.
    static uint32_t GetPensNumber(const AQVString& penConfigName);
    static uint32_t GetProductNumber(const AQVString& productName);
    static uint32_t GetMediaNumber(const AQVString& mediaName);

private:
    AFunctionRegistry<ACommandFunction> fRMCommands;
    const AResourceMgrLibrary* fLibrary = nullptr;
};
