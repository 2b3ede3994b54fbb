/*
 * Builds the class objects that tie selector strings to the member functions of the two recording
 * classes, so that the panel can message them by selector. Each sits in a function-local static,
 * made on the first call and returned by reference afterwards. A selector ending in a colon goes
 * with a member function that takes one id argument; one without goes with a function that takes
 * none.
 */
#include "panel_support.h"

namespace paneltest {

const NSClass& PanelHost::classObject() {
    static const NSClass c = NSClass::make<PanelHost, NSObject>("PanelTestHost")
                                 .method<&PanelHost::didCurrentPreset>("didCurrentPreset:")
                                 .method<&PanelHost::presetDidChanged>("presetDidChanged")
                                 .method<&PanelHost::updateActionPresetUI>("updateActionPresetUI")
                                 .method<&PanelHost::frameSizeDidChange>("frameSizeDidChange:");
    return c;
}

const NSClass& PanelOwner::classObject() {
    static const NSClass c = NSClass::make<PanelOwner, NSObject>("PanelTestOwner")
                                 .method<&PanelOwner::delegate>("delegate")
                                 .method<&PanelOwner::didSelectPreset>("didSelectPreset:")
                                 .method<&PanelOwner::availablePresetsUpdated>("availablePresetsUpdated")
                                 .method<&PanelOwner::setPresetsControlsBoxRect>("setPresetsControlsBoxRect:")
                                 .method<&PanelOwner::presetsControlsBoxRect>("presetsControlsBoxRect");
    return c;
}

} // namespace paneltest
