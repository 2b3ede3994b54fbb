#pragma once
// The model information of one model name: its description files in the tables of the model database,
// found by the normalised model name with fallbacks (the private table: the model's own file, its
// family's file, the default file), and the typed views of their parts.

#include <devicemodel/ADMFunctionalInfo.h>
#include <devicemodel/ADMInfo.h>
#include <devicemodel/ADMModelInfoHandler.h>

#include <foundation/NSNotificationCenter.h>
#include <foundation/NSObject.h>

#include <mutex>

// What clients read of a model.
class ADMModelInfo {
public:
    static const NSProtocol& protocol();
    virtual ~ADMModelInfo() = default;
    virtual CFStringRef modelName() const = 0;
    virtual CFStringRef vendorName() = 0;
    virtual CFStringRef familyName() = 0;
    virtual CFStringRef pathToIcon() = 0;
    virtual CFStringRef utilityName() = 0;
    virtual CFStringRef utilitySignature() = 0;
    virtual CFStringRef modelCodeName() = 0;
    virtual CFStringRef modelId() = 0;
    virtual CFArrayRef infoForPath(CFStringRef path, CFStringRef table) = 0;
    virtual id valueForInfoPath(CFStringRef path, CFStringRef table) = 0;
    virtual ADMFunctionalInfo* functionalInfo(CFStringRef name, CFStringRef connectionType) = 0;
    virtual CFArrayRef availableFunctionalInterfacesForServiceName(CFStringRef serviceName) = 0;
    virtual CFArrayRef availableProtocolsForFunctionalInterface(CFStringRef interfaceName) = 0;
    virtual ADMTransportInfo* transportInfo() = 0;
};

// What the framework's own parts read besides.
class ADMCoreModelInfo {
public:
    static const NSProtocol& protocol();
    virtual ~ADMCoreModelInfo() = default;
    virtual ADMInfo* information() = 0;
    virtual ADMInfo* infoFromTable(CFStringRef table) = 0;
    virtual ADMInfo* functionalInterfaceInfoWithName(CFStringRef name) = 0;
};

class ADMModelInfoImp : public NSObject, public ADMModelInfo, public ADMCoreModelInfo {
    QV_OBJECT_CLASS(ADMModelInfoImp)
public:
    // Null for null. Observes table location changes until it is freed.
    ADMModelInfoImp* initWithModelName(CFStringRef name);
    // Without the maker's "qv " (first occurrence), cut before " (" and before "_BT"; any case
    // (autoreleased).
    static CFStringRef normalizeModelName(CFStringRef name);

    CFStringRef modelName() const override { return modelName_; }
    CFStringRef vendorName() override;
    CFStringRef familyName() override;
    CFStringRef pathToIcon() override;
    CFStringRef utilityName() override;
    CFStringRef utilitySignature() override;
    CFStringRef modelCodeName() override;
    CFStringRef modelId() override;

    // The "Information" node of the private table, looked up once.
    ADMInfo* information() override;
    // The root of the model's file in the table, or null (with an "errors" line).
    ADMInfo* infoFromTable(CFStringRef table) override;
    CFArrayRef infoForPath(CFStringRef path, CFStringRef table) override;
    id valueForInfoPath(CFStringRef path, CFStringRef table) override;
    // "<device class>.<interface>" (the last two parts of a "."-separated name, any case).
    ADMInfo* functionalInterfaceInfoWithName(CFStringRef name) override;
    ADMFunctionalInfo* functionalInfo(CFStringRef name, CFStringRef connectionType) override; // cached
    CFArrayRef availableFunctionalInterfacesForServiceName(CFStringRef serviceName) override;
    CFArrayRef availableProtocolsForFunctionalInterface(CFStringRef interfaceName) override;
    ADMTransportInfo* transportInfo() override;

    void tableLocationDidChange(NSNotification* notification);
    void relinquishModelInfoHandlers();

    ~ADMModelInfoImp() override;

private:
    CFStringRef informationText(CFStringRef key);

    NSRef<CFStringRef> modelName_;
    NSRef<CFMutableDictionaryRef> modelInfoCache_;      // table key -> handler
    NSRef<CFMutableDictionaryRef> functionalInfoCache_; // name -> (connection type -> ADMFunctionalInfo)
    NSRef<id> information_;
    std::recursive_mutex lock_;
    bool observing_ = false;
};
