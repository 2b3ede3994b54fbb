#include "drivercore/ADCCSDeviceStatus.h"
#include "drivercore/ADCPPDUpdatingManager.h"
#include "drivercore/DCConstants.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Restores the built-in factory whatever a test does.
struct FactoryGuard {
    ~FactoryGuard() { ADCCSDeviceStatus::SetFactory(nullptr); }
};

TEST(DCDeviceStatus, IsNotSupportedWithoutAFactory) {
    std::string error;
    EXPECT_FALSE(ADCCSDeviceStatus::DeviceStatusWithURI("usb://QV/Sample", {}, &error));
    EXPECT_EQ(error, "device status is not supported");
    EXPECT_TRUE(
        ADCPPDUpdatingManager::SharedInstance().PPDUpdatingValuesForQueueWithName("q", "usb://x").empty());
}

TEST(DCDeviceStatus, TestsInjectAScriptedStatusThroughTheFactory) {
    FactoryGuard guard;
    auto scripted = std::make_shared<ADCCSScriptedDeviceStatus>();
    std::string seenURI;
    ADCValue::Dictionary seenParameters;
    ADCCSDeviceStatus::SetFactory(
        [&](std::string_view uri, const ADCValue::Dictionary& parameters, std::string*) {
            seenURI = uri;
            seenParameters = parameters;
            return scripted;
        });
    ADCValue::Dictionary parameters = {{std::string(kDCCSIsCUPSFilterModeKey), ADCValue(true)}};
    auto status = ADCCSDeviceStatus::DeviceStatusWithURI("usb://QV/Sample", parameters);
    ASSERT_EQ(status, scripted);
    EXPECT_EQ(seenURI, "usb://QV/Sample");
    EXPECT_EQ(seenParameters, parameters);

    EXPECT_FALSE(status->PrimaryDeviceState());
    ADCCSDeviceState blocked{2, std::string(kDCCSJobStateBlocked), {"media-empty"}, "Load paper."};
    ADCCSDeviceState printing{0, std::string(kDCCSJobStateProcessing), {}, std::nullopt};
    scripted->QueueDeviceState(blocked);
    scripted->QueueDeviceState(printing);
    EXPECT_EQ(status->PrimaryDeviceState(), blocked);
    EXPECT_EQ(status->PrimaryDeviceState(), printing);
    EXPECT_EQ(status->PrimaryDeviceState(), printing);
    EXPECT_EQ(scripted->StateRequests(), 4);

    std::string error;
    EXPECT_FALSE(status->StatusValueForKey(kDCCSInstalledPensConfigurationKey, &error));
    EXPECT_FALSE(error.empty());
    scripted->SetStatusValue(
        kDCCSInstalledPensConfigurationKey,
        ADCValue(ADCValue::Dictionary{{std::string(kDCCSCodeNameKey), ADCValue("BlackOnly")}}));
    EXPECT_EQ(
        status->StatusValueForKey(kDCCSInstalledPensConfigurationKey)->Find(kDCCSCodeNameKey)->StringValue(),
        "BlackOnly");
    scripted->SetSupportedIPPReasons({{"media-empty", false}, {"com.qv.cartridge", true}});
    ASSERT_EQ(status->SupportedIPPReasons().size(), 2u);
    EXPECT_TRUE(status->SupportedIPPReasons()[1].isError);

    ADCCSDeviceStatus::SetFactory(nullptr);
    EXPECT_FALSE(ADCCSDeviceStatus::DeviceStatusWithURI("usb://QV/Sample", {}));
}

TEST(DCDeviceStatus, ScriptedStatusServesTwoThreads) {
    auto scripted = std::make_shared<ADCCSScriptedDeviceStatus>(true, false);
    EXPECT_TRUE(scripted->IsStatusSupported());
    EXPECT_FALSE(scripted->IsStatusAvailable());
    for (int i = 0; i < 100; ++i) {
        scripted->QueueDeviceState({i % 3, std::string(kDCCSJobStateProcessing), {}, std::nullopt});
    }
    auto poll = [&] {
        for (int i = 0; i < 100; ++i) {
            scripted->PrimaryDeviceState();
            scripted->StatusValueForKey("k");
        }
    };
    std::thread a(poll), b(poll);
    a.join();
    b.join();
    EXPECT_EQ(scripted->StateRequests(), 200);
}

} // namespace
