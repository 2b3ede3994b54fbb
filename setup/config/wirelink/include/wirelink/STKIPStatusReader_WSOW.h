#pragma once
// Whether this computer has IPv4 (or IPv6, or DHCP) service now, and a reader that tells its delegate
// when that changes.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <memory>

class QVIPStateWatch;

class STKIPStatusReaderDelegate {
public:
    virtual void setIsNetworkEnabled(bool enabled) = 0;

protected:
    ~STKIPStatusReaderDelegate() = default;
};

class STKIPStatusReader_WSOW : public NSObject {
    QV_OBJECT_CLASS(STKIPStatusReader_WSOW)
public:
    static bool isIPV4Enabled();
    static bool isIPV6Enabled();
    static bool isDHCPEnabled();
    static bool isNetworkEnabled(); // IPv4 or IPv6
    // The interfaces with IPv4 (autoreleased), null when none.
    static CFArrayRef supportedInterfacesForIPV4();
    // A new reader, autoreleased.
    static STKIPStatusReader_WSOW* ipStatusReader();

    // Starts watching on the current thread's loop and tells the delegate the state at once and after
    // each change; the other ends it (also done when the reader goes).
    void registerNetworkChangeNotification();
    void unRegisterNetworkChangeNotification();
    STKIPStatusReaderDelegate* delegate() const { return m_Delegate; }
    void setDelegate(STKIPStatusReaderDelegate* delegate) { m_Delegate = delegate; }

    STKIPStatusReader_WSOW();

protected:
    ~STKIPStatusReader_WSOW() override;

private:
    std::unique_ptr<QVIPStateWatch> m_RLSource;
    STKIPStatusReaderDelegate* m_Delegate = nullptr; // not retained
};
