#pragma once
// The scan-to-network-folder task of the utility application (the plug-in's principal class): group
// 9, applicable to network devices whose device interface supports scan to folder; Apply writes the
// handler's profile.

#include "ScanToNetworkFolderUIHandler.h"

class OVKMVScanToNetworkFolderTaskController;

struct MVScanToNetworkFolderTraits {
    using Handler = ScanToNetworkFolderUIHandler;
    // The window description "OVKMVScanToNetworkFolderTaskController" (the form, the more-info pages
    // and the browser sheet), with the controller as its owner.
    static bool loadNib(OVKTaskController* owner, NSView** view, Handler** handler);
    static SEL capability() { return QV_SEL("supportsScanToFolder"); }
    static void apply(Handler* handler) { handler->applyDDFSettings(); }
};

class OVKMVScanToNetworkFolderTaskController : public MVScanTaskController<MVScanToNetworkFolderTraits> {
    QV_OBJECT_CLASS(OVKMVScanToNetworkFolderTaskController)
public:
    void taskWillResignActive() override;
    // Public: the host makes the class by its name.
    ~OVKMVScanToNetworkFolderTaskController() override = default;
};
