#pragma once
// What the window layer draws for the configuring and Wi-Fi adjust panes, when the views are linked:
// the configurator's nib and the adjust pane's not-found sheet. Without them (the logic's own tests)
// the panes keep their state only, and the configurator's nib is its name.

#include <foundation/NSObject.h>

class NetworkIPSettingPluginController;
class STKWiFiAdjustInterface;

struct STKJoinPaneViews {
    // The pane's view over its handler's state; autoreleased.
    id (*configuratorView)(NetworkIPSettingPluginController* pane) = nullptr;
    // The not-found sheet on the host window; its end goes to the controller's alertCallback.
    void (*notFoundSheet)(STKWiFiAdjustInterface* pane) = nullptr;
};

void STKSetJoinPaneViews(const STKJoinPaneViews& views);
const STKJoinPaneViews& STKGetJoinPaneViews();
