// The plug-in bundle's own code: its principal class is OVKMVScanToNetworkFolderTaskController
// (Info.plist), which registers itself where it is defined, with the other classes of the task.

#include "OVKMVScanToNetworkFolderTaskController.h"
