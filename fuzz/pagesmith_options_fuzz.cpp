// The job's option string and the product lines of a PPD: the input is an option string, a NUL byte,
// then lines appended to the sample PPD. The options are parsed, written back and parsed again (which
// must give the same text), and the job information is read from both sources.

#include "ACUPSOptions.h"
#include "ACommandLineJobInfo.h"

#include <qv_config.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& SampleText() {
    static const std::string text = [] {
        std::ifstream in(QV_SOURCE_DIR "/tests/data/ppd/qv-sample-4200.ppd", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return text;
}

const std::string& PPDPath() {
    static const std::string path = [] {
        std::string p = "/tmp/fuzz_pagesmith_options." + std::to_string(getpid()) + ".ppd";
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string options = input.substr(0, nul);
    const std::string lines = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    if (std::unique_ptr<ACUPSOptions> parsed = ACUPSOptions::CreateWithString(options.c_str())) {
        const std::string text = parsed->GetStringRepresentation();
        std::unique_ptr<ACUPSOptions> again = ACUPSOptions::CreateWithString(text.c_str());
        if (!text.empty() && (!again || again->GetStringRepresentation() != text))
            std::abort();
    }

    {
        std::ofstream out(PPDPath(), std::ios::binary | std::ios::trunc);
        out << SampleText() << "\n" << lines;
    }
    ACommandLineJobInfo info;
    info.SetOptionsProcessor(std::make_unique<AOptionsProcessorImpl>(options.c_str(), PPDPath().c_str()));
    info.ReadOptions();
    for (const char* name : {"PageSize", "QVSharpness", "QVCycle", "ColorModel"})
        info.GetOptionValue(name);
    unlink(PPDPath().c_str());
    return 0;
}
