#pragma once
// What the PDL generator asks of its renderer: template bytes, queueing of a command, cancellation.
#include "host/ABuffer.h"
#include "host/AQVString.h"

#include <cstddef>
#include <cstdint>

class IPDLCommandProvider {
public:
    virtual ABuffer GetCommandBytes(const AQVString& commandName) = 0;
    // Commands without bytes are dropped.
    virtual void SendCommand(const AQVString& commandName, const ABuffer& bytes) = 0;
    // The same for bytes the caller keeps (a coded row in a reused buffer); they are copied.
    virtual void SendCommandBytes(const AQVString& commandName, const uint8_t* bytes, size_t length) {
        if (length)
            SendCommand(commandName, ABuffer(bytes, length));
    }
    virtual bool IsCancelled() = 0;
    virtual ~IPDLCommandProvider() = default;
    // Room for a command of at most capacity bytes that the caller writes in place and then hands
    // over with CommitCommandBytes, which queues it as SendCommandBytes would; null when the
    // provider has none (the caller then sends its bytes with SendCommandBytes).
    virtual uint8_t* ReserveCommandBytes(size_t /*capacity*/) { return nullptr; }
    virtual void CommitCommandBytes(const AQVString& /*commandName*/, size_t /*length*/) {}
};
