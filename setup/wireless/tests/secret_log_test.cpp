// A whole setup run with a network key set leaves the key in no log file, standard output or
// standard error: the check reads every file the run could write, and finds a key planted in the log.

#include "printersim_util.h"

#include <airjoin/Logging.h>

#include <qv_config.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const char kKey[] = "p4ss-Phrase-%s-9c1";

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The files of the list that hold the secret.
std::vector<std::string> Holding(const std::vector<std::string>& files, const std::string& secret) {
    std::vector<std::string> found;
    for (const std::string& f : files) {
        if (Read(f).find(secret) != std::string::npos) {
            found.push_back(f);
        }
    }
    return found;
}

class SecretLog : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(Logging::logPath()).parent_path());
        std::ofstream(Logging::logPath(), std::ios::trunc).flush(); // logging on
        dir_ = ::testing::TempDir() + "/secret-log-" + std::to_string(getpid());
        fs::create_directories(dir_);
        std::ofstream(dir_ + "/key") << kKey << "\n";
    }
    void TearDown() override {
        fs::remove(Logging::logPath());
        fs::remove_all(dir_);
    }
    // Runs the driver; answers its exit status.
    int run(const airjointest::PrinterSim& sim, bool plant) {
        std::string cmd = std::string(QV_TEST_SETUP_DRIVER) + " 'socket://" + sim.address() +
                          "/?bidi' 'Caf&#xC3;&#xA9; &amp; Bar'" + (plant ? " --plant-secret" : "") + " < " +
                          dir_ + "/key > " + dir_ + "/stdout 2> " + dir_ + "/stderr";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Everything the run could have written.
    std::vector<std::string> outputs() const {
        std::vector<std::string> files = {Logging::logPath(), dir_ + "/stdout", dir_ + "/stderr"};
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(QV_DMF_LOG_DIR, ec)) {
            files.push_back(e.path().string());
        }
        return files;
    }
    std::string dir_;
};

const char kScenario[] =
    "<dict><key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorType</key>"
    "<string>WifiEmbedded</string><key>AdaptorState</key><string>Off</string></dict></array>"
    "<key>RadioOn</key><false/><key>Networks</key><array><dict><key>SSID</key>"
    "<string>Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar</string><key>EncryptionType</key><string>WPA_PSK</string>"
    "<key>Key</key><string>p4ss-Phrase-%s-9c1</string><key>CrypoAlgorithm</key><string>AES</string></dict></"
    "array>"
    "<key>IPConfiguration</key><dict><key>IPAddress</key><string>192.0.2.9</string></dict></dict>";

TEST_F(SecretLog, AFullRunWithAKeyLogsNoSecret) {
    airjointest::PrinterSim sim(kScenario);
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(run(sim, false), 0) << Read(dir_ + "/stderr");
    std::string log = Read(Logging::logPath());
    // The run did log, the association among it, and the printer got the key.
    EXPECT_NE(log.find("Device setup request 20"), std::string::npos) << log;
    EXPECT_NE(log.find("The chosen network"), std::string::npos);
    EXPECT_NE(Read(dir_ + "/stdout").find("association: 0"), std::string::npos);
    CFDictionaryRef associate = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(sim.received(), 5));
    EXPECT_TRUE(
        CFEqual(CFDictionaryGetValue(associate, CFSTR("Wifi Security Key")), CFSTR("p4ss-Phrase-%s-9c1")));
    EXPECT_EQ(Holding(outputs(), kKey), std::vector<std::string>{});
}

TEST_F(SecretLog, TheCheckCatchesAPlantedKey) {
    airjointest::PrinterSim sim(kScenario);
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(run(sim, true), 0) << Read(dir_ + "/stderr");
    EXPECT_EQ(Holding(outputs(), kKey), std::vector<std::string>{Logging::logPath()});
}

} // namespace
