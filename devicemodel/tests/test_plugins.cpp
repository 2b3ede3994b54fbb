// Implementor classes of the plug-in manager tests, one plug-in bundle per QV_TEST_PLUGIN_* choice.
// They only need to exist (and, for the mock ones, to conform); the framework never runs them here.

#include <devicemodel/ADMImplementorProtocols.h>

#include <foundation/NSObject.h>

#define QV_TEST_NAME(Cls) #Cls
#define QV_TEST_CLASS(Cls, Base)                                                                             \
    const NSClass& Cls::classObject() {                                                                      \
        static const NSClass c = NSClass::make<Cls, Base>(QV_TEST_NAME(Cls));                                \
        return c;                                                                                            \
    }                                                                                                        \
    QV_REGISTER_CLASS(Cls)

namespace {

// A discovery session that does nothing.
class TestDiscoveryBase : public NSObject, public IDMServiceDiscovery {
public:
    NSObject* initWithServiceName(CFStringRef, CFStringRef, CFDictionaryRef) override { return this; }
    void setParametersToResolve(CFArrayRef) override {}
    void setDelegate(id) override {}
    bool startServiceDiscovery(CFErrorRef*) override { return true; }
    void stop() override {}
};

// A device that answers nothing.
class TestDeviceBase : public NSObject, public IDMDevice {
public:
    NSObject* initFromInfo(CFDictionaryRef, IDMDeviceHandler*) override { return this; }
    CFDictionaryRef retrieveParameters(CFArrayRef, IDMDeviceHandler*) override { return nullptr; }
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval) override { return nullptr; }
    bool isReachable() override { return false; }
};

} // namespace

#if defined(QV_TEST_PLUGIN_A)
class TestDiscoveryA : public TestDiscoveryBase {
    QV_OBJECT_CLASS(TestDiscoveryA)
};
QV_TEST_CLASS(TestDiscoveryA, NSObject);
class TestDeviceA : public TestDeviceBase {
    QV_OBJECT_CLASS(TestDeviceA)
};
QV_TEST_CLASS(TestDeviceA, NSObject);
#elif defined(QV_TEST_PLUGIN_B)
class TestDiscoveryB : public TestDiscoveryBase {
    QV_OBJECT_CLASS(TestDiscoveryB)
};
QV_TEST_CLASS(TestDiscoveryB, NSObject);
#elif defined(QV_TEST_PLUGIN_VERSIONS)
// The same code in the bundles whose system-version limits differ.
class QV_TEST_DEVICE_CLASS : public TestDeviceBase {
    QV_OBJECT_CLASS(QV_TEST_DEVICE_CLASS)
};
QV_TEST_CLASS(QV_TEST_DEVICE_CLASS, NSObject);
#elif defined(QV_TEST_PLUGIN_SIMULATOR)
// A regular plug-in that also names a mock scheme: mock requests never look here.
class TestSimProvider : public NSObject, public ADMIOProvider {
    QV_OBJECT_CLASS(TestSimProvider)
public:
    const NSClass* implementorClassForProtocolWithName(CFStringRef) override { return nullptr; }
};
const NSClass& TestSimProvider::classObject() {
    static const NSClass c =
        NSClass::make<TestSimProvider, NSObject>("TestSimProvider").conformsTo(ADMIOProvider::protocol());
    return c;
}
QV_REGISTER_CLASS(TestSimProvider);
#elif defined(QV_TEST_PLUGIN_MOCK)
class TestMockProvider : public NSObject, public ADMIOProvider {
    QV_OBJECT_CLASS(TestMockProvider)
public:
    const NSClass* implementorClassForProtocolWithName(CFStringRef) override { return nullptr; }
};
const NSClass& TestMockProvider::classObject() {
    static const NSClass c =
        NSClass::make<TestMockProvider, NSObject>("TestMockProvider").conformsTo(ADMIOProvider::protocol());
    return c;
}
QV_REGISTER_CLASS(TestMockProvider);

// A functional interface of the mock scheme: made with initWithServiceInfo:.
class TestMockConfig : public NSObject, public ADMInterface, public ADMInterfaceInitialization {
    QV_OBJECT_CLASS(TestMockConfig)
public:
    NSObject* initWithServiceInfo(NSObject*) override { return this; }
};
const NSClass& TestMockConfig::classObject() {
    static const NSClass c = NSClass::make<TestMockConfig, NSObject>("TestMockConfig")
                                 .conformsTo(ADMInterface::protocol())
                                 .method<&TestMockConfig::initWithServiceInfo>("initWithServiceInfo:");
    return c;
}
QV_REGISTER_CLASS(TestMockConfig);

// Named by the mock plug-in but no interface: skipped.
class TestMockBad : public NSObject {
    QV_OBJECT_CLASS(TestMockBad)
};
QV_TEST_CLASS(TestMockBad, NSObject);
#endif
