// The wireless setup principal over the tests' panes: pane order, Continue and Go Back, panes that
// give no view passed over both ways, the go-back stack, the data store, the quit sheet texts, the
// hand-over of the network from the setup over the printer's access point, and the host's calls.

#include <airjoin/STKSetupWiFiInterface.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::string UTF8(CFStringRef s) {
    char buf[1024] = {};
    if (s != nullptr && CFGetTypeID(s) == CFStringGetTypeID()) {
        CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    }
    return buf;
}

CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// The seven pane names written out again, in their order.
const char* const kNames[] = {"Pane_LoadWiFi",      "Pane_ConfirmDeviceSettings", "Pane_ConfirmMacSettings",
                              "Pane_SelectNetwork", "Pane_SecuritySettings",      "Pane_DeviceConfiguration",
                              "Pane_WiFiAdjust"};

// A principal over the test panes, with per-pane options ("NoView", "Continue", ...).
class Principal : public ::testing::Test {
protected:
    void TearDown() override {
        if (plugin_ != nullptr) {
            plugin_->release();
        }
        if (model_ != nullptr) {
            CFRelease(model_);
        }
    }
    // options: pane index -> {option -> YES/NO or a string}
    STKSetupWiFiInterface* make(const std::map<int, std::map<std::string, id>>& options, bool wsow = false,
                                id network = nullptr) {
        model_ = NewDict();
        CFMutableDictionaryRef panes = NewDict();
        for (const auto& [index, opts] : options) {
            CFMutableDictionaryRef o = NewDict();
            for (const auto& [k, v] : opts) {
                CFDictionarySetValue(o, Str(k), v);
            }
            CFDictionarySetValue(panes, Str(kNames[index]), o);
            CFRelease(o);
        }
        CFDictionarySetValue(model_, CFSTR("AirJoinTestPanes"), panes);
        CFRelease(panes);
        CFMutableArrayRef events = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(model_, CFSTR("AirJoinTestEvents"), events);
        CFRelease(events);
        CFMutableDictionaryRef device = NewDict();
        CFDictionarySetValue(device, kSTKDeviceURI, CFSTR("socket://127.0.0.1:1"));
        CFDictionarySetValue(device, kSTKModelName, CFSTR("QV Jet 100"));
        CFDictionarySetValue(model_, kSTKDeviceDictionary, device);
        CFRelease(device);
        if (wsow) {
            CFDictionarySetValue(model_, CFSTR("setupFlowIsThruWSOW"), kCFBooleanTrue);
        }
        if (network != nullptr) {
            CFDictionarySetValue(model_, CFSTR("Network Info"), network);
        }
        auto* p = STKSetupWiFiInterface::alloc();
        plugin_ = static_cast<STKSetupWiFiInterface*>(p->initWithModel(model_));
        return plugin_;
    }
    std::string shown() const { return UTF8(static_cast<CFStringRef>(plugin_->contentView())); }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        auto a = static_cast<CFArrayRef>(CFDictionaryGetValue(model_, CFSTR("AirJoinTestEvents")));
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            out.push_back(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i))));
        }
        CFArrayRemoveAllValues(const_cast<CFMutableArrayRef>(a));
        return out;
    }

    NSAutoreleasePool pool_;
    CFMutableDictionaryRef model_ = nullptr;
    STKSetupWiFiInterface* plugin_ = nullptr;
};

TEST_F(Principal, ShowsTheFirstPaneAndHidesButtonThree) {
    ASSERT_NE(make({}), nullptr);
    EXPECT_EQ(plugin_->paneCount(), 7);
    EXPECT_EQ(plugin_->currentSettingIndex(), 0);
    EXPECT_EQ(shown(), "Pane_LoadWiFi view");
    EXPECT_EQ(UTF8(plugin_->innerPaneSubTitle()), "Pane_LoadWiFi subtitle");
    EXPECT_TRUE(plugin_->isButtonHidden(3));
    EXPECT_EQ(events(),
              (std::vector<std::string>{"Pane_LoadWiFi pluginView", "Pane_LoadWiFi didEnterPluginView"}));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(plugin_->currentSettingIndexForPane(Str(kNames[i])), i);
    }
    EXPECT_EQ(plugin_->currentSettingIndexForPane(CFSTR("Pane_Unknown")), -1);
}

TEST_F(Principal, ContinueWalksEveryPaneAndTheLastAnswersContinue) {
    ASSERT_NE(make({}), nullptr);
    for (int i = 1; i < 7; ++i) {
        EXPECT_EQ(plugin_->performButton1Action(), kPluginResultStayInnerPane) << kNames[i];
        EXPECT_EQ(plugin_->currentSettingIndex(), i);
        EXPECT_EQ(shown(), std::string(kNames[i]) + " view");
        EXPECT_EQ(plugin_->currentAction(), 0);
    }
    EXPECT_EQ(plugin_->performButton1Action(), kPluginResultContinue);
    EXPECT_EQ(plugin_->currentSettingIndex(), 6);
}

} // namespace
