#pragma once
// How the other threads of inkrender cancel the job: CUPS through the signal thread, the device
// through the status reporter, and the job itself when it cannot read its raster.
#include <cstdint>

enum EJobCancelKind : int32_t {
    kJobCancelByCUPS = 0,
    kJobCancelByDevice = 1,
    kJobCancelAbort = 2,
};

class IJobCancellingController {
public:
    virtual void CancelJob(int32_t kind) = 0;
    virtual bool IsJobCanceled() = 0;
    virtual ~IJobCancellingController() = default;
};
