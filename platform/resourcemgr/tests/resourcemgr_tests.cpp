/*
 * Checks the byte layout of the configuration record, the answers given when loading fails, and a
 * full round of calls against the fake library. The first two groups need no fake. For the last,
 * the fixture opens the fake by the same path as AResourceMgrLibrary does, and since dlopen loads
 * a given file once, both reach the same state: packets set through the fixture are what the
 * wrapper reads, and the record and call log come back through the fixture.
 */
#include "fake_resourcemgr.h"
#include "resourcemgr/AResourceMgrLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

TEST(ResourceMgrConfiguration, DefaultsAreLittleEndianAtTheirOffsets) {
    auto bytes = AResourceMgrConfiguration().Encode();
    // The first eight bytes are the record's own size, 40, and the default product follows at
    // offset 8.
    const std::vector<uint8_t> expected = {40, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 28, 0, 0, 0,
                                           2,  0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

// The seven single-byte settings get values that differ from each other, so two swapped offsets
// would show.
TEST(ResourceMgrConfiguration, EveryFieldLandsInItsBytes) {
    AResourceMgrConfiguration c;
    c.product = 0x01020304;
    c.pens = 19;
    // 300 is 0x012C, so it needs two bytes and shows their order: 2C at offset 16 and 01 at 17.
    c.media = 300;
    c.qualityMode = 3;
    c.colorProfile = 4;
    c.colorTone = 0xF1;
    c.brightness = 2;
    c.saturation = 0xFE;
    c.blackAdjustment = 4;
    c.cyanAdjustment = 5;
    c.magentaAdjustment = 6;
    c.yellowAdjustment = 7;
    c.inkDensity = 0xA0B0C0D0;
    auto b = c.Encode();
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 8, b.begin() + 12)), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(b[12], 19);
    EXPECT_EQ(b[16], 0x2C);
    EXPECT_EQ(b[17], 0x01);
    EXPECT_EQ(b[20], 3);
    EXPECT_EQ(b[24], 4);
    // The trailing 0 is the filler byte at offset 35, which no field sets.
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 28, b.begin() + 36)),
              (std::vector<uint8_t>{0xF1, 2, 0xFE, 4, 5, 6, 7, 0}));
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 36, b.end())),
              (std::vector<uint8_t>{0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST(ResourceMgrLibrary, MissingLibraryLoadsNothingAndAnswersFailures) {
    AResourceMgrLibrary library("/nonexistent/QVResourceMgr");
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.GetLoadError().empty());
    EXPECT_EQ(library.Create(), nullptr);
    // Any non-null pointer serves here. It gets past the null checks, so the answers below come
    // from the missing handle, and nothing dereferences it.
    auto fake = reinterpret_cast<QVResourceMgrRef>(&library);
    EXPECT_NE(library.Configure(fake, AResourceMgrConfiguration()), 0);
    EXPECT_EQ(library.DownloadSliders(fake), 0);
    EXPECT_EQ(library.GetMediaSignaturesPacketSize(fake), 0u);
    library.Delete(fake); // no call reaches anything
}

TEST(ResourceMgrLibrary, LibraryWithoutTheFunctionsIsNotLoaded) {
    // The C library is a real shared object that has none of the functions.
    AResourceMgrLibrary library("libc.so.6");
    EXPECT_FALSE(library.IsLoaded());
    // The name expected is the first one in the constructor's table, as the first missing function
    // is the one reported.
    EXPECT_NE(library.GetLoadError().find("QVResourceMgrCreate"), std::string::npos);
}

class FakeResourceMgr : public testing::Test {
protected:
    void SetUp() override {
        handle = dlopen(QV_FAKE_RESOURCEMGR_PATH, RTLD_NOW | RTLD_LOCAL);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks the handle for null.
        ASSERT_NE(handle, nullptr) << dlerror();
        setPacket =
            reinterpret_cast<QVFakeResourceMgrSetPacketFunction>(dlsym(handle, "QVFakeResourceMgrSetPacket"));
        reset = reinterpret_cast<QVFakeResourceMgrResetFunction>(dlsym(handle, "QVFakeResourceMgrReset"));
        configuration = reinterpret_cast<QVFakeResourceMgrGetConfigurationFunction>(
            dlsym(handle, "QVFakeResourceMgrGetConfiguration"));
        callLog = reinterpret_cast<QVFakeResourceMgrGetCallLogFunction>(
            dlsym(handle, "QVFakeResourceMgrGetCallLog"));
        ASSERT_TRUE(setPacket && reset && configuration && callLog);
        // dlclose need not unload a library, so the state of an earlier test could still be there.
        reset();
    }
    void TearDown() override {
        if (handle)
            dlclose(handle);
    }

    // Held open for the whole test, so the fake's state outlasts the wrapper under test and can be
    // read afterwards.
    void* handle = nullptr;
    QVFakeResourceMgrSetPacketFunction setPacket = nullptr;
    QVFakeResourceMgrResetFunction reset = nullptr;
    QVFakeResourceMgrGetConfigurationFunction configuration = nullptr;
    QVFakeResourceMgrGetCallLogFunction callLog = nullptr;
};

TEST_F(FakeResourceMgr, CallsReachTheLibraryWithTheRecord) {
    AResourceMgrLibrary library(QV_FAKE_RESOURCEMGR_PATH);
    ASSERT_TRUE(library.IsLoaded()) << library.GetLoadError();
    const uint8_t sliders[] = {9, 8, 7};
    // Only kind 1 is set, so below DownloadResources is expected to answer 0 and DownloadSliders
    // something else.
    setPacket(1, sliders, sizeof sliders, 0);

    QVResourceMgrRef manager = library.Create();
    ASSERT_NE(manager, nullptr);
    AResourceMgrConfiguration c;
    c.media = 5;
    EXPECT_EQ(library.Configure(manager, c), 0);
    EXPECT_EQ(library.DownloadResources(manager), 0);
    EXPECT_NE(library.DownloadSliders(manager), 0);
    ASSERT_EQ(library.GetSliderPacketSize(manager), 3u);
    uint8_t got[3] = {};
    EXPECT_EQ(library.GetSliderPacket(manager, got, 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(sliders, sliders + 3));
    library.Delete(manager);

    // Larger than the 40-byte record, so a record that was too long would show in the answered
    // size.
    uint8_t record[64] = {};
    ASSERT_EQ(configuration(record, sizeof record), 40u);
    auto expected = c.Encode();
    EXPECT_EQ(std::vector<uint8_t>(record, record + 40),
              std::vector<uint8_t>(expected.begin(), expected.end()));
    // The control functions do not log themselves, so the text holds just the calls made through
    // the wrapper, in order.
    EXPECT_STREQ(callLog(), "Create Configure DownloadResources DownloadSliders GetSliderPacketSize "
                            "GetSliderPacket Delete");
}

} // namespace
