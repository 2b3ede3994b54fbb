#pragma once
// A process-wide map from class names to creator functions; the first registration of a name wins.
#include <map>
#include <mutex>
#include <string>

template <class TCreator> class AClassRegistry {
public:
    // True when the name was not yet registered and now is.
    bool Register(const std::string& className, TCreator creator) {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!creator)
            return false;
        return fCreators.emplace(className, creator).second;
    }

    // Null when the name is not registered.
    TCreator Find(const std::string& className) const {
        std::lock_guard<std::mutex> lock(fMutex);
        auto found = fCreators.find(className);
        return found == fCreators.end() ? nullptr : found->second;
    }

    bool Contains(const std::string& className) const { return Find(className) != nullptr; }

private:
    mutable std::mutex fMutex;
    std::map<std::string, TCreator> fCreators;
};
