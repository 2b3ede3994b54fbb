// One poll of the device turned into lines and alerts, by the tests' database (the plug-in's tables)
// and by small tables of the tests' own.

#include "test_util.h"

#include <statusmonitor/OVKMonitorUpdateOperation.h>

using namespace smtest;

namespace {

// Expected values are written by position, so a change in the order of these fields must be made
// in Poll's return and in each case of the laser table too.
struct Result {
    std::vector<std::string> device, cartridges, printheads, alerts, explanations, trays;
};

// Calls main() directly, without a queue, so the results are complete when it returns. Lines()
// copies the texts into std::string before the operation is released. Each call makes a new
// operation, so nothing carries over from one poll to the next.
Result Poll(ScriptedConnection* c, OVKInfo* config, bool cancelled = false) {
    NSRef<OVKMonitorUpdateOperation*> op = NSRef<OVKMonitorUpdateOperation*>::adopt(
        OVKMonitorUpdateOperation::alloc()->initWithPrinterConnection(c, config));
    if (cancelled) {
        // Cancelled before main() begins, so the outcome does not depend on timing.
        op->cancel();
    }
    op->main();
    return {Lines(op->deviceStateStrings()),     Lines(op->cartridgesStateStrings()),
            Lines(op->printheadsStateStrings()), Lines(op->alerts()),
            Lines(op->alertsExplanations()),     Lines(op->traysStateStrings())};
}

using V = std::vector<std::string>;
constexpr int kIdle = OVKDeviceReading::kStateIdle;
constexpr int kPrinting = OVKDeviceReading::kStateProcessing;

// Four toners at the given levels, two drums and a waste box. The levels of 80 and the waste box's
// 20 give no supply line, so a case shows only what it changes. A waste box counts the other way
// round: it is reported when its level is high, as at 100 in "waste full". The order of the
// markers is also the order of the supply lines.
std::vector<OVKDeviceReading::Marker> Laser(int black, int cyan, int magenta, int yellow,
                                            int magentaDrum = 80) {
    return {Marker("Black Toner", "toner", "#000000", black),
            Marker("Cyan Toner", "toner", "#00FFFF", cyan),
            Marker("Magenta Toner", "toner", "#FF00FF", magenta),
            Marker("Yellow Toner", "toner", "#FFFF00", yellow),
            Marker("Black Drum", "opc", "#000000", 80),
            Marker("Magenta Drum", "opc", "#FF00FF", magentaDrum),
            Marker("Waste Toner Box", "waste-toner", "none", 20)};
}

class UpdateOperation : public ::testing::Test {
protected:
    // Keeps the autoreleased strings and configurations alive until the test's end.
    NSAutoreleasePool pool_;
};

} // namespace

// The lines and alerts of the lasers' tables, written out: device table top down, stopping at the
// first state that finishes; supply lines "<text> - <name>" with the consumable code in the text.
TEST_F(UpdateOperation, TheLaserTablesGiveTheLinesAndAlerts) {
    struct Case {
        const char* what;
        OVKDeviceReading reading;
        Result expected;
    };
    // The operation hands on $Door$ and $Tray$ as they stand in the tables; the names are put in
    // later, for the alert window.
    const std::string jam =
        "Paper is jammed in the printer. Open the $Door$, take out the jammed paper and close it again.";
    // "paper low and idle" gives two lines because the paper-low state lets the search go on to
    // "Ready", while a jam ends it before "Printing". Supply lines can come from levels alone: the
    // drum at 8 and the waste box at 100 have no reason of their own in the reading. The low drum
    // gives a line but no alert. "offline" has an empty black toner on purpose, to show that
    // neither its line nor its alert appears.
    std::vector<Case> cases = {
        {"idle", Reading(kIdle, {}, Laser(80, 80, 80, 80)), {{"Ready"}, {"All supplies OK"}, {}, {}, {}, {}}},
        {"printing",
         Reading(kPrinting, {}, Laser(80, 80, 80, 80)),
         {{"Printing"}, {"All supplies OK"}, {}, {}, {}, {}}},
        {"jam while printing",
         Reading(kPrinting, {"media-jam"}, Laser(80, 80, 80, 80)),
         {{"Paper jam"}, {"All supplies OK"}, {}, {"Paper jam"}, {jam}, {}}},
        {"out of paper",
         Reading(kIdle, {"media-empty"}, Laser(80, 80, 80, 80)),
         {{"Out of paper"},
          {"All supplies OK"},
          {},
          {"Out of paper"},
          {"Load paper into $Tray$. Printing goes on once paper is loaded."},
          {}}},
        {"paper low and idle",
         Reading(kIdle, {"media-low"}, Laser(80, 80, 80, 80)),
         {{"Paper low", "Ready"}, {"All supplies OK"}, {}, {}, {}, {}}},
        {"toner low, drum low",
         Reading(kIdle, {"toner-low"}, Laser(80, 5, 80, 80, 8)),
         {{"Ready"},
          {"Low (01) - Cyan Toner", "Low (06) - Magenta Drum"},
          {},
          {"Cyan toner is low"},
          {"The cyan toner cartridge is nearly used up. Have a new one ready."},
          {}}},
        {"toner empty",
         Reading(kIdle, {"toner-empty"}, Laser(0, 80, 80, 80)),
         {{"Ready"},
          {"Replace now (00) - Black Toner"},
          {},
          {"Black toner is empty"},
          {"Replace the black toner cartridge. The printer cannot print until it is replaced."},
          {}}},
        {"waste full",
         Reading(kIdle, {}, {Marker("Waste Toner Box", "waste-toner", "none", 100)}),
         {{"Ready"},
          {"Full - Waste Toner Box"},
          {},
          {"Waste container full"},
          {"Replace the waste container. The printer cannot print until it is replaced."},
          {}}},
        // The offline state's action makes the supplies unknown and passes over the supply tables.
        {"offline",
         Reading(kIdle, {"offline"}, Laser(0, 80, 80, 80)),
         {{"Offline"}, {"Status unknown"}, {}, {}, {}, {}}},
        {"no state of the table",
         Reading(0, {}, {}),
         {{"Status unknown"}, {"All supplies OK"}, {}, {}, {}, {}}},
    };
    NSRef<ScriptedConnection*> c = NewConnection();
    // The connection's default model, "QV 4200", picks the laser tables. The configuration is
    // fetched once, as only the reading differs between the cases.
    OVKInfo* config = TestConfig(c);
    ASSERT_NE(config, nullptr);
    for (const Case& k : cases) {
        c->setReading(k.reading);
        Result r = Poll(c, config);
        EXPECT_EQ(r.device, k.expected.device) << k.what;
        EXPECT_EQ(r.cartridges, k.expected.cartridges) << k.what;
        EXPECT_EQ(r.printheads, k.expected.printheads) << k.what;
        EXPECT_EQ(r.alerts, k.expected.alerts) << k.what;
        EXPECT_EQ(r.explanations, k.expected.explanations) << k.what;
    }
}

TEST_F(UpdateOperation, InkjetsPrintheadsAndInk) {
    NSRef<ScriptedConnection*> c = NewConnection();
    // Set before the configuration is fetched, because the lookup goes by the connection's model.
    c->model = "QV 1100";
    OVKInfo* config = TestConfig(c);
    ASSERT_NE(config, nullptr);
    // One marker for each outcome: ink at 9 is low, a printhead at 0 is to be replaced, and one at
    // -2 has no known level. The last carries three colours in one string and is therefore named
    // "Color" in its line.
    OVKDeviceReading r = Reading(kIdle, {},
                                 {Marker("Magenta Ink", "ink", "#FF00FF", 9),
                                  Marker("Black Printhead", "printhead", "#000000", 0),
                                  Marker("Color Printhead", "printhead", "#00FFFF#FF00FF#FFFF00", -2)});
    c->setReading(r);
    Result got = Poll(c, config);
    // The printheads go to a list of their own and do not appear among the cartridges. The ink's
    // line has no code, unlike the lasers' "Low (01)".
    EXPECT_EQ(got.cartridges, V({"Low - Magenta Ink"}));
    // A printhead's line names its colour.
    EXPECT_EQ(got.printheads, V({"Replace printhead - Black", "Printhead unknown - Color"}));
    // Neither printhead raises an alert, not even the one to be replaced.
    EXPECT_EQ(got.alerts, V({"Magenta ink is low"}));
}

TEST_F(UpdateOperation, AnUnreadableDeviceGivesNoDeviceLinesAndUnknownSupplies) {
    NSRef<ScriptedConnection*> c = NewConnection();
    c->setReading(Reading(kIdle, {}), false);
    Result r = Poll(c, TestConfig(c));
    // An empty list, not "Status unknown": the polling monitor supplies that text for the host. A
    // device that can be read but matches no state gets the line from the operation itself.
    EXPECT_EQ(r.device, V{});
    EXPECT_EQ(r.cartridges, V({"Status unknown"}));
    EXPECT_EQ(r.trays, V{});
}

TEST_F(UpdateOperation, ACancelledOperationGivesNoLines) {
    NSRef<ScriptedConnection*> c = NewConnection();
    // A jam and an empty toner would give a device line, a supply line and alerts, so an operation
    // that ignored the cancelling would show up in each check below.
    c->setReading(Reading(kIdle, {"media-jam"}, Laser(0, 80, 80, 80)));
    Result r = Poll(c, TestConfig(c), true);
    EXPECT_EQ(r.device, V{});
    // The same result as for supplies that cannot be read, so a cancelled poll never claims that
    // all is well.
    EXPECT_EQ(r.cartridges, V({"Status unknown"}));
    EXPECT_EQ(r.alerts, V{});
}

TEST_F(UpdateOperation, TablesOfTheTestsOwn) {
    NSRef<ScriptedConnection*> c = NewConnection();
    c->model = "QV Test";
    c->setReading(Reading(kIdle, {"media-jam", "door-open"},
                          {Marker("", "toner", "#00FFFF", 5), Marker("Magenta Drum", "opc", "#FF00FF", 0)}));
    // Two states with the same line give it once; a state without a line adds none; an action that
    // is not one of the operation's is not performed; a state the status object does not answer
    // never matches.
    OVKInfo* config = Config(R"(
        <info name="DeviceStates">
          <info name="PaperJam"><property key="localizedKey" value="DeviceStatusIdle"/></info>
          <info name="DoorOpen"><property key="localizedKey" value="DeviceStatusIdle"/>
            <property key="action" value="release"/></info>
          <info name="Idle"/>
          <info name="Exploded"><property key="localizedKey" value="DeviceStatusError"/></info>
        </info>
        <info name="SuppliesStates">
          <info name="Toner"><info name="Low"><property key="localizedKey" value="SupplyStatusLowWithCode"/>
            <property key="useConsumableCodeInFormattedStatus"/></info></info>
          <info name="imageDrum"><info name="Empty"><property key="localizedKey" value="SupplyStatusReplaceWithCode"/>
            <property key="useConsumableCodeInFormattedStatus"/></info></info>
        </info>)");
    ASSERT_NE(config, nullptr);
    Result r = Poll(c, config);
    // The jam and the open door both lead to the text "Ready", which is listed once, and the
    // matching Idle state has no text to add.
    EXPECT_EQ(r.device, V({"Ready"}));
    // A supply without a name: the text alone (with its code); a magenta drum's code is 06.
    EXPECT_EQ(r.cartridges, V({"Low (01)", "Replace now (06) - Magenta Drum"}));

    // Neither a matching state nor a supply line: the unknown line, and the default state's line.
    OVKInfo* plain = Config(R"(<info name="DeviceStates"><info name="Printing">
        <property key="localizedKey" value="DeviceStatusPrinting"/></info></info>
        <info name="SuppliesStates"><info name="DefaultState" value="SuppliesStatusOK"/></info>)");
    // The reading is still the one set at the top, with the toner at 5 and the drum at 0. The
    // default line appears because this table has no state for them, not because the levels are
    // good.
    Result p = Poll(c, plain);
    EXPECT_EQ(p.device, V({"Status unknown"}));
    EXPECT_EQ(p.cartridges, V({"All supplies OK"}));

    // A device state's action "setCartridgesStateToUnknown" leaves the supplies unknown.
    OVKInfo* action = Config(R"(<info name="DeviceStates"><info name="Idle">
        <property key="localizedKey" value="DeviceStatusIdle"/>
        <property key="action" value="setCartridgesStateToUnknown"/></info></info>
        <info name="SuppliesStates"><info name="DefaultState" value="SuppliesStatusOK"/></info>)");
    Result a = Poll(c, action);
    EXPECT_EQ(a.device, V({"Ready"}));
    // The same default state gave "All supplies OK" just above, so the action alone makes the
    // difference.
    EXPECT_EQ(a.cartridges, V({"Status unknown"}));
}

TEST_F(UpdateOperation, Trays) {
    NSRef<ScriptedConnection*> c = NewConnection();
    OVKDeviceReading r = Reading(kIdle, {});
    // Reading() does not set this flag, so a test with trays has to do it.
    r.traysKnown = true;
    OVKDeviceReading::Tray main;
    main.name = "main";
    main.level = 125;
    main.maxCapacity = 250;
    OVKDeviceReading::Tray manual;
    manual.name = "manual";
    // No capacity is given for this tray; at level 0 its line says "Empty" and not a percentage.
    manual.level = 0;
    r.trays = {main, manual};
    c->setReading(r);
    // 125 of 250 sheets' capacity gives 50%. The device's names "main" and "manual" are shown as
    // "Main tray" and "Manual feed".
    EXPECT_EQ(Poll(c, TestConfig(c)).trays, V({"Main tray - 50%", "Manual feed - Empty"}));
    // A tray without a name empties the list.
    r.trays.push_back(OVKDeviceReading::Tray());
    // The connection holds a copy of the reading, so the added tray counts only once it is set
    // again. The two good trays are then dropped along with the nameless one.
    c->setReading(r);
    EXPECT_EQ(Poll(c, TestConfig(c)).trays, V{});
}
