#pragma once
// Bounds for reading and resolving nested values: deeply nested or cyclic input must not exhaust
// the stack.

#include <cstdint>

class APDFNestingGuard {
public:
    explicit APDFNestingGuard(int limit) : fAllowed(sDepth < limit) { ++sDepth; }
    ~APDFNestingGuard() { --sDepth; }
    APDFNestingGuard(const APDFNestingGuard&) = delete;
    APDFNestingGuard& operator=(const APDFNestingGuard&) = delete;

    bool IsAllowed() const { return fAllowed; }

    // Containers inside containers, as read from the input.
    static constexpr int kContainerLimit = 512;

private:
    static inline thread_local int sDepth = 0;
    bool fAllowed;
};

class APDFResolveGuard {
public:
    APDFResolveGuard() : fAllowed(sDepth < kLimit) { ++sDepth; }
    ~APDFResolveGuard() { --sDepth; }
    APDFResolveGuard(const APDFResolveGuard&) = delete;
    APDFResolveGuard& operator=(const APDFResolveGuard&) = delete;

    bool IsAllowed() const { return fAllowed; }

    // References whose objects are references again; a cycle ends here too.
    static constexpr int kLimit = 32;

private:
    static inline thread_local int sDepth = 0;
    bool fAllowed;
};
