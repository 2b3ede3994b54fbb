// The Core shared library: it loads, runs its start-up routine and exports the framework's names.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

namespace {

TEST(CoreLibrary, LoadingRunsTheStartUpAndTheExportsAreThere) {
    void* core = dlopen(QV_TEST_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(core, nullptr) << dlerror();
    // The start-up detached its thread: from now on the process counts as multithreaded.
    auto isMultiThreaded = reinterpret_cast<bool (*)()>(dlsym(core, "_ZN8NSThread15isMultiThreadedEv"));
    ASSERT_NE(isMultiThreaded, nullptr);
    EXPECT_TRUE(isMultiThreaded());
    // A constant and the string call that reads it.
    auto key = static_cast<const void* const*>(dlsym(core, "kDMFKey"));
    auto length = reinterpret_cast<long (*)(const void*)>(dlsym(core, "CFStringGetLength"));
    ASSERT_NE(key, nullptr);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length(*key), 3);
    for (const char* name : {"_Z18DMIsLoggingEnabledv", "_Z10DMCoreInitv", "_Z20DMGetLocalSysVersionv"}) {
        EXPECT_NE(dlsym(core, name), nullptr) << name;
    }
    auto version = reinterpret_cast<uint32_t (*)()>(dlsym(core, "_Z20DMGetLocalSysVersionv"));
    EXPECT_GE(version(), 0x1050u);
    // Kept loaded: its start-up thread may still be finishing.
}

} // namespace
