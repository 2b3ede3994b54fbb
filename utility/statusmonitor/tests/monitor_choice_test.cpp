// The choice of the monitor class and the lookup tables of the configuration's keys.

#include "test_util.h"

#include <statusmonitor/OVKGravaneMonitor.h>
#include <statusmonitor/OVKMonitorUpdateOperation.h>
#include <statusmonitor/OVKPollingMonitor.h>
#include <statusmonitor/OVKUniversalMonitor.h>

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKStatus.h>

using namespace smtest;

namespace {

class MonitorChoice : public WindowTest {};

// Makes a monitor for a scripted connection of the given model and returns the name of the class
// that was chosen, or "(no monitor)" when the initializer gives null. The name is copied into a
// string before the monitor is released.
std::string ChosenClass(const std::string& model) {
    NSRef<ScriptedConnection*> c = NewConnection();
    c->model = model;
    // The object returned by the initializer can be of another class than the one allocated, so
    // the test has to ask the result for its class.
    auto* made = OVKUniversalMonitor::alloc()->initWithPrinterConnection(c.get());
    std::string name = made ? made->className() : "(no monitor)";
    NSRelease(made);
    return name;
}

} // namespace

TEST_F(MonitorChoice, ByConfigurationThenByModelName) {
    // The configuration is asked first and its answer is final: "QV Gravane 36" would match by
    // name, yet gives no monitor because its configured class is unusable. Without such an entry,
    // "gravane" counts anywhere in the name and in any case, as in "Mygravane".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QV 4200", "OVKUniversalMonitorImp"}, {"reflash", "OVKGravaneMonitor"},
        {"REFLASH", "OVKUniversalMonitorImp"}, // "reflash" is compared exactly
        {"QV GRAVANE 7", "OVKGravaneMonitor"}, {"Mygravane", "OVKGravaneMonitor"},
        {"QV 4200 Wide", "OVKGravaneMonitor"}, // the configuration names it
        {"QV Gravane 36", "(no monitor)"},     // the configuration names a class that is no monitor
        {"QV 9999", "OVKUniversalMonitorImp"}, // no configuration
    };
    for (const auto& [model, expected] : cases) {
        EXPECT_EQ(ChosenClass(model), expected) << model;
    }
}

TEST_F(MonitorChoice, AnImplementorTheConfigurationNamesThatIsNoneOfOursIsThePollingOne) {
    NSRef<ScriptedConnection*> c = NewConnection();
    c->model = "QV 4200 Other";
    auto* monitor = NSObjectCast<OVKUniversalMonitorImp>(
        NSId(OVKUniversalMonitor::alloc()->initWithPrinterConnection(c.get())));
    ASSERT_NE(monitor, nullptr);
    // The cast succeeds for OVKPollingMonitor and its subclasses, so this checks the kind of
    // implementor and not its exact class.
    EXPECT_NE(NSObjectCast<OVKPollingMonitor>(NSId(monitor->monitorImplementor())), nullptr);
    // The tests' database shows alerts for the lasers.
    EXPECT_NE(monitor->alertWindow(), nullptr);
    monitor->release();
}

TEST(ConfigurationKeys, SupplyTypesColoursAndConsumableCodes) {
    // This test has no fixture, so it brings its own pool for the autoreleased strings made along
    // the way.
    NSAutoreleasePool pool;
    // The keys must match the configuration's spelling exactly, and they do not follow one
    // pattern: drums are "imageDrum", with a small first letter. A type outside the four known
    // ones, such as "fuser", has no key.
    const std::vector<std::pair<CFStringRef, const char*>> types = {{kOVKTonerSupplyType, "Toner"},
                                                                    {kOVKDrumSupplyType, "imageDrum"},
                                                                    {kOVKInkSupplyType, "Ink"},
                                                                    {kOVKPrintheadSypplyType, "Printhead"},
                                                                    {CFSTR("fuser"), "(none)"}};
    for (const auto& [type, key] : types) {
        EXPECT_EQ(UTF8(OVKMonitorUpdateOperation::getXMLSupplyTypeKeyForSupplyType(type)), key);
    }
    // The keys repeat the endings of the constants' names except for three: CMY is "Color", KCM is
    // "Photo" and GGK is "Gray".
    const std::vector<std::pair<CFStringRef, const char*>> colours = {
        {kOVKSupplyColorNameBlack, "Black"},
        {kOVKSupplyColorNameCyan, "Cyan"},
        {kOVKSupplyColorNameMagenta, "Magenta"},
        {kOVKSupplyColorNameYellow, "Yellow"},
        {kOVKSupplyColorNameLightCyan, "LightCyan"},
        {kOVKSupplyColorNameLightMagenta, "LightMagenta"},
        {kOVKSupplyColorNameMatteBlack, "MatteBlack"},
        {kOVKSupplyColorNamePhotoBlack, "PhotoBlack"},
        {kOVKSupplyColorNameLightGray, "LightGray"},
        {kOVKSupplyColorNameCyanMagenta, "CyanMagenta"},
        {kOVKSupplyColorNameBlackYellow, "BlackYellow"},
        {kOVKSupplyColorNameMagentaYellow, "MagentaYellow"},
        {kOVKSupplyColorNameMatteBlackCyan, "MatteBlackCyan"},
        {kOVKSupplyColorNameLightMagentaLightCyan, "LightMagentaLightCyan"},
        {kOVKSupplyColorNamePhotoBlackLightGray, "PhotoBlackLightGray"},
        {kOVKSupplyColorNameCMY, "Color"},
        {kOVKSupplyColorNameKCM, "Photo"},
        {kOVKSupplyColorNameGGK, "Gray"},
        {kOVKSupplyColorNameUndefined, "Undefined"},
        {kOVKSupplyColorNameRight, "Right"},
        {kOVKSupplyColorNameLeft, "Left"},
    };
    for (const auto& [colour, key] : colours) {
        EXPECT_EQ(UTF8(OVKMonitorUpdateOperation::getXMLColorKeyFromSupplyColor(colour)), key);
    }
    // Black, cyan, magenta and yellow toner are 00 to 03, the same drums 04 to 07; nothing else has one.
    struct Case {
        const char* colorant;
        const char* type;
        const char* code;
    };
    // The code is the colour's place in black, cyan, magenta, yellow, plus 4 for a drum ("opc"):
    // magenta is 2, so its toner is 02 and its drum 2 + 4 = 06. The rows without a code cover a
    // known colour with another type, a colour outside the four, and an empty colour.
    const std::vector<Case> codes = {
        {"black", "toner", "00"},          {"cyan", "toner", "01"}, {"magenta", "toner", "02"},
        {"yellow", "toner", "03"},         {"black", "opc", "04"},  {"cyan", "opc", "05"},
        {"magenta", "opc", "06"},          {"yellow", "opc", "07"}, {"black", "ink", "(none)"},
        {"light-cyan", "toner", "(none)"}, {"", "toner", "(none)"}, {"cyan", "developer", "(none)"},
    };
    for (const Case& c : codes) {
        // The other arguments are the same in every case, so a difference in the code can come
        // only from the type and the colorant.
        OVKDeviceReading::Marker m = Marker("A supply", c.type, "", 50);
        m.colorant = c.colorant;
        NSRef<OVKSupplyStatus*> supply =
            NSRef<OVKSupplyStatus*>::adopt(OVKSupplyStatus::alloc()->initWithMarker(m));
        // These are the numbers shown in brackets on the supplies line, as in "Low (01) - Cyan
        // Toner".
        EXPECT_EQ(UTF8(OVKMonitorUpdateOperation::consumableCodeForSupply(supply)), c.code)
            << c.colorant << " " << c.type;
    }
}
