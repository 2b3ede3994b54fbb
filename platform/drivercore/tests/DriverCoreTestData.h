#pragma once
// Where the shared fixtures are.

#include <cstdlib>
#include <string>

inline std::string TestDataPath(const std::string& relative) {
    const char* root = std::getenv("QV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/" + relative;
}

inline constexpr const char* kSampleProduct = "QV Sample 4200";
inline constexpr const char* kSamplePPD = "ppd/qv-sample-4200.ppd";
