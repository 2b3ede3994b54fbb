// Makes hostile CUPS rasters from a good one: the first page header's fields rewritten, the file cut.
//   raster_edit IN OUT [width=N] [height=N] [bytesperline=N] [colorspace=N] [colororder=N] [cut=BYTES]
// The header follows the 4-byte sync word in the writer's byte order, which is this machine's.
#include <cups/raster.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Overwrites one header field in place and leaves the length alone. False means either an unknown
// name or a buffer too short to hold the field, so the caller reports both alike.
bool SetField(std::vector<char>& bytes, const std::string& name, unsigned value) {
    static const struct {
        const char* name;
        size_t offset;
    } fields[] = {
        {"width", offsetof(cups_page_header2_t, cupsWidth)},
        {"height", offsetof(cups_page_header2_t, cupsHeight)},
        {"bytesperline", offsetof(cups_page_header2_t, cupsBytesPerLine)},
        {"colorspace", offsetof(cups_page_header2_t, cupsColorSpace)},
        {"colororder", offsetof(cups_page_header2_t, cupsColorOrder)},
    };
    for (const auto& field : fields) {
        if (name == field.name) {
            if (bytes.size() < 4 + field.offset + sizeof value)
                return false;
            // The value goes in as this machine lays it out, with no byte swap; memcpy also spares
            // any alignment demand on the char buffer.
            std::memcpy(bytes.data() + 4 + field.offset, &value, sizeof value);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IN OUT [field=value...] [cut=BYTES]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An input that cannot be opened reads as empty and ends here too.
    if (bytes.size() < 4 + sizeof(cups_page_header2_t)) {
        std::fprintf(stderr, "%s: no page header\n", argv[1]);
        return 1;
    }
    // Edits apply left to right on one buffer: after cut=4 only the sync word remains, so a later
    // width=8 fails, while width=8 cut=4 succeeds.
    for (int i = 3; i < argc; ++i) {
        std::string edit = argv[i];
        size_t equals = edit.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not field=value: %s\n", argv[i]);
            return 2;
        }
        std::string name = edit.substr(0, equals);
        // Text without digits gives 0, and width=-1 wraps to store 4294967295.
        unsigned long value = std::strtoul(edit.c_str() + equals + 1, nullptr, 10);
        if (name == "cut") {
            // The count includes the sync word; a cut at or beyond the end changes nothing.
            if (value < bytes.size())
                bytes.resize(value);
        } else if (!SetField(bytes, name, static_cast<unsigned>(value))) {
            std::fprintf(stderr, "no such header field: %s\n", name.c_str());
            return 2;
        }
    }
    // Opened only after every edit has succeeded, so a bad argument leaves an existing OUT
    // untouched.
    std::ofstream out(argv[2], std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
