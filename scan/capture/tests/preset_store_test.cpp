// The preset store's cases, each read back from the preferences file by python3's plistlib.

#include "capturekit_test_util.h"

#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/SCMPresetStoreManager.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/QVClock.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#ifndef QV_TEST_HELPER
#error "QV_TEST_HELPER names the helper program"
#endif

namespace {

using qvtest::PlistCheck;
using qvtest::Str;
using qvtest::UTF8;

// 2024-03-01 12:00:00 UTC.
constexpr double kEpoch = 1709294400;
// Core Foundation dates count from 2001-01-01 UTC, 978307200 s after the Unix epoch, so this is
// 730987200. The virtual clock starts here, while the plist checks compare against Unix seconds
// such as kEpoch.
constexpr double kStart = kEpoch - 978307200;

// A Python list literal pasted into the check expressions, so quoting and order both matter:
// names() must give the seeded presets in exactly this sequence. Cases that add presets append to
// it, as in " + ['Mine']".
const char* const kDefaultNames =
    "['_SCAN_PRESET_PICTURES_', '_SCAN_PRESET_DOCUMENTS', '_SCAN_PRESET_3D_OBJECT', 'High-Quality Photos']";

// Returns the raw bytes, so comparing two results also catches a rewrite that leaves the meaning
// unchanged. A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a property list with python3's plistlib (the file the store finds).
void WriteWithPython(const std::string& path, const std::string& literal) {
    // With python3 -c, sys.argv[1] is the first argument after the script, here the path, so the
    // path needs no quoting. The literal does become part of the source and must be a valid Python
    // expression.
    std::string script =
        "import plistlib, sys, os\nos.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
        "plistlib.dump(" +
        literal + ", open(sys.argv[1], 'wb'))\n";
    // A failed ASSERT returns only from this helper; the calling case carries on, with the failure
    // recorded.
    ASSERT_EQ(qvtest::Run({"python3", "-c", script, path}, nullptr), 0);
}

// The preset is autoreleased, so a pool must be in place on the calling thread and the pointer
// must not be used after that pool drains.
SCMPreset* NewPreset(const char* name, UInt64 resolution) {
    SCMPreset* p = NSAutorelease(SCMPreset::alloc()->init());
    p->setName(Str(name));
    p->setScanResolution(resolution);
    return p;
}

// Finds the first entry with this name, or nullptr, so callers assert on the result before using
// it. Nothing is retained here for the caller.
SCMPreset* Stored(CFArrayRef presets, const char* name) {
    for (CFIndex i = 0; i < CFArrayGetCount(presets); ++i) {
        auto* p = NSObjectCast<SCMPreset>(CFArrayGetValueAtIndex(presets, i));
        if (UTF8(p->name()) == name) {
            return p;
        }
    }
    return nullptr;
}

// What a case's act gets to work with. The pointers are borrowed: the clock belongs to the loop
// round that runs the case and must not be kept beyond it.
struct Context {
    SCMPresetStoreManager* store;
    QVVirtualClock* clock;
    std::string path;
};

// act drives the store, then checks run as Python expressions on the saved file. They use d for
// the whole dictionary, names() for the preset names in order, entry() for one preset by name and
// ts() for a date as Unix seconds.
struct Case {
    const char* name;
    const char* measurement; // LC_MEASUREMENT
    std::function<void(Context&)> act;
    std::vector<std::string> checks;
};

TEST(PresetStore, CasesReadBackWithPlistlib) {
    SCMPresetStoreManager* store = SCMPresetStoreManager::sharedPresetStoreManger();
    ASSERT_NE(store, nullptr);
    // LC_ALL takes precedence over the single LC_ categories, so if it were set, the
    // LC_MEASUREMENT of each case would have no effect.
    unsetenv("LC_ALL");
    setenv("LANG", "en_US.UTF-8", 1);

    // The cast to long matters because std::to_string on a double would add decimals. These become
    // whole-second literals in the checks: 1709294400 at the start, 1709294460 a minute later and
    // 1709298000 an hour later.
    const std::string savedAt = std::to_string(static_cast<long>(kEpoch));
    const std::string later = std::to_string(static_cast<long>(kEpoch + 60));
    const std::string otherProcess = std::to_string(static_cast<long>(kEpoch + 3600));

    const Case cases[] = {
        {"seeding beside foreign keys",
         "en_US.UTF-8",
         [](Context& c) {
             // Three keys the preset store does not own. With the UserPresets key added by
             // seeding, the file must end up with exactly four, which the len(d) == 4 check
             // confirms.
             WriteWithPython(c.path, "{'ScanDevice': {'uri': 'usb://QV/X?serial=1'}, 'LastFileNumber': 41, "
                                     "'Other': ['a', 'b']}");
             // The file has no presets yet, so this first read seeds it with the four defaults.
             CFArrayRef first = c.store->availablePresets();
             EXPECT_EQ(CFArrayGetCount(first), 4);
             CFArrayRef again = c.store->availablePresets(); // read back from the file
             EXPECT_EQ(CFArrayGetCount(again), 4);
             EXPECT_EQ(UTF8(NSObjectCast<SCMPreset>(CFArrayGetValueAtIndex(again, 3))->name()),
                       "High-Quality Photos");
         },
         {std::string("names() == ") + kDefaultNames, "d['ScanDevice'] == {'uri': 'usb://QV/X?serial=1'}",
          "d['LastFileNumber'] == 41", "d['Other'] == ['a', 'b']", "len(d) == 4",
          "entry('_SCAN_PRESET_PICTURES_')['scanType'] == 1 and entry('_SCAN_PRESET_PICTURES_')['cropSize'] "
          "== '{1, 1}'",
          "all(sorted(p.keys()) == sorted(['name', 'scanMode', 'scanResolution', 'orientation', "
          "'scanOptimization', "
          "'adfPaperBinding', 'creationDate', 'cropSize', 'scanSource', 'scanType', "
          "'shouldStraightenSkewedPages', "
          "'shouldRemoveBackground']) for p in d['UserPresets'])",
          "entry('High-Quality Photos')['shouldStraightenSkewedPages'] is True and "
          "entry('High-Quality Photos')['scanResolution'] == 600"}},
        {"append",
         "en_US.UTF-8",
         [](Context& c) {
             // Reading first puts the defaults in the file, so the new entry is expected after
             // them.
             c.store->availablePresets();
             CFErrorRef error = nullptr;
             EXPECT_TRUE(c.store->savePreset(NewPreset("Mine", 1200), &error));
             EXPECT_EQ(error, nullptr);
         },
         {std::string("names() == ") + kDefaultNames + " + ['Mine']",
          "entry('Mine')['scanResolution'] == 1200", "ts(entry('Mine')['creationDate']) == " + savedAt}},
        {"replace in place, date refreshed",
         "en_US.UTF-8",
         [](Context& c) {
             c.store->availablePresets();
             SCMPreset* mine = NewPreset("Mine", 1200);
             EXPECT_TRUE(c.store->savePreset(mine, nullptr));
             // Saved before the clock moves and never again, so its date must stay at the start
             // time; this shows that replacing one entry leaves the dates of its neighbours alone.
             EXPECT_TRUE(c.store->savePreset(NewPreset("Other", 75), nullptr));
             // The fraction is deliberate: dates in the file hold whole seconds, so a save at 60.4
             // s must be read back as kEpoch + 60.
             c.clock->advance(60.4);
             mine->setScanResolution(2400);
             EXPECT_TRUE(c.store->savePreset(mine, nullptr));
             // The object carries the stored date, at the file's precision.
             EXPECT_EQ(NSDate::timeIntervalSince1970(mine->creationDate()), kEpoch + 60);
         },
         {std::string("names() == ") + kDefaultNames + " + ['Mine', 'Other']",
          "entry('Mine')['scanResolution'] == 2400", "ts(entry('Mine')['creationDate']) == " + later,
          "ts(entry('Other')['creationDate']) == " + savedAt}},
        {"save as: a new entry, the object unchanged",
         "en_US.UTF-8",
         [](Context& c) {
             c.store->availablePresets();
             SCMPreset* mine = NewPreset("Mine", 150);
             EXPECT_TRUE(c.store->savePreset(mine, nullptr));
             EXPECT_TRUE(c.store->savePresetAs(mine, Str("Copy of Mine"), nullptr));
             EXPECT_EQ(UTF8(mine->name()), "Mine");
         },
         {std::string("names() == ") + kDefaultNames + " + ['Mine', 'Copy of Mine']",
          "entry('Copy of Mine')['scanResolution'] == 150"}},
        {"rename in place",
         "en_US.UTF-8",
         [](Context& c) {
             c.store->availablePresets();
             SCMPreset* a = NewPreset("A", 100);
             EXPECT_TRUE(c.store->savePreset(a, nullptr));
             EXPECT_TRUE(c.store->savePreset(NewPreset("B", 200), nullptr));
             // B is saved after A, so the expected order C, B shows that the renamed entry keeps
             // its position instead of moving to the end.
             EXPECT_TRUE(c.store->renamePresetAs(a, Str("C"), nullptr));
         },
         {std::string("names() == ") + kDefaultNames + " + ['C', 'B']",
          "entry('C')['scanResolution'] == 100"}},
        {"rename onto another name",
         "en_US.UTF-8",
         [](Context& c) {
             c.store->availablePresets();
             SCMPreset* a = NewPreset("A", 100);
             EXPECT_TRUE(c.store->savePreset(a, nullptr));
             EXPECT_TRUE(c.store->savePreset(NewPreset("B", 200), nullptr));
             EXPECT_TRUE(c.store->savePreset(NewPreset("Z", 300), nullptr));
             // A takes over the name of an existing entry. Of the three saved presets two remain,
             // B and Z, and Z now has A's resolution of 100, not its former 300.
             EXPECT_TRUE(c.store->renamePresetAs(a, Str("Z"), nullptr));
         },
         {std::string("names() == ") + kDefaultNames + " + ['B', 'Z']",
          "entry('Z')['scanResolution'] == 100"}},
        {"delete right after a save",
         "en_US.UTF-8",
         [](Context& c) {
             c.store->availablePresets();
             SCMPreset* mine = NewPreset("Mine", 1200); // made now, saved 5 s later
             // The gap makes the preset's creation time differ from its save time. Deleting must
             // still work straight after the save, without reading the preset back first.
             c.clock->advance(5);
             EXPECT_TRUE(c.store->savePreset(mine, nullptr));
             EXPECT_TRUE(c.store->deletePreset(mine));
         },
         {std::string("names() == ") + kDefaultNames}},
        {"delete refused after another process saved",
         "en_US.UTF-8",
         [&](Context& c) {
             c.store->availablePresets();
             EXPECT_TRUE(c.store->savePreset(NewPreset("Shared", 300), nullptr));
             // This object describes the entry as it stood before the other process writes, and it
             // becomes the stale copy that deletePreset must refuse.
             SCMPreset* read = Stored(c.store->availablePresets(), "Shared");
             ASSERT_NE(read, nullptr);
             std::string out;
             // The helper runs as a separate process, out of reach of this one's virtual clock, so
             // the save time is passed as an argument. It stores the same name an hour later with
             // resolution 600.
             EXPECT_EQ(qvtest::Run({QV_TEST_HELPER, "save", "Shared", otherProcess, "600"}, &out), 0) << out;
             EXPECT_FALSE(c.store->deletePreset(read));
             // A fresh read takes the newer entry, which may then go.
             SCMPreset* fresh = Stored(c.store->availablePresets(), "Shared");
             ASSERT_NE(fresh, nullptr);
             EXPECT_EQ(fresh->scanResolution(), 600u);
         },
         {std::string("names() == ") + kDefaultNames + " + ['Shared']",
          "entry('Shared')['scanResolution'] == 600",
          "ts(entry('Shared')['creationDate']) == " + otherProcess}},
        {"delete of a name not stored writes nothing",
         "en_US.UTF-8",
         [](Context& c) {
             c.store->availablePresets();
             std::string before = Slurp(c.path);
             // Deleting an absent name counts as success, and the byte comparison below shows that
             // the file was left as it was.
             EXPECT_TRUE(c.store->deletePreset(NewPreset("Nobody", 1)));
             EXPECT_EQ(Slurp(c.path), before);
         },
         {std::string("names() == ") + kDefaultNames}},
        {"crop sizes, metric",
         "de_DE.UTF-8",
         [](Context& c) { c.store->availablePresets(); },
         {"entry('_SCAN_PRESET_DOCUMENTS')['cropSize'] == '{8.27, 11.69}'",
          "entry('High-Quality Photos')['cropSize'] == '{5.83, 4.13}'",
          "entry('_SCAN_PRESET_3D_OBJECT')['cropSize'] == '{0, 0}'"}},
        {"crop sizes, US",
         "en_US.UTF-8",
         [](Context& c) { c.store->availablePresets(); },
         {"entry('_SCAN_PRESET_DOCUMENTS')['cropSize'] == '{8.5, 11}'",
          "entry('High-Quality Photos')['cropSize'] == '{6, 4}'"}},
    };

    // Each round gets its own pool, home folder and clock, so no case sees another's file. They
    // are destroyed in reverse order, which drains the pool last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSAutoreleasePool pool;
        qvtest::PrivateHome home;
        // Must be set before act runs, because seeding picks paper sizes by this locale: the
        // documents preset gets 8.27 x 11.69 under de_DE and 8.5 x 11 under en_US.
        setenv("LC_MEASUREMENT", c.measurement, 1);
        QVScopedVirtualClock clock(kStart);
        Context context{store, &clock.clock(), UTF8(SCMPreferenceStore::path())};
        // Stops the test before any case writes if the store resolves to a file outside the
        // private home.
        ASSERT_EQ(context.path, home.config() + "/com.qv.scan.capturekit.plist");
        c.act(context);
        EXPECT_EQ(PlistCheck(context.path, c.checks), "");
    }
    unsetenv("LC_MEASUREMENT");
}

TEST(PresetStore, SavesReportTheirErrors) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    // The configuration folder cannot be made: its parent is a file.
    std::ofstream(home.root() + "/plain") << "x";
    // Creating a folder beneath a regular file fails with ENOTDIR, which is the code each save has
    // to report.
    setenv("XDG_CONFIG_HOME", (home.root() + "/plain/config").c_str(), 1);
    SCMPresetStoreManager* store = SCMPresetStoreManager::sharedPresetStoreManger();
    SCMPreset* p = NewPreset("Mine", 300);
    CFDateRef dateBefore = p->creationDate();
    // A save may give the preset a new date object, so the old one is retained to stay valid for
    // the comparison after the loop.
    CFRetain(dateBefore);
    using Save = std::function<bool(CFErrorRef*)>;
    // Wraps three methods with different parameters in one signature, so the same error checks run
    // on each of them.
    const std::pair<const char*, Save> saves[] = {
        {"save", [&](CFErrorRef* e) { return store->savePreset(p, e); }},
        {"save as", [&](CFErrorRef* e) { return store->savePresetAs(p, Str("Other"), e); }},
        {"rename", [&](CFErrorRef* e) { return store->renamePresetAs(p, Str("Other"), e); }},
    };
    for (const auto& [name, save] : saves) {
        CFErrorRef error = nullptr;
        EXPECT_FALSE(save(&error)) << name;
        // An ASSERT rather than an EXPECT, since the calls below would be handed a null error.
        ASSERT_NE(error, nullptr) << name;
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainPOSIX)) << name;
        EXPECT_EQ(CFErrorGetCode(error), ENOTDIR) << name;
        // The caller owns the error it receives and releases it in each round.
        CFRelease(error);
    }
    // A failed save leaves the object's date alone; the list still comes (the defaults).
    EXPECT_TRUE(CFEqual(p->creationDate(), dateBefore));
    CFRelease(dateBefore);
    EXPECT_EQ(CFArrayGetCount(store->availablePresets()), 4);

    // A preset without a name is refused with an error, and nothing is written.
    setenv("XDG_CONFIG_HOME", home.config().c_str(), 1);
    SCMPreset* unnamed = NSAutorelease(SCMPreset::alloc()->init());
    CFErrorRef error = nullptr;
    EXPECT_FALSE(store->savePreset(unnamed, &error));
    ASSERT_NE(error, nullptr);
    CFRelease(error);
    EXPECT_FALSE(SCMPreferenceStore::exists());
}

TEST(PresetStore, AnUnreadableFileIsKeptAside) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    std::string path = UTF8(SCMPreferenceStore::path());
    ASSERT_EQ(qvtest::Run({"mkdir", "-p", home.config()}, nullptr), 0);
    // The temporary stream closes at the end of this statement, so the truncated XML is on disk
    // before the store reads it. The folder has to exist already, as ofstream does not create it.
    std::ofstream(path) << "<plist><dict><key>broken";
    SCMPresetStoreManager* store = SCMPresetStoreManager::sharedPresetStoreManger();
    // The caller still gets the four defaults. The checks below show that the broken bytes moved
    // to the .unreadable name and a newly seeded file took their place.
    EXPECT_EQ(CFArrayGetCount(store->availablePresets()), 4);
    EXPECT_EQ(Slurp(path + ".unreadable"), "<plist><dict><key>broken");
    EXPECT_EQ(PlistCheck(path, {std::string("names() == ") + kDefaultNames}), "");
}

TEST(PresetStore, AProgramStartingSetsAsideOnlyAFileItCannotRead) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home;
    std::string path = UTF8(SCMPreferenceStore::path());
    ASSERT_EQ(qvtest::Run({"mkdir", "-p", home.config()}, nullptr), 0);
    // A value that no path here can equal, so the comparison after the loop proves that the call
    // filled it in.
    std::string aside = "untouched";
    EXPECT_FALSE(SCMPreferenceStore::setAsideIfUnreadable(&aside)) << "no file";
    const std::string readable = "<plist><dict><key>LastFileNumber</key><integer>7</integer></dict></plist>";
    // The order matters. The dictionary stays in place and is then overwritten by the array, which
    // is well-formed XML but has the wrong root type and so is moved aside. That leaves no file at
    // path for the last call.
    for (const std::string& kept : {readable, std::string("<plist><array/></plist>")}) {
        std::ofstream(path) << kept;
        bool dictionary = kept == readable;
        EXPECT_EQ(SCMPreferenceStore::setAsideIfUnreadable(&aside), !dictionary) << kept;
        EXPECT_EQ(Slurp(dictionary ? path : path + ".unreadable"), kept);
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, dictionary);
    }
    EXPECT_EQ(aside, path + ".unreadable");
    EXPECT_FALSE(SCMPreferenceStore::setAsideIfUnreadable(&aside)) << "once aside, nothing to say again";
}

TEST(PresetStore, OneStoreForTheProcess) {
    SCMPresetStoreManager* a = SCMPresetStoreManager::sharedPresetStoreManger();
    EXPECT_EQ(a, SCMPresetStoreManager::sharedPresetStoreManger());
    // Callers cannot make a second store: alloc yields null, and copy gives back the same object.
    EXPECT_EQ(SCMPresetStoreManager::alloc(), nullptr);
    EXPECT_EQ(a->copy(), a);
    EXPECT_EQ(a->currentPreset(), nullptr);
    // The setter has no visible effect; the current preset still reads as null afterwards.
    a->setCurrentPreset(NewPreset("x", 1));
    EXPECT_EQ(a->currentPreset(), nullptr);
    ASSERT_NE(a->standardPreset(), nullptr);
    EXPECT_EQ(UTF8(a->standardPreset()->name()), "Standard");
}

} // namespace

namespace {

TEST(PresetStore, SavesFromManyThreadsLoseNothing) {
    NSAutoreleasePool pool;
    qvtest::PrivateHome home(true);
    SCMPresetStoreManager* store = SCMPresetStoreManager::sharedPresetStoreManger();
    // Seeds the defaults before any thread starts, so the threads only add to and remove from an
    // existing list.
    store->availablePresets();
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> savers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        savers.emplace_back([store, t] {
            for (int i = 0; i < kEach; ++i) {
                // Autorelease pools belong to a thread, so the pool of the main thread does not
                // serve this one. One pool per round also frees each preset before the next is
                // made.
                NSAutoreleasePool threadPool;
                SCMPreset* p =
                    NewPreset(("T" + std::to_string(t) + "-" + std::to_string(i)).c_str(), 100 + i);
                EXPECT_TRUE(store->savePreset(p, nullptr));
                // Holds for i = 4 and i = 9, so each thread leaves 8 of its 10 presets. With the 4
                // defaults the file must hold 4 + 8 * 8 = 68 entries.
                if (i % 5 == 4) {
                    EXPECT_TRUE(store->deletePreset(p)); // its own save, just made
                }
            }
        });
    }
    for (std::thread& s : savers) {
        // All threads must be finished before the file is checked, or the count could be taken
        // midway.
        s.join();
    }
    // Every thread's entries, in its own order, none lost to another thread's rewrite.
    EXPECT_EQ(PlistCheck(UTF8(SCMPreferenceStore::path()),
                         {"len(d['UserPresets']) == 4 + 8 * 8",
                          "all([n for n in names() if n.startswith('T%d-' % t)] == "
                          "['T%d-%d' % (t, i) for i in range(10) if i % 5 != 4] for t in range(8))",
                          "all(entry('T3-%d' % i)['scanResolution'] == 100 + i for i in range(4))"}),
              "");
}

} // namespace
