/*
 * Builds device descriptions from plain C++ values, runs a live panel against them and turns the
 * panel's state back into strings and integers that tests can compare. A test passes the result of
 * Capabilities to Panel::configure, acts through Choose or the panel itself, then reads the menus
 * and the counters kept by the owner and host. The CF objects made here are autoreleased, so a
 * pool has to be in place around their use.
 */
#pragma once
// What the panel tests share: a panel in a window with an owner and a host that record what they are
// told, capabilities dictionaries in the form a device's capabilities take, and choices made as a
// person makes them.

#include <capturekit/SCICPresetUIController.h>
#include <capturekit/SCMPresetStoreManager.h>

#include "appkit_test_util.h"
#include "capturekit_test_util.h"

#include <foundation/NSValue.h>

#include <string>
#include <vector>

namespace paneltest {

using qvtest::Str;
using qvtest::UTF8;

inline CFNumberRef N(double v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &v)));
}

inline CFArrayRef Numbers(std::initializer_list<double> values) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (double v : values) {
        // The array's callbacks retain the number, so it lives as long as the array even after the
        // pool drains.
        CFArrayAppendValue(a, N(v));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

// One scanning unit of a device. The size is text in the form "{width, height}", held as a bare
// pointer, so the string must outlive the Unit; literals do.
struct Unit {
    std::vector<double> resolutions;
    std::vector<double> modes;
    bool duplex = false;
    const char* size = "{8.5, 11.7}";
};

inline CFDictionaryRef UnitDictionary(const Unit& u) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef r = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (double v : u.resolutions) {
        CFArrayAppendValue(r, N(v));
    }
    CFMutableArrayRef m = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (double v : u.modes) {
        CFArrayAppendValue(m, N(v));
    }
    CFDictionarySetValue(d, CFSTR("resolutions"), r);
    CFDictionarySetValue(d, CFSTR("modes"), m);
    CFDictionarySetValue(d, CFSTR("duplexSupported"), u.duplex ? kCFBooleanTrue : kCFBooleanFalse);
    CFDictionarySetValue(d, CFSTR("physicalSize"), Str(u.size));
    // The dictionary holds its own references by now; these releases give up the ones from
    // creation, which would otherwise leak.
    CFRelease(r);
    CFRelease(m);
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// A device with the given units (null for none) and sources.
inline CFDictionaryRef Capabilities(const Unit* flatbed, const Unit* feeder,
                                    std::initializer_list<double> sources) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    // A null unit leaves its key out altogether instead of storing an empty dictionary.
    if (flatbed != nullptr) {
        CFDictionarySetValue(d, CFSTR("FlatBed"), UnitDictionary(*flatbed));
    }
    if (feeder != nullptr) {
        CFDictionarySetValue(d, CFSTR("DocumentFeeder"), UnitDictionary(*feeder));
    }
    // Sources are not checked against the units, so a test can describe a device that lists the
    // glass, {1}, yet has no FlatBed entry.
    CFDictionarySetValue(d, CFSTR("supportedScanSources"), Numbers(sources));
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// The owner (the scan controller's part the panel talks to) and the host behind it.
class PanelHost : public NSObject {
    QV_OBJECT_CLASS(PanelHost)
public:
    void didCurrentPreset(id d) {
        ++currentPresetNotes;
        lastCurrent = static_cast<CFDictionaryRef>(d);
    }
    void presetDidChanged() { ++presetChanges; }
    void updateActionPresetUI() { ++actionUpdates; }
    void frameSizeDidChange(id) { ++frameChanges; }
    // These counts are never reset; to check one step, note the value before it and compare
    // afterwards.
    int currentPresetNotes = 0, presetChanges = 0, actionUpdates = 0, frameChanges = 0;
    NSRef<CFDictionaryRef> lastCurrent;
};

class PanelOwner : public NSObject {
    QV_OBJECT_CLASS(PanelOwner)
public:
    id delegate() { return NSId(host.get()); }
    // Keeps the names in order of arrival, repeats included.
    void didSelectPreset(id p) { selected.push_back(UTF8(NSObjectCast<SCMPreset>(p)->name())); }
    void availablePresetsUpdated() { ++updates; }
    // The rectangle travels boxed as an object and is unpacked into boxRect, which the getter
    // boxes again.
    void setPresetsControlsBoxRect(id rect) {
        NSValueGetRect(rect, &boxRect);
        ++boxRectNotes;
    }
    id presetsControlsBoxRect() { return NSValueWithRect(boxRect); }
    NSRef<PanelHost*> host = NSRef<PanelHost*>::adopt(PanelHost::alloc());
    NSRect boxRect{};
    int boxRectNotes = 0;
    std::vector<std::string> selected;
    int updates = 0;
};

// A panel loaded into a window, its owner set.
struct Panel {
    // The delegate is set before the nib loads, so the owner is already in place during loading.
    // The box's frame is read after that and written straight to the field, which leaves
    // boxRectNotes untouched.
    Panel() {
        NSApplication::sharedApplication();
        owner = NSRef<PanelOwner*>::adopt(PanelOwner::alloc());
        panel = NSRef<SCICPresetUIController*>::adopt(SCICPresetUIController::alloc()->init());
        panel->setDelegate(NSId(owner.get()));
        panel->loadNib();
        owner->boxRect = panel->presetBoxView()->frame(); // as the scan controller records it
        window = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(80, 80, 400, 420), NSTitledWindowMask, NSBackingStoreBuffered, false));
        window->contentView()->addSubview(panel->view());
        window->makeKeyAndOrderFront(nullptr);
    }
    ~Panel() { window->orderOut(nullptr); }
    // Capabilities first (as the owner does once the device answers), then the preset menu.
    void configure(CFDictionaryRef caps) {
        panel->setDeviceCapabilities(caps);
        // Marked before the preset menu is built: while unconfigured, the panel's lists hold just
        // the chosen preset's own values.
        panel->setIsConfigured(true);
        panel->initializePreset();
    }
    // Members go in reverse order, window, panel, then owner, so the owner is still held while the
    // panel's reference is dropped.
    NSRef<PanelOwner*> owner;
    NSRef<SCICPresetUIController*> panel;
    NSRef<NSWindow*> window;
};

// A person's choice in a pop-up: the item is chosen as from the opened menu.
inline bool Choose(NSPopUpButton* popUp, const std::string& title) {
    NSMenuItem* item = popUp->itemWithTitle(Str(title));
    // A missing or disabled item returns false with the selection unchanged, so callers should
    // check the result.
    if (item == nullptr || !item->isEnabled()) {
        return false;
    }
    popUp->itemChosen(item);
    return true;
}

inline std::vector<std::string> Titles(NSPopUpButton* popUp, bool enabledOnly = false) {
    std::vector<std::string> out;
    for (const auto& item : popUp->itemArray()) {
        // Separators come out as "-" even with enabledOnly, so callers comparing enabled items
        // filter them out.
        if (item->isSeparatorItem()) {
            out.push_back("-");
        } else if (!enabledOnly || item->isEnabled()) {
            out.push_back(UTF8(item->title()));
        }
    }
    return out;
}

inline std::string Selected(NSPopUpButton* popUp) {
    CFStringRef t = popUp->titleOfSelectedItem();
    // The parentheses keep an empty selection distinct from the crop menu's "None" item.
    return t != nullptr ? UTF8(t) : "(none)";
}

inline std::vector<long> Values(CFArrayRef a) {
    std::vector<long> out;
    // The null test comes before the count, so a null array yields an empty vector. Elements must
    // be CFNumbers; one stored as the double 2.0 reads back as 2.
    for (CFIndex i = 0; a != nullptr && i < CFArrayGetCount(a); ++i) {
        long v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, i)), kCFNumberLongType, &v);
        out.push_back(v);
    }
    return out;
}

} // namespace paneltest
