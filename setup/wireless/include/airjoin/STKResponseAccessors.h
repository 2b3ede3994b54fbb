#pragma once
// Readers of the answers of the adaptor list, the undirected scan and the directed scan. Each keeps a
// copy of the answer, unwraps the operation's answer on first use and counts its entries once. They
// never fail: what is missing reads as nil, NO (YES for didEncounterError) or the counts below.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

// The behaviour the three readers share; values answered are not owned by the caller.
class STKResponseAccessorBase : public NSObject {
    QV_OBJECT_CLASS(STKResponseAccessorBase)
public:
    // NO only when "ErrorReturn" is "OK" ignoring case.
    bool didEncounterError();
    // The count the device sent, at most the entries it sent (a count beyond them would have its
    // callers count on for ever); -1 until an unwrapped answer exists; callers take 0 or less as no
    // entries.
    CFIndex entryCount();
    // The entry dictionaries; null for none.
    CFArrayRef entryList();
    // The entry; null for a negative index or one past the list.
    CFDictionaryRef entryAtIndex(CFIndex index);

protected:
    STKResponseAccessorBase() = default;
    void setData(CFDictionaryRef answer);
    CFDictionaryRef data() const { return data_; }
    CFDictionaryRef unwrapped();
    CFStringRef stringOf(CFIndex index, CFStringRef key);
    CFNumberRef numberOf(CFIndex index, CFStringRef key);
    // The answer's name inside "WiFiConfig" and the key of its count.
    virtual CFStringRef responseName() const { return nullptr; }
    virtual CFStringRef countKey() const { return nullptr; }
    virtual CFArrayRef makeList(CFDictionaryRef response, CFIndex count) {
        (void)response;
        (void)count;
        return nullptr;
    }

private:
    NSRef<CFDictionaryRef> data_;
    NSRef<CFDictionaryRef> cache_;
    NSRef<CFArrayRef> list_;
    bool unwrappedDone_ = false;
    CFIndex count_ = -1;
};

// What both scans answer.
class STKScanResponseAccessor : public STKResponseAccessorBase {
    QV_OBJECT_CLASS(STKScanResponseAccessor)
public:
    bool didScanningComplete();
    CFIndex numberOfNetworkDiscovered() { return entryCount(); }
    CFNumberRef signalStrengthMinimumValue();
    CFNumberRef signalStrengthMaximumValue();
    CFArrayRef discoveredNetworkList() { return entryList(); }
    CFDictionaryRef discoveredNetworkAtIndex(CFIndex i) { return entryAtIndex(i); }

    // "SSID" as the device sends it (references undecoded).
    CFStringRef ssidOfNetworkAtIndex(CFIndex i) { return stringOf(i, CFSTR("SSID")); }
    CFStringRef bssidOfNetworkAtIndex(CFIndex i) { return stringOf(i, CFSTR("BSSID")); }
    CFStringRef communicationModeOfNetworkAtIndex(CFIndex i) {
        return stringOf(i, CFSTR("CommunicationMode"));
    }
    CFStringRef encryptionTypeOfNetworkAtIndex(CFIndex i) { return stringOf(i, CFSTR("EncryptionType")); }
    CFNumberRef signalStrengthOfNetworkAtIndex(CFIndex i) { return numberOf(i, CFSTR("SignalStrength")); }
    CFNumberRef numberOfChannelsInNetworkAtIndex(CFIndex i) { return numberOf(i, CFSTR("Channel")); }
    CFNumberRef signalStrengthIndBmOfNetworkAtIndex(CFIndex i) { return numberOf(i, CFSTR("dBm")); }
    CFNumberRef rankOfNetworkAtIndex(CFIndex i) { return numberOf(i, CFSTR("Rank")); }
    // "IsNetworkSupported" when present; else "EncryptionType" is "None", "WEP" or "WPA_PSK".
    bool isSupportedNetworkAtIndex(CFIndex i);

protected:
    STKScanResponseAccessor() = default;
    CFStringRef countKey() const override { return CFSTR("NumberOfScanEntries"); }
};

class DirectedScanResponseAccessor : public STKScanResponseAccessor {
    QV_OBJECT_CLASS(DirectedScanResponseAccessor)
public:
    DirectedScanResponseAccessor* initWithDirectedScanResponse(CFDictionaryRef answer);
    void setDirectScanCommandResponseData(CFDictionaryRef answer) { setData(answer); }
    CFDictionaryRef directScanCommandResponseData() const { return data(); }

protected:
    CFStringRef responseName() const override { return CFSTR("DirectedScanResponse"); }
    CFArrayRef makeList(CFDictionaryRef response, CFIndex count) override;
};

class UndirectedScanResponseAccessor : public STKScanResponseAccessor {
    QV_OBJECT_CLASS(UndirectedScanResponseAccessor)
public:
    UndirectedScanResponseAccessor* initWithUndirectedScanResponse(CFDictionaryRef answer);
    void setUndirectScanCommandResponseData(CFDictionaryRef answer) { setData(answer); }
    CFDictionaryRef undirectScanCommandResponseData() const { return data(); }

protected:
    CFStringRef responseName() const override { return CFSTR("UndirectedScanResponse"); }
    CFArrayRef makeList(CFDictionaryRef response, CFIndex count) override;
};

class GetAdaptorListResponseAccessor : public STKResponseAccessorBase {
    QV_OBJECT_CLASS(GetAdaptorListResponseAccessor)
public:
    GetAdaptorListResponseAccessor* initWithAdaptorListResponse(CFDictionaryRef answer);
    void setAdaptorIDCommandResponseData(CFDictionaryRef answer) { setData(answer); }
    CFDictionaryRef adaptorIDCommandResponseData() const { return data(); }

    CFIndex numberOfAdaptorsAvailable() { return entryCount(); }
    CFArrayRef availableAdaptorList() { return entryList(); }
    CFDictionaryRef adaptorAtIndex(CFIndex i) { return entryAtIndex(i); }
    CFStringRef idOfAdaptorAtIndex(CFIndex i) { return stringOf(i, CFSTR("AdaptorID")); }
    CFStringRef nameOfAdaptorAtIndex(CFIndex i) { return stringOf(i, CFSTR("AdaptorName")); }
    CFStringRef presenceOfAdaptorAtIndex(CFIndex i) { return stringOf(i, CFSTR("AdaptorPresence")); }
    CFStringRef stateOfAdaptorAtIndex(CFIndex i) { return stringOf(i, CFSTR("AdaptorState")); }
    CFStringRef typeOfAdaptorAtIndex(CFIndex i) { return stringOf(i, CFSTR("AdaptorType")); }
    // The index of the first (or last) Wi-Fi adaptor ("WifiEmbedded" or "WifiAccessory" ignoring
    // case); -1 for none.
    CFIndex indexOfWifiAdaptor(bool last);

protected:
    CFStringRef responseName() const override { return CFSTR("GetAdaptorListResponse"); }
    CFStringRef countKey() const override { return CFSTR("AdaptorListLength"); }
    CFArrayRef makeList(CFDictionaryRef response, CFIndex count) override;
};

// The crypto-suite answer's "EncryptedParameters": "TRUE" when "CrypoAlgorithm" is "AES" ignoring
// case, else (also when any level is missing) "FALSE".
CFStringRef STKEncryptedParametersFromCryptoSuite(CFDictionaryRef answer);
