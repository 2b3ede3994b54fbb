// Status objects from readings of a device: the device's states by the IPP rules written out again
// here, the supplies' states, colours and types, the trays' texts, and the device ID patterns.

#include "ovk_test_util.h"

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKRegularExpression.h>
#include <ovkcommon/OVKStatus.h>

using namespace ovktest;

namespace {

// Which of the states the object answers YES to, through queryInterface and "is<State>" as the
// monitor asks them.
std::vector<std::string> States(OVKDeviceStatusObject* status, const char* prefix,
                                const std::vector<const char*>& names) {
    // Filled in the order of names, and the callers compare whole vectors, so expected states must
    // be listed in that order too.
    std::vector<std::string> out;
    for (const char* name : names) {
        // With the prefix "OVKDeviceStatus" and the name "Idle" this asks for
        // "OVKDeviceStatusIdle", and the selector below is "isIdle". A state whose interface is
        // not offered is skipped, so its selector is never sent.
        if (status->queryInterfaceNamed(Str(std::string(prefix) + name)) == nullptr) {
            continue;
        }
        id answer = status->performSelector(sel_registerName(("is" + std::string(name)).c_str()));
        // Offering the interface is not enough: the answer must be the true boolean object, and
        // null counts as no.
        if (answer != nullptr && CFEqual(answer, kCFBooleanTrue)) {
            out.push_back(name);
        }
    }
    return out;
}

OVKDeviceReading::Marker Marker(const std::string& name, const std::string& type, const std::string& color,
                                const std::string& colorant, int level, int low = -1,
                                bool receptacle = false) {
    OVKDeviceReading::Marker m;
    m.name = name;
    m.type = type;
    m.color = color;
    m.colorant = colorant;
    m.level = level;
    m.lowLevel = low;
    m.receptacle = receptacle;
    return m;
}

using V = std::vector<std::string>;

} // namespace

// printerState gives at most one of Idle, Printing and Stopped, and the reasons add to it. State 5
// with "cover-open" in both lists gives Stopped from the state, DoorOpen from the reason and Error
// from errorReasons; "media-jam" in stateReasons alone gives PaperJam without Error. Two reasons
// for one state, "media-empty" and "media-needed", give OutOfPaper once. State 0 adds nothing, so
// "other" as an error leaves just Error.
TEST(StatusObjects, TheDevicesStatesFromPrinterStateAndReasons) {
    NSAutoreleasePool pool;
    struct Case {
        int state;
        V reasons, errors;
        V expected;
    };
    // printer-state 3 idle, 4 processing, 5 stopped; the reasons as read (endings taken off).
    const std::vector<Case> cases = {
        {3, {}, {}, {"Idle"}},
        {4, {}, {}, {"Printing"}},
        {5, {"paused"}, {}, {"Stopped", "Paused"}},
        {4, {"media-jam"}, {}, {"Printing", "PaperJam"}},
        {3, {"media-empty", "media-needed"}, {}, {"Idle", "OutOfPaper"}},
        {3, {"media-needed"}, {}, {"Idle", "OutOfPaper"}},
        {3, {"media-low"}, {}, {"Idle", "PaperLow"}},
        {5, {"cover-open"}, {"cover-open"}, {"Stopped", "DoorOpen", "Error"}},
        {3, {"interlock-open"}, {}, {"Idle", "DoorOpen"}},
        {3, {"toner-low"}, {}, {"Idle", "TonerLow"}},
        {3, {"marker-supply-empty"}, {}, {"Idle", "TonerEmpty"}},
        {5, {"offline"}, {}, {"Stopped", "Offline"}},
        {3, {"moving-to-paused", "shutdown"}, {}, {"Idle", "Paused", "Offline"}},
        {0, {"other"}, {"other"}, {"Error"}},
        {0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        OVKDeviceReading r;
        r.printerState = c.state;
        r.stateReasons = c.reasons;
        r.errorReasons = c.errors;
        NSRef<OVKDeviceStatus*> status =
            NSRef<OVKDeviceStatus*>::adopt(OVKDeviceStatus::alloc()->initWithReading(r));
        // The first reason is read for the message only when there is one, since several cases
        // have none.
        EXPECT_EQ(States(status, "OVKDeviceStatus", OVKDeviceStatusStateNames()), c.expected)
            << c.state << " " << (c.reasons.empty() ? "" : c.reasons[0]);
    }
    // Names that are no state of the device are not answered.
    OVKDeviceReading r;
    NSRef<OVKDeviceStatus*> status =
        NSRef<OVKDeviceStatus*>::adopt(OVKDeviceStatus::alloc()->initWithReading(r));
    EXPECT_EQ(status->queryInterfaceNamed(CFSTR("OVKDeviceStatusExploded")), nullptr);
    // A supply's interface is refused by the device's object although the state name exists for
    // supplies, so the prefix counts as well as the state.
    EXPECT_EQ(status->queryInterfaceNamed(CFSTR("OVKSupplyStatusEmpty")), nullptr);
    // The serial number is an optional feature: this object was made from a reading without one
    // and does not offer the interface, while the object made below from a reading with one does.
    // Callers have to query before they ask.
    EXPECT_EQ(status->queryInterface(&OVKDeviceSerialNumberFeature::protocol()), nullptr);
    r.serialNumber = "QV42-0001";
    NSRef<OVKDeviceStatus*> named =
        NSRef<OVKDeviceStatus*>::adopt(OVKDeviceStatus::alloc()->initWithReading(r));
    auto* serial = NSObjectCast<OVKDeviceSerialNumberFeature>(
        named->queryInterface(&OVKDeviceSerialNumberFeature::protocol()));
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(UTF8(serial->serialNumber()), "QV42-0001");
}

// The levels sit on the edges of the rules. Without a low level of the device, 10 is Low and 11 is
// OK; with a low level of 20, 18 is Low. The waste box at 100 is Full because it is a receptacle,
// and at 40 such a container is OK. Both -2 and -3 give Unknown.
TEST(StatusObjects, SuppliesStatesColoursAndTypes) {
    NSAutoreleasePool pool;
    struct Case {
        OVKDeviceReading::Marker marker;
        V states;
        // Known types map to a constant, several to the same one: "toner" and "toner-cartridge"
        // are both toner, and "opc" is a drum. A type without a constant, such as "fuser", comes
        // back as its own text.
        CFStringRef type;
        // Hex values are read in either letter case, and joined ones name a set:
        // "#00FFFF#FF00FF#FFFF00" is CMY. A colorant such as "light-cyan" names the colour as
        // well. One colour word in the name serves for "Black Printhead", but "Black and Cyan"
        // names two and stays undefined.
        CFStringRef color;
        const char* localizedColor;
    };
    // Empty at 0 %; low above 0 and at or below the device's low level (10 % without one); full
    // for a waste container at 100 %; unknown below 0.
    const std::vector<Case> cases = {
        {Marker("Black Toner", "toner", "#000000", "", 0),
         {"Empty"},
         kOVKTonerSupplyType,
         kOVKSupplyColorNameBlack,
         "Black"},
        {Marker("Cyan Toner", "toner-cartridge", "#00ffff", "", 10),
         {"Low"},
         kOVKTonerSupplyType,
         kOVKSupplyColorNameCyan,
         "Cyan"},
        {Marker("Magenta Drum", "opc", "", "magenta", 11),
         {"OK"},
         kOVKDrumSupplyType,
         kOVKSupplyColorNameMagenta,
         "Magenta"},
        {Marker("Yellow Drum", "opc", "#FFFF00", "", 18, 20),
         {"Low"},
         kOVKDrumSupplyType,
         kOVKSupplyColorNameYellow,
         "Yellow"},
        {Marker("Photo Ink", "ink", "#000000#00FFFF#FF00FF", "", -2),
         {"Unknown"},
         kOVKInkSupplyType,
         kOVKSupplyColorNameKCM,
         "Photo"},
        {Marker("Color Cartridge", "ink-cartridge", "#00FFFF#FF00FF#FFFF00", "", -3),
         {"Unknown"},
         kOVKInkSupplyType,
         kOVKSupplyColorNameCMY,
         "Color"},
        {Marker("Light Cyan Ink", "ink", "", "light-cyan", 50),
         {"OK"},
         kOVKInkSupplyType,
         kOVKSupplyColorNameLightCyan,
         "Light Cyan"},
        {Marker("Waste Toner Box", "waste-toner", "none", "", 100, -1, true),
         {"Full"},
         CFSTR("waste-toner"),
         kOVKSupplyColorNameUndefined,
         ""},
        {Marker("Waste Ink", "waste-ink", "", "", 40, -1, true),
         {"OK"},
         CFSTR("waste-ink"),
         kOVKSupplyColorNameUndefined,
         ""},
        {Marker("Black Printhead", "printhead", "", "", 70),
         {"OK"},
         kOVKPrintheadSypplyType,
         kOVKSupplyColorNameBlack,
         "Black"},
        {Marker("Fuser", "fuser", "", "", 5), {"Low"}, CFSTR("fuser"), kOVKSupplyColorNameUndefined, ""},
        {Marker("Black and Cyan", "toner", "", "", 50),
         {"OK"},
         kOVKTonerSupplyType,
         kOVKSupplyColorNameUndefined,
         ""},
    };
    for (const Case& c : cases) {
        NSRef<OVKSupplyStatus*> s =
            NSRef<OVKSupplyStatus*>::adopt(OVKSupplyStatus::alloc()->initWithMarker(c.marker));
        EXPECT_EQ(States(s, "OVKSupplyStatus", OVKSupplyStatusStateNames()), c.states) << c.marker.name;
        // Compared by content, because a type passed through from the marker need not be the same
        // object as the constant. CFEqual does not accept null, so type and color must return a
        // string for every marker here.
        EXPECT_TRUE(CFEqual(s->type(), c.type)) << c.marker.name;
        EXPECT_TRUE(CFEqual(s->color(), c.color)) << c.marker.name << " is " << UTF8(s->color());
        EXPECT_EQ(UTF8(s->localizedColor()), c.localizedColor) << c.marker.name;
        EXPECT_EQ(UTF8(s->localizedName()), c.marker.name);
        // The colour interfaces are offered even by supplies whose colour is undefined, such as
        // the fuser.
        EXPECT_NE(s->queryInterfaceNamed(CFSTR("OVKSupplyStatusColor")), nullptr);
        EXPECT_NE(s->queryInterfaceNamed(CFSTR("OVKSupplyStatusLocalizedColor")), nullptr);
    }
}

// A level becomes a percentage when the capacity is known: 125 of 250 is 50%, and 300 of 250 would
// be 120% but is held at 100%. With a capacity of -2 there is nothing to divide by, so 20 reads
// "20 sheets". 0 is Empty, -3 is Loaded and -2 is Unknown, whatever the capacity. A name without a
// text of its own, "side-bin", is shown as it is.
TEST(StatusObjects, TraysNameTheirLevels) {
    NSAutoreleasePool pool;
    struct Case {
        const char* name;
        int level, max;
        const char* text;
        const char* level_text;
    };
    const std::vector<Case> cases = {
        {"main", 0, 250, "Main tray", "Empty"},
        {"manual", -3, -2, "Manual feed", "Loaded"},
        {"tray-2", 125, 250, "Tray 2", "50%"},
        {"photo", -2, 25, "Photo tray", "Unknown"},
        {"by-pass-tray", 20, -2, "Bypass tray", "20 sheets"},
        {"side-bin", 300, 250, "side-bin", "100%"},
    };
    for (const Case& c : cases) {
        OVKDeviceReading::Tray t;
        t.name = c.name;
        t.level = c.level;
        t.maxCapacity = c.max;
        NSRef<OVKTrayStatus*> tray = NSRef<OVKTrayStatus*>::adopt(OVKTrayStatus::alloc()->initWithTray(t));
        EXPECT_EQ(UTF8(tray->localizedName()), c.text);
        EXPECT_EQ(UTF8(tray->localizedLevel()), c.level_text) << c.name;
    }
    NSRef<OVKTrayStatus*> nameless =
        NSRef<OVKTrayStatus*>::adopt(OVKTrayStatus::alloc()->initWithTray(OVKDeviceReading::Tray()));
    // A tray without a name gives null, not a made-up text, so callers must be ready for it.
    EXPECT_EQ(nameless->localizedName(), nullptr);
}

TEST(StatusObjects, FactoriesWithoutADeviceToRead) {
    NSAutoreleasePool pool;
    EXPECT_EQ(OVKDeviceStatusFactory::deviceStatusWithPrinterConnection(nullptr), nullptr);
    // The argument can be an object of any class, so the factory has to check its kind; a string
    // is turned away with null, just as a missing connection is.
    EXPECT_EQ(OVKSuppliesStatusFactory::suppliesWithPrinterConnection(CFSTR("not a connection")), nullptr);
    EXPECT_EQ(OVKTraysStatusFactory::traysWithPrinterConnection(nullptr), nullptr);
}

// A key counts only at the start of an element, so "XMDL:fake" gives no model, while " mdl:" after
// a space does, in lower case. Long and short keys are equal, as with MODEL and MDL. A value ends
// at the semicolon or at the end of the text, as "Front Desk" does.
TEST(DeviceIDPatterns, TheThirdElementIsTheNameOrTheModel) {
    NSAutoreleasePool pool;
    NSRef<OVKRegularExpression*> name = NSRef<OVKRegularExpression*>::adopt(
        OVKRegularExpression::alloc()->initWithPattern(kDeviceIdStringPrinterNameTemplate));
    NSRef<OVKRegularExpression*> model = NSRef<OVKRegularExpression*>::adopt(
        OVKRegularExpression::alloc()->initWithPattern(kDeviceIdStringPrinterModelTemplate));
    // Both patterns must have compiled, since the loop calls through them unchecked.
    ASSERT_TRUE(name && model);
    struct Case {
        const char* id;
        const char* name;
        const char* model;
    };
    const std::vector<Case> cases = {
        {"MFG:QV;MDL:QV Gravane 36;CMD:HPGL2;DES:Plotter West;", "Plotter West", "QV Gravane 36"},
        {"MANUFACTURER:QV;MODEL:QV 4200;COMMAND SET:PCL;", "(none)", "QV 4200"},
        {"MFG:QV; mdl:QV 1100;CN:Front Desk", "Front Desk", "QV 1100"},
        {"MFG:QV;CMD:PCL;", "(none)", "(none)"},
        {"XMDL:fake;DESCRIPTION:A plotter;", "A plotter", "(none)"},
    };
    for (const Case& c : cases) {
        CFArrayRef n = name->matchesForString(Str(c.id));
        CFArrayRef m = model->matchesForString(Str(c.id));
        // Index 2 may be read only when the array has at least three elements; a shorter one means
        // the ID has no such key and is written as "(none)", the text the cases expect.
        EXPECT_EQ(CFArrayGetCount(n) > 2 ? UTF8(CFArrayGetValueAtIndex(n, 2)) : "(none)", c.name) << c.id;
        EXPECT_EQ(CFArrayGetCount(m) > 2 ? UTF8(CFArrayGetValueAtIndex(m, 2)) : "(none)", c.model) << c.id;
    }
    // A pattern that does not compile makes the initializer return null, so its result must be
    // checked before use.
    EXPECT_EQ(OVKRegularExpression::alloc()->initWithPattern(CFSTR("(unclosed")), nullptr);
}
