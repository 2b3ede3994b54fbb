/*
 * Answers questions about this computer's IP state and tells a delegate when it changes. Each
 * question takes its own snapshot through Read, so two calls in a row may disagree. Registering
 * starts a watch that sends the delegate a newly read state, until it is unregistered or the
 * reader goes.
 */
#include <wirelink/STKIPStatusReader_WSOW.h>

#include "WirelinkValues.h"

#include <wlan/QVIPState.h>

using namespace wirelink;

const NSClass& STKIPStatusReader_WSOW::classObject() {
    static const NSClass c = NSClass::make<STKIPStatusReader_WSOW, NSObject>("STKIPStatusReader_WSOW");
    return c;
}

STKIPStatusReader_WSOW::STKIPStatusReader_WSOW() = default;

// The watch's callback holds a plain pointer to this object, so the watch must not outlive it.
STKIPStatusReader_WSOW::~STKIPStatusReader_WSOW() {
    unRegisterNetworkChangeNotification();
}

namespace {
QVIPState Read() {
    QVIPState s;
    QVReadIPState(s);
    return s;
}
} // namespace

bool STKIPStatusReader_WSOW::isIPV4Enabled() {
    return Read().ipv4;
}

bool STKIPStatusReader_WSOW::isIPV6Enabled() {
    return Read().ipv6;
}

bool STKIPStatusReader_WSOW::isDHCPEnabled() {
    return Read().dhcp;
}

bool STKIPStatusReader_WSOW::isNetworkEnabled() {
    QVIPState s = Read();
    return s.ipv4 || s.ipv6;
}

// Null, not an empty array, when no interface has IPv4.
CFArrayRef STKIPStatusReader_WSOW::supportedInterfacesForIPV4() {
    QVIPState s = Read();
    if (s.ipv4Interfaces.empty()) {
        return nullptr;
    }
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& n : s.ipv4Interfaces) {
        CFArrayAppendValue(names, String(n));
    }
    return static_cast<CFArrayRef>(CFAutorelease(names));
}

STKIPStatusReader_WSOW* STKIPStatusReader_WSOW::ipStatusReader() {
    return static_cast<STKIPStatusReader_WSOW*>(alloc()->autorelease());
}

void STKIPStatusReader_WSOW::registerNetworkChangeNotification() {
    // A repeated call keeps the one watch but still sends the state below.
    if (!m_RLSource) {
        m_RLSource = std::make_unique<QVIPStateWatch>([this] {
            if (m_Delegate != nullptr) {
                m_Delegate->setIsNetworkEnabled(isNetworkEnabled());
            }
        });
    }
    // Gives the delegate its starting value without waiting for a change.
    if (m_Delegate != nullptr) {
        m_Delegate->setIsNetworkEnabled(isNetworkEnabled());
    }
}

void STKIPStatusReader_WSOW::unRegisterNetworkChangeNotification() {
    m_RLSource.reset();
}
