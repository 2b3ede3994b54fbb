// The umbrella's factory: service infos from device URIs, owned by the caller.

#include <qvdevicemodel/ADMCoreFactory.h>

#include <devicemodel/DMConstants.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(CFStringRef s) {
    return s == nullptr ? "(null)" : qv::cf::UTF8(s);
}

TEST(CoreFactoryTest, ServiceInfosComeFromDeviceURIs) {
    NSAutoreleasePool pool;
    ADMServiceInfoImp* info =
        ADMCoreFactory::newServiceInfoWithURI(CFSTR("dnssd://Hall._pdl-datastream._tcp.local./?bidi"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->retainCount(), 1); // the caller's
    // The URI must come back as it was given, not rebuilt from its parsed parts.
    EXPECT_EQ(Text(info->uri()), "dnssd://Hall._pdl-datastream._tcp.local./?bidi");
    EXPECT_EQ(Text(info->deviceClass()), "com.qv.printer");
    EXPECT_EQ(Text(info->connectionType()), "Rendezvous");
    EXPECT_EQ(Text(info->deviceName()), "Hall");
    CFDictionaryRef params = info->connectionParams();
    ASSERT_NE(params, nullptr);
    // The host splits into the instance "Hall", the type "_pdl-datastream._tcp." and the domain
    // "local."; the type keeps its closing dot and does not include the domain.
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFDictionaryGetValue(params, kBonjourServiceTypeParam))),
              "_pdl-datastream._tcp.");
    info->release();

    ADMServiceInfoImp* usb = ADMCoreFactory::newServiceInfoWithURI(CFSTR("usb://QV/Astra%20200?serial=X1"));
    ASSERT_NE(usb, nullptr);
    // The escaped space of the path is decoded: "Astra%20200" gives "Astra 200".
    EXPECT_EQ(Text(usb->modelName()), "Astra 200");
    usb->release();

    // Three different refusals: null is turned away before parsing, the second text has no scheme,
    // and the third has the same form as the accepted USB URI but another vendor.
    EXPECT_EQ(ADMCoreFactory::newServiceInfoWithURI(nullptr), nullptr);
    EXPECT_EQ(ADMCoreFactory::newServiceInfoWithURI(CFSTR("not a uri")), nullptr);
    EXPECT_EQ(ADMCoreFactory::newServiceInfoWithURI(CFSTR("usb://Zento/A?serial=1")), nullptr);
}

} // namespace

namespace {

TEST(CoreFactoryTest, DataChannelAndStatusFactories) {
    NSAutoreleasePool pool;
    ADMDataChannelFactory* channels = ADMCoreFactory::newDataChannelFactory();
    ASSERT_NE(channels, nullptr);
    // The factory is allocated as ADMDataChannelFactory, so this name shows that init answered
    // another object in its place. The count of one shows that the replacement carries a single
    // reference for the caller.
    EXPECT_STREQ(channels->objcClass()->name(), "ADMChannelFactoryImp");
    EXPECT_EQ(channels->retainCount(), 1);
    channels->release();

    ADMStatusFactory* status = ADMCoreFactory::newStatusFactory();
    ASSERT_NE(status, nullptr);
    ADMServiceInfoImp* info =
        ADMCoreFactory::newServiceInfoWithURI(CFSTR("usb://QV/Unknown%20Model?serial=X1"));
    // A model that the core does not know still makes a valid service info; the difference shows
    // only in the product number.
    ASSERT_NE(info, nullptr);
    // A model the core does not know has no product number.
    auto* device =
        NSObjectCast<ADMDeviceStatus>(status->interfaceForProtocol(&ADMDeviceStatus::protocol(), info));
    // The interface object is there even without a product number, so callers have to test both
    // for null. It is autoreleased, unlike the factory and the service info released below.
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->productNumber(), nullptr);
    // Only the device status is served, and only for a service info.
    EXPECT_EQ(status->interfaceForProtocol(&ADMServiceInfo::protocol(), info), nullptr);
    EXPECT_EQ(status->interfaceForProtocol(&ADMDeviceStatus::protocol(), nullptr), nullptr);
    info->release();
    status->release();
}

} // namespace
