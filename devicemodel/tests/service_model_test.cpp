// Service infos over the fixture model database: model names, vendor names and supported device
// classes answered by the model information, also through the located device when the description has no
// model.

#include <devicemodel/ADMDeviceBase.h>
#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include "dm_modeldb_util.h"

#include <gtest/gtest.h>

using dmtest::S;
using dmtest::Text;

// A device of the mock scheme "qvmodel" that answers its model name.
class TestModelDevice : public NSObject, public IDMDevice {
    QV_OBJECT_CLASS(TestModelDevice)
public:
    // Accepts every description and ignores the dictionary, so the URI alone decides whether this
    // device is reached.
    NSObject* initFromInfo(CFDictionaryRef, IDMDeviceHandler*) override { return this; }
    // Gives the same two entries whichever keys are asked for. The dictionary is autoreleased, so
    // the caller does not own it and a pool must be in place.
    CFDictionaryRef retrieveParameters(CFArrayRef, IDMDeviceHandler*) override {
        const void* keys[] = {kVendorNameProp, kModelNameProp};
        const void* values[] = {CFSTR("qv"), CFSTR("Astra 200")};
        return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
            nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    }
    // No device ID, which leaves retrieveParameters as this device's only source of a model name.
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval) override { return nullptr; }
    bool isReachable() override { return true; }
};
const NSClass& TestModelDevice::classObject() {
    static const NSClass c =
        NSClass::make<TestModelDevice, NSObject>("TestModelDevice").conformsTo(IDMDevice::protocol());
    return c;
}
QV_REGISTER_CLASS(TestModelDevice);

class TestModelProvider : public NSObject, public ADMIOProvider {
    QV_OBJECT_CLASS(TestModelProvider)
public:
    // Ignores the protocol name: every request is answered with the device class, whose
    // classObject() returns the same static object on each call.
    const NSClass* implementorClassForProtocolWithName(CFStringRef) override {
        return &TestModelDevice::classObject();
    }
};
const NSClass& TestModelProvider::classObject() {
    static const NSClass c =
        NSClass::make<TestModelProvider, NSObject>("TestModelProvider").conformsTo(ADMIOProvider::protocol());
    return c;
}
QV_REGISTER_CLASS(TestModelProvider);

namespace {

class ServiceModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a 16-byte key setting the test is skipped rather than failed; a skip in SetUp
        // also keeps the test body from running.
        if (dmtest::SettingBytes("kDMKey").size() != 16) {
            GTEST_SKIP() << "the fixture's keys are not in the settings (root prefix outside the build)";
        }
    }
    // As a member, the pool outlives the test body, so autoreleased infos and strings stay valid
    // until the fixture is destroyed.
    NSAutoreleasePool pool_;
};

TEST_F(ServiceModelTest, TheModelInformationAnswersWhatTheSpecLacks) {
    // This URI gives an address and, after the colon, a model name, but no vendor, so the vendor
    // checked below has to come from somewhere else.
    ADMServiceInfoImp* info =
        ADMServiceInfoImp::serviceInfoWithURI(S("tarsel://192.0.2.9:Astra%20200/"), kPrinterDeviceClass);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->modelInfo(), nullptr);
    EXPECT_EQ(Text(info->modelInfo()->modelName()), "Astra 200");
    EXPECT_EQ(Text(info->vendorName()), "QV"); // from the model's Information
    CFArrayRef classes = info->supportedDeviceClasses();
    ASSERT_EQ(CFArrayGetCount(classes), 1);
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(classes, 0))), "printer");
    // After setModelName this pointer is only compared, not dereferenced, since the info may have
    // let the old object go.
    ADMModelInfoImp* first = info->modelInfo();
    EXPECT_EQ(info->modelInfo(), first); // kept
    info->setModelName(S("Vela 7"));
    EXPECT_NE(info->modelInfo(), first); // a new name drops it
    EXPECT_EQ(Text(info->modelInfo()->modelName()), "Vela 7");
    // No model can be found here: the vendor is null, while the class list is still an array, with
    // a count of 0.
    ADMServiceInfoImp* unknown =
        ADMServiceInfoImp::serviceInfoWithURI(S("socket://192.0.2.7/?bidi"), kPrinterDeviceClass);
    EXPECT_EQ(unknown->vendorName(), nullptr);
    EXPECT_EQ(CFArrayGetCount(unknown->supportedDeviceClasses()), 0);
}

// A device base whose device ID names a model of the fixture database.
class TestModelIDDevice : public ADMDeviceBase {
    QV_OBJECT_CLASS(TestModelIDDevice)
public:
    // Returns an owned string, unlike the autoreleased dictionary above; the caller has to release
    // it. The MDL field, "Vela 7", is the name the test expects.
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval) override {
        return CFStringCreateWithCString(nullptr, "MFG:QV;MDL:Vela 7;", kCFStringEncodingUTF8);
    }
};
const NSClass& TestModelIDDevice::classObject() {
    static const NSClass c = NSClass::make<TestModelIDDevice, ADMDeviceBase>("TestModelIDDevice");
    return c;
}

TEST_F(ServiceModelTest, ADevicesModelInfoIsThatOfItsDeviceIDsModel) {
    NSRef<TestModelIDDevice*> device = NSRef<TestModelIDDevice*>::adopt(TestModelIDDevice::alloc());
    ADMModelInfoImp* info = device->modelInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Text(info->modelName()), "Vela 7");
    // A second call gives the same object, so the model information is kept by the device.
    EXPECT_EQ(device->modelInfo(), info);
}

TEST_F(ServiceModelTest, WithoutAModelNameTheDeviceIsAsked) {
    // The provider is given by name, so the string has to match the one
    // TestModelProvider::classObject() registers.
    const void* keys[] = {kDMMockScheme, kDMMockIOProvider};
    const void* values[] = {CFSTR("qvmodel"), CFSTR("TestModelProvider")};
    CFDictionaryRef plugIn = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    // Registration comes before the info is created, because "qvmodel" is known only through this
    // mock. The manager is shared, hence the unregistering at the end.
    ADMPlugInManager::sharedManager()->registerMockImplementors(plugIn);
    ADMServiceInfoImp* info =
        ADMServiceInfoImp::serviceInfoWithURI(S("qvmodel://printer-1"), kPrinterDeviceClass);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Text(info->modelName()), "Astra 200");
    EXPECT_EQ(info->serviceState(), kDMServiceStateAvailable); // the device's answer was applied
    // The device's own spelling "qv" stands, although the database gives "QV" for the same model
    // in the first test.
    EXPECT_EQ(Text(info->vendorName()), "qv");
    ADMPlugInManager::sharedManager()->unregisterMockImplementorsForScheme(S("qvmodel"));
}

} // namespace
