#pragma once
// The connection's reader of the device state. The status layer implements it and adds its
// queries; the connection needs only the counts and what the current status means for the job.
#include <cstdint>

class IConnection;

// What the current status event says about the job.
struct AStatusEventEffect {
    bool blocksJob = false;
    bool abortsJob = false;
};

class IStatusInterpreter {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual AStatusEventEffect GetStatusEventEffect() = 0;
    virtual ~IStatusInterpreter() = default;
};

// Makes the interpreter of a connection; one reference for the caller, or null.
using AStatusInterpreterCreator = IStatusInterpreter* (*)(IConnection* connection);
