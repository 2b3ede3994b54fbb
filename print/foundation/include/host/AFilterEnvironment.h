#pragma once
// The job's view of what CUPS handed to inkrender: the command line and environment, the PPD, the
// CUPS version, the character set, the parsed job options, the filter's own bundle, the printer's
// product description and the pre-filter's path. The PPD and the product description are opened
// when first asked for.
#include "host/ABundle.h"
#include "host/APrinterInformation.h"
#include "host/AProcessInfo.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"

#include <drivercore/ADCCUPSOptions.h>

#include <corefoundation/CoreFoundation.h>

#include <cstdint>
#include <mutex>
#include <string>

struct ppd_file_s;

class IFilterEnvironment {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    // Held by the environment; null when the product is not described (tried again next time).
    virtual IPrinterInformation* GetPrinterInformation() = 0;
    virtual IProcessInfo* GetProcessInfo() = 0;
    virtual const ADCCUPSOptions& GetCUPSOptions() = 0;
    // Held by the environment; null when the PPD cannot be opened (tried again next time).
    virtual ppd_file_s* GetPPD() = 0;
    // 0xMmp from "SOFTWARE" ("CUPS/1.4.7" is 0x147), each number cut to 4 bits; 0x120 without one.
    virtual int32_t GetCUPSVersion() = 0;
    virtual CFStringEncoding GetCharsetEncoding() = 0;
    virtual AQVString GetPreFilterPath() = 0;
    virtual const ABundle& GetFilterBundle() = 0;
    // False without process information or unless there are 6 or 7 arguments.
    virtual bool Initialize(IProcessInfo* processInfo) = 0;
    virtual ~IFilterEnvironment() = default;
    // Why the PPD or the product description could not be had, for the job's one ERROR line; empty
    // when neither failed.
    virtual AQVString GetSetUpProblem() { return AQVString(); }

    // The command line; empty when the argument is missing.
    AQVString GetJobIDString();
    AQVString GetUserName();
    AQVString GetTitle();
    AQVString GetCopiesString();
    AQVString GetOptionsString();
    AQVString GetFileName();
    // 0 when empty or not a number.
    int32_t GetJobID();
    int32_t GetCopies();

    // The environment; empty when the variable is absent.
    AQVString GetSoftware();
    AQVString GetProcessPath();
    AQVString GetPPDPath();
    AQVString GetCharset();
    AQVString GetDeviceURI();
    AQVString GetPrinterName();
    // "APPLE_LANGUAGE", or "LANG" when that is empty.
    AQVString GetLanguage();

    // The value of the PPD's first attribute of that name; empty without PPD, attribute or value.
    AQVString GetPPDAttribute(const char* name);
    AQVString GetProductName();
    AQVString GetPrinterFileName();

private:
    AQVString GetArgument(CFIndex index);
    AQVString GetVariable(const char* name);
};

class AFilterEnvironment : public IFilterEnvironment {
public:
    // One reference for the caller, or null when the object cannot be made or initialised.
    static IFilterEnvironment* Create(IProcessInfo* processInfo);

    IPrinterInformation* GetPrinterInformation() override;
    IProcessInfo* GetProcessInfo() override { return fProcessInfo.Get(); }
    const ADCCUPSOptions& GetCUPSOptions() override { return fCUPSOptions; }
    ppd_file_s* GetPPD() override;
    int32_t GetCUPSVersion() override;
    CFStringEncoding GetCharsetEncoding() override { return fCharsetEncoding; }
    AQVString GetPreFilterPath() override;
    const ABundle& GetFilterBundle() override { return fFilterBundle; }
    bool Initialize(IProcessInfo* processInfo) override;
    AQVString GetSetUpProblem() override;
    ~AFilterEnvironment() override;

    // The version number of a "SOFTWARE" value.
    static int32_t CUPSVersionFromSoftware(const AQVString& software);

protected:
    AFilterEnvironment() = default;

private:
    ASharedPtr<IProcessInfo> fProcessInfo;
    ASharedPtr<IPrinterInformation> fPrinterInformation;
    ppd_file_s* fPPD = nullptr;
    std::string fPPDProblem;     // why the PPD was refused
    std::string fProductProblem; // why the product description was not found
    int32_t fCUPSVersion = 0;
    CFStringEncoding fCharsetEncoding = kCFStringEncodingUTF8;
    ABundle fFilterBundle;
    ADCCUPSOptions fCUPSOptions;
    // The lazily made members may be asked for from the notifier's thread too.
    std::recursive_mutex fLazyLock;
};
