// The device base over device IDs that a test device hands out, and the device-ID functions with the
// tables and examples the device-ID rules give.

#include <devicemodel/ADMDeviceBase.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

using dmtest::S;
using dmtest::Text;

namespace {

// A device whose device ID is set by the test; it counts how often it is asked.
class TestIDDevice : public ADMDeviceBase {
    // Declares classObject(), which is defined after the class.
    QV_OBJECT_CLASS(TestIDDevice)
public:
    // Notes the call before answering, so requests that yield nothing are counted too. An empty
    // answer plays a device that gives no ID and returns null; otherwise the caller receives a new
    // string that it owns.
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval seconds) override {
        ++asked;
        lastTimeout = seconds;
        return answer.empty() ? nullptr
                              : CFStringCreateWithCString(nullptr, answer.c_str(), kCFStringEncodingUTF8);
    }
    // Read afresh on each request, so a test can change it midway to tell a kept device ID from a
    // newly fetched one.
    std::string answer;
    int asked = 0;
    double lastTimeout = 0;
};

// The local static is built on the first call, and the same object is returned from then on, so
// the reference stays valid after the call.
const NSClass& TestIDDevice::classObject() {
    static const NSClass c = NSClass::make<TestIDDevice, ADMDeviceBase>("TestIDDevice");
    return c;
}

// Calls a device-ID function that hands over ownership of its result, and turns that result into
// plain text for comparison. Null becomes "(null)", which keeps "key not found" apart from a key
// with an empty value, "".
std::string Value(CFStringRef (*f)(CFStringRef, CFStringRef, CFStringRef), const char* id, const char* key,
                  const char* alternative) {
    CFStringRef v = f(id ? S(id) : nullptr, key ? S(key) : nullptr, alternative ? S(alternative) : nullptr);
    std::string out = v ? Text(v) : "(null)";
    // CFRelease must not be given null. The characters are already copied into out, so the string
    // can go.
    if (v != nullptr) {
        CFRelease(v);
    }
    return out;
}

class DeviceBaseTest : public ::testing::Test {
protected:
    // Belongs to the fixture, which is created anew for each test and outlives the test body, so
    // autoreleased strings stay valid up to the body's last line.
    NSAutoreleasePool pool_;
};

TEST_F(DeviceBaseTest, NameVendorModelAndSerialComeFromTheDeviceIDAndStay) {
    NSRef<TestIDDevice*> device = NSRef<TestIDDevice*>::adopt(TestIDDevice::alloc());
    // Set before the first getter, because the first device ID obtained is the one the device
    // keeps.
    device->answer = "MFG:Zento;MDL:Astra 200; SN:X1;";
    EXPECT_EQ(Text(device->model()), "Astra 200");
    EXPECT_EQ(Text(device->vendor()), "Zento");
    EXPECT_EQ(Text(device->serialNumber()), "X1"); // the leading blank is skipped
    EXPECT_EQ(Text(device->name()), "Astra 200");  // no description: the model
    EXPECT_EQ(device->asked, 1);                   // the device ID is kept
    EXPECT_DOUBLE_EQ(device->lastTimeout, 5.0);
    device->answer = "MFG:Other;MDL:Other;";
    EXPECT_EQ(Text(device->model()), "Astra 200"); // never refreshed

    NSRef<TestIDDevice*> described = NSRef<TestIDDevice*>::adopt(TestIDDevice::alloc());
    // Each value stands under two keys with different contents, a long one (MANUFACTURER, MODEL,
    // DESCRIPTION, SERN) and a short one (MFG, MDL, DES, SN). The values under the long keys,
    // which also come first in the string, are expected.
    described->answer =
        "MANUFACTURER:QV;MODEL:Vela 7;DESCRIPTION:Hall printer;SERN:77;MFG:x;MDL:y;SN:z;DES:w";
    EXPECT_EQ(Text(described->name()), "Hall printer");
    EXPECT_EQ(Text(described->vendor()), "QV");
    EXPECT_EQ(Text(described->model()), "Vela 7");
    EXPECT_EQ(Text(described->serialNumber()), "77");
}

TEST_F(DeviceBaseTest, AMissingDeviceIDIsAskedForAgainAndReachabilityIsNotCached) {
    NSRef<TestIDDevice*> device = NSRef<TestIDDevice*>::adopt(TestIDDevice::alloc());
    EXPECT_EQ(device->cachedDeviceID(), nullptr);
    EXPECT_EQ(device->model(), nullptr);
    EXPECT_EQ(device->name(), nullptr);
    EXPECT_FALSE(device->isReachable());
    // Remembered instead of compared with a fixed number, since a getter may ask more than once
    // while no device ID is kept. Only the lower bound matters here.
    int before = device->asked;
    EXPECT_GE(before, 3);
    // Comes from isReachable(), the last call made; the getters in the previous test asked with 5
    // seconds.
    EXPECT_GT(device->lastTimeout, 1.0e9); // as good as no limit
    device->answer = "MDL:Astra;";
    EXPECT_TRUE(device->isReachable());
    EXPECT_TRUE(device->isReachable());
    // One request for each of the two isReachable() calls. A remembered answer would add fewer
    // than two.
    EXPECT_EQ(device->asked, before + 2);
    EXPECT_EQ(Text(device->model()), "Astra");
    EXPECT_EQ(device->vendor(), nullptr);
    EXPECT_EQ(device->initFromInfo(nullptr, nullptr), nullptr); // releases the receiver
    // The failed init has already released the object, so the reference must give up its pointer
    // without releasing it again.
    device.release();
    NSRef<TestIDDevice*> fresh = NSRef<TestIDDevice*>::adopt(TestIDDevice::alloc());
    CFDictionaryRef empty = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    // An empty dictionary is accepted where null was refused. The receiver itself comes back, so
    // fresh still holds the right object and nothing more has to be released.
    EXPECT_EQ(fresh->initFromInfo(empty, nullptr), static_cast<NSObject*>(fresh.get()));
    EXPECT_EQ(fresh->retrieveParameters(nullptr, nullptr), nullptr);
}

// The whole name has to match, apart from case: a trailing blank, a missing hyphen or a mere
// beginning such as "q" is refused.
TEST_F(DeviceBaseTest, OnlyTheMakersVendorNamesAreSupported) {
    for (const char* name : {"qv", "QV", "Qv", "qv-imaging", "QV-Imaging"}) {
        EXPECT_TRUE(ADMDeviceBase::isSupportedVendorName(S(name))) << name;
    }
    for (const char* name : {"Zento", "", "qv ", "qvimaging", "q"}) {
        EXPECT_FALSE(ADMDeviceBase::isSupportedVendorName(S(name))) << name;
    }
    EXPECT_FALSE(ADMDeviceBase::isSupportedVendorName(nullptr));
}

TEST_F(DeviceBaseTest, ValueListsFindKeysAnywhereWithoutRegardToCase) {
    // The alternative counts only when the key is null or not found. The search ignores field
    // boundaries: in "MODES:fast;DES:slow;" the text "DES:" first occurs at index 2, inside
    // "MODES:", so the value read is "fast".
    const struct {
        const char* id;
        const char* key;
        const char* alternative;
        const char* value;
    } table[] = {
        {"mdl:Astra;", "MDL:", "MODEL:", "Astra"},
        {"MODES:fast;DES:slow;", "DES:", nullptr, "fast"}, // found inside MODES:
        {"MFG:QV;MDL:Astra", "MDL:", nullptr, "Astra"},    // runs to the end without ";"
        {"MFG:QV;MDL:  Astra 2 ;", "MDL:", nullptr, "Astra 2 "},
        {"MFG:QV;MDL:\tAstra;", "MDL:", nullptr, "\tAstra"}, // only spaces are skipped
        {"MFG:QV;MDL:;", "MDL:", nullptr, ""},
        {"MFG:QV;MODEL:Vela;", "MDL:", "MODEL:", "Vela"},
        {"MFG:QV;", "MDL:", "MODEL:", "(null)"},
        {"MFG:QV;", nullptr, "MFG:", "QV"},
        {"MFG:QV;", nullptr, nullptr, "(null)"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(Value(DeviceIDCreateValueList, row.id, row.key, row.alternative), row.value) << row.id;
    }
    EXPECT_EQ(Value(DeviceIDCreateValueList, nullptr, "MDL:", nullptr), "(null)");
}

TEST_F(DeviceBaseTest, ParseDeviceStatusCFStringAnswersWhetherEveryRequestedValueWasFound) {
    CFStringRef model = nullptr, maker = nullptr, description = nullptr;
    EXPECT_TRUE(
        ParseDeviceStatusCFString(S("MFG:Zento;MDL:Astra 200;DES:Hall;"), &model, &maker, &description));
    EXPECT_EQ(Text(model), "Astra 200");
    EXPECT_EQ(Text(maker), "Zento");
    EXPECT_EQ(Text(description), "Hall");
    // Each string handed out belongs to the caller and is released once.
    for (CFStringRef s : {model, maker, description}) {
        CFRelease(s);
    }
    // The old pointers are no longer valid after the release, and model is expected to be null
    // after the next call.
    model = maker = nullptr;
    // False does not mean that nothing was delivered: the model is missing, but the maker is still
    // found under its long key and must be released.
    EXPECT_FALSE(ParseDeviceStatusCFString(S("MANUFACTURER:Zento;"), &model, &maker, nullptr));
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(Text(maker), "Zento");
    CFRelease(maker);
    // With nothing requested nothing can be missing, so any device ID will do, but a null one
    // still gives false.
    EXPECT_TRUE(ParseDeviceStatusCFString(S("X:1;"), nullptr, nullptr, nullptr));
    EXPECT_FALSE(ParseDeviceStatusCFString(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DeviceBaseTest, ParseDeviceStatusStringReadsFieldByField) {
    // Packs the result into "answer|model|maker|description", where "-" marks a value that was not
    // requested and "(null)" one that was requested but not found.
    auto parse = [](const char* id, bool wantModel, bool wantMaker, bool wantDescription) {
        // Starts at a non-null marker, so "(null)" can appear only if the function itself stored
        // null. The marker is neither read nor freed when the value is not requested.
        char* model = reinterpret_cast<char*>(1);
        char* maker = reinterpret_cast<char*>(1);
        char* description = reinterpret_cast<char*>(1);
        int answer = ParseDeviceStatusString(id, wantModel ? &model : nullptr, wantMaker ? &maker : nullptr,
                                             wantDescription ? &description : nullptr);
        std::string out = std::to_string(answer);
        for (auto [wanted, value] :
             {std::pair{wantModel, model}, {wantMaker, maker}, {wantDescription, description}}) {
            out += "|" + std::string(!wanted ? "-" : value ? value : "(null)");
            if (wanted) {
                // The values are C allocations owned by the caller. Freeing null is harmless, but
                // the marker of an unrequested value must not reach this call.
                std::free(value);
            }
        }
        return out;
    };
    // Unlike DeviceIDCreateValueList, this keeps the blank after the colon. The answer is 1
    // although no description was found, and MDL does not stand in for one as MODEL does.
    EXPECT_EQ(parse("MFG: Zento;MDL:Astra", true, true, true), "1|Astra| Zento|(null)");
    EXPECT_EQ(parse("MODEL:Astra;", false, false, true), "1|-|-|Astra"); // MODEL fills the description
    // A real description wins over the one filled in from MODEL, even though it comes later in the
    // string.
    EXPECT_EQ(parse("MODEL:Astra;DES:Hall;", true, false, true), "1|Astra|-|Hall");
    EXPECT_EQ(parse("MFG:A;MFG:B;;junk;MDL:C:D;", true, true, false), "1|C:D|A|-"); // first field wins
    EXPECT_EQ(parse("mfg:lower;", false, true, false), "1|-|(null)|-"); // keys are case-sensitive here
    EXPECT_EQ(parse("MANUFACTURER:QV;DESCRIPTION:Hall;", true, true, true), "1|(null)|QV|Hall");
    EXPECT_EQ(ParseDeviceStatusString(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(DeviceBaseTest, CheckBiDiChannelExistsReadsOnlyTheFirstBDField) {
    // Entries are compared as whole numbers: 65539 is 65536 + 3 and must not pass for channel 3 by
    // being cut to 16 bits. Entries that are not numbers are skipped, and an empty one does not
    // count as channel 0, as "BD:,;" and "BD:0;" show.
    const struct {
        const char* id;
        uint16_t channel;
        int answer;
    } table[] = {
        {"BD: 1, 3;", 3, 1},       {"BD: 1, 3;", 1, 1}, {"BD: 1, 3;", 2, 0},   {"BD:1;BD:3;", 3, 0},
        {"MFG:QV; \tBD:3;", 3, 1}, {"MFG:QV;", 3, 0},   {"BD:x, 3 ,y;", 3, 1}, {"BD:65539;", 3, 0},
        {"bd:3;", 3, 0},           {"XBD:3;", 3, 0},    {"BD:,;", 0, 0},       {"BD:0;", 0, 1},
    };
    for (const auto& row : table) {
        EXPECT_EQ(CheckBiDiChannelExists(row.id, row.channel), row.answer) << row.id << " " << row.channel;
    }
    EXPECT_EQ(CheckBiDiChannelExists(nullptr, 1), 0);
}

TEST_F(DeviceBaseTest, SupportedValuesMatchByContainmentUnderTheKeyAndByPrefixUnderTheAlternative) {
    // Location and length describe a range in the candidate list, not in the device ID, and it
    // runs from the matching candidate to the end of the list. In "PCL,PJL,PS" PJL starts at 4 and
    // 10 - 4 gives 6; in "PCL, PJL" the blank belongs to the range, so 8 - 4 gives 4.
    const struct {
        const char* candidates;
        const char* id;
        const char* key;
        const char* alternative;
        CFIndex location;
        CFIndex length;
    } table[] = {
        {"PCL,PJL", "CMD:PJL;", "CMD:", nullptr, 4, 3},
        {"PCL,PJL,PS", "CMD:PJL;", "CMD:", nullptr, 4, 6}, // to the end of the candidate list
        {"PCL,PJL", "COMMAND SET:PJL;", "CMD:", "COMMAND SET:", 4, 3},
        {"PJL,PCL", "COMMAND SET:PJL;", "CMD:", "COMMAND SET:", 0, 0}, // a prefix match that is not the last
        {"PCL,PJL", "cmd:pjl;", "CMD:", nullptr, 4, 3},
        {"PCLXL,PJL", "CMD:PCL;", "CMD:", nullptr, 0, 9}, // contained in the first candidate
        {"PS,PDF", "CMD:PCL,PJL;", "CMD:", nullptr, -1, 0},
        {"PCL,PJL", "CMD:PS, PJL;", "CMD:", nullptr, 4, 3}, // a blank after the device's ","
        {"PCL, PJL", "CMD:PJL;", "CMD:", nullptr, 4, 4},
        {"PCL,PJL", "CMD:;", "CMD:", nullptr, -1, 0},
        {"PCL,PJL", "MFG:QV;", "CMD:", nullptr, -1, 0},
    };
    for (const auto& row : table) {
        CFRange r = DeviceIDSupportedValue(S(row.candidates), S(row.id), S(row.key),
                                           row.alternative ? S(row.alternative) : nullptr);
        EXPECT_EQ(r.location, row.location) << row.candidates << " / " << row.id;
        EXPECT_EQ(r.length, row.length) << row.candidates << " / " << row.id;
    }
    // A null candidate list gives the same range as no match, so location -1 is the sign to test
    // for.
    CFRange none = DeviceIDSupportedValue(nullptr, S("CMD:PJL;"), S("CMD:"), nullptr);
    EXPECT_EQ(none.location, -1);
    EXPECT_EQ(none.length, 0);
}

} // namespace
