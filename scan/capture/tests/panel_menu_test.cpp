// The preset menu on a real store file, driven through the widgets and the name dialog; the file is
// read back with plistlib and by a panel made afresh. Store failures are shown and the menu stays as
// the store is.

#include "panel_support.h"

#include <capturekit/SCMPreferenceStore.h>

#include <foundation/NSThread.h>

#include <QLineEdit>

#include <filesystem>
#include <fstream>

using namespace appkit_test;
using namespace paneltest;

namespace {

// The dialog's answer, given by a person once it shows: type a name (or keep the proposed one) and
// click OK, or Cancel.
void AnswerDialog(SCICPresetUIController* p, const std::string& typed, bool ok,
                  std::string* proposed = nullptr, bool* okEnabledBefore = nullptr) {
    After(0.2, [=] {
        SCMPresetTitleFetchWindowController* d = p->presetTitleFetchWC();
        auto* edit = qobject_cast<QLineEdit*>(d->titleTextField()->widget());
        if (proposed != nullptr) {
            *proposed = edit->text().toStdString();
        }
        if (okEnabledBefore != nullptr) {
            *okEnabledBefore = d->okButton()->widget()->isEnabled();
        }
        if (!typed.empty()) {
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromStdString(typed));
        }
        Click(ok ? d->okButton() : d->cancelButton());
    });
}

void Command(SCICPresetUIController* p, const char* title) {
    NSMenuItem* item = p->presetPopUp()->itemWithTitle(Str(title));
    ASSERT_NE(item, nullptr) << title;
    p->presetPopUp()->menu()->update();
    ASSERT_TRUE(item->isEnabled()) << title;
    p->presetPopUp()->itemChosen(item);
}

std::vector<std::string> Enabled(SCICPresetUIController* p) {
    p->presetPopUp()->menu()->update();
    std::vector<std::string> out;
    for (const char* t : {"Save", "Save As…", "Rename…", "Delete"}) {
        if (p->presetPopUp()->itemWithTitle(Str(t))->isEnabled()) {
            out.push_back(t);
        }
    }
    return out;
}

} // namespace

TEST(PresetMenu, LayoutCommandsAndSaveThenDeleteOnTheStoreFile) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    std::string file = UTF8(SCMPreferenceStore::path());
    {
        Panel panel;
        SCICPresetUIController* p = panel.panel;
        p->initializePreset();
        // Standard, last used, a separator, the stored presets, a separator, the four commands.
        EXPECT_EQ(Titles(p->presetPopUp()),
                  (std::vector<std::string>{"Standard", "Last Used Settings", "-", "Pictures", "Documents",
                                            "3D Object", "High-Quality Photos", "-", "Save", "Save As…",
                                            "Rename…", "Delete"}));
        EXPECT_EQ(Enabled(p), (std::vector<std::string>{"Save As…"}));
        ASSERT_TRUE(p->selectPresetWithName(CFSTR("Last Used Settings")));
        EXPECT_EQ(Enabled(p), (std::vector<std::string>{"Save As…"}));
        ASSERT_TRUE(p->selectPresetWithName(CFSTR("Documents")));
        EXPECT_EQ(Enabled(p), (std::vector<std::string>{"Save", "Save As…", "Rename…", "Delete"}));
        EXPECT_FALSE(p->selectPresetWithName(CFSTR("Nothing Like It")));
        EXPECT_EQ(Selected(p->presetPopUp()), "Documents");

        // Save as from the standard preset, twice: "-1", then "-2" as "-1" is taken; each new item at 3.
        ASSERT_TRUE(Choose(p->presetPopUp(), "Standard"));
        std::string proposed;
        bool okAtOnce = false;
        AnswerDialog(p, "", true, &proposed, &okAtOnce);
        Command(p, "Save As…");
        EXPECT_EQ(proposed, "Standard-1");
        EXPECT_TRUE(okAtOnce);
        EXPECT_EQ(UTF8(p->presetPopUp()->itemTitleAtIndex(3)), "Standard-1");
        EXPECT_EQ(Selected(p->presetPopUp()), "Standard-1");
        ASSERT_TRUE(Choose(p->presetPopUp(), "Standard"));
        AnswerDialog(p, "", true, &proposed);
        Command(p, "Save As…");
        EXPECT_EQ(proposed, "Standard-2");
        EXPECT_EQ(UTF8(p->presetPopUp()->itemTitleAtIndex(3)), "Standard-2");
        EXPECT_EQ(panel.owner->updates, 2);

        // Rename: OK stays disabled until the name is one the menu lacks.
        bool okBefore = true;
        AnswerDialog(p, "Receipts", true, nullptr, &okBefore);
        Command(p, "Rename…");
        EXPECT_FALSE(okBefore);
        EXPECT_EQ(Selected(p->presetPopUp()), "Receipts");
        // A cancelled dialog changes nothing but still tells the owner.
        AnswerDialog(p, "Whatever", false);
        Command(p, "Rename…");
        EXPECT_EQ(Selected(p->presetPopUp()), "Receipts");
        EXPECT_EQ(panel.owner->updates, 4);

        // Delete the other new one.
        ASSERT_TRUE(Choose(p->presetPopUp(), "Standard-1"));
        Command(p, "Delete");
        EXPECT_EQ(Selected(p->presetPopUp()), "Standard");
        EXPECT_EQ(p->presetPopUp()->indexOfItemWithTitle(CFSTR("Standard-1")), -1);
    }
    // The file, read by another program, and a panel made afresh from it.
    EXPECT_EQ(qvtest::PlistCheck(file, {"'Receipts' in names()", "'Standard-1' not in names()",
                                        "'Standard-2' not in names()", "len(names()) == 5"}),
              "");
    Panel again;
    again.panel->initializePreset();
    EXPECT_EQ(Titles(again.panel->presetPopUp()),
              (std::vector<std::string>{"Standard", "Last Used Settings", "-", "Pictures", "Documents",
                                        "3D Object", "High-Quality Photos", "Receipts", "-", "Save",
                                        "Save As…", "Rename…", "Delete"}));
}

// A plain Save replaces the stored entry with the panel's settings; Delete then takes it out of
// the file. The file is read after a restart: a new run of this program opens the store with a
// panel of its own, and plistlib reads the file.
TEST(PresetMenu, SaveThenDeleteSurviveARestart) {
    NSAutoreleasePool pool;
    const Unit glass{{75, 150, 300, 600}, {0, 1, 2}, false, "{8.5, 14}"};
    const std::vector<std::string> without = {"Standard",
                                              "Last Used Settings",
                                              "-",
                                              "Pictures",
                                              "Documents",
                                              "3D Object",
                                              "High-Quality Photos",
                                              "-",
                                              "Save",
                                              "Save As…",
                                              "Rename…",
                                              "Delete"};
    if (const char* root = getenv("QV_PANEL_RESTART_HOME")) {
        // The restarted program: the store as the earlier run left it.
        std::string r = root;
        setenv("HOME", r.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (r + "/state").c_str(), 1);
        Panel panel;
        panel.configure(Capabilities(&glass, nullptr, {1}));
        EXPECT_EQ(Titles(panel.panel->presetPopUp()), without);
        return;
    }
    qvtest::PrivateHome home;
    std::string file = UTF8(SCMPreferenceStore::path());
    long chosen = 0;
    {
        Panel panel;
        panel.configure(Capabilities(&glass, nullptr, {1}));
        SCICPresetUIController* p = panel.panel;
        ASSERT_TRUE(Choose(p->presetPopUp(), "Standard"));
        AnswerDialog(p, "Receipts", true);
        Command(p, "Save As…");
        ASSERT_EQ(Selected(p->presetPopUp()), "Receipts");
        // Another resolution, chosen in its pop-up, then Save.
        NSPopUpButton* res = p->resolutionPopUp();
        ASSERT_GT(res->numberOfItems(), 1);
        long index = res->indexOfSelectedItem() == 0 ? res->numberOfItems() - 1 : 0;
        ASSERT_TRUE(Choose(res, UTF8(res->itemTitleAtIndex(index))));
        CFNumberGetValue(
            static_cast<CFNumberRef>(p->scanResolutions()->objectAtIndex(static_cast<NSUInteger>(index))),
            kCFNumberLongType, &chosen);
        EXPECT_EQ(
            qvtest::PlistCheck(file, {"entry('Receipts')['scanResolution'] != " + std::to_string(chosen)}),
            "");
        Command(p, "Save");
        EXPECT_EQ(Selected(p->presetPopUp()), "Receipts");
        EXPECT_EQ(
            qvtest::PlistCheck(file, {"entry('Receipts')['scanResolution'] == " + std::to_string(chosen),
                                      "names().count('Receipts') == 1"}),
            "");
        Command(p, "Delete");
        EXPECT_EQ(p->presetPopUp()->indexOfItemWithTitle(CFSTR("Receipts")), -1);
    }
    // The restart.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string out;
    int rc = qvtest::Run({"/usr/bin/env", "QV_PANEL_RESTART_HOME=" + home.root(), self,
                          "--gtest_filter=PresetMenu.SaveThenDeleteSurviveARestart"},
                         &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(qvtest::PlistCheck(file, {"'Receipts' not in names()", "len(names()) == 4"}), "");
}

TEST(PresetMenu, LastUsedSettingsAndTheSeparatorWhenTheListEmpties) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    std::string file = UTF8(SCMPreferenceStore::path());
    {
        Panel panel;
        SCICPresetUIController* p = panel.panel;
        p->initializePreset();
        // Without a stored last-used entry the item carries the standard preset's settings.
        SCMPreset* last = p->lastUsedSettings();
        EXPECT_EQ(last->scanResolution(), 300u);
        EXPECT_EQ(last->scanOptimization(), 1);
        // Saving it twice leaves one stored entry under the key text.
        last->setScanResolution(150);
        p->saveLastUsedSettings();
        p->saveLastUsedSettings();
        EXPECT_EQ(qvtest::PlistCheck(file, {"names().count('LAST_USED_SETTINGS') == 1",
                                            "entry('LAST_USED_SETTINGS')['scanResolution'] == 150"}),
                  "");
        // Delete every stored preset: the doubled separator goes.
        for (const char* name : {"Pictures", "Documents", "3D Object", "High-Quality Photos"}) {
            ASSERT_TRUE(p->selectPresetWithName(Str(name))) << name;
            Command(p, "Delete");
        }
        EXPECT_EQ(Titles(p->presetPopUp()),
                  (std::vector<std::string>{"Standard", "Last Used Settings", "-", "Save", "Save As…",
                                            "Rename…", "Delete"}));
    }
    // A stored entry named LAST_USED_SETTINGS is no item of its own; its values show under the item.
    Panel again;
    again.panel->initializePreset();
    EXPECT_EQ(again.panel->presetPopUp()->indexOfItemWithTitle(CFSTR("LAST_USED_SETTINGS")), -1);
    ASSERT_TRUE(again.panel->selectPresetWithName(CFSTR("Last Used Settings")));
    EXPECT_EQ(again.panel->lastUsedSettings()->scanResolution(), 150u);
}

TEST(PresetMenu, AFailedStoreWriteIsShownAndTheMenuStaysAsTheStoreIs) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    std::string file = UTF8(SCMPreferenceStore::path());
    Panel panel;
    SCICPresetUIController* p = panel.panel;
    p->initializePreset();
    std::vector<std::string> before = Titles(p->presetPopUp());
    // The configuration folder now lies under a plain file: every write fails (ENOTDIR).
    std::ofstream(home.root() + "/blocker") << "x";
    setenv("XDG_CONFIG_HOME", (home.root() + "/blocker/config").c_str(), 1);
    std::string shown;
    auto dismiss = [&] {
        After(0.4, [&] {
            if (NSAlert* a = p->storeErrorAlert()) {
                shown = UTF8(a->messageText());
                a->buttons()[0]->performClick(nullptr);
            }
        });
    };
    ASSERT_TRUE(Choose(p->presetPopUp(), "Standard"));
    AnswerDialog(p, "Never Stored", true);
    dismiss();
    Command(p, "Save As…");
    EXPECT_EQ(shown, "The presets could not be saved.");
    EXPECT_EQ(p->presetPopUp()->indexOfItemWithTitle(CFSTR("Never Stored")), -1);

    setenv("XDG_CONFIG_HOME", home.config().c_str(), 1);
    EXPECT_EQ(Titles(p->presetPopUp()), before);

    // Another window saves "Documents" again after this menu read it: the store refuses the delete,
    // and the item stays.
    ASSERT_TRUE(p->selectPresetWithName(CFSTR("Documents")));
    NSThread::sleepForTimeInterval(1.1); // stored dates have whole seconds
    SCMPreset* elsewhere =
        NSAutorelease(NSObjectCast<SCMPreset>(p->presetPopUp()->selectedItem()->representedObject())->copy());
    ASSERT_TRUE(SCMPresetStoreManager::sharedPresetStoreManger()->savePreset(elsewhere, nullptr));
    shown.clear();
    dismiss();
    Command(p, "Delete");
    EXPECT_EQ(shown, "The presets could not be saved.");
    EXPECT_EQ(Selected(p->presetPopUp()), "Documents"); // still listed and still chosen
    EXPECT_EQ(Titles(p->presetPopUp()), before);
    EXPECT_NE(p->lastStoreError(), nullptr);
    EXPECT_EQ(
        qvtest::PlistCheck(file, {"'_SCAN_PRESET_DOCUMENTS' in names()", "'Never Stored' not in names()"}),
        "");
}

TEST(TitleDialog, NamesThatMayBeChosenAndTheCancelButtonsWidth) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    auto d = NSRef<SCMPresetTitleFetchWindowController*>::adopt(
        SCMPresetTitleFetchWindowController::alloc()->init());
    d->awakeFromNib();
    const void* taken[] = {CFSTR("Standard"), CFSTR("Save As…")};
    d->setInvalidTitles(
        static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, taken, 2, &kCFTypeArrayCallBacks))));
    struct Case {
        const char* text;
        bool valid;
    };
    for (Case c : {Case{"  ", false}, Case{"\t", false}, Case{"", false}, Case{" a ", true},
                   Case{"Standard", false}, Case{"Save As…", false}, Case{"standard", true}}) {
        d->titleTextField()->setStringValue(Str(c.text));
        d->controlTextDidChange(nullptr);
        EXPECT_EQ(d->isValid(), c.valid) << "'" << c.text << "'";
        EXPECT_EQ(d->okButton()->isEnabled(), c.valid);
    }
    EXPECT_DOUBLE_EQ(SCMPresetTitleFetchWindowController::cancelWidthForFittedWidth(40), 82);
    EXPECT_DOUBLE_EQ(SCMPresetTitleFetchWindowController::cancelWidthForFittedWidth(70.5), 86.5);
    // Cancel ends where OK begins.
    EXPECT_DOUBLE_EQ(d->cancelButton()->frame().origin.x + d->cancelButton()->frame().size.width,
                     d->okButton()->frame().origin.x);
    EXPECT_EQ(UTF8(d->cancelButtonTitle()), "Cancel");
}
