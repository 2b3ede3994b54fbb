/*
 * Captures a process's arguments, environment and standard descriptors, and answers queries about
 * them. The static Create converts a C argument vector and an environment block into an AArray and
 * an ADictionary, then hands both to Initialize on a new shared AProcessInfo. The IProcessInfo
 * getters read through GetArguments and GetEnvironment, while the Copy methods give the caller
 * separate mutable collections.
 */
#include "host/AProcessInfo.h"

#include <cstring>
#include <unistd.h>

extern char** environ;

namespace {

// UTF-8 first, then the system encoding, else the empty string: every argument keeps its place.
CFStringRef CreateArgumentString(const char* argument) {
    if (argument) {
        if (CFStringRef utf8 =
                CFStringCreateWithCString(kCFAllocatorDefault, argument, kCFStringEncodingUTF8))
            return utf8;
        if (CFStringRef system =
                CFStringCreateWithCString(kCFAllocatorDefault, argument, CFStringGetSystemEncoding()))
            return system;
    }
    // The constant is retained so that each path returns a reference the caller must release.
    return static_cast<CFStringRef>(CFRetain(CFSTR("")));
}

} // namespace

CFIndex IProcessInfo::GetArgumentCount() const {
    return GetArguments().GetCount();
}

AQVString IProcessInfo::GetArgument(CFIndex index) const {
    CFTypeRef value = GetArguments().GetValueAt(index);
    // A null or non-string entry gives an empty string instead of being cast to the wrong type.
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return AQVString();
    return AQVString(static_cast<CFStringRef>(value));
}

AQVString IProcessInfo::GetEnvironmentValue(const AQVString& name) const {
    AQVString value;
    // A name that is not found gives an empty string, so the result alone does not show whether
    // the variable exists.
    if (!GetEnvironment().GetString(name, value))
        return AQVString();
    return value;
}

// The caller owns the result and must release it. Without a backing dictionary it is a new empty
// one, and the capacity of 0 sets no size limit.
CFMutableDictionaryRef IProcessInfo::CopyEnvironment() const {
    CFMutableDictionaryRef environment = GetEnvironment().GetCFDictionary();
    if (!environment)
        return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    return CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, environment);
}

CFMutableArrayRef IProcessInfo::CopyArguments() const {
    CFArrayRef arguments = GetArguments().GetCFArray();
    if (!arguments)
        return CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    return CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, arguments);
}

bool AProcessInfo::Initialize(const AArray& arguments, const ADictionary& environment, int32_t input,
                              int32_t output, int32_t error) {
    fArguments = arguments;
    fEnvironment = static_cast<CFDictionaryRef>(environment.GetCFDictionary());
    // Falls back to an empty dictionary, so later lookups still have one to work on.
    if (!fEnvironment.GetCFDictionary())
        fEnvironment = ADictionary();
    fInput = input;
    fOutput = output;
    fError = error;
    return true;
}

IProcessInfo* AProcessInfo::Create(int argumentCount, const char* const* argumentVector) {
    return Create(argumentCount, argumentVector, environ);
}

IProcessInfo* AProcessInfo::Create(int argumentCount, const char* const* argumentVector,
                                   const char* const* environment) {
    try {
        // A count of 0 with a vector means the length is unknown, so entries are counted up to the
        // terminating null pointer.
        if (argumentCount == 0 && argumentVector)
            while (argumentVector[argumentCount])
                ++argumentCount;

        AArray arguments;
        arguments.GetMutableArray();
        for (int i = 0; i < argumentCount && argumentVector; ++i) {
            CFStringRef argument = CreateArgumentString(argumentVector[i]);
            arguments.Append(argument);
            // Balances the reference that CreateArgumentString returned.
            CFRelease(argument);
        }

        ADictionary variables;
        for (const char* const* entry = environment; entry && *entry; ++entry) {
            AQVString text(*entry, kCFStringEncodingUTF8);
            // An entry that does not decode becomes the empty string here, which has no "=" either.
            CFIndex equals = text.Find(UniChar('='));
            // Entries without "=" name no variable and are dropped.
            if (equals < 0)
                continue;
            AQVString name(text, 0, equals);
            // The full length is more than remains, and the substring constructor clamps it. For
            // "PATH=/bin", equals is 4, the name is units 0 to 3, and the value starts at 5 with 9
            // cut to 4, giving "/bin".
            AQVString value(text, equals + 1, text.GetLength());
            variables.SetValue(name, value);
        }

        auto* info = ASharedObject<AProcessInfo>::Create();
        if (!info)
            return nullptr;
        info->Initialize(arguments, variables, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
        return info;
    } catch (...) {
        // Exceptions stop here, so callers see a failure only as a null result.
        return nullptr;
    }
}
