/*
 * Holds the description of one wireless network as a record whose fields are guarded by the
 * object's monitor. An initialiser fills it from an information dictionary or from a
 * QVWiFiNetwork, and derives the frequency from the channel and the signal text from the RSSI.
 * Getters and setters go through the lock, and the selectors registered in classObject reach the
 * same fields through wrappers that check types. The two free functions at the end take an SSID or
 * password out of a record, a dictionary or another object, so that a join can accept any of
 * these.
 */
#include <wirelink/STKWifiNetworkInterface_WSOW.h>
#include <wirelink/STKWirelessNetwork_WSOW.h>

#include "WirelinkValues.h"

#include <installerplugin/STKLog.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstdio>
#include <mutex>
#include <string>

using namespace wirelink;

const CFStringRef kSTKNetworkInfoSSID = CFSTR("SSID");
const CFStringRef kSTKNetworkInfoSecurityType = CFSTR("SecurityType");
// The Wi-Fi interface class never puts this key into the dictionaries it builds. It matters for
// those a caller passes in, where STKNetworkPasswordOf looks for it.
const CFStringRef kSTKNetworkInfoPassword = CFSTR("Password");
const CFStringRef kSTKNetworkInfoCommunicationMode = CFSTR("CommunicationMode");
const CFStringRef kSTKNetworkInfoRSSI = CFSTR("RSSI");
const CFStringRef kSTKNetworkInfoIsAdHoc = CFSTR("isAdHoc");
// Despite its text, the value is used as a channel number: initWithNetworkInfo turns it into a
// frequency.
const CFStringRef kSTKNetworkInfoChannelCount = CFSTR("Channel Count");
const CFStringRef kSTKNetworkInfoEncryptionType = CFSTR("EncryptionType");

// The names given here are what respondsToSelector and performSelector go by. The setters for
// RSSI, encryption type and frequency are not registered and can be reached only from C++.
const NSClass& STKWirelessNetwork_WSOW::classObject() {
    using R = STKWirelessNetwork_WSOW;
    static const NSClass c = NSClass::make<R, NSObject>("STKWirelessNetwork_WSOW")
                                 .method<&R::ssidObject>("ssid")
                                 .method<&R::passwordObject>("password")
                                 .method<&R::rssiObject>("rssi")
                                 .method<&R::encryptionTypeObject>("encryptionType")
                                 .method<&R::signalStrengthObject>("signalStrength")
                                 .method<&R::frequencyObject>("frequency")
                                 .method<&R::securityModeObject>("securityMode")
                                 .method<&R::communicationModeObject>("communicationMode")
                                 .method<&R::isPasswordProtectedObject>("isPasswordProtected")
                                 .method<&R::isAdHocObject>("isAdHoc")
                                 .method<&R::setSsidObject>("setSsid:")
                                 .method<&R::setPasswordObject>("setPassword:")
                                 .method<&R::setSecurityModeObject>("setSecurityMode:")
                                 .method<&R::setCommunicationModeObject>("setCommunicationMode:")
                                 .method<&R::setSignalStrengthObject>("setSignalStrength:")
                                 .method<&R::setIsPasswordProtectedObject>("setIsPasswordProtected:")
                                 .method<&R::setIsAdHocObject>("setIsAdHoc:");
    return c;
}
QV_REGISTER_CLASS(STKWirelessNetwork_WSOW);

namespace {

// Retains and autoreleases under the lock, so the value outlives a Write from another thread that
// replaces the field a moment later. The caller needs a pool in place and must retain what it
// wants to keep.
template <typename P> P Read(const STKWirelessNetwork_WSOW* self, const NSRef<P>& field) {
    std::lock_guard<std::recursive_mutex> guard(self->monitor());
    return field ? static_cast<P>(CFAutorelease(CFRetain(field.get()))) : nullptr;
}

// Takes the same lock as Read, so a reader sees either the old value or the new one. A null value
// clears the field.
template <typename P> void Write(STKWirelessNetwork_WSOW* self, NSRef<P>& field, P value) {
    std::lock_guard<std::recursive_mutex> guard(self->monitor());
    field = value;
}

// Anything that is not a CFString becomes null, so a setter called by selector with a wrong type
// clears its field instead of storing a foreign object.
CFStringRef AsString(id v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

std::string Text(CFTypeRef v) {
    // CFCopyDescription needs a real object, so unset fields are handled before it is called.
    if (v == nullptr) {
        return "(null)";
    }
    CFStringRef d = CFCopyDescription(v);
    std::string s = UTF8(d);
    CFRelease(d);
    return s;
}

// "%f" of the signal as a fraction 0..1.
CFStringRef SignalText(int dBm) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", STKWirelessNetwork_WSOW::signalDBIAsPercentage(dBm) / 100.0);
    return String(buf);
}

} // namespace

CFStringRef STKWirelessNetwork_WSOW::ssid() const {
    return Read(this, ssid_);
}
CFNumberRef STKWirelessNetwork_WSOW::rssi() const {
    return Read(this, rssi_);
}
CFNumberRef STKWirelessNetwork_WSOW::encryptionType() const {
    return Read(this, encryptionType_);
}
CFStringRef STKWirelessNetwork_WSOW::signalStrength() const {
    return Read(this, signalStrength_);
}
CFNumberRef STKWirelessNetwork_WSOW::frequency() const {
    return Read(this, frequency_);
}
CFStringRef STKWirelessNetwork_WSOW::password() const {
    return Read(this, password_);
}
CFStringRef STKWirelessNetwork_WSOW::securityMode() const {
    return Read(this, securityMode_);
}
CFStringRef STKWirelessNetwork_WSOW::communicationMode() const {
    return Read(this, communicationMode_);
}
bool STKWirelessNetwork_WSOW::isPasswordProtected() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return isPasswordProtected_;
}
bool STKWirelessNetwork_WSOW::isAdHoc() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return isAdHoc_;
}
void STKWirelessNetwork_WSOW::setSsid(CFStringRef v) {
    Write(this, ssid_, v);
}
// Stores the number only. The signal text is derived in the initialisers, so a caller that changes
// the RSSI later must set signalStrength as well.
void STKWirelessNetwork_WSOW::setRssi(CFNumberRef v) {
    Write(this, rssi_, v);
}
void STKWirelessNetwork_WSOW::setEncryptionType(CFNumberRef v) {
    Write(this, encryptionType_, v);
}
void STKWirelessNetwork_WSOW::setSignalStrength(CFStringRef v) {
    Write(this, signalStrength_, v);
}
void STKWirelessNetwork_WSOW::setFrequency(CFNumberRef v) {
    Write(this, frequency_, v);
}
void STKWirelessNetwork_WSOW::setPassword(CFStringRef v) {
    Write(this, password_, v);
}
// Does not touch isPasswordProtected, which the initialisers work out from the mode and which has
// a setter of its own.
void STKWirelessNetwork_WSOW::setSecurityMode(CFStringRef v) {
    Write(this, securityMode_, v);
}
void STKWirelessNetwork_WSOW::setCommunicationMode(CFStringRef v) {
    Write(this, communicationMode_, v);
}
void STKWirelessNetwork_WSOW::setIsPasswordProtected(bool v) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    isPasswordProtected_ = v;
}
void STKWirelessNetwork_WSOW::setIsAdHoc(bool v) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    isAdHoc_ = v;
}
void STKWirelessNetwork_WSOW::setSsidObject(id v) {
    setSsid(AsString(v));
}
void STKWirelessNetwork_WSOW::setPasswordObject(id v) {
    setPassword(AsString(v));
}
void STKWirelessNetwork_WSOW::setSecurityModeObject(id v) {
    setSecurityMode(AsString(v));
}
void STKWirelessNetwork_WSOW::setCommunicationModeObject(id v) {
    setCommunicationMode(AsString(v));
}
void STKWirelessNetwork_WSOW::setSignalStrengthObject(id v) {
    setSignalStrength(AsString(v));
}

// Missing entries are allowed. Without a channel, security type, RSSI or ad hoc entry the matching
// fields stay as they were, while SSID, password, communication mode and encryption type are
// written in any case and become null when absent.
STKWirelessNetwork_WSOW* STKWirelessNetwork_WSOW::initWithNetworkInfo(CFDictionaryRef info) {
    NSAutoreleasePool pool;
    if (CFNumberRef channel = NumberAt(info, kSTKNetworkInfoChannelCount)) {
        setFrequency(frequencyOfChannel(static_cast<int>(LongValue(channel))));
    }
    setSsid(StringAt(info, kSTKNetworkInfoSSID));
    if (CFStringRef security = StringAt(info, kSTKNetworkInfoSecurityType)) {
        setSecurityMode(security);
        // Any mode other than "None" counts as protected, including "Unknown".
        setIsPasswordProtected(!CFEqual(security, CFSTR("None")));
    }
    if (CFNumberRef rssi = NumberAt(info, kSTKNetworkInfoRSSI)) {
        setRssi(rssi);
        setSignalStrength(SignalText(static_cast<int>(LongValue(rssi))));
    }
    setPassword(StringAt(info, kSTKNetworkInfoPassword));
    setCommunicationMode(StringAt(info, kSTKNetworkInfoCommunicationMode));
    // The key is tested first because CFDictionaryGetValue cannot tell a missing entry from a
    // false one in a way BoolValue could use, and a null dictionary must not reach these calls.
    if (info != nullptr && CFDictionaryContainsKey(info, kSTKNetworkInfoIsAdHoc)) {
        setIsAdHoc(BoolValue(CFDictionaryGetValue(info, kSTKNetworkInfoIsAdHoc)));
    }
    setEncryptionType(NumberAt(info, kSTKNetworkInfoEncryptionType));
    return this;
}

// Fills the record straight from a scan result, without a dictionary. Password and communication
// mode are not set here.
STKWirelessNetwork_WSOW* STKWirelessNetwork_WSOW::initWithCWNetwork(const QVWiFiNetwork& network,
                                                                    bool laterNumbering) {
    NSAutoreleasePool pool;
    setSsid(String(network.ssid));
    setRssi(Number(static_cast<long>(network.rssi)));
    setSignalStrength(SignalText(network.rssi));
    setFrequency(frequencyOfChannel(network.channel));
    // The same flag has to go into all three security calls. The number 5, for instance, means
    // WPA_Enterprise with the later numbering and WPA2_Enterprise with the earlier one, and mixing
    // them would give a text and a type that disagree.
    int value = QVWiFiSecurityModeValue(network.security, laterNumbering);
    CFStringRef mode = STKWifiNetworkInterface_WSOW::securityModeText(value, !laterNumbering, laterNumbering);
    setSecurityMode(mode);
    setIsPasswordProtected(!CFEqual(mode, CFSTR("None")));
    setIsAdHoc(network.ibss);
    // The record's encryption vocabulary (not the raw mode number, which means something else there).
    setEncryptionType(Number(static_cast<long>(
        STKWifiNetworkInterface_WSOW::encryptionTypeValue(value, !laterNumbering, laterNumbering))));
    return this;
}

void STKWirelessNetwork_WSOW::desc() const {
    NSAutoreleasePool pool;
    Log("\t\tssid :%@", ssid());
    Log("\t\tencryptionType :%@", encryptionType());
    Log("\t\tfrequency :%@", frequency());
    Log("\t\tsecurityMode :%@", securityMode());
    Log("\t\tcommunicationMode :%@", communicationMode());
    Log("\t\tisAdHoc :%@", isAdHoc() ? "YES" : "NO");
    Log("\t\tisPasswordProtected :%@", isPasswordProtected() ? "YES" : "NO");
    Log("\t\trssi :%@", rssi());
    Log("\t\tsignalStrength :%@", signalStrength());
}

// Unset fields show as "(null)", and the password is left out, as it is in desc. The getters lock
// one by one, so a change made meanwhile by another thread can show in some fields and not in
// others.
CFStringRef STKWirelessNetwork_WSOW::copyDescription() const {
    NSAutoreleasePool pool;
    std::string d = "<STKWirelessNetwork_WSOW: ssid " + Text(ssid()) + ", securityMode " +
                    Text(securityMode()) + ", encryptionType " + Text(encryptionType()) +
                    ", communicationMode " + Text(communicationMode()) + ", frequency " + Text(frequency()) +
                    ", rssi " + Text(rssi()) + ", signalStrength " + Text(signalStrength()) + ", isAdHoc " +
                    (isAdHoc() ? "YES" : "NO") + ", isPasswordProtected " +
                    (isPasswordProtected() ? "YES" : "NO") + ">";
    // Made with CreateString because the local pool drains on return; the caller owns the result,
    // as the copy in the name says.
    return CreateString(d);
}

// A straight line from 0 at -106 dBm to 100 at 0 dBm; -53 gives 50. Nothing is clamped, so a
// reading of -120 comes out at about -13.
double STKWirelessNetwork_WSOW::signalDBIAsPercentage(int dBm) {
    float v = (static_cast<float>(dBm) / -106.0f * -100.0f) + 100.0f;
    return static_cast<double>(v);
}

// Gives the centre frequency in MHz, or -1 for a channel not in the tables. Channel 6 gives 2407 +
// 30 = 2437, and channel 36 gives 5000 + 180 = 5180.
CFNumberRef STKWirelessNetwork_WSOW::frequencyOfChannel(int channel) {
    long mhz = -1;
    if (channel >= 1 && channel <= 13) {
        mhz = 2407 + 5 * channel;
    } else if (channel == 14) {
        // Channel 14 lies off the 5 MHz grid, where the formula above would give 2477.
        mhz = 2484;
    } else {
        bool low = channel >= 36 && channel <= 64 && channel % 4 == 0;
        bool middle = channel >= 100 && channel <= 140 && channel % 4 == 0;
        // This block counts in fours from 149, not from a multiple of four, hence the subtraction:
        // 149, 153, 157 and 161 pass, while 152 does not.
        bool high = channel >= 149 && channel <= 161 && (channel - 149) % 4 == 0;
        if (low || middle || high) {
            mhz = 5000 + 5 * channel;
        }
    }
    return Number(mhz);
}

// Tries a record, then a dictionary, then any object that answers to "ssid", and gives null for
// the rest, which connectToWirelessNetwork reports as error 1.
CFStringRef STKNetworkSSIDOf(id network) {
    if (auto* record = NSObjectCast<STKWirelessNetwork_WSOW>(network)) {
        return record->ssid();
    }
    if (network != nullptr && CFGetTypeID(network) == CFDictionaryGetTypeID()) {
        CFStringRef s = StringAt(network, kSTKNetworkInfoSSID);
        // The constant's key "SSID" takes precedence; the lower-case spelling is read only when
        // that one yields no string.
        return s != nullptr ? s : StringAt(network, CFSTR("ssid"));
    }
    auto* object = NSObjectCast<NSObject>(network);
    if (object != nullptr && object->respondsToSelector(QV_SEL("ssid"))) {
        // The selector may return any kind of object, so the result is checked before it is used
        // as a string.
        return AsString(object->performSelector(QV_SEL("ssid")));
    }
    return nullptr;
}

// Looks in the same order as STKNetworkSSIDOf. Null means that no password was given, and the join
// then goes ahead without a key.
CFStringRef STKNetworkPasswordOf(id network) {
    if (auto* record = NSObjectCast<STKWirelessNetwork_WSOW>(network)) {
        return record->password();
    }
    if (network != nullptr && CFGetTypeID(network) == CFDictionaryGetTypeID()) {
        CFStringRef s = StringAt(network, kSTKNetworkInfoPassword);
        return s != nullptr ? s : StringAt(network, CFSTR("password"));
    }
    auto* object = NSObjectCast<NSObject>(network);
    if (object != nullptr && object->respondsToSelector(QV_SEL("password"))) {
        return AsString(object->performSelector(QV_SEL("password")));
    }
    return nullptr;
}
