// The job's options argument: parsed, written back and parsed again, which must give the same
// dictionary (less the names that cannot be written).

#include <drivercore/ADCCUPSOptions.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Dump(const char* title, const ADCCUPSOptions::Dictionary& options) {
    std::fprintf(stderr, "%s:\n", title);
    for (const auto& [name, value] : options)
        std::fprintf(stderr, "  [%s] = [%s]\n", name.c_str(), value.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The command line cannot carry a NUL; libcups stops at the first one.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));

    const ADCCUPSOptions parsed = ADCCUPSOptions::OptionsWithString(text);
    ADCCUPSOptions::Dictionary expected;
    for (const auto& [name, value] : parsed.DictionaryRepresentation()) {
        if (ADCCUPSOptions::IsRepresentableName(name))
            expected.emplace(name, value);
    }

    const std::string written = parsed.StringRepresentation();
    const ADCCUPSOptions again = ADCCUPSOptions::OptionsWithString(written);
    if (again.DictionaryRepresentation() != expected) {
        std::fprintf(stderr, "input [%s]\nwritten [%s]\n", text.c_str(), written.c_str());
        Dump("first parse", expected);
        Dump("second parse", again.DictionaryRepresentation());
        std::abort();
    }
    // Writing is stable once the names are representable.
    if (again.StringRepresentation() != written)
        std::abort();
    return 0;
}
