#pragma once
// Apple events: descriptors of a type and bytes, lists of descriptors, and events of a class and id
// with keyword parameters, made, read and disposed of as the Apple Event Manager's calls do. AESend
// delivers an event to the process that the target descriptor names ('kpid', its process id): the
// process receives it on the session bus, on the run loop of its main thread, by the handler it
// installed for the event's class and id. The target must have joined the session bus (it installed
// a handler) within 16 s of the send, else the send answers procNotFound. A received event is read
// whole before any handler runs; a message that is not a well-formed event is refused.

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

typedef int16_t OSErr;
typedef UInt32 DescType;
typedef UInt32 AEKeyword;
typedef UInt32 AEEventClass;
typedef UInt32 AEEventID;
typedef int16_t AEReturnID;
typedef int32_t AETransactionID;
typedef int32_t AESendMode;
typedef int16_t AESendPriority;
typedef long Size;
typedef void* SRefCon;

struct AEDesc {
    DescType descriptorType;
    void* dataHandle;
};
typedef AEDesc AEDescList;
typedef AEDesc AERecord;
typedef AEDesc AEAddressDesc;
typedef AEDesc AppleEvent;

constexpr UInt32 QVFourCharCode(const char (&s)[5]) {
    return (static_cast<UInt32>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<UInt32>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<UInt32>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<UInt32>(static_cast<unsigned char>(s[3]));
}

enum : DescType {
    typeNull = 0,
    typeWildCard = QVFourCharCode("****"),
    typeAEList = QVFourCharCode("list"),
    typeAERecord = QVFourCharCode("reco"),
    typeAppleEvent = QVFourCharCode("aevt"),
    typeUTF8Text = QVFourCharCode("utf8"),
    typeKernelProcessID = QVFourCharCode("kpid"),
    typeType = QVFourCharCode("type"),
};
enum : AEEventClass { kCoreEventClass = QVFourCharCode("aevt") };
enum : AEEventID { kAEOpenApplication = QVFourCharCode("oapp") };
enum : AEKeyword {
    keyEventClassAttr = QVFourCharCode("evcl"),
    keyEventIDAttr = QVFourCharCode("evid"),
    keyAddressAttr = QVFourCharCode("addr"),
};
enum : AEReturnID { kAutoGenerateReturnID = -1 };
enum : AETransactionID { kAnyTransactionID = 0 };
enum : AESendMode { kAENoReply = 0x00000001, kAEWaitReply = 0x00000003 };
enum : AESendPriority { kAENormalPriority = 0 };
enum : long { kNoTimeOut = -2, kAEDefaultTimeout = -1 };
// The system's error codes that other stand-ins answer too.
#ifndef QV_OSERR_COMMON_CODES
#define QV_OSERR_COMMON_CODES
enum : OSErr { noErr = 0, paramErr = -50, procNotFound = -600 };
#endif
enum : OSErr {
    memFullErr = -108,
    errAECoercionFail = -1700,
    errAEDescNotFound = -1701,
    errAECorruptData = -1702,
    errAEWrongDataType = -1703,
    errAENotAEDesc = -1704,
    errAEBadListItem = -1705,
    errAEEventNotHandled = -1708,
    errAETimeout = -1712,
};

void AEInitializeDesc(AEDesc* desc);
OSErr AECreateDesc(DescType type, const void* data, Size size, AEDesc* result);
OSErr AEDuplicateDesc(const AEDesc* desc, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* desc);
Size AEGetDescDataSize(const AEDesc* desc);
OSErr AEGetDescData(const AEDesc* desc, void* buffer, Size maximumSize);

// A list (isRecord false) or a record; factoring is not supported (pass null and 0).
OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* result);
OSErr AECountItems(const AEDescList* list, long* count);
// index 1 is the first item; 0 (or one past the end) appends.
OSErr AEPutPtr(AEDescList* list, long index, DescType type, const void* data, Size size);
OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc);
OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                  DescType* typeCode, void* data, Size maximumSize, Size* actualSize);
OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result);

OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result);
OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType type, const void* data, Size size);
OSErr AEPutParamDesc(AppleEvent* event, AEKeyword keyword, const AEDesc* desc);
OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* typeCode,
                    void* data, Size maximumSize, Size* actualSize);
OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desiredType, AEDesc* result);
OSErr AESizeOfParam(const AppleEvent* event, AEKeyword keyword, DescType* typeCode, Size* dataSize);
// keyEventClassAttr and keyEventIDAttr (typeType, 4 bytes) and keyAddressAttr (the target's type).
OSErr AEGetAttributePtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* typeCode,
                        void* data, Size maximumSize, Size* actualSize);

OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority priority,
             long timeOutInTicks, void* idleProc, void* filterProc);

typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
typedef AEEventHandlerProcPtr AEEventHandlerUPP;
OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon refcon, Boolean isSysHandler);
OSErr AERemoveEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                           Boolean isSysHandler);
