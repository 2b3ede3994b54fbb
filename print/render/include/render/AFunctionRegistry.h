#pragma once
// Named functions of a command server, ordered by plain case-sensitive comparison of the names;
// the first registration of a name wins.
#include "host/AQVString.h"

#include <map>

template <class TFunction> class AFunctionRegistry {
public:
    AFunctionRegistry() = default;
    virtual ~AFunctionRegistry() = default;

    // True when the name was added.
    bool Register(const AQVString& name, TFunction function) {
        if (!function)
            return false;
        return fFunctions.emplace(name, function).second;
    }

    bool Contains(const AQVString& name) const { return fFunctions.find(name) != fFunctions.end(); }

    // Null when the name is not registered.
    TFunction Find(const AQVString& name) const {
        auto found = fFunctions.find(name);
        return found == fFunctions.end() ? TFunction() : found->second;
    }

    size_t GetCount() const { return fFunctions.size(); }

private:
    std::map<AQVString, TFunction> fFunctions;
};
