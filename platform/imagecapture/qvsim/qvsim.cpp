// A simulated scanner as a SANE backend ("qvsim"), for tests: a flatbed and a document feeder
// (optionally two-sided) that scan the pages of a fixture folder, with a content-type option, a
// paper sensor, and a fault at a chosen step.
//
// Configuration: "qvsim.conf" in the first folder of SANE_CONFIG_DIR, one "key value" a line:
//   model TEXT         SANE model name (default "QVSim Duplex")
//   flatbed 0|1        has a flatbed (default 1)
//   feeder 0|1         has a document feeder (default 1)
//   duplex 0|1         the feeder has a two-sided source (default 0)
//   pages DIR          the pages: the folder's binary PNM files (P5, P6; 8 bits) in name order;
//                      the flatbed scans the first, the feeder takes them in turn (two a sheet
//                      when two-sided)
//   loaded 0|1         paper in the feeder at the start (default 1)
//   refill 0|1         the stack is put back each time the feeder ran out (default 0)
//   pace BYTES MS      a slow scanner: each read gives at most BYTES and takes MS milliseconds
//   fault STEP WHAT    STEP: open, start:N (the Nth sane_start of the session), read:N (the Nth
//                      page's data); WHAT: a SANE status name (SANE_STATUS_JAMMED, ...), or
//                      "removal" (the device leaves the device list and its data stops coming)

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Plays a scanner behind the SANE backend calls, with settings from qvsim.conf and page images
// from a folder. sane_qvsim_open makes a Scanner from g_config, sane_qvsim_control_option changes
// its settings, sane_qvsim_start turns a whole Page into the frame buffer, and sane_qvsim_read
// hands that buffer out in pieces until the end of the page. g_config and g_removed are shared by
// all handles without a lock, so calls must come from one thread at a time. Page pixels are rows
// from the top, one or three bytes a pixel.
struct Page {
    int width = 0, height = 0, channels = 1;
    std::vector<unsigned char> pixels;
};

// The initial values here are the defaults for keys the file leaves out, since LoadConfig starts
// from a new Config.
struct Config {
    std::string model = "QVSim Duplex";
    bool flatbed = true, feeder = true, duplex = false, loaded = true, refill = false;
    // When empty or not a folder, PageFiles finds nothing: the flatbed then gives a plain grey
    // image and the feeder reports no paper.
    std::string pages;
    // Compared as whole text with the step names FaultAt is given, such as "start:2"; empty
    // matches no step.
    std::string faultStep;
    std::string faultWhat;
    size_t paceBytes = 0; // 0: as much as asked for
    int paceMs = 0;
};

// Never destroyed: libsane may still call in while the process ends.
Config& g_config = *new Config;
// Set by a "removal" fault and cleared when LoadConfig reads the file again. While it is set the
// device list is empty, opening and starting fail, and reads bring no data.
bool g_removed = false;
// Global because sane_qvsim_get_devices hands out pointers to it and to g_list, which must outlast
// the call.
SANE_Device g_device;
const SANE_Device* g_list[2] = {nullptr, nullptr};

std::string ConfigDir() {
    const char* env = std::getenv("SANE_CONFIG_DIR");
    std::string dirs = env ? env : "";
    // "/a:/b" gives "/a"; without a colon find returns npos and the whole text is taken. An empty
    // first entry falls back to /etc/sane.d.
    std::string first = dirs.substr(0, dirs.find(':'));
    return first.empty() ? "/etc/sane.d" : first;
}

// Read again whenever the file changed, so that tests can change the device between sessions; a
// changed file also brings a removed device back.
void LoadConfig() {
    static struct timespec seen {};
    // No real file has this size, so the first call cannot match and reads the file.
    static off_t seenSize = -1;
    struct stat st {};
    std::string path = ConfigDir() + "/qvsim.conf";
    // Both time, to the nanosecond, and size must match to skip the reading. When there is no file
    // stat fails, so each call goes on, restores the defaults and clears g_removed.
    if (stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == seen.tv_sec &&
        st.st_mtim.tv_nsec == seen.tv_nsec && st.st_size == seenSize) {
        return;
    }
    seen = st.st_mtim;
    seenSize = st.st_size;
    g_removed = false;
    // Replaced whole, so a key taken out of the file goes back to its default.
    g_config = Config{};
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        std::string rest;
        std::getline(ls, rest);
        // The value is the rest of the line without its leading spaces, so "model QVSim Duplex"
        // keeps the space inside the name.
        rest.erase(0, rest.find_first_not_of(' '));
        if (key == "model") {
            g_config.model = rest;
        } else if (key == "flatbed") {
            // Only the exact text "1" turns a switch on; "yes" or a trailing space turns it off.
            g_config.flatbed = rest == "1";
        } else if (key == "feeder") {
            g_config.feeder = rest == "1";
        } else if (key == "duplex") {
            g_config.duplex = rest == "1";
        } else if (key == "refill") {
            g_config.refill = rest == "1";
        } else if (key == "loaded") {
            g_config.loaded = rest == "1";
        } else if (key == "pages") {
            g_config.pages = rest;
        } else if (key == "pace") {
            std::istringstream ps(rest);
            ps >> g_config.paceBytes >> g_config.paceMs;
        } else if (key == "fault") {
            std::istringstream fs(rest);
            fs >> g_config.faultStep >> g_config.faultWhat;
        }
    }
}

// Reads the header as four blank-separated fields, then the raw samples. A comment line in the
// header makes the number parsing fail, so such files are refused.
bool ReadPNM(const std::string& path, Page* p) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p->width >> p->height >> maxval;
    // Exactly one byte separates the header from the samples. Skipping all white space would eat
    // samples whose value happens to be a blank or a newline.
    in.get();
    // A maximum of 255 means one byte a sample, which the size computed below relies on.
    if (!in || (magic != "P5" && magic != "P6") || maxval != 255 || p->width <= 0 || p->height <= 0) {
        return false;
    }
    p->channels = magic == "P6" ? 3 : 1;
    p->pixels.resize(static_cast<size_t>(p->width) * static_cast<size_t>(p->height) *
                     static_cast<size_t>(p->channels));
    in.read(reinterpret_cast<char*>(p->pixels.data()), static_cast<std::streamsize>(p->pixels.size()));
    // False when the file ends before all samples were read, so a truncated page is not accepted.
    return static_cast<bool>(in);
}

std::vector<std::string> PageFiles() {
    std::vector<std::string> out;
    if (DIR* d = opendir(g_config.pages.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The length check asks for at least one character before the extension; the match is
            // case-sensitive.
            if (n.size() > 4 && (n.substr(n.size() - 4) == ".pnm" || n.substr(n.size() - 4) == ".ppm" ||
                                 n.substr(n.size() - 4) == ".pgm")) {
                out.push_back(g_config.pages + "/" + n);
            }
        }
        closedir(d);
    }
    // readdir promises no order. The sort is by text, so "10.pnm" comes before "2.pnm" and
    // numbered pages need leading zeros.
    std::sort(out.begin(), out.end());
    return out;
}

SANE_Status StatusNamed(const std::string& n) {
    static const std::pair<const char*, SANE_Status> table[] = {
        {"SANE_STATUS_UNSUPPORTED", SANE_STATUS_UNSUPPORTED},
        {"SANE_STATUS_CANCELLED", SANE_STATUS_CANCELLED},
        {"SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY},
        {"SANE_STATUS_INVAL", SANE_STATUS_INVAL},
        {"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED},
        {"SANE_STATUS_NO_DOCS", SANE_STATUS_NO_DOCS},
        {"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN},
        {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR},
        {"SANE_STATUS_NO_MEM", SANE_STATUS_NO_MEM},
        {"SANE_STATUS_ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED},
    };
    for (const auto& e : table) {
        if (n == e.first) {
            return e.second;
        }
    }
    // Unknown names, SANE_STATUS_GOOD among them, become an I/O error. A status fault is therefore
    // never GOOD, which FaultAt keeps for a removal.
    return SANE_STATUS_IO_ERROR;
}

// These are the SANE option numbers and also the indexes into desc. kCount must stay 0, where SANE
// wants the number of options; the four corners must stay together in this order for the loop in
// Describe; kNumOpts must stay last.
enum Opt { kCount, kSource, kMode, kDepth, kResolution, kTlX, kTlY, kBrX, kBrY, kLoaded, kContent, kNumOpts };

const SANE_Word kDepths[] = {1, 8};
const SANE_Word kResolutions[] = {4, 75, 150, 300, 600};
// Millimetres in SANE's 16.16 fixed point, so 297.0 is stored as 297 * 65536 = 19464192. The final
// 0 means no step size: any value in the range is accepted.
const SANE_Range kWidth = {0, SANE_FIX(215.9), 0};
const SANE_Range kHeight = {0, SANE_FIX(297.0), 0};
const SANE_String_Const kModes[] = {"Color", "Gray", nullptr};
const SANE_String_Const kContentTypes[] = {"Automatic", "Pictures", "Documents", "3D Object", nullptr};

// One open session, owned by its handle. desc holds a pointer into sources, so a Scanner must not
// be copied, and sources must not change once Describe has run.
struct Scanner {
    SANE_Option_Descriptor desc[kNumOpts]{};
    std::vector<SANE_String_Const> sources;
    std::string source, mode = "Color", content = "Automatic";
    SANE_Word depth = 8, resolution = 150;
    SANE_Word tlx = 0, tly = 0, brx = SANE_FIX(215.9), bry = SANE_FIX(297.0);
    std::vector<std::string> files;
    // The next page for the feeder; the flatbed ignores it and takes the first file each time.
    size_t nextFile = 0;
    bool loaded = true;
    // Counts the session's starts, including those that fail or find no paper, and is what N in
    // "start:N" and "read:N" is compared with.
    int starts = 0;
    // True from a successful start until the end of the page, a status fault or a cancel. Options
    // cannot be read or set meanwhile.
    bool scanning = false;
    Page page;
    std::vector<unsigned char> frame;
    size_t offset = 0;
    int frameWidth = 0, frameHeight = 0, bytesPerLine = 0;
    // Set when the feeder reports no paper and refill is on; the next start then begins the stack
    // again.
    bool refillNext = false;
};

// Fills the option table. It must run after sources has its final null entry, because the table
// keeps the address of the vector's data.
void Describe(Scanner* s) {
    auto set = [&](Opt o, const char* name, const char* title, SANE_Value_Type type, SANE_Unit unit,
                   SANE_Int size, SANE_Int cap) {
        SANE_Option_Descriptor& d = s->desc[o];
        d.name = name;
        d.title = title;
        d.desc = title;
        d.type = type;
        d.unit = unit;
        d.size = size;
        d.cap = cap;
        // Clears the constraint kind, so a constraint has to be put in after this helper ran for
        // the option.
        d.constraint_type = SANE_CONSTRAINT_NONE;
    };
    const SANE_Int rw = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    set(kCount, "", "Number of options", SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word),
        SANE_CAP_SOFT_DETECT);
    set(kSource, SANE_NAME_SCAN_SOURCE, "Source", SANE_TYPE_STRING, SANE_UNIT_NONE, 32, rw);
    s->desc[kSource].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    s->desc[kSource].constraint.string_list = s->sources.data();
    set(kMode, SANE_NAME_SCAN_MODE, "Mode", SANE_TYPE_STRING, SANE_UNIT_NONE, 16, rw);
    s->desc[kMode].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    s->desc[kMode].constraint.string_list = kModes;
    set(kDepth, SANE_NAME_BIT_DEPTH, "Depth", SANE_TYPE_INT, SANE_UNIT_BIT, sizeof(SANE_Word), rw);
    s->desc[kDepth].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    // SANE word lists begin with their length: {2, 1, 8} offers the depths 1 and 8. Static,
    // because the descriptor keeps only the pointer.
    static const SANE_Word depthList[] = {2, kDepths[0], kDepths[1]};
    s->desc[kDepth].constraint.word_list = depthList;
    set(kResolution, SANE_NAME_SCAN_RESOLUTION, "Resolution", SANE_TYPE_INT, SANE_UNIT_DPI, sizeof(SANE_Word),
        rw);
    s->desc[kResolution].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    static const SANE_Word resList[] = {
        5, kResolutions[0], kResolutions[1], kResolutions[2], kResolutions[3], kResolutions[4]};
    s->desc[kResolution].constraint.word_list = resList;
    const char* names[] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                           SANE_NAME_SCAN_BR_Y};
    for (int i = 0; i < 4; ++i) {
        Opt o = static_cast<Opt>(kTlX + i);
        set(o, names[i], names[i], SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word), rw);
        s->desc[o].constraint_type = SANE_CONSTRAINT_RANGE;
        // i runs over left, top, right, bottom: even ones are x values limited by the width, odd
        // ones y values limited by the height.
        s->desc[o].constraint.range = i % 2 == 0 ? &kWidth : &kHeight;
    }
    set(kLoaded, "page-loaded", "Paper in the feeder", SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word),
        SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT);
    set(kContent, "content-type", "Content type", SANE_TYPE_STRING, SANE_UNIT_NONE, 16, rw);
    s->desc[kContent].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    s->desc[kContent].constraint.string_list = kContentTypes;
}

// Both "ADF Front" and "ADF Duplex" count as the feeder. They take files in the same way, one a
// start, so the two sides of a sheet are simply two files in a row.
bool IsFeeder(const Scanner* s) {
    return s->source != "Flatbed";
}

// The fault of this step, if it is the configured one.
bool FaultAt(const std::string& step, SANE_Status* status) {
    if (g_config.faultStep != step) {
        return false;
    }
    // A removal answers true with a GOOD status, so callers can tell it from a fault they must
    // return. The flag is global and outlives the session.
    if (g_config.faultWhat == "removal") {
        g_removed = true;
        *status = SANE_STATUS_GOOD;
        return true;
    }
    *status = StatusNamed(g_config.faultWhat);
    return true;
}

} // namespace

extern "C" {

SANE_Status sane_qvsim_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version != nullptr) {
        *version = SANE_VERSION_CODE(1, 0, 0);
    }
    LoadConfig();
    return SANE_STATUS_GOOD;
}

// Nothing to free: each Scanner goes in sane_qvsim_close, and the globals stay for the life of the
// process.
void sane_qvsim_exit(void) {}

SANE_Status sane_qvsim_get_devices(const SANE_Device*** list, SANE_Bool) {
    LoadConfig();
    g_device.name = "0";
    g_device.vendor = "QV";
    // Points into g_config, whose text a reload replaces, so it is set anew at each listing, after
    // LoadConfig.
    g_device.model = g_config.model.c_str();
    g_device.type = "virtual device";
    // A null first entry is an empty list, which is how a removed device disappears.
    g_list[0] = g_removed ? nullptr : &g_device;
    g_list[1] = nullptr;
    *list = g_list;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_qvsim_open(SANE_String_Const name, SANE_Handle* handle) {
    LoadConfig();
    // A null or empty name means the default device, as SANE allows; the device also answers to
    // its name with or without the backend prefix.
    if (g_removed || (name != nullptr && *name != '\0' && std::strcmp(name, "0") != 0 &&
                      std::strcmp(name, "qvsim:0") != 0)) {
        return SANE_STATUS_INVAL;
    }
    SANE_Status fault;
    // fault is read only after FaultAt has set it. A removal here gives GOOD, so this open still
    // succeeds and the device is gone for the calls that follow.
    if (FaultAt("open", &fault) && fault != SANE_STATUS_GOOD) {
        return fault;
    }
    auto* s = new Scanner;
    if (g_config.flatbed) {
        s->sources.push_back("Flatbed");
    }
    if (g_config.feeder) {
        s->sources.push_back("ADF Front");
        if (g_config.duplex) {
            s->sources.push_back("ADF Duplex");
        }
    }
    // The null ends the list for SANE. With neither flatbed nor feeder configured it is the only
    // entry, and the source falls back to "Flatbed".
    s->sources.push_back(nullptr);
    s->source = s->sources[0] ? s->sources[0] : "Flatbed";
    // The folder is listed once a session; files added later are seen at the next open.
    s->files = PageFiles();
    s->loaded = g_config.loaded && !s->files.empty();
    Describe(s);
    *handle = s;
    return SANE_STATUS_GOOD;
}

void sane_qvsim_close(SANE_Handle h) {
    delete static_cast<Scanner*>(h);
}

const SANE_Option_Descriptor* sane_qvsim_get_option_descriptor(SANE_Handle h, SANE_Int n) {
    auto* s = static_cast<Scanner*>(h);
    if (n < 0 || n >= kNumOpts) {
        return nullptr;
    }
    // The descriptor lives inside the Scanner, so the pointer is good until the handle is closed.
    return &s->desc[n];
}

SANE_Status sane_qvsim_control_option(SANE_Handle h, SANE_Int n, SANE_Action action, void* value,
                                      SANE_Int* info) {
    auto* s = static_cast<Scanner*>(h);
    if (info != nullptr) {
        *info = 0;
    }
    // Refused during a scan, because the frame was laid out for the current mode and depth;
    // changing them would make sane_qvsim_get_parameters disagree with the bytes being read.
    if (n < 0 || n >= kNumOpts || s->scanning) {
        return SANE_STATUS_INVAL;
    }
    auto* w = static_cast<SANE_Word*>(value);
    auto* str = static_cast<char*>(value);
    // Null for options that hold no plain word; the count, paper and string options are dealt with
    // before its result is used.
    auto wordOf = [s](SANE_Int o) -> SANE_Word* {
        switch (o) {
        case kDepth:
            return &s->depth;
        case kResolution:
            return &s->resolution;
        case kTlX:
            return &s->tlx;
        case kTlY:
            return &s->tly;
        case kBrX:
            return &s->brx;
        case kBrY:
            return &s->bry;
        default:
            return nullptr;
        }
    };
    auto stringOf = [s](SANE_Int o) -> std::string* {
        return o == kSource ? &s->source : o == kMode ? &s->mode : o == kContent ? &s->content : nullptr;
    };
    if (action == SANE_ACTION_GET_VALUE) {
        switch (n) {
        case kCount:
            *w = kNumOpts;
            return SANE_STATUS_GOOD;
        case kSource:
        case kMode:
        case kContent:
            // Cut to the descriptor's size if need be and always ended with a NUL; the caller's
            // buffer must be that large.
            std::snprintf(str, static_cast<size_t>(s->desc[n].size), "%s", stringOf(n)->c_str());
            return SANE_STATUS_GOOD;
        // Paper is there while files are left: with three files it turns false once the third was
        // taken, and a refill shows only after the next start.
        case kLoaded:
            *w = s->loaded && s->nextFile < s->files.size();
            return SANE_STATUS_GOOD;
        default:
            *w = *wordOf(n);
            return SANE_STATUS_GOOD;
        }
    }
    // Automatic setting is not offered, and the option count and the paper sensor are read-only.
    if (action != SANE_ACTION_SET_VALUE || n == kCount || n == kLoaded) {
        return SANE_STATUS_INVAL;
    }
    const SANE_Option_Descriptor& d = s->desc[n];
    if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        for (const SANE_String_Const* c = d.constraint.string_list; *c != nullptr; ++c) {
            if (std::strcmp(*c, str) == 0) {
                *stringOf(n) = *c;
                return SANE_STATUS_GOOD;
            }
        }
        return SANE_STATUS_INVAL;
    }
    if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        // Starts at 1, since entry 0 is the list's length.
        for (SANE_Int k = 1; k <= d.constraint.word_list[0]; ++k) {
            // Only listed values are taken, with no rounding: a resolution of 200 is refused, not
            // moved to 150.
            if (d.constraint.word_list[k] == *w) {
                *wordOf(n) = *w;
                return SANE_STATUS_GOOD;
            }
        }
        return SANE_STATUS_INVAL;
    }
    // Only the four corners get this far. Both ends of the range are allowed, and a corner is not
    // compared with its opposite.
    if (*w < d.constraint.range->min || *w > d.constraint.range->max) {
        return SANE_STATUS_INVAL;
    }
    *wordOf(n) = *w;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_qvsim_get_parameters(SANE_Handle h, SANE_Parameters* p) {
    auto* s = static_cast<Scanner*>(h);
    bool color = s->mode == "Color";
    p->format = color ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    // Colour comes as interleaved RGB in a single frame, so each frame is the last of its page.
    p->last_frame = SANE_TRUE;
    // Colour is 8 bits whatever the depth option says; depth 1 matters only in Gray mode.
    p->depth = color ? 8 : s->depth;
    // The sizes are those of the latest successful start, and 0 before the first one.
    p->pixels_per_line = s->frameWidth;
    p->lines = s->frameHeight;
    p->bytes_per_line = s->bytesPerLine;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_qvsim_start(SANE_Handle h) {
    auto* s = static_cast<Scanner*>(h);
    if (g_removed) {
        return SANE_STATUS_IO_ERROR;
    }
    ++s->starts;
    SANE_Status fault;
    // Comes before any paper is taken, so after a jam the next start gets the same page.
    if (FaultAt("start:" + std::to_string(s->starts), &fault) && fault != SANE_STATUS_GOOD) {
        return fault;
    }
    Page page;
    if (IsFeeder(s)) {
        if (s->refillNext) {
            // The user put the stack back after it ran out.
            s->refillNext = false;
            s->loaded = !s->files.empty();
            s->nextFile = 0;
        }
        if (!s->loaded || s->nextFile >= s->files.size()) {
            // With two files and refill on, starts 1 and 2 give pages, start 3 reports no paper,
            // and start 4 gives the first file again.
            s->refillNext = g_config.refill;
            return SANE_STATUS_NO_DOCS;
        }
        // nextFile moves on even when the file cannot be read, so the next start tries the
        // following page.
        if (!ReadPNM(s->files[s->nextFile++], &page)) {
            return SANE_STATUS_IO_ERROR;
        }
    } else if (s->files.empty() || !ReadPNM(s->files[0], &page)) {
        // With no page files the flatbed still gives an image: 64 by 64 pixels of grey 192, which
        // comes out white in one-bit mode.
        page.width = 64;
        page.height = 64;
        page.pixels.assign(64 * 64, 0xc0);
    }
    bool color = s->mode == "Color";
    bool lineart = !color && s->depth == 1;
    // The frame has the file's own pixel size; neither the resolution nor the scan area changes
    // it.
    s->frameWidth = page.width;
    s->frameHeight = page.height;
    s->bytesPerLine = color ? page.width * 3 : lineart ? (page.width + 7) / 8 : page.width;
    // Zero means white in one-bit mode, so the loop below only has to set the black pixels.
    s->frame.assign(static_cast<size_t>(s->bytesPerLine) * static_cast<size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const unsigned char* px = &page.pixels[(static_cast<size_t>(y) * page.width + x) * page.channels];
            // A grey page uses its one sample for all three colours, so it can be scanned in Color
            // mode too.
            unsigned char r = px[0], g = px[page.channels == 3 ? 1 : 0], b = px[page.channels == 3 ? 2 : 0];
            unsigned char* row = &s->frame[static_cast<size_t>(y) * s->bytesPerLine];
            if (color) {
                row[x * 3] = r;
                row[x * 3 + 1] = g;
                row[x * 3 + 2] = b;
            } else {
                // The weights add up to 1000, so a grey sample keeps its value. Pure red gives 255
                // * 299 / 1000 = 76, which is below 128 and so black in one-bit mode.
                unsigned char grey = static_cast<unsigned char>((r * 299 + g * 587 + b * 114) / 1000);
                if (lineart) {
                    if (grey < 128) {
                        // The leftmost pixel is the highest bit: x = 10 lands in byte 1 as 0x80 >>
                        // 2 = 0x20.
                        row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
                    }
                } else {
                    row[x] = grey;
                }
            }
        }
    }
    s->offset = 0;
    s->scanning = true;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_qvsim_read(SANE_Handle h, SANE_Byte* data, SANE_Int max, SANE_Int* len) {
    auto* s = static_cast<Scanner*>(h);
    *len = 0;
    if (!s->scanning) {
        return SANE_STATUS_INVAL;
    }
    // Success with zero bytes, again and again, so a caller needs its own time limit to notice.
    // The pause keeps its read loop from spinning.
    if (g_removed) {
        // Gone: no data comes any more.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return SANE_STATUS_GOOD;
    }
    SANE_Status fault;
    // Fires at the first read after half the page was delivered. With a frame of 100 bytes read 32
    // at a time, the fourth read finds the offset at 96, but the third already finds 64, which is
    // past 50.
    if (s->offset >= s->frame.size() / 2 && FaultAt("read:" + std::to_string(s->starts), &fault)) {
        if (fault != SANE_STATUS_GOOD) {
            // Ends the scan, so options can be set again and another start is needed before more
            // data.
            s->scanning = false;
            return fault;
        }
        return SANE_STATUS_GOOD; // the removal starts now
    }
    if (s->offset >= s->frame.size()) {
        // Later reads get SANE_STATUS_INVAL until the next start; end of page is reported once.
        s->scanning = false;
        return SANE_STATUS_EOF;
    }
    // Limited by the caller's buffer and by what is left: at offset 96 of 100 bytes a request for
    // 32 gives 4.
    size_t n = std::min(static_cast<size_t>(max), s->frame.size() - s->offset);
    if (g_config.paceBytes > 0) {
        n = std::min(n, g_config.paceBytes);
    }
    // The pause is per read, so a pace of 4096 bytes and 10 ms allows at most about 400 KB a
    // second.
    if (g_config.paceMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_config.paceMs));
    }
    std::memcpy(data, s->frame.data() + s->offset, n);
    s->offset += n;
    *len = static_cast<SANE_Int>(n);
    return SANE_STATUS_GOOD;
}

void sane_qvsim_cancel(SANE_Handle h) {
    // Only the scan state ends. The feeder keeps its position, so the next start takes the
    // following page.
    static_cast<Scanner*>(h)->scanning = false;
}

SANE_Status sane_qvsim_set_io_mode(SANE_Handle, SANE_Bool nonBlocking) {
    // Reads here always block, so only a request for blocking mode can succeed.
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_qvsim_get_select_fd(SANE_Handle, SANE_Int*) {
    return SANE_STATUS_UNSUPPORTED;
}

} // extern "C"
