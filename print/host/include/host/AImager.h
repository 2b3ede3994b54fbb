#pragma once
// The PDF pre-filter child, present only when it is installed.
#include "host/AFilter.h"

class AImager : public AFilter {
public:
    // Null when no executable file is at the environment's pre-filter path, or on any failure.
    static AImager* Create(IFilterEnvironment* environment);

    AImager(IFilterEnvironment* environment, const AQVString& path) : AFilter(environment, path) {}
    ~AImager() override;
};
