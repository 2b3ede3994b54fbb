#pragma once
// Owns a mutable platform array of retained values; copies own separate copies.
#include <corefoundation/CoreFoundation.h>

class AArray {
public:
    AArray() = default;
    explicit AArray(CFIndex capacity);
    explicit AArray(CFArrayRef array);
    AArray(const AArray& other);
    AArray(AArray&& other) noexcept : fArray(other.fArray) { other.fArray = nullptr; }
    ~AArray();

    AArray& operator=(const AArray& other);
    AArray& operator=(AArray&& other) noexcept;
    AArray& operator=(CFArrayRef array);

    // The array, made empty first when there is none (or, with create false, null then).
    CFMutableArrayRef GetMutableArray(bool create = true);
    CFArrayRef GetCFArray() const { return fArray; }

    void Append(CFTypeRef value);
    void Append(const CFTypeRef* values, CFIndex count);
    void AppendArray(const AArray& other);
    // Replaces an existing value; never appends.
    void SetValueAt(CFTypeRef value, CFIndex index);
    CFIndex GetCount() const;
    CFTypeRef GetValueAt(CFIndex index) const;

    bool operator==(const AArray& other) const;
    bool operator!=(const AArray& other) const { return !(*this == other); }

private:
    CFMutableArrayRef fArray = nullptr;
};
