#pragma once
// What the PDL generator asks of its renderer: template bytes, queueing of a command, cancellation.
#include "host/ABuffer.h"
#include "host/AQVString.h"

class IPDLCommandProvider {
public:
    virtual ABuffer GetCommandBytes(const AQVString& commandName) = 0;
    // Commands without bytes are dropped.
    virtual void SendCommand(const AQVString& commandName, const ABuffer& bytes) = 0;
    virtual bool IsCancelled() = 0;
    virtual ~IPDLCommandProvider() = default;
};
