// One poll of the device, turned into lines and alerts.

#include <statusmonitor/OVKMonitorUpdateOperation.h>
#include <statusmonitor/OVKStatusMonitorClasses.h>

#include <ovkcommon/OVKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Polls the device once and turns the answers into lists of lines and alerts. main() empties the
// lists, then asks for the device state, the supplies and the trays in that order. For the first
// two it walks the configuration's entries, and matches() puts the question named by an entry to
// the status object; a matching entry supplies the texts. Alerts wait in a local list until their
// walk is complete, so a walk that is cancelled midway adds none. The lists belong to the
// operation and are read by the polling monitor when the operation ends.
CFMutableArrayRef NewList() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

// The result is autoreleased, so a caller that needs it beyond the current pool must retain it. No
// part may be null, as CFStringAppend doesn't accept one; callers pass an empty string instead.
CFStringRef Join(std::initializer_list<CFStringRef> parts) {
    CFMutableStringRef s = CFStringCreateMutable(nullptr, 0);
    for (CFStringRef p : parts) {
        CFStringAppend(s, p);
    }
    return static_cast<CFStringRef>(CFAutorelease(s));
}

// The format with its first "%@" replaced by the argument and "%%" read as "%"; nothing else of
// the text is taken as a format (the text comes from the strings table).
CFStringRef FormatWithOneArgument(CFStringRef format, CFStringRef argument) {
    CFMutableStringRef out = CFStringCreateMutable(nullptr, 0);
    CFIndex n = CFStringGetLength(format);
    bool used = false;
    // With the argument "04", "100%% of %@, %@" becomes "100% of 04, %@": the second placeholder
    // is copied as plain text because used is already set. A single "%" at the very end is copied
    // too, since next is then 0.
    for (CFIndex i = 0; i < n; ++i) {
        UniChar c = CFStringGetCharacterAtIndex(format, i);
        UniChar next = i + 1 < n ? CFStringGetCharacterAtIndex(format, i + 1) : 0;
        // "%%" is tested first and skips both characters, so "%%@" gives the text "%@" and does
        // not use up the argument.
        if (c == '%' && next == '%') {
            CFStringAppend(out, CFSTR("%"));
            ++i;
        } else if (c == '%' && next == '@' && !used) {
            CFStringAppend(out, argument);
            used = true;
            ++i;
        } else {
            CFStringAppendCharacters(out, &c, 1);
        }
    }
    return static_cast<CFStringRef>(CFAutorelease(out));
}

// A missing entry, a missing key and a value that is not a string all answer null, so a value of
// the wrong type counts as absent.
CFStringRef Property(OVKInfo* entry, CFStringRef key) {
    id v = entry != nullptr ? CFDictionaryGetValue(entry->properties(), key) : nullptr;
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

// Only the key's presence counts: "needsFinish" set to false still ends a walk.
bool Has(OVKInfo* entry, CFStringRef key) {
    return entry != nullptr && CFDictionaryContainsKey(entry->properties(), key);
}

} // namespace

const NSClass& OVKMonitorUpdateOperation::classObject() {
    static const NSClass c =
        NSClass::make<OVKMonitorUpdateOperation, OVKOperation>("OVKMonitorUpdateOperation");
    return c;
}
QV_REGISTER_CLASS(OVKMonitorUpdateOperation);

OVKMonitorUpdateOperation::OVKMonitorUpdateOperation()
    : deviceStateStrings_(NSRef<CFMutableArrayRef>::adopt(NewList())),
      cartridgesStateStrings_(NSRef<CFMutableArrayRef>::adopt(NewList())),
      printheadsStateStrings_(NSRef<CFMutableArrayRef>::adopt(NewList())),
      alerts_(NSRef<CFMutableArrayRef>::adopt(NewList())),
      alertsExplanations_(NSRef<CFMutableArrayRef>::adopt(NewList())),
      traysStateStrings_(NSRef<CFMutableArrayRef>::adopt(NewList())) {}

OVKMonitorUpdateOperation::~OVKMonitorUpdateOperation() = default;

OVKMonitorUpdateOperation* OVKMonitorUpdateOperation::initWithPrinterConnection(NSObject* connection,
                                                                                OVKInfo* config) {
    printerConnection_ = connection;
    config_ = config;
    return this;
}

void OVKMonitorUpdateOperation::main() {
    // The strings made by Join and the formatter are autoreleased, and this pool frees them when
    // the poll ends. Those that went into the lists survive, because the lists retain their
    // values.
    NSAutoreleasePool pool;
    for (CFMutableArrayRef list :
         {deviceStateStrings_.get(), cartridgesStateStrings_.get(), printheadsStateStrings_.get(),
          alerts_.get(), alertsExplanations_.get(), traysStateStrings_.get()}) {
        // Without this a second run would do nothing, as each update method returns at once when
        // its lists already hold lines.
        CFArrayRemoveAllValues(list);
    }
    // A failed or cancelled walk may have added some lines already; they are dropped so that no
    // partial state is shown.
    if (!updateDeviceState()) {
        CFArrayRemoveAllValues(deviceStateStrings_);
    }
    // Both lists are emptied before the unknown text is added, so that it stands alone and not
    // beside lines from a broken-off walk. Alerts already added for the device state stay.
    if (!updateSuppliesState()) {
        CFArrayRemoveAllValues(printheadsStateStrings_);
        CFArrayRemoveAllValues(cartridgesStateStrings_);
        setCartridgesStateToUnknown();
    }
    if (!updateTraysState()) {
        CFArrayRemoveAllValues(traysStateStrings_);
    }
}

// Null, empty and repeated texts are ignored: adding "Ready", "" and "Ready" leaves a single
// "Ready". The order of first appearance is kept, which is the order the lines are shown in.
void OVKMonitorUpdateOperation::addStatusToGroup(CFStringRef text, CFMutableArrayRef group) {
    if (text == nullptr || CFStringGetLength(text) == 0 ||
        CFArrayContainsValue(group, CFRangeMake(0, CFArrayGetCount(group)), text)) {
        return;
    }
    CFArrayAppendValue(group, text);
}

void OVKMonitorUpdateOperation::addDeviceStatus(CFStringRef text) {
    addStatusToGroup(text, deviceStateStrings_);
}
void OVKMonitorUpdateOperation::addCartridgeStatus(CFStringRef text) {
    addStatusToGroup(text, cartridgesStateStrings_);
}
void OVKMonitorUpdateOperation::addPrintheadStatus(CFStringRef text) {
    addStatusToGroup(text, printheadsStateStrings_);
}
void OVKMonitorUpdateOperation::addTrayStatus(CFStringRef text) {
    addStatusToGroup(text, traysStateStrings_);
}
void OVKMonitorUpdateOperation::addAlert(CFStringRef text) {
    addStatusToGroup(text, alerts_);
}
void OVKMonitorUpdateOperation::addAlertExplanation(CFStringRef text) {
    addStatusToGroup(text, alertsExplanations_);
}

void OVKMonitorUpdateOperation::setCartridgesStateToUnknown() {
    addCartridgeStatus(OVKStatusMonitorLocalized(CFSTR("DeviceStatusUnknown")));
}

// For the prefix "OVKDeviceStatus" and an entry named "Ready", the status object must answer for
// the interface "OVKDeviceStatusReady" and is then sent "isReady". The entry matches when the
// answer is a true boolean or a number other than zero; a failure on the way counts as no match.
bool OVKMonitorUpdateOperation::matches(OVKDeviceStatusObject* status, CFStringRef prefix,
                                        CFStringRef stateName) {
    if (status == nullptr || stateName == nullptr || CFStringGetLength(stateName) == 0) {
        return false;
    }
    if (status->queryInterfaceNamed(Join({prefix, stateName})) == nullptr) {
        return false;
    }
    // Only a method the status object lists is sent (its adopted protocol names it).
    CFStringRef method = Join({CFSTR("is"), stateName});
    char name[256] = {};
    // The buffer holds 255 bytes and the terminator; a longer name fails the conversion and
    // doesn't match, rather than being cut into another selector.
    if (!CFStringGetCString(method, name, sizeof name, kCFStringEncodingUTF8)) {
        return false;
    }
    SEL selector = sel_registerName(name);
    // A selector with arguments is refused because the call below passes none.
    if (!status->respondsToSelector(selector) || sel_getArgumentCount(selector) != 0) {
        return false;
    }
    id answer = status->performSelector(selector);
    if (answer == nullptr) {
        return false;
    }
    // Booleans and numbers have different type IDs in Core Foundation, so each needs its own test.
    // An answer of another type, such as a string, falls through to false.
    if (CFGetTypeID(answer) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(answer));
    }
    if (CFGetTypeID(answer) == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(answer), kCFNumberDoubleType, &d);
        return d != 0;
    }
    return false;
}

bool OVKMonitorUpdateOperation::updateDeviceState() {
    if (CFArrayGetCount(deviceStateStrings_) > 0) {
        return true;
    }
    OVKDeviceStatus* status =
        OVKDeviceStatusFactory::deviceStatusWithPrinterConnection(NSId(printerConnection_.get()));
    if (status == nullptr) {
        // No status object is a failure, unlike a status that matches no entry, which gets the
        // unknown text further down.
        return false;
    }
    // Holds references to the titles and messages until the walk is complete.
    std::vector<std::pair<NSRef<CFStringRef>, NSRef<CFStringRef>>> pending;
    OVKInfo* table = config_ ? config_->infoNamed(CFSTR("DeviceStates")) : nullptr;
    for (const auto& entry : table ? table->children() : std::vector<NSRef<OVKInfo*>>()) {
        if (isCancelled()) {
            return false;
        }
        // The order of the entries in the configuration matters: several may match and each adds
        // its line, until a matching one has "needsFinish" and hides those after it.
        if (!matches(status, CFSTR("OVKDeviceStatus"), entry->name())) {
            continue;
        }
        addDeviceStatus(OVKStatusMonitorLocalized(Property(entry, CFSTR("localizedKey"))));
        pending.emplace_back(OVKStatusMonitorLocalized(Property(entry, CFSTR("alertTitle"))),
                             OVKStatusMonitorLocalized(Property(entry, CFSTR("alertMessage"))));
        if (CFStringRef action = Property(entry, CFSTR("action"))) {
            // The action runs at once, in the middle of the walk and on the thread that runs
            // main(). It is not undone if the poll is cancelled afterwards.
            OVKPerformMonitorAction(action, this);
        }
        if (Has(entry, CFSTR("needsFinish"))) {
            break;
        }
    }
    if (CFArrayGetCount(deviceStateStrings_) == 0) {
        addDeviceStatus(OVKStatusMonitorLocalized(CFSTR("DeviceStatusUnknown")));
    }
    for (const auto& [title, message] : pending) {
        addAlert(title);
        addAlertExplanation(message);
    }
    return true;
}

// With the text "Low (%@)", a black toner named "Black toner" gives "Low (00) - Black toner" when
// the entry asks for the code. A printhead shows its colour after the dash instead of its name,
// but an empty name still leaves out the whole ending.
CFStringRef OVKMonitorUpdateOperation::lineForSupply(OVKSupplyStatus* supply, OVKInfo* entry) {
    CFStringRef text = OVKStatusMonitorLocalized(Property(entry, CFSTR("localizedKey")));
    CFStringRef name = supply->localizedName();
    bool printhead = CFEqual(supply->type(), kOVKPrintheadSypplyType);
    bool coded = !printhead && Has(entry, CFSTR("useConsumableCodeInFormattedStatus"));
    if (coded) {
        CFStringRef code = consumableCodeForSupply(supply);
        // A supply without a code gets an empty string, so the placeholder disappears from the
        // line.
        text = FormatWithOneArgument(text, code ? code : CFSTR(""));
    }
    if (name == nullptr || CFStringGetLength(name) == 0) {
        // The text alone (formatted too: a line never shows the format's placeholder).
        return text;
    }
    if (printhead) {
        return Join({text, CFSTR(" - "), supply->localizedColor() ? supply->localizedColor() : CFSTR("")});
    }
    return Join({text, CFSTR(" - "), name});
}

bool OVKMonitorUpdateOperation::updateSuppliesState() {
    if (CFArrayGetCount(printheadsStateStrings_) > 0 || CFArrayGetCount(cartridgesStateStrings_) > 0) {
        return true;
    }
    CFArrayRef supplies =
        OVKSuppliesStatusFactory::suppliesWithPrinterConnection(NSId(printerConnection_.get()));
    // A null list is a failure and leads to the unknown text. An empty list is not: it passes
    // through the loop and ends at the "DefaultState" text below.
    if (supplies == nullptr) {
        return false;
    }
    OVKInfo* tables = config_ ? config_->infoNamed(CFSTR("SuppliesStates")) : nullptr;
    std::vector<std::pair<NSRef<CFStringRef>, NSRef<CFStringRef>>> pending;
    for (CFIndex i = 0; i < CFArrayGetCount(supplies); ++i) {
        if (isCancelled()) {
            return false;
        }
        auto* supply = NSObjectCast<OVKSupplyStatus>(CFArrayGetValueAtIndex(supplies, i));
        if (supply == nullptr) {
            continue;
        }
        // A type without a key of its own uses the entries under "Default".
        CFStringRef typeKey = getXMLSupplyTypeKeyForSupplyType(supply->type());
        OVKInfo* table = tables ? tables->infoNamed(typeKey ? typeKey : CFSTR("Default")) : nullptr;
        bool printhead = CFEqual(supply->type(), kOVKPrintheadSypplyType);
        for (const auto& entry : table ? table->children() : std::vector<NSRef<OVKInfo*>>()) {
            if (isCancelled()) {
                return false;
            }
            if (!matches(supply, CFSTR("OVKSupplyStatus"), entry->name())) {
                continue;
            }
            CFStringRef line = lineForSupply(supply, entry);
            // The two kinds are kept apart because the polling monitor compares and reports them
            // separately.
            if (printhead) {
                addPrintheadStatus(line);
            } else {
                addCartridgeStatus(line);
            }
            CFStringRef colorKey = getXMLColorKeyFromSupplyColor(supply->color());
            // Alerts are given per colour, as children of the matching entry: a cyan supply looks
            // for the child "Cyan". Without that child the supply still has its line but raises no
            // alert.
            OVKInfo* alert = colorKey ? entry->infoNamed(colorKey) : nullptr;
            if (alert != nullptr) {
                pending.emplace_back(OVKStatusMonitorLocalized(Property(alert, CFSTR("alertTitle"))),
                                     OVKStatusMonitorLocalized(Property(alert, CFSTR("alertMessage"))));
            }
            // This ends the walk for the current supply only; the next supply starts again at the
            // first entry of its table.
            if (Has(entry, CFSTR("needsFinish"))) {
                break;
            }
        }
    }
    if (CFArrayGetCount(printheadsStateStrings_) == 0 && CFArrayGetCount(cartridgesStateStrings_) == 0) {
        OVKInfo* fallback = tables ? tables->infoNamed(CFSTR("DefaultState")) : nullptr;
        // With no "DefaultState" entry the lookup is given null. If that yields no text, nothing
        // is added, and the method still reports success.
        addCartridgeStatus(OVKStatusMonitorLocalized(fallback ? fallback->stringValue() : nullptr));
    }
    // The alerts go into the same lists as those of the device state, after them, since main()
    // runs that walk first.
    for (const auto& [title, message] : pending) {
        addAlert(title);
        addAlertExplanation(message);
    }
    return true;
}

bool OVKMonitorUpdateOperation::updateTraysState() {
    if (CFArrayGetCount(traysStateStrings_) > 0) {
        return true;
    }
    CFArrayRef trays = OVKTraysStatusFactory::traysWithPrinterConnection(NSId(printerConnection_.get()));
    // A device without trays is no failure; it just has no tray lines.
    if (trays == nullptr || CFArrayGetCount(trays) == 0) {
        return true;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(trays); ++i) {
        auto* tray = NSObjectCast<OVKTrayStatus>(CFArrayGetValueAtIndex(trays, i));
        if (tray == nullptr || tray->localizedName() == nullptr || tray->localizedLevel() == nullptr) {
            // One tray without a name or level fails the whole update, and main() then drops the
            // lines of the trays before it. A complete tray gives a line such as "Tray 1 - Empty".
            return false;
        }
        addTrayStatus(Join({tray->localizedName(), CFSTR(" - "), tray->localizedLevel()}));
    }
    return true;
}

// Translates the type constant to the name of its table under "SuppliesStates". The names must
// agree with the configuration's; note that "imageDrum" starts with a small letter.
CFStringRef OVKMonitorUpdateOperation::getXMLSupplyTypeKeyForSupplyType(CFStringRef type) {
    static const std::pair<CFStringRef, CFStringRef> kKeys[] = {
        {kOVKTonerSupplyType, CFSTR("Toner")},
        {kOVKDrumSupplyType, CFSTR("imageDrum")},
        {kOVKInkSupplyType, CFSTR("Ink")},
        {kOVKPrintheadSypplyType, CFSTR("Printhead")},
    };
    for (const auto& [constant, key] : kKeys) {
        if (type != nullptr && CFEqual(type, constant)) {
            return key;
        }
    }
    return nullptr;
}

// Translates the colour constant to the name of the alert child in an entry. Three combined
// colours have names unlike their constants: CMY is "Color", KCM is "Photo" and GGK is "Gray". An
// unlisted or null colour answers null, which means no alert.
CFStringRef OVKMonitorUpdateOperation::getXMLColorKeyFromSupplyColor(CFStringRef color) {
    static const std::pair<CFStringRef, CFStringRef> kKeys[] = {
        {kOVKSupplyColorNameBlack, CFSTR("Black")},
        {kOVKSupplyColorNameCyan, CFSTR("Cyan")},
        {kOVKSupplyColorNameMagenta, CFSTR("Magenta")},
        {kOVKSupplyColorNameYellow, CFSTR("Yellow")},
        {kOVKSupplyColorNameLightCyan, CFSTR("LightCyan")},
        {kOVKSupplyColorNameLightMagenta, CFSTR("LightMagenta")},
        {kOVKSupplyColorNameMatteBlack, CFSTR("MatteBlack")},
        {kOVKSupplyColorNamePhotoBlack, CFSTR("PhotoBlack")},
        {kOVKSupplyColorNameLightGray, CFSTR("LightGray")},
        {kOVKSupplyColorNameCyanMagenta, CFSTR("CyanMagenta")},
        {kOVKSupplyColorNameBlackYellow, CFSTR("BlackYellow")},
        {kOVKSupplyColorNameMagentaYellow, CFSTR("MagentaYellow")},
        {kOVKSupplyColorNameMatteBlackCyan, CFSTR("MatteBlackCyan")},
        {kOVKSupplyColorNameLightMagentaLightCyan, CFSTR("LightMagentaLightCyan")},
        {kOVKSupplyColorNamePhotoBlackLightGray, CFSTR("PhotoBlackLightGray")},
        {kOVKSupplyColorNameCMY, CFSTR("Color")},
        {kOVKSupplyColorNameKCM, CFSTR("Photo")},
        {kOVKSupplyColorNameGGK, CFSTR("Gray")},
        {kOVKSupplyColorNameUndefined, CFSTR("Undefined")},
        {kOVKSupplyColorNameRight, CFSTR("Right")},
        {kOVKSupplyColorNameLeft, CFSTR("Left")},
    };
    for (const auto& [constant, key] : kKeys) {
        if (color != nullptr && CFEqual(color, constant)) {
            return key;
        }
    }
    return nullptr;
}

// Only toners and drums in black, cyan, magenta and yellow have codes: the toners "00" to "03",
// the drums "04" to "07" in the same colour order. A magenta drum gives "06"; an ink of any colour
// gives null.
CFStringRef OVKMonitorUpdateOperation::consumableCodeForSupply(OVKSupplyStatus* supply) {
    if (supply == nullptr || supply->color() == nullptr || supply->type() == nullptr) {
        return nullptr;
    }
    static const struct {
        CFStringRef color;
        CFStringRef type;
        CFStringRef code;
    } kCodes[] = {
        {kOVKSupplyColorNameBlack, kOVKTonerSupplyType, CFSTR("00")},
        {kOVKSupplyColorNameCyan, kOVKTonerSupplyType, CFSTR("01")},
        {kOVKSupplyColorNameMagenta, kOVKTonerSupplyType, CFSTR("02")},
        {kOVKSupplyColorNameYellow, kOVKTonerSupplyType, CFSTR("03")},
        {kOVKSupplyColorNameBlack, kOVKDrumSupplyType, CFSTR("04")},
        {kOVKSupplyColorNameCyan, kOVKDrumSupplyType, CFSTR("05")},
        {kOVKSupplyColorNameMagenta, kOVKDrumSupplyType, CFSTR("06")},
        {kOVKSupplyColorNameYellow, kOVKDrumSupplyType, CFSTR("07")},
    };
    // The table's key is "color:type" of the constants' values.
    CFStringRef key = Join({supply->color(), CFSTR(":"), supply->type()});
    for (const auto& c : kCodes) {
        if (CFEqual(key, Join({c.color, CFSTR(":"), c.type}))) {
            return c.code;
        }
    }
    return nullptr;
}
