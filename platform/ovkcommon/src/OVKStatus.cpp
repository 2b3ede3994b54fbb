// The device's status, supplies and trays as objects.

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKStatus.h>

#include "OVKSupport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

// Turns a reading of the device into objects for its status, its supplies and its trays. The
// factories at the end cast the connection to a status source, take a new reading on each call and
// build the objects from it, so an object does not follow later changes. Callers ask an object
// through queryInterface for a protocol and then call that protocol's method. The state protocols
// are generated from the name lists here and registered as the library loads, which ties the lists
// to the methods named in the classObject functions.
const std::vector<const char*> kDeviceStates = {"Idle",     "Printing",   "Stopped",  "Paused",
                                                "PaperJam", "OutOfPaper", "PaperLow", "DoorOpen",
                                                "TonerLow", "TonerEmpty", "Offline",  "Error"};
// Each name becomes a protocol and the name of its method, so a name added here also needs its
// "is" method in OVKSupplyStatus::classObject. The device list above is tied to OVKDeviceStatus in
// the same way.
const std::vector<const char*> kSupplyStates = {"Empty", "Low", "OK", "Full", "Unknown"};

// The protocols "<prefix><State>", each with its one method "is<State>", made and registered once.
std::vector<std::unique_ptr<NSProtocol>> MakeProtocols(const char* prefix,
                                                       const std::vector<const char*>& states) {
    std::vector<std::unique_ptr<NSProtocol>> out;
    for (const char* state : states) {
        // The prefix OVKDeviceStatus and the state PaperJam give the protocol
        // OVKDeviceStatusPaperJam with the method isPaperJam.
        std::string name = std::string(prefix) + state;
        std::string method = std::string("is") + state;
        // The protocol keeps its own copies of the names.
        out.push_back(std::make_unique<NSProtocol>(name.c_str(), std::vector<const NSProtocol*>{},
                                                   std::vector<const char*>{method.c_str()}));
        // What is registered is the heap object, whose address stays the same when the vector
        // grows or is moved out.
        QVRegisterProtocol(*out.back());
    }
    return out;
}

// The protocols are made on the first call, so it does not matter which of this file's
// registrations asks for them first.
const std::vector<std::unique_ptr<NSProtocol>>& DeviceProtocols() {
    static const auto protocols = MakeProtocols("OVKDeviceStatus", kDeviceStates);
    return protocols;
}
const std::vector<std::unique_ptr<NSProtocol>>& SupplyProtocols() {
    static const auto protocols = MakeProtocols("OVKSupplyStatus", kSupplyStates);
    return protocols;
}
const NSProtocol& SupplyColorProtocol() {
    static const NSProtocol p("OVKSupplyStatusColor", {}, {"color"});
    return p;
}
const NSProtocol& SupplyLocalizedColorProtocol() {
    static const NSProtocol p("OVKSupplyStatusLocalizedColor", {}, {"localizedColor"});
    return p;
}
QV_REGISTER_PROTOCOL(OVKSupplyStatusColor, SupplyColorProtocol());
QV_REGISTER_PROTOCOL(OVKSupplyStatusLocalizedColor, SupplyLocalizedColorProtocol());
// Registers the state protocols at load, before a status object is made. It must stay below the
// two name lists: initialisers in one file run from top to bottom, and the loops would otherwise
// find the lists empty.
[[maybe_unused]] const bool kStateProtocolsRegistered = (DeviceProtocols(), SupplyProtocols(), true);

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// One row of the colour table. A cartridge with several colours has their hex values joined in one
// string, which is compared as a whole; color is the constant given to callers and text the
// wording shown to the user.
struct ColorName {
    const char* colorant; // the device's colorant name
    const char* hex;      // its marker colour
    CFStringRef color;
    const char* text;
};
const ColorName* ColorNames() {
    // The loops in ColorOf stop at the row whose colorant is null, so it has to stay last and new
    // colours go above it.
    static const ColorName names[] = {
        {"black", "#000000", kOVKSupplyColorNameBlack, "Black"},
        {"cyan", "#00FFFF", kOVKSupplyColorNameCyan, "Cyan"},
        {"magenta", "#FF00FF", kOVKSupplyColorNameMagenta, "Magenta"},
        {"yellow", "#FFFF00", kOVKSupplyColorNameYellow, "Yellow"},
        {"light-cyan", "#E0FFFF", kOVKSupplyColorNameLightCyan, "Light Cyan"},
        {"light-magenta", "#FF77FF", kOVKSupplyColorNameLightMagenta, "Light Magenta"},
        {"matte-black", "#202020", kOVKSupplyColorNameMatteBlack, "Matte Black"},
        {"photo-black", "#101010", kOVKSupplyColorNamePhotoBlack, "Photo Black"},
        {"light-gray", "#D3D3D3", kOVKSupplyColorNameLightGray, "Light Gray"},
        {"gray", "#808080", kOVKSupplyColorNameGGK, "Gray"},
        {"cyan-magenta", "#00FFFF#FF00FF", kOVKSupplyColorNameCyanMagenta, "Cyan/Magenta"},
        {"black-yellow", "#000000#FFFF00", kOVKSupplyColorNameBlackYellow, "Black/Yellow"},
        {"magenta-yellow", "#FF00FF#FFFF00", kOVKSupplyColorNameMagentaYellow, "Magenta/Yellow"},
        {"matte-black-cyan", "#202020#00FFFF", kOVKSupplyColorNameMatteBlackCyan, "Matte Black/Cyan"},
        {"light-magenta-light-cyan", "#FF77FF#E0FFFF", kOVKSupplyColorNameLightMagentaLightCyan,
         "Light Magenta/Light Cyan"},
        {"photo-black-light-gray", "#101010#D3D3D3", kOVKSupplyColorNamePhotoBlackLightGray,
         "Photo Black/Light Gray"},
        {"cyan-magenta-yellow", "#00FFFF#FF00FF#FFFF00", kOVKSupplyColorNameCMY, "Color"},
        {"black-cyan-magenta", "#000000#00FFFF#FF00FF", kOVKSupplyColorNameKCM, "Photo"},
        {"gray-light-gray-black", "#808080#D3D3D3#000000", kOVKSupplyColorNameGGK, "Gray"},
        {"right", "", kOVKSupplyColorNameRight, "Right"},
        {"left", "", kOVKSupplyColorNameLeft, "Left"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    return names;
}

// Finds the table row for a marker from three sources in turn: the colorant name, the marker
// colour, then a colour word in the marker's name. A marker with the colorant "cyan" is therefore
// cyan even if its name says "Black". Null means that none of them settled the colour.
const ColorName* ColorOf(const OVKDeviceReading::Marker& m) {
    std::string colorant = Lower(m.colorant);
    std::string hex = m.color;
    // The table has its hex digits in upper case, so "#00ffff" from a device is raised to
    // "#00FFFF" before comparing.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const ColorName* c = ColorNames(); c->colorant != nullptr; ++c) {
        if (!colorant.empty() && colorant == c->colorant) {
            return c;
        }
    }
    // A second pass, so a colorant found far down the table still wins over a hex value that
    // matches a row near the top.
    for (const ColorName* c = ColorNames(); c->colorant != nullptr; ++c) {
        if (!hex.empty() && hex == c->hex) {
            return c;
        }
    }
    // One colour word of the name ("Cyan Toner"), as a whole word.
    std::string name = Lower(m.name);
    const ColorName* found = nullptr;
    int words = 0;
    for (const char* word : {"black", "cyan", "magenta", "yellow"}) {
        size_t at = name.find(word);
        // The letters on both sides are checked: in "cyan toner" the word starts the name and a
        // space follows, so it counts, while in "blackened" the "e" after it rules it out.
        bool whole = at != std::string::npos &&
                     (at == 0 || !std::isalpha(static_cast<unsigned char>(name[at - 1]))) &&
                     (at + std::strlen(word) == name.size() ||
                      !std::isalpha(static_cast<unsigned char>(name[at + std::strlen(word)])));
        // "Light Cyan Ink" also holds the word "cyan" but is another colour, so a name with one of
        // these qualifiers is left undecided.
        if (whole && name.find("light") == std::string::npos && name.find("photo") == std::string::npos &&
            name.find("matte") == std::string::npos) {
            ++words;
            for (const ColorName* c = ColorNames(); c->colorant != nullptr; ++c) {
                if (std::string(c->colorant) == word) {
                    found = c;
                }
            }
        }
    }
    // "Cyan/Magenta Head" counts two words and gives null rather than whichever colour was found
    // last.
    return words == 1 ? found : nullptr;
}

// Maps the device's type word, in any letter case, to the library's constant. Null means the word
// is not in the list, and initWithMarker then keeps the device's own word.
CFStringRef SupplyTypeOf(const std::string& markerType) {
    std::string t = Lower(markerType);
    if (t == "toner" || t == "toner-cartridge") {
        return kOVKTonerSupplyType;
    }
    if (t == "opc") {
        return kOVKDrumSupplyType;
    }
    if (t == "ink" || t == "ink-cartridge") {
        return kOVKInkSupplyType;
    }
    if (t == "printhead" || t == "print-head") {
        return kOVKPrintheadSypplyType;
    }
    return nullptr;
}

// Gives the text shown for a tray keyword. The table is tried first, then the numbered form, so
// "tray-2" becomes "Tray 2". Other names, and "tray-" with nothing after it, come back as they
// are. Unlike the colour lookup this one minds letter case.
std::string TrayName(const std::string& name) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"main", "Main tray"},   {"manual", "Manual feed"},       {"by-pass-tray", "Bypass tray"},
        {"photo", "Photo tray"}, {"envelope", "Envelope feeder"}, {"large-capacity", "Large-capacity tray"},
        {"top", "Top tray"},     {"bottom", "Bottom tray"},       {"middle", "Middle tray"},
        {"side", "Side tray"},
    };
    for (const auto& [keyword, text] : kNames) {
        if (name == keyword) {
            return text;
        }
    }
    if (name.compare(0, 5, "tray-") == 0 && name.size() > 5) {
        return "Tray " + name.substr(5);
    }
    return name;
}

// Null when the connection is not a status source; the factories test for that before they read.
OVKDeviceStatusSource* SourceOf(id connection) {
    return NSObjectCast<OVKDeviceStatusSource>(connection);
}

} // namespace

const std::vector<const char*>& OVKDeviceStatusStateNames() {
    return kDeviceStates;
}
const std::vector<const char*>& OVKSupplyStatusStateNames() {
    return kSupplyStates;
}

// ---- the base ----

const NSClass& OVKDeviceStatusObject::classObject() {
    static const NSClass c = NSClass::make<OVKDeviceStatusObject, NSObject>("OVKDeviceStatusObject");
    return c;
}
QV_REGISTER_CLASS(OVKDeviceStatusObject);

// Conforming means only that the question can be asked. An idle device still answers for
// OVKDeviceStatusPaperJam, and isPaperJam on the result then gives false. The object returns
// itself without a further reference, so the caller must keep it alive.
id OVKDeviceStatusObject::queryInterface(const NSProtocol* protocol) {
    return protocol != nullptr && conformsToProtocol(protocol) ? NSId(this) : nullptr;
}

// A name that no protocol is registered under ends in the null test of queryInterface.
id OVKDeviceStatusObject::queryInterfaceNamed(CFStringRef protocolName) {
    return queryInterface(NSProtocolFromString(protocolName));
}

const NSProtocol& OVKDeviceSerialNumberFeature::protocol() {
    static const NSProtocol p("OVKDeviceSerialNumberFeature", {}, {"serialNumber"});
    return p;
}
QV_REGISTER_PROTOCOL(OVKDeviceSerialNumberFeature, OVKDeviceSerialNumberFeature::protocol());

const NSClass& OVKDeviceSerialNumberFeature::classObject() {
    // The class has its own name ending in Imp, since the protocol is registered under the plain
    // one.
    static const NSClass c =
        NSClass::make<OVKDeviceSerialNumberFeature, NSObject>("OVKDeviceSerialNumberFeatureImp")
            .conformsTo(OVKDeviceSerialNumberFeature::protocol())
            .method<&OVKDeviceSerialNumberFeature::serialNumber>("serialNumber");
    return c;
}
QV_REGISTER_CLASS(OVKDeviceSerialNumberFeature);

// ---- the device ----

const NSClass& OVKDeviceStatus::classObject() {
    static const NSClass c = [] {
        NSClass k = NSClass::make<OVKDeviceStatus, OVKDeviceStatusObject>("OVKDeviceStatus")
                        .method<&OVKDeviceStatus::isIdle>("isIdle")
                        .method<&OVKDeviceStatus::isPrinting>("isPrinting")
                        .method<&OVKDeviceStatus::isStopped>("isStopped")
                        .method<&OVKDeviceStatus::isPaused>("isPaused")
                        .method<&OVKDeviceStatus::isPaperJam>("isPaperJam")
                        .method<&OVKDeviceStatus::isOutOfPaper>("isOutOfPaper")
                        .method<&OVKDeviceStatus::isPaperLow>("isPaperLow")
                        .method<&OVKDeviceStatus::isDoorOpen>("isDoorOpen")
                        .method<&OVKDeviceStatus::isTonerLow>("isTonerLow")
                        .method<&OVKDeviceStatus::isTonerEmpty>("isTonerEmpty")
                        .method<&OVKDeviceStatus::isOffline>("isOffline")
                        .method<&OVKDeviceStatus::isError>("isError");
        // std::move here only picks the form of conformsTo meant for temporaries. Its result is
        // dropped, so k is changed in place and stays usable for the next round and the return.
        for (const auto& p : DeviceProtocols()) {
            std::move(k).conformsTo(*p);
        }
        return k;
    }();
    return c;
}
QV_REGISTER_CLASS(OVKDeviceStatus);

OVKDeviceStatus* OVKDeviceStatus::initWithReading(const OVKDeviceReading& reading) {
    reading_ = reading;
    // A device that gave no serial number gets no feature object, and queryInterface then answers
    // null for that protocol.
    if (!reading.serialNumber.empty()) {
        serial_ = NSRef<OVKDeviceSerialNumberFeature*>::adopt(OVKDeviceSerialNumberFeature::alloc());
        serial_->setSerialNumber(ovk::String(reading.serialNumber));
    }
    return this;
}

// The serial number is held by a separate object, so a request for its protocol is answered with
// that object and not with the status. It has to be caught before the base method, which can only
// answer with the status itself.
id OVKDeviceStatus::queryInterface(const NSProtocol* protocol) {
    if (protocol != nullptr && protocol_isEqual(protocol, &OVKDeviceSerialNumberFeature::protocol())) {
        return serial_ ? NSId(serial_.get()) : nullptr;
    }
    return OVKDeviceStatusObject::queryInterface(protocol);
}

// True as soon as one of the given reasons is present. The comparison is exact: "media-jam-error"
// is not found by "media-jam", so stateReasons has to hold the bare keywords.
bool OVKDeviceStatus::has(std::initializer_list<const char*> reasons) const {
    for (const char* r : reasons) {
        if (std::find(reading_.stateReasons.begin(), reading_.stateReasons.end(), r) !=
            reading_.stateReasons.end()) {
            return true;
        }
    }
    return false;
}

// Idle, printing and stopped compare one value, so at most one of them holds. The tests on reasons
// below are independent of it and of each other: a device can be printing with paper low and toner
// low.
bool OVKDeviceStatus::isIdle() {
    return reading_.printerState == OVKDeviceReading::kStateIdle;
}
bool OVKDeviceStatus::isPrinting() {
    return reading_.printerState == OVKDeviceReading::kStateProcessing;
}
bool OVKDeviceStatus::isStopped() {
    return reading_.printerState == OVKDeviceReading::kStateStopped;
}
// A device still on its way to a pause already counts as paused.
bool OVKDeviceStatus::isPaused() {
    return has({"paused", "moving-to-paused"});
}
bool OVKDeviceStatus::isPaperJam() {
    return has({"media-jam"});
}
bool OVKDeviceStatus::isOutOfPaper() {
    return has({"media-empty", "media-needed"});
}
bool OVKDeviceStatus::isPaperLow() {
    return has({"media-low"});
}
bool OVKDeviceStatus::isDoorOpen() {
    return has({"door-open", "cover-open", "interlock-open"});
}
// The general marker-supply keyword counts too, so a device that does not speak of toner is also
// reported here.
bool OVKDeviceStatus::isTonerLow() {
    return has({"toner-low", "marker-supply-low"});
}
bool OVKDeviceStatus::isTonerEmpty() {
    return has({"toner-empty", "marker-supply-empty"});
}
bool OVKDeviceStatus::isOffline() {
    return has({"offline", "shutdown"});
}
// Looks at errorReasons alone, so a jam listed only in stateReasons makes isPaperJam true but not
// this.
bool OVKDeviceStatus::isError() {
    return !reading_.errorReasons.empty();
}

// ---- a supply ----

const NSClass& OVKSupplyStatus::classObject() {
    static const NSClass c = [] {
        NSClass k = NSClass::make<OVKSupplyStatus, OVKDeviceStatusObject>("OVKSupplyStatus")
                        .method<&OVKSupplyStatus::isEmpty>("isEmpty")
                        .method<&OVKSupplyStatus::isLow>("isLow")
                        .method<&OVKSupplyStatus::isOK>("isOK")
                        .method<&OVKSupplyStatus::isFull>("isFull")
                        .method<&OVKSupplyStatus::isUnknown>("isUnknown")
                        .method<&OVKSupplyStatus::type>("type")
                        .method<&OVKSupplyStatus::localizedName>("localizedName")
                        .method<&OVKSupplyStatus::color>("color")
                        .method<&OVKSupplyStatus::localizedColor>("localizedColor")
                        .conformsTo(SupplyColorProtocol())
                        .conformsTo(SupplyLocalizedColorProtocol());
        for (const auto& p : SupplyProtocols()) {
            std::move(k).conformsTo(*p);
        }
        return k;
    }();
    return c;
}
QV_REGISTER_CLASS(OVKSupplyStatus);

OVKSupplyStatus* OVKSupplyStatus::initWithMarker(const OVKDeviceReading::Marker& marker) {
    marker_ = marker;
    // Known types become the library's constants, which callers can compare with; others pass
    // through in the device's wording.
    CFStringRef known = SupplyTypeOf(marker.type);
    type_ = known != nullptr ? known : ovk::String(marker.type);
    if (!marker.name.empty()) {
        name_ = ovk::String(marker.name);
    }
    const ColorName* c = ColorOf(marker);
    // color_ gets a value either way, so an unrecognised colour is told by the undefined constant
    // and not by null.
    color_ = c != nullptr ? c->color : kOVKSupplyColorNameUndefined;
    localizedColor_ = ovk::String(c != nullptr ? c->text : "");
    return this;
}

// The five tests split the levels so that exactly one holds. With a lowLevel of 20, level 0 is
// empty, 1 to 20 is low and 21 upwards is OK. A receptacle is never empty or low: 0 to 99 is OK
// and 100 is full. A negative level is unknown for both kinds.
bool OVKSupplyStatus::isEmpty() {
    return !marker_.receptacle && marker_.level == 0;
}
bool OVKSupplyStatus::isLow() {
    // A negative lowLevel is taken as not given, and 10 is used. isOK has to use the same limit,
    // or a level between the two would be both low and OK, or neither.
    int low = marker_.lowLevel >= 0 ? marker_.lowLevel : 10;
    return !marker_.receptacle && marker_.level > 0 && marker_.level <= low;
}
bool OVKSupplyStatus::isOK() {
    int low = marker_.lowLevel >= 0 ? marker_.lowLevel : 10;
    return marker_.receptacle ? marker_.level >= 0 && marker_.level < 100 : marker_.level > low;
}
// Only a receptacle can be full; an ordinary supply at 100 is reported as OK.
bool OVKSupplyStatus::isFull() {
    return marker_.receptacle && marker_.level >= 100;
}
bool OVKSupplyStatus::isUnknown() {
    return marker_.level < 0;
}

// ---- a tray ----

const NSClass& OVKTrayStatus::classObject() {
    static const NSClass c = NSClass::make<OVKTrayStatus, OVKDeviceStatusObject>("OVKTrayStatus")
                                 .method<&OVKTrayStatus::localizedName>("localizedName")
                                 .method<&OVKTrayStatus::localizedLevel>("localizedLevel");
    return c;
}
QV_REGISTER_CLASS(OVKTrayStatus);

OVKTrayStatus* OVKTrayStatus::initWithTray(const OVKDeviceReading::Tray& tray) {
    if (!tray.name.empty()) {
        name_ = ovk::String(TrayName(tray.name));
    }
    std::string level;
    // The order of the tests counts: -3 has to be caught before the last branch, which calls the
    // other negative levels unknown.
    if (tray.level == 0) {
        level = "Empty";
    } else if (tray.level == -3) {
        level = "Loaded";
    } else if (tray.level > 0 && tray.maxCapacity > 0) {
        // Whole percent, rounded down and held at 100: 120 of 250 gives 48%, 1 of 250 gives 0%,
        // and 300 of 250 gives 100%.
        level = std::to_string(std::min(100, tray.level * 100 / tray.maxCapacity)) + "%";
    } else if (tray.level > 0) {
        // Without a capacity there is nothing to divide by, so the count itself is shown, as in
        // "40 sheets".
        level = std::to_string(tray.level) + " sheets";
    } else {
        level = "Unknown";
    }
    level_ = ovk::String(level);
    return this;
}

// ---- the factories ----

OVKDeviceStatus* OVKDeviceStatusFactory::deviceStatusWithPrinterConnection(id connection) {
    OVKDeviceStatusSource* source = SourceOf(connection);
    OVKDeviceReading reading;
    // Null stands both for a connection that is no status source and for a reading that failed.
    if (source == nullptr || !source->readDeviceStatus(reading)) {
        return nullptr;
    }
    return NSAutorelease(OVKDeviceStatus::alloc()->initWithReading(reading));
}

CFArrayRef OVKSuppliesStatusFactory::suppliesWithPrinterConnection(id connection) {
    OVKDeviceStatusSource* source = SourceOf(connection);
    OVKDeviceReading reading;
    // Null means that the supplies are not known, while an empty array means that the device was
    // read and listed none. Callers should keep the two apart.
    if (source == nullptr || !source->readDeviceStatus(reading) || !reading.markersKnown) {
        return nullptr;
    }
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& m : reading.markers) {
        OVKSupplyStatus* s = OVKSupplyStatus::alloc()->initWithMarker(m);
        CFArrayAppendValue(out, NSId(s));
        // The array has taken its own reference, so the one from alloc is given up and the array
        // alone keeps the object.
        s->release();
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

CFArrayRef OVKTraysStatusFactory::traysWithPrinterConnection(id connection) {
    OVKDeviceStatusSource* source = SourceOf(connection);
    OVKDeviceReading reading;
    // As with the supplies, null is for trays not known and an empty array for a device that
    // listed none.
    if (source == nullptr || !source->readDeviceStatus(reading) || !reading.traysKnown) {
        return nullptr;
    }
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& t : reading.trays) {
        OVKTrayStatus* s = OVKTrayStatus::alloc()->initWithTray(t);
        CFArrayAppendValue(out, NSId(s));
        s->release();
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}
