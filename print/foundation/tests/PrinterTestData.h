/*
 * Supplies test input: paths into the test data, a scratch folder for generated files, and a
 * printer information object built from a folder and a product name. A scratch folder vanishes
 * with its object, which must therefore outlive every use of its paths.
 */
#pragma once
// Shared fixtures of the printer-information, environment and job-settings tests.
#include "host/APrinterInformation.h"
#include "host/ASharedObject.h"
#include "host/AURL.h"

#include <drivercore/ADCSystemInfo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Without QV_TEST_DATA the path depends on the working directory: kSamplePPD becomes
// "tests/data/ppd/qv-sample-4200.ppd".
inline std::string TestDataPath(const std::string& relative) {
    const char* root = std::getenv("QV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/" + relative;
}

inline constexpr const char* kSampleProduct = "QV Sample 4200";
inline constexpr const char* kSamplePPD = "ppd/qv-sample-4200.ppd";

// A folder of its own for one test's files, removed afterwards.
class AScratchFolder {
public:
    // Two live objects of one process need different names, or the second wipes the first one's
    // files.
    explicit AScratchFolder(const std::string& name)
        : fPath(std::filesystem::temp_directory_path() / ("qv-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(fPath);
        std::filesystem::create_directories(fPath);
    }
    ~AScratchFolder() {
        std::error_code ignored;
        // The overload with an error code does not report failures by throwing, which would end
        // the program in a destructor.
        std::filesystem::remove_all(fPath, ignored);
    }
    AScratchFolder(const AScratchFolder&) = delete;
    AScratchFolder& operator=(const AScratchFolder&) = delete;

    std::string Path() const { return fPath.string(); }
    std::string Write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(fPath / name, std::ios::binary) << text;
        return (fPath / name).string();
    }

private:
    std::filesystem::path fPath;
};

inline ASharedPtr<IPrinterInformation> CreatePrinterInformation(const std::string& folder,
                                                                const std::string& product) {
    AURL url(AQVString(folder.c_str()), kCFURLPOSIXPathStyle, true);
    return ASharedPtr<IPrinterInformation>(APrinterInformation::Create(
        AQVString(product.c_str()), url, AQVString(ADCSystemInfo::Platform().c_str())));
}
