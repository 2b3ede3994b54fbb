// Events, lists and descriptors as the Apple Event Manager's calls make and read them: parameters
// replaced by keyword, list items by index, the errors of a missing parameter, a wrong type and an
// index outside the list, and the attributes of an event. (Sending is tried by launcher's tests.)

#include <appleevents/AppleEvents.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const AppleEvent* e, AEKeyword k) {
    char buf[64] = {};
    Size n = 0;
    OSErr err = AEGetParamPtr(e, k, typeUTF8Text, nullptr, buf, sizeof buf, &n);
    return err == noErr ? std::string(buf, static_cast<size_t>(n)) : "error " + std::to_string(err);
}

TEST(AppleEvents, AnEventKeepsItsParametersAndAttributes) {
    int32_t pid = 4242;
    AEAddressDesc target;
    ASSERT_EQ(AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &target), noErr);
    AppleEvent e;
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEOpenApplication, &target, kAutoGenerateReturnID,
                                 kAnyTransactionID, &e),
              noErr);
    AEDisposeDesc(&target);
    EXPECT_EQ(e.descriptorType, typeAppleEvent);
    EXPECT_EQ(AEPutParamPtr(&e, QVFourCharCode("pURI"), typeUTF8Text, "ipp://a", 7), noErr);
    EXPECT_EQ(AEPutParamPtr(&e, QVFourCharCode("pURI"), typeUTF8Text, "ipp://b/\xC3\xBC", 10), noErr);
    EXPECT_EQ(Text(&e, QVFourCharCode("pURI")), "ipp://b/\xC3\xBC") << "the same keyword replaces";
    EXPECT_EQ(Text(&e, QVFourCharCode("prdt")), "error -1701");
    int32_t n = 1;
    EXPECT_EQ(AEPutParamPtr(&e, QVFourCharCode("numb"), typeKernelProcessID, &n, sizeof n), noErr);
    EXPECT_EQ(Text(&e, QVFourCharCode("numb")), "error -1700") << "no coercion to text";

    UInt32 code = 0;
    DescType type = 0;
    EXPECT_EQ(AEGetAttributePtr(&e, keyEventIDAttr, typeType, &type, &code, sizeof code, nullptr), noErr);
    EXPECT_EQ(code, QVFourCharCode("oapp"));
    int32_t to = 0;
    EXPECT_EQ(AEGetAttributePtr(&e, keyAddressAttr, typeKernelProcessID, &type, &to, sizeof to, nullptr),
              noErr);
    EXPECT_EQ(to, 4242);

    // A list of texts in order; put by index replaces, index 0 appends.
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    EXPECT_EQ(AEPutPtr(&list, 0, typeUTF8Text, "one", 3), noErr);
    EXPECT_EQ(AEPutPtr(&list, 0, typeUTF8Text, "two", 3), noErr);
    EXPECT_EQ(AEPutPtr(&list, 1, typeUTF8Text, "uno", 3), noErr);
    EXPECT_EQ(AEPutParamDesc(&e, QVFourCharCode("AKWP"), &list), noErr);
    AEDisposeDesc(&list);
    AEDesc back;
    ASSERT_EQ(AEGetParamDesc(&e, QVFourCharCode("AKWP"), typeAEList, &back), noErr);
    long count = 0;
    EXPECT_EQ(AECountItems(&back, &count), noErr);
    EXPECT_EQ(count, 2);
    char buf[8] = {};
    Size size = 0;
    EXPECT_EQ(AEGetNthPtr(&back, 1, typeUTF8Text, nullptr, &type, buf, sizeof buf, &size), noErr);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), "uno");
    EXPECT_EQ(AEGetNthPtr(&back, 2, typeUTF8Text, nullptr, &type, buf, sizeof buf, &size), noErr);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), "two");
    EXPECT_EQ(AEGetNthPtr(&back, 3, typeUTF8Text, nullptr, &type, buf, sizeof buf, &size), errAEBadListItem);
    EXPECT_EQ(AEGetNthPtr(&back, 0, typeUTF8Text, nullptr, &type, buf, sizeof buf, &size), errAEBadListItem);
    // A short buffer takes what fits; the size says what there is.
    char small[2] = {};
    EXPECT_EQ(AEGetNthPtr(&back, 1, typeWildCard, nullptr, &type, small, sizeof small, &size), noErr);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::string(small, 2), "un");
    AEDisposeDesc(&back);
    EXPECT_EQ(AEPutPtr(&e, 0, typeUTF8Text, "x", 1), errAEWrongDataType) << "an event is no list";
    AEDisposeDesc(&e);
    EXPECT_EQ(e.dataHandle, nullptr);
}

TEST(AppleEvents, AnEventWithoutAProcessTargetIsNotSent) {
    AppleEvent e;
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEOpenApplication, nullptr, kAutoGenerateReturnID,
                                 kAnyTransactionID, &e),
              noErr);
    EXPECT_EQ(AESend(&e, nullptr, kAENoReply, kAENormalPriority, kNoTimeOut, nullptr, nullptr), procNotFound);
    AEDisposeDesc(&e);
}

} // namespace
