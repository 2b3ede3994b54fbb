#include "drivercore/ADCCSDeviceInfoStorage.h"
#include "drivercore/ADCCUPSEnvironment.h"
#include "drivercore/DCConstants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

class DCDeviceInfoStorage : public ::testing::Test {
protected:
    void SetUp() override {
        fFolder = std::filesystem::temp_directory_path() /
                  ("dc-storage-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                  "DeviceInfo";
        std::filesystem::remove_all(fFolder.parent_path());
    }
    void TearDown() override { std::filesystem::remove_all(fFolder.parent_path()); }

    static ADCCUPSEnvironment Environment(const std::string& queue, const std::string& uri) {
        return ADCCUPSEnvironment({"queue-from-argv", "12", "user", "title", "1", ""},
                                  {{"PRINTER", queue}, {"DEVICE_URI", uri}});
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path fFolder;
};

TEST_F(DCDeviceInfoStorage, ValuesSavedByOneJobAreReadByTheNext) {
    const std::string uri = "ipp://alice:s3cret@printer.local:631/ipp/print";
    {
        auto storage =
            ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(Environment("Office", uri), fFolder);
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->DoubleForKey("QVLastCanceledJobTimeStamp"), 0);
        storage->SetDoubleForKey(1.5e9, "QVLastCanceledJobTimeStamp");
        storage->SetStringForKey("1.2.3", "FirmwareVersion");
        ADCValue::Dictionary pens = {
            {std::string(kDCCSCodeNameKey), ADCValue("BlackAndColor")},
            {std::string(kDCCSPensKey),
             ADCValue(ADCValue::Array{ADCValue(
                 ADCValue::Dictionary{{std::string(kDCCSAdditionalInfoKey), ADCValue(std::int64_t(-7))}})})}};
        storage->SetObjectForDeviceStatusKey(ADCValue(pens), kDCCSInstalledPensConfigurationKey);
        std::string error;
        ASSERT_TRUE(storage->Save(&error)) << error;
    }
    // The same device with another password is the same device.
    auto next = ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(
        Environment("Office", "ipp://alice:changed@printer.local:631/ipp/print"), fFolder);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->DoubleForKey("QVLastCanceledJobTimeStamp"), 1.5e9);
    EXPECT_EQ(next->StringForKey("FirmwareVersion"), "1.2.3");
    EXPECT_FALSE(next->StringForKey("QVLastCanceledJobTimeStamp"));
    auto pens = next->ObjectForDeviceStatusKey(kDCCSInstalledPensConfigurationKey);
    ASSERT_TRUE(pens);
    EXPECT_EQ(pens->Find(kDCCSCodeNameKey)->StringValue(), "BlackAndColor");
    EXPECT_EQ(pens->Find(kDCCSPensKey)->AsArray()->at(0).Find(kDCCSAdditionalInfoKey)->IntegerValue(), -7);

    // Another queue or another device starts empty.
    auto otherQueue = ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(Environment("Lab", uri), fFolder);
    auto otherDevice = ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(
        Environment("Office", "ipp://printer2.local/ipp/print"), fFolder);
    EXPECT_FALSE(otherQueue->StringForKey("FirmwareVersion"));
    EXPECT_FALSE(otherDevice->StringForKey("FirmwareVersion"));
}

TEST_F(DCDeviceInfoStorage, TheFileIsNamedByAHashAndHoldsNoCredentials) {
    const std::string uri = "socket://bob:hunter2@10.0.0.7:9100";
    auto storage =
        ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(Environment("Q/../../etc", uri), fFolder);
    ASSERT_TRUE(storage);
    storage->SetStringForKey("x", "k");
    ASSERT_TRUE(storage->Save());

    std::filesystem::path path = storage->Path();
    EXPECT_EQ(path.parent_path(), fFolder);
    std::string name = path.filename().string();
    ASSERT_EQ(name.size(), 64u + 6u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(name, ADCCSDeviceInfoStorage::FileNameForQueue("Q/../../etc", "socket://10.0.0.7:9100"));
    EXPECT_NE(name, ADCCSDeviceInfoStorage::FileNameForQueue("Q", "socket://10.0.0.7:9100"));

    std::string content = Read(path);
    for (const char* secret : {"hunter2", "bob", "10.0.0.7", "socket"}) {
        EXPECT_EQ(content.find(secret), std::string::npos) << secret;
    }
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(fFolder), std::filesystem::directory_iterator()),
        1);
}

TEST_F(DCDeviceInfoStorage, CredentialsAreStrippedFromURIs) {
    struct Case {
        const char* uri;
        const char* stripped;
    } cases[] = {
        {"ipp://u:p@host/x", "ipp://host/x"},
        {"ipp://u@host:631", "ipp://host:631"},
        {"ipp://host/path@notuser", "ipp://host/path@notuser"},
        {"usb://Maker/Model?serial=1", "usb://Maker/Model?serial=1"},
        {"file:/dev/null", "file:/dev/null"},
        {"smb://dom;u:p%40x@server/share", "smb://server/share"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ADCCSDeviceInfoStorage::URIWithoutCredentials(c.uri), c.stripped) << c.uri;
    }
}

TEST_F(DCDeviceInfoStorage, BadFilesAndMissingInputsAreHandled) {
    EXPECT_FALSE(ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(Environment("Q", ""), fFolder));
    ADCCUPSEnvironment noPrinter({"argv-queue", "1", "u", "t", "1", ""}, {{"DEVICE_URI", "ipp://h/"}});
    auto fromArgv = ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(noPrinter, fFolder);
    ASSERT_TRUE(fromArgv);
    EXPECT_EQ(std::filesystem::path(fromArgv->Path()).filename(),
              ADCCSDeviceInfoStorage::FileNameForQueue("argv-queue", "ipp://h/"));

    // A damaged file reads as empty storage and is replaced on save.
    std::filesystem::create_directories(fFolder);
    std::ofstream(fromArgv->Path()) << "<plist><dict><key>Values</key><dict><key>a</key>";
    auto damaged = ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(noPrinter, fFolder);
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->StringForKey("a"));
    damaged->SetStringForKey("b", "a");
    EXPECT_TRUE(damaged->Save());
    EXPECT_EQ(ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(noPrinter, fFolder)->StringForKey("a"), "b");

    // A link planted at the file's place is neither read nor written through.
    std::filesystem::path target = fFolder.parent_path() / "target";
    std::ofstream(target) << "keep";
    std::filesystem::remove(fromArgv->Path());
    std::filesystem::create_symlink(target, fromArgv->Path());
    auto linked = ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(noPrinter, fFolder);
    EXPECT_FALSE(linked->StringForKey("a"));
    linked->SetStringForKey("c", "a");
    EXPECT_TRUE(linked->Save());
    EXPECT_EQ(Read(target), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(fromArgv->Path()));

    // A folder that cannot be made is an error, not a crash.
    auto blocked = ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(noPrinter, target.string() + "/sub");
    ASSERT_TRUE(blocked);
    std::string error;
    EXPECT_FALSE(blocked->Save(&error));
    EXPECT_FALSE(error.empty());
}

} // namespace
