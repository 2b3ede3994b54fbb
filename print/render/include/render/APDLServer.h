#pragma once
// A PDL server turns "pdl-" command names into device bytes. APDLServer holds the job context, the
// product description's command templates with a per-job cache, the template expansion and the
// formatters that make template arguments.
#include "host/ABuffer.h"
#include "host/ADictionary.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"
#include "render/AClassRegistry.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class IPrinterInformation;
class IJobSettingsServer;
class IPDLGenerationJobInfo;
class IRendererEventObserver;

class IPDLServer {
public:
    virtual void SetParameters(const ADictionary& parameters) = 0;
    // Empty bytes for a name the server does not know: nothing is sent for it.
    virtual ABuffer GetCommandBytes(const AQVString& commandName) = 0;
    virtual void SetRendererEventObserver(IRendererEventObserver* observer) = 0;
    virtual void GetRendererEventCodes(std::set<int32_t>& codes) = 0;
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual bool Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                            IPDLGenerationJobInfo* renderingInfo) = 0;
    virtual ~IPDLServer() = default;
};

// Template arguments, the first is argument 1.
using APDLArguments = std::vector<ABuffer>;

// Puts the arguments into the "$%n%$" placeholders of a template. A placeholder numbering 0 or a
// missing argument empties the whole result; marks around anything but digits are copied as they
// are; inserted bytes are never scanned again.
ABuffer ExpandTemplateBytes(const ABuffer& commandTemplate, const APDLArguments& arguments);

// The argument formatters.
ABuffer PDLTextArgument(const char* text);
ABuffer PDLByteArgument(int value);
ABuffer PDLRealArgument(double value);
ABuffer PDLUnsignedArgument(uint64_t value);
ABuffer PDLSignedArgument(int64_t value);
// Two bytes, most significant first.
ABuffer PDLBigEndian16Argument(uint32_t value);

class APDLServer : public IPDLServer {
public:
    using ACreator = IPDLServer* (*)();
    using ARegistry = AClassRegistry<ACreator>;

    // The process-wide registry of server classes by name.
    static ARegistry& Registry();

    // The server class that the product registers for "APDLServer", initialised; null when the class
    // is unknown or cannot be made. The caller owns the reference.
    static IPDLServer* Create(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                              IPDLGenerationJobInfo* renderingInfo);

    APDLServer();
    ~APDLServer() override;
    APDLServer(const APDLServer&) = delete;
    APDLServer& operator=(const APDLServer&) = delete;

    void SetParameters(const ADictionary& parameters) override;
    ABuffer GetCommandBytes(const AQVString& commandName) override;
    void SetRendererEventObserver(IRendererEventObserver* observer) override;
    void GetRendererEventCodes(std::set<int32_t>& codes) override;
    bool Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                    IPDLGenerationJobInfo* renderingInfo) override;

    // The product description's bytes of "job/rendering/group/command[@name=...]"; empty when none.
    virtual ABuffer GetTemplate(const AQVString& commandName);
    virtual void RegisterCommands() {}
    virtual void FillRendererEventCodes(std::set<int32_t>& /*codes*/) {}

    // Each template is read from the product description at most once per job.
    ABuffer GetCachedTemplate(const AQVString& commandName);
    ABuffer ExpandTemplate(const AQVString& commandName, const APDLArguments& arguments);

    ABuffer ExpandWithByte(const AQVString& commandName, int value);
    ABuffer ExpandWithReal(const AQVString& commandName, double value);
    ABuffer ExpandWithUnsigned(const AQVString& commandName, uint64_t value);
    ABuffer ExpandWithSigned(const AQVString& commandName, int64_t value);
    ABuffer ExpandWithText(const AQVString& commandName, const char* text);
    ABuffer ExpandWithBytes(const AQVString& commandName, const ABuffer& bytes);
    ABuffer ExpandWithTwoBytes(const AQVString& commandName, const ABuffer& first, const ABuffer& second);
    ABuffer ExpandWithFourBytes(const AQVString& commandName, const ABuffer& first, const ABuffer& second,
                                const ABuffer& third, const ABuffer& fourth);
    // The unsigned length first, then the bytes.
    ABuffer ExpandWithLengthAndBytes(const AQVString& commandName, uint64_t length, const ABuffer& bytes);
    ABuffer ExpandWithSevenBytes(const AQVString& commandName, const uint8_t (&bytes)[7]);

    IPrinterInformation* GetPrinterInformation() const { return fPrinterInfo; }
    IJobSettingsServer* GetJobSettings() const { return fJobSettings.Get(); }
    IPDLGenerationJobInfo* GetRenderingInfo() const { return fRenderingInfo; }
    const ADictionary& GetParameters() const { return fParameters; }
    IRendererEventObserver* GetRendererEventObserver() const { return fRendererEventObserver; }

private:
    IPrinterInformation* fPrinterInfo = nullptr;
    ASharedPtr<IJobSettingsServer> fJobSettings;
    IPDLGenerationJobInfo* fRenderingInfo = nullptr;
    std::map<AQVString, ABuffer> fTemplateCache;
    ADictionary fParameters;
    IRendererEventObserver* fRendererEventObserver = nullptr;
};
