#pragma once
// A device command: its bytes and its name. The name only travels with the bytes.
#include "host/ABuffer.h"
#include "host/AQVString.h"

#include <cstddef>

class APDLCommand {
public:
    APDLCommand() = default;
    APDLCommand(const ABuffer& bytes, const AQVString& name) : fBytes(bytes), fName(name) {}

    const ABuffer& GetBytes() const { return fBytes; }
    const AQVString& GetName() const { return fName; }
    size_t GetLength() const { return fBytes.GetLength(); }
    bool IsEmpty() const { return fBytes.GetLength() == 0; }

private:
    ABuffer fBytes;
    AQVString fName;
};
