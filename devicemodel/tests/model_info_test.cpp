// Model information over the fixture database: the merged trees that the driver prints against those the
// fixture script expects (parents, removed keys, XML overrides, loops cut, refused files), the names and
// families of models, the private table's questions, table locations and their notification, and the
// files in use.

#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMModelInfoManager.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSException.h>
#include <foundation/NSNotificationCenter.h>

#include "dm_modeldb_util.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using dmtest::S;
using dmtest::Text;

namespace {

// Turns an array of strings into a vector so that whole lists, order included, compare with one
// EXPECT_EQ. A null array gives an empty vector, so the tests that expect null compare the pointer
// itself instead of calling this. The elements are cast without a check and must all be strings.
std::vector<std::string> Strings(CFArrayRef a) {
    std::vector<std::string> out;
    for (CFIndex i = 0; a != nullptr && i < CFArrayGetCount(a); ++i) {
        out.push_back(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i))));
    }
    return out;
}

// The manager is the one shared by the whole process, so a table location registered by one test
// is still registered in the next. That is why the tests below register table names of their own.
class ModelInfoTest : public ::testing::Test {
protected:
    // A skip raised here keeps the test body from running, so no test meets the null manager_ that
    // the early return leaves behind.
    void SetUp() override {
        if (dmtest::SettingBytes("kDMKey").size() != 16) {
            GTEST_SKIP() << "the fixture's keys are not in the settings (root prefix outside the build)";
        }
        manager_ = ADMPrivateModelInfoManager::sharedManager();
    }
    // Null is passed on as null and not through S, so the same helper also serves the check for a
    // missing name.
    ADMModelInfoImp* Model(const char* name) {
        return manager_->modelInfoWithModelName(name ? S(name) : nullptr);
    }

    // Lives as long as the fixture object, so what is autoreleased in a test body stays valid to
    // the end of that test.
    NSAutoreleasePool pool_;
    ADMPrivateModelInfoManager* manager_ = nullptr;
};

// The trees are printed by a separate driver process, which therefore registers its own "Extra"
// table and sees nothing of what the other tests do to the shared manager.
TEST_F(ModelInfoTest, MergedTreesAreThoseTheFixtureScriptExpects) {
    std::string command = "'" QV_TEST_MODELINFO_DRIVER "' --register 'Extra=" QV_TEST_FIXTURE_DIR "/tables'";
    for (const std::string& line : dmtest::FileLines(dmtest::FixtureFile("models.txt"))) {
        // Each line holds two arguments parted by a tab, and the quotes keep blanks inside an
        // argument. A line without a tab would pass itself twice: npos + 1 wraps to 0, so the
        // second substr is the whole line again.
        size_t tab = line.find('\t');
        command += " '" + line.substr(0, tab) + "' '" + line.substr(tab + 1) + "'";
    }
    std::string out = dmtest::RunWithInput(command, "");
    std::string expected = dmtest::ReadFile(dmtest::FixtureFile("trees.txt"));
    // An expected file that is missing or empty would otherwise equal the empty output of a driver
    // that failed to start.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(out, expected);
}

// The rows fix that the prefix and the endings are found in either case and that the endings may
// come in either order: "QV Astra 200 (USB)_BT" loses "QV ", "(USB)" and "_BT", and "Vela 7_BT
// (x)" comes down to "Vela 7".
TEST_F(ModelInfoTest, ModelNamesAreNormalised) {
    struct Case {
        const char* name;
        const char* normalised;
    } cases[] = {
        {"QV Astra 200 (USB)_BT", "Astra 200"},
        {"qv Astra 200", "Astra 200"},
        {"Astra 200 (Network)", "Astra 200"},
        {"Astra 200_bt", "Astra 200"},
        {"Vela 7_BT (x)", "Vela 7"},
        {"Astra QV 200", "Astra 200"}, // the first "qv " wherever it is
        {"QV QV Astra", "QV Astra"},   // only the first
        {"AstraQV", "AstraQV"},        // "qv" without a blank stays
        {"Astra", "Astra"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(ADMModelInfoImp::normalizeModelName(S(c.name))), c.normalised) << c.name;
    }
    // Null stays null, whereas the empty name in the table above gives an empty string.
    EXPECT_EQ(ADMModelInfoImp::normalizeModelName(nullptr), nullptr);
}

TEST_F(ModelInfoTest, FamiliesOfModels) {
    std::vector<std::string> families = dmtest::FileLines(dmtest::FixtureFile("families.txt"));
    // The comparison covers the order too, so families.txt must list the families as the manager
    // does.
    EXPECT_EQ(Strings(manager_->infoFileManager()->familyList()), families);
    struct Case {
        const char* model;
        const char* family;
    } cases[] = {{"Astra 300", "astra"}, {"Vela 9", "vela"}, {"VELA 11", "vela"}, {"Nomad", nullptr}};
    // "VELA 11" shows that case does not matter. "Nomad" belongs to no family and gets null, which
    // both sides turn into "(none)" so that no string is built from a null pointer.
    for (const Case& c : cases) {
        CFStringRef family = manager_->familyNameForModel(S(c.model));
        EXPECT_EQ(family ? Text(family) : "(none)", c.family ? c.family : "(none)") << c.model;
    }
}

TEST_F(ModelInfoTest, InformationOfTheModel) {
    // The name is given with its decorations: modelName() answers it unchanged, while the files
    // are looked up by the normalised "Astra 200".
    ADMModelInfoImp* astra = Model("QV Astra 200 (USB)");
    EXPECT_EQ(Text(astra->modelName()), "QV Astra 200 (USB)");
    EXPECT_EQ(Text(astra->vendorName()), "QV");         // from the default file
    EXPECT_EQ(Text(astra->familyName()), "Astra");      // from the family file
    EXPECT_EQ(Text(astra->pathToIcon()), "astra.icns"); // the family's, over the default's
    EXPECT_EQ(Text(astra->modelCodeName()), "AST200");  // its own, over the family's
    EXPECT_EQ(Text(astra->modelId()), "A200");
    EXPECT_EQ(astra->utilityName(), nullptr); // removed by the model's file
    EXPECT_EQ(astra->utilitySignature(), nullptr);
    // Asking twice must give the same object, not an equal one: the merged result is kept after
    // the first request. The same goes for the table below.
    EXPECT_EQ(astra->information(), astra->information());
    EXPECT_EQ(astra->infoFromTable(kDMFTableName), astra->infoFromTable(kDMFTableName));

    ADMModelInfoImp* vela = Model("Vela 7");
    EXPECT_EQ(Text(vela->vendorName()), "QV");
    EXPECT_EQ(Text(vela->utilityName()), "QV Utility");
    EXPECT_EQ(Text(vela->familyName()), "Vela");

    CFArrayRef path = astra->infoForPath(S("Limits/Trays/Count"), kDMFTableName);
    // Stops the test before a null value could reach CFNumberGetValue, which does not accept one.
    ASSERT_NE(path, nullptr);
    // Starts at a value other than the expected 3, so a conversion that stores nothing fails the
    // check.
    int count = 0;
    CFNumberGetValue(
        static_cast<CFNumberRef>(astra->valueForInfoPath(S("Limits/Trays/Count"), kDMFTableName)),
        kCFNumberIntType, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(astra->valueForInfoPath(S("Limits/None"), kDMFTableName), nullptr);
    // XML trees answer no paths.
    EXPECT_EQ(vela->infoForPath(S("Information/ModelId"), kDMFTableName), nullptr);
    EXPECT_EQ(Model(nullptr), nullptr);
}

TEST_F(ModelInfoTest, TheTablesAskedFor) {
    ADMModelInfoImp* astra = Model("Astra 200");
    EXPECT_EQ(astra->infoFromTable(nullptr), nullptr);
    // The "DMF" table is not handed out, whether it is named by the constant or by a string of the
    // same text.
    EXPECT_EQ(astra->infoFromTable(kDMFKey), nullptr);
    EXPECT_EQ(astra->infoFromTable(S("DMF")), nullptr);
    // The private table is the constant itself; the same text names an ordinary table (not there).
    dmtest::LogCapture log;
    EXPECT_EQ(astra->infoFromTable(S("DMFPrivate")), nullptr);
    EXPECT_TRUE(log.hasLine('E', "ModelInfo: not found DMFPrivate model info for device 'Astra 200'"))
        << log.text();
    // The failed search for the same text just above must not spoil the answer for the constant.
    EXPECT_NE(astra->infoFromTable(kDMFTableName), nullptr);
}

TEST_F(ModelInfoTest, AFileStoredInTheClearIsRefused) {
    // Capturing has to start before the model is asked for, since the warning is written while its
    // files are read.
    dmtest::LogCapture log;
    ADMModelInfoImp* plain = Model("Plain 1");
    // Refusing the model's own file does not leave the model without information; the merge goes
    // on with what remains.
    ASSERT_NE(plain->information(), nullptr);
    EXPECT_EQ(plain->modelId(), nullptr); // its own file was not used: the default answers
    EXPECT_EQ(Text(plain->pathToIcon()), "default.icns");
    EXPECT_TRUE(
        log.hasLine('W', "ModelInfo: not encrypted contents of file 'ModelName/Plain 1' in 'DMF' table"))
        << log.text();
}

TEST_F(ModelInfoTest, DamagedFilesAreReportedAndPassedOver) {
    dmtest::LogCapture log;
    ADMModelInfoImp* garbled = Model("Garbled");
    EXPECT_EQ(Text(garbled->pathToIcon()), "default.icns");
    EXPECT_TRUE(log.hasLine('W', "ModelInfo: unknown format of the model info file in 'DMF' table"))
        << log.text();
    // One damaged file gives two messages: a warning from reading its format, then an error
    // because no handler could be made for it.
    EXPECT_TRUE(log.hasLine(
        'E', "ModelInfo: cannot get an info file handler for file 'ModelName/Garbled' in 'DMF' table"))
        << log.text();
    // A parent chain that comes back is cut where it closes.
    ADMModelInfoImp* loop = Model("Loop A");
    // Only the closing link of the loop is dropped; the file's own values still answer.
    EXPECT_EQ(Text(loop->modelId()), "LA");
    EXPECT_TRUE(log.has("] ModelInfo: the parent 'ModelName/Loop A' in 'DMF' table is not inherited: the "
                        "parents come back to the file"))
        << log.text();
}

TEST_F(ModelInfoTest, FunctionalInterfacesAndProtocols) {
    ADMModelInfoImp* vela = Model("Vela 7");
    // This call wants the full interface name. The calls further down take shorter forms:
    // "printer.config" for functionalInfo, and "config" in either case for the list of protocols.
    EXPECT_EQ(vela->functionalInterfaceInfoWithName(S("config")), nullptr);
    ADMInfo* config = vela->functionalInterfaceInfoWithName(S("com.qv.Printer.Config"));
    ASSERT_NE(config, nullptr);
    // The property is stored as the text "true", not as a boolean, hence the cast to a string.
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFDictionaryGetValue(config->properties(), S("override")))),
              "true");

    ADMFunctionalInfo* info = vela->functionalInfo(S("printer.config"), S("IP"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(vela->functionalInfo(S("printer.config"), S("IP")), info); // cached
    CFArrayRef services = info->communicationInfoList();
    ASSERT_NE(services, nullptr);
    // An assertion, because index 0 is read next.
    ASSERT_EQ(CFArrayGetCount(services), 1); // the override keeps the family's services out
    EXPECT_EQ(
        Text(NSObjectCast<ADMCommunicationInfo>(CFArrayGetValueAtIndex(services, 0))->implementorClassName()),
        "QVIPPConfig");
    dmtest::LogCapture log;
    EXPECT_EQ(vela->functionalInfo(S("printer.fax"), S("IP")), nullptr);
    EXPECT_TRUE(
        log.hasLine('D', "ModelInfo: the model info file of device 'Vela 7' doesn't contain the functional "
                         "info 'printer.fax' for 'IP' connection"))
        << log.text();
    EXPECT_EQ(vela->functionalInfo(nullptr, S("IP")), nullptr);

    EXPECT_EQ(Strings(vela->availableFunctionalInterfacesForServiceName(S("Printer"))),
              (std::vector<std::string>{"config", "status"}));
    EXPECT_EQ(Strings(vela->availableFunctionalInterfacesForServiceName(S("Scanner"))),
              (std::vector<std::string>{"scan"}));
    // An unknown service gives null and not an empty list, so the pointer is checked directly;
    // Strings would hide the difference.
    EXPECT_EQ(vela->availableFunctionalInterfacesForServiceName(S("Fax")), nullptr);
    // "Config" finds the entry listed above as "config". Vela 7 has "ipp" alone because of its
    // override, while Vela 9 below gets "ews" and "snmp".
    EXPECT_EQ(Strings(vela->availableProtocolsForFunctionalInterface(S("Config"))),
              (std::vector<std::string>{"ipp"}));
    EXPECT_EQ(Strings(Model("Vela 9")->availableProtocolsForFunctionalInterface(S("config"))),
              (std::vector<std::string>{"ews", "snmp"}));
    EXPECT_EQ(vela->availableProtocolsForFunctionalInterface(S("none")), nullptr);
}

TEST_F(ModelInfoTest, TransportOfTheModel) {
    ADMTransportInfo* own = Model("Vela 7")->transportInfo();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->ioChannelInfos(S("USB")), nullptr); // the override keeps the family's USB channel out
    CFArrayRef ip = own->ioChannelInfos(S("IP"));
    ASSERT_NE(ip, nullptr);
    ADMInfo* channel = DMInfo(CFArrayGetValueAtIndex(ip, 0));
    EXPECT_EQ(ADMTransportInfo::port(channel), 9100);
    EXPECT_EQ(Text(ADMTransportInfo::portOverride(channel)), "always");
    EXPECT_EQ(Text(ADMTransportInfo::dnssdService(channel)), "_pdl-datastream._tcp");
    ADMTransportInfo* inherited = Model("Vela 9")->transportInfo();
    ASSERT_NE(inherited, nullptr);
    CFArrayRef usb = inherited->ioChannelInfos(S("USB"));
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(ADMTransportInfo::usbClass(DMInfo(CFArrayGetValueAtIndex(usb, 0))), 7);
    // A model whose files describe no transport gets null, not an empty object.
    EXPECT_EQ(Model("Astra 200")->transportInfo(), nullptr);
}

TEST_F(ModelInfoTest, FilesAreKeptWhileUsedAndDroppedAfter) {
    ADMModelInfoHandler* handler = nullptr;
    {
        NSAutoreleasePool inner;
        // Both names normalise to "Astra 200", so two separate model objects lead to one file.
        // They are owned here, not autoreleased, so that the test decides when each gives its use
        // back.
        ADMModelInfoImp* a = ADMModelInfoImp::alloc()->initWithModelName(S("Astra 200"));
        ADMModelInfoImp* b = ADMModelInfoImp::alloc()->initWithModelName(S("QV Astra 200"));
        ASSERT_NE(a->infoFromTable(kDMFTableName), nullptr);
        ASSERT_NE(b->infoFromTable(kDMFTableName), nullptr);
        EXPECT_EQ(a->infoFromTable(kDMFTableName), b->infoFromTable(kDMFTableName)); // one file, read once
        handler = manager_->acquireModelInfoHandlerForFile(S("ModelName/Astra 200"), kDMFKey);
        ASSERT_NE(handler, nullptr);
        // One use each for a and b, taken when they asked for the table, and one for the acquire
        // just above.
        EXPECT_EQ(manager_->useCountOfHandler(handler), 3);
        ADMModelInfoHandler* parent = dynamic_cast<ADMModelInfoHandlerBase*>(handler)->parentInfoHandler();
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(Text(parent->table()), "DMF");
        manager_->relinquishModelInfoHandler(handler);
        a->release();
        // 3 less the relinquish is 2, less a is 1. The count falls on release, without waiting for
        // the pool, and b's use keeps the handler valid for this question. After b goes it must
        // not be touched.
        EXPECT_EQ(manager_->useCountOfHandler(handler), 1);
        b->release();
    }
    // No one uses the file now: it is read again when asked for.
    ADMModelInfoHandler* again = manager_->acquireModelInfoHandlerForFile(S("ModelName/Astra 200"), kDMFKey);
    ASSERT_NE(again, nullptr);
    // A count of 1 shows that no earlier use was left over. The address is not compared with the
    // old handler, since new memory may land in the same place.
    EXPECT_EQ(manager_->useCountOfHandler(again), 1);
    manager_->relinquishModelInfoHandler(again);
    // Giving back null is allowed and does nothing.
    manager_->relinquishModelInfoHandler(nullptr);
    EXPECT_EQ(manager_->acquireModelInfoHandlerForFile(S("ModelName/No Such Model"), kDMFKey), nullptr);
    dmtest::LogCapture log;
    EXPECT_EQ(manager_->acquireModelInfoHandlerForFile(nullptr, kDMFKey), nullptr);
    EXPECT_TRUE(log.hasLine(
        'E', "ModelInfo: model info manager cannot create a mode info handler for unknown file or "
             "table (file '(null)', table 'DMF')"))
        << log.text();
}

// Counts the location notifications it sees.
class LocationObserver : public NSObject {
    QV_OBJECT_CLASS(LocationObserver)
public:
    void changed(NSNotification* n) {
        ++count;
        // The text is copied out, so the test can read it after the notification is gone.
        table =
            Text(static_cast<CFStringRef>(CFDictionaryGetValue(n->userInfo(), kDMModelInfoChangedTableKey)));
        hasObject = n->object() != nullptr;
    }
    int count = 0;
    std::string table;
    bool hasObject = false;
};
// Built once, at the first call. The name "changed:" must match the selector given to addObserver,
// or the notification would not find the method.
const NSClass& LocationObserver::classObject() {
    static const NSClass c = NSClass::make<LocationObserver, NSObject>("LocationObserver")
                                 .method<&LocationObserver::changed>("changed:");
    return c;
}

TEST_F(ModelInfoTest, RegisteringTableLocations) {
    std::string dir = dmtest::MakeTempDir();
    ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0755), 0);
    // A relative target is resolved from the folder that holds the link, so "real" means dir/real
    // whatever the working directory is.
    ASSERT_EQ(::symlink("real", (dir + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/real").c_str(), (dir + "/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);
    dmtest::WriteFile(dir + "/file", "x");
    ASSERT_EQ(::symlink("file", (dir + "/tofile").c_str()), 0);
    struct Case {
        std::string path;
        bool valid;
    } cases[] = {{dir + "/real", true},      {dir + "/relative", true}, {dir + "/absolute", true},
                 {dir + "/dangling", false}, {dir + "/file", false},    {dir + "/tofile", false},
                 {dir + "/none", false}};
    // Links are followed, and what they end at must be an existing folder: a link to a file is
    // refused just like the file.
    for (const Case& c : cases) {
        EXPECT_EQ(ADMPrivateModelInfoManager::isValidTableLocation(S(c.path)), c.valid) << c.path;
    }

    LocationObserver* observer = LocationObserver::alloc();
    // The null object asks for the notification from any sender.
    NSNotificationCenter::defaultCenter()->addObserver(
        observer, QV_SEL("changed:"), kDMModelInfoTableLocationDidChangeNotification, nullptr);
    dmtest::LogCapture log;
    EXPECT_TRUE(manager_->registerTable(S("Spare"), S(dir + "/real")));
    // Registering the same location again succeeds but posts nothing, so the count below is 1 and
    // not 2.
    EXPECT_TRUE(manager_->registerTable(S("Spare"), S(dir + "/real"))); // again: nothing more
    EXPECT_EQ(observer->count, 1);
    EXPECT_EQ(observer->table, "Spare");
    EXPECT_FALSE(observer->hasObject);
    EXPECT_EQ(Text(manager_->modelInfoPathForTable(S("Spare"))), dir + "/real");
    EXPECT_FALSE(manager_->registerTable(S("Spare"), S(dir + "/file")));
    EXPECT_TRUE(log.hasLine('W', "ModelInfo: attempt to register invalid location '" + dir +
                                     "/file' of the table 'Spare'"))
        << log.text();
    EXPECT_FALSE(manager_->registerTable(S("DMF"), S(dir + "/real")));
    EXPECT_TRUE(log.hasLine('W', "ModelInfo: attempt to register location of table with the reserved name."));
    EXPECT_FALSE(manager_->registerTable(nullptr, S(dir + "/real")));
    EXPECT_TRUE(log.hasLine('E', "ModelInfo: Invalid parameters for registering table location"));
    // None of the three refused registrations sent a notification.
    EXPECT_EQ(observer->count, 1);
    // A table without a location of its own falls back to the built-in database folder.
    EXPECT_EQ(Text(manager_->modelInfoPathForTable(S("Unregistered"))), QV_DMF_MODEL_DATABASE_DIR);
    // Must come before the release, so that the centre has no observer left to call once the
    // object is gone.
    NSNotificationCenter::defaultCenter()->removeObserver(observer);
    observer->release();
    // The shared manager still has "Spare" pointing at this folder, so other tests should not use
    // that name.
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(ModelInfoTest, ALocationChangeMakesTheModelAskAgain) {
    std::string dir = dmtest::MakeTempDir();
    // The copy gives the new location the same "Extra" folder, so the table can be found in both
    // places.
    ASSERT_EQ(std::system(("cp -r '" QV_TEST_FIXTURE_DIR "/tables/Extra' '" + dir + "/'").c_str()), 0);
    ASSERT_TRUE(manager_->registerTable(S("Moving"), S(QV_TEST_FIXTURE_DIR "/tables")));
    // The table "Moving" has no folder of its name there: nothing.
    ADMModelInfoImp* astra = Model("Astra 200");
    EXPECT_EQ(astra->infoFromTable(S("Moving")), nullptr);
    ASSERT_TRUE(manager_->registerTable(S("Extra"), S(QV_TEST_FIXTURE_DIR "/tables")));
    ADMInfo* extra = astra->infoFromTable(S("Extra"));
    ASSERT_NE(extra, nullptr);
    ADMModelInfoHandler* handler = manager_->acquireModelInfoHandlerForFile(S("Astra 200"), S("Extra"));
    ASSERT_NE(handler, nullptr);
    // One use by the model, one by the acquire above.
    EXPECT_EQ(manager_->useCountOfHandler(handler), 2);
    // A new location: the model gives its file back and asks the manager again.
    ASSERT_TRUE(manager_->registerTable(S("Extra"), S(dir)));
    // 2 less the model's use, given back on the notification, leaves the one held by this test.
    // That use also keeps extra valid for the comparison below.
    EXPECT_EQ(manager_->useCountOfHandler(handler), 1);
    EXPECT_EQ(astra->infoFromTable(S("Extra")), extra); // still in use by this test: answered from memory
    manager_->relinquishModelInfoHandler(handler);
    // The request above took the count from 1 back to 2, and the relinquish leaves 1.
    EXPECT_EQ(manager_->useCountOfHandler(handler), 1); // the model's own use
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(ModelInfoTest, ModelInfosFromSeveralThreads) {
    // Each thread asks for models that share files (family, default, parents) in another order.
    const char* models[] = {"Astra 200", "Vela 7", "Astra 300", "Vela 9", "Nomad", "Vela Base"};
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::string> answers(8);
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference,
        // which holds because the threads are joined before this scope ends.
        threads.emplace_back([&, t] {
            // Autorelease pools belong to a thread, so the fixture's pool does not serve here.
            NSAutoreleasePool pool;
            std::string seen;
            for (int round = 0; round < 20; ++round) {
                // Drained after every round, so models and files can be given up while other
                // threads are still asking for them.
                NSAutoreleasePool each;
                for (int m = 0; m < 6; ++m) {
                    ADMModelInfoImp* info = manager_->modelInfoWithModelName(S(models[(m + t) % 6]));
                    // Only the very first answer is kept, the one most likely to be made while the
                    // other threads load the same files. It belongs to models[t % 6].
                    if (round == 0 && m == 0) {
                        seen = Text(info->pathToIcon());
                    }
                    // The results are not looked at; the calls are there to make the threads load
                    // and merge at the same time.
                    info->vendorName();
                    info->functionalInfo(S("printer.config"), S("ip"));
                }
            }
            answers[static_cast<size_t>(t)] = seen;
        });
    }
    // Joining first makes the answers complete and visible to this thread before they are read.
    for (auto& th : threads) {
        th.join();
    }
    // In the order of the models array. Threads 6 and 7 wrap round to "Astra 200" and "Vela 7".
    const char* icons[] = {"astra.icns", "vela.icns",    "astra.icns",
                           "vela.icns",  "default.icns", "vela-base.icns"};
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(answers[static_cast<size_t>(t)], icons[t % 6]) << t;
    }
}

TEST_F(ModelInfoTest, TheFrontAnswersThePrivateManager) {
    EXPECT_EQ(ADMModelInfoManager::sharedManager(), manager_);
    // init answers the shared manager in place of the object just allocated, so only its result
    // may be used. The release balances this init and must leave the shared manager alive, which
    // the last line checks.
    ADMModelInfoManager* front = ADMModelInfoManager::alloc()->init();
    EXPECT_EQ(front, manager_);
    front->release();
    // The front's own methods are abstract.
    ADMModelInfoManager* bare = ADMModelInfoManager::alloc();
    EXPECT_THROW(bare->modelInfoWithModelName(S("Astra")), NSException);
    EXPECT_THROW(bare->registerTable(S("T"), S("/")), NSException);
    bare->release();
    EXPECT_EQ(ADMPrivateModelInfoManager::sharedManager(), manager_);
}

} // namespace
