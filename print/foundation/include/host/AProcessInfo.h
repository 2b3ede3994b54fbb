#pragma once
// The process's command line, environment and standard descriptors, captured once at the start.
// The only place where the command line and the environment are read.
#include "host/AArray.h"
#include "host/ADictionary.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"

#include <cstdint>

class IProcessInfo {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t GetStdinDescriptor() const = 0;
    virtual int32_t GetStdoutDescriptor() const = 0;
    virtual int32_t GetStderrDescriptor() const = 0;
    // Copies the array and the dictionary and keeps the descriptors; always true.
    virtual bool Initialize(const AArray& arguments, const ADictionary& environment, int32_t input,
                            int32_t output, int32_t error) = 0;
    virtual const AArray& GetArguments() const = 0;
    virtual const ADictionary& GetEnvironment() const = 0;
    virtual ~IProcessInfo() = default;

    CFIndex GetArgumentCount() const;
    // Empty when the index is not below the count.
    AQVString GetArgument(CFIndex index) const;
    // Empty when the variable is absent or not a string.
    AQVString GetEnvironmentValue(const AQVString& name) const;
    // New mutable copies owned by the caller.
    CFMutableDictionaryRef CopyEnvironment() const;
    CFMutableArrayRef CopyArguments() const;
};

class AProcessInfo : public IProcessInfo {
public:
    // One reference for the caller, or null. With a count of 0 the vector is read up to its null
    // entry. The environment is the process's own unless one is given (a null-terminated list).
    static IProcessInfo* Create(int argumentCount, const char* const* argumentVector);
    static IProcessInfo* Create(int argumentCount, const char* const* argumentVector,
                                const char* const* environment);

    int32_t GetStdinDescriptor() const override { return fInput; }
    int32_t GetStdoutDescriptor() const override { return fOutput; }
    int32_t GetStderrDescriptor() const override { return fError; }
    bool Initialize(const AArray& arguments, const ADictionary& environment, int32_t input, int32_t output,
                    int32_t error) override;
    const AArray& GetArguments() const override { return fArguments; }
    const ADictionary& GetEnvironment() const override { return fEnvironment; }
    ~AProcessInfo() override = default;

protected:
    AProcessInfo() = default;

private:
    AArray fArguments;
    ADictionary fEnvironment;
    int32_t fInput = 0;
    int32_t fOutput = 0;
    int32_t fError = 0;
};
