// The SANE worker thread, scanner sessions, unit selection and scans, and the device list.

#include <imagecapture/ICScannerDevice.h>

#include "PageWriter.h"

#include <foundation/NSThread.h>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

// Errors in the first domain carry the SANE_Status number as their code. The second holds the
// framework's own codes, such as those for cancelling, removal and an empty feeder.
const CFStringRef ICScannerSANEErrorDomain = CFSTR("org.sane-project.status");
const CFStringRef ICScannerErrorDomain = CFSTR("com.qv.imagecapture");

namespace {

// ---- the worker ----
struct Worker {
    // Guards tasks and started, which are touched by the requesting threads and by the worker.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool started = false;
};

Worker& TheWorker() {
    static Worker* w = new Worker; // lives as long as its thread
    return *w;
}

// The one thread on which SANE is called. sane_init runs before the first task, and the loop does
// not end, so tasks run one at a time in the order they were queued.
void WorkerLoop() {
    SANE_Int version = 0;
    sane_init(&version, nullptr);
    Worker& w = TheWorker();
    for (;;) {
        std::function<void()> task;
        {
            // The lock covers only taking the task out. It is released before the task runs, so
            // other threads, and the task itself, can queue more work during a long scan.
            std::unique_lock<std::mutex> g(w.lock);
            // The condition handles both a spurious wake-up and a task that was queued before the
            // wait began.
            w.wake.wait(g, [&] { return !w.tasks.empty(); });
            task = std::move(w.tasks.front());
            w.tasks.pop_front();
        }
        // A pool for each task lets autoreleased objects go when the task ends; this thread never
        // finishes, so they would otherwise pile up.
        NSAutoreleasePool scope;
        task();
    }
}

// The caller owns the result and has to adopt or release it.
CFStringRef Str(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// The caller owns the returned error; the callers here pass it straight to adopt.
CFErrorRef MakeError(CFStringRef domain, CFIndex code, const std::string& text) {
    NSRef<CFStringRef> description;
    description = decltype(description)::adopt(Str(text));
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {description.get()};
    NSRef<CFDictionaryRef> info;
    info = decltype(info)::adopt(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks));
    return CFErrorCreate(nullptr, domain, code, info.get());
}

// The error of a SANE status that ends a request.
CFErrorRef ErrorForStatus(SANE_Status status) {
    // Cancelling is reported in the framework's domain, so that a delegate can tell it from a
    // device failure without knowing SANE's codes.
    if (status == SANE_STATUS_CANCELLED) {
        return MakeError(ICScannerErrorDomain, ICReturnScanOperationCanceled, "The scan was cancelled.");
    }
    return MakeError(ICScannerSANEErrorDomain, status, sane_strstatus(status));
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// ---- options ----
struct Options {
    // Borrowed from the device: Options neither opens nor closes it, and must not be used after
    // sane_close.
    SANE_Handle h;
    // Option 0 holds the number of options, itself included, so the named ones run from 1 to count
    // - 1. Inactive options are passed over, and setting one option can activate or renumber
    // nothing for certain, so indexes are looked up by name at each use. Returns -1 when there is
    // no match.
    SANE_Int find(const char* name) const {
        SANE_Int count = 0;
        if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) {
            return -1;
        }
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
            if (d != nullptr && d->name != nullptr && std::strcmp(d->name, name) == 0 &&
                SANE_OPTION_IS_ACTIVE(d->cap)) {
                return i;
            }
        }
        return -1;
    }
    // Accepts the -1 of find, so that desc(find(name)) gives null for an option that is missing or
    // inactive.
    const SANE_Option_Descriptor* desc(SANE_Int i) const {
        return i < 0 ? nullptr : sane_get_option_descriptor(h, i);
    }
    // Numbers as doubles (fixed-point ones converted).
    bool getNumber(const char* name, double* out) const {
        SANE_Int i = find(name);
        const SANE_Option_Descriptor* d = desc(i);
        if (d == nullptr ||
            (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL) ||
            !(d->cap & SANE_CAP_SOFT_DETECT)) {
            return false;
        }
        SANE_Word w = 0;
        // The backend writes d->size bytes, and w has room for one word, so options holding an
        // array of words are refused.
        if (d->size != sizeof(SANE_Word) ||
            sane_control_option(h, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD) {
            return false;
        }
        *out = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : w;
        return true;
    }
    bool setNumber(const char* name, double v) const {
        SANE_Int i = find(name);
        const SANE_Option_Descriptor* d = desc(i);
        // A missing, read-only or array option gives false and leaves the device as it was. Most
        // callers ignore the result, because devices differ in the options they have.
        if (d == nullptr || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size != sizeof(SANE_Word)) {
            return false;
        }
        // The cast cuts off the fraction, so half a unit is added away from zero first: 2.6
        // becomes 3.1 and then 3, and -2.6 becomes -3.1 and then -3.
        SANE_Word w =
            d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(v + (v < 0 ? -0.5 : 0.5));
        return sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
    }
    bool setString(const char* name, const std::string& v) const {
        SANE_Int i = find(name);
        const SANE_Option_Descriptor* d = desc(i);
        if (d == nullptr || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap)) {
            return false;
        }
        // A backend may read the option's full size, so the buffer is at least that long and
        // filled with zeros: "Gray" for an option of 32 bytes is sent as 32 bytes. A value longer
        // than the option still gets its terminating zero.
        std::vector<char> buf(
            static_cast<size_t>(std::max<SANE_Int>(d->size, static_cast<SANE_Int>(v.size() + 1))), '\0');
        std::memcpy(buf.data(), v.c_str(), v.size());
        return sane_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
    }
    std::vector<std::string> stringList(const char* name) const {
        std::vector<std::string> out;
        const SANE_Option_Descriptor* d = desc(find(name));
        if (d != nullptr && d->type == SANE_TYPE_STRING &&
            d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            // The list ends with a null pointer. An option without a string list gives an empty
            // result, as a missing one does.
            for (const SANE_String_Const* s = d->constraint.string_list; *s != nullptr; ++s) {
                out.emplace_back(*s);
            }
        }
        return out;
    }
    // Word-list values, or the values of want inside a range.
    std::vector<double> numbers(const char* name, const std::vector<double>& ladder) const {
        std::vector<double> out;
        const SANE_Option_Descriptor* d = desc(find(name));
        if (d == nullptr || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)) {
            return out;
        }
        auto value = [&](SANE_Word w) {
            return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
        };
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            // Element 0 of a SANE word list is its length, so {3, 150, 300, 600} gives 150, 300
            // and 600.
            for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k) {
                out.push_back(value(d->constraint.word_list[k]));
            }
        } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
            double lo = value(d->constraint.range->min), hi = value(d->constraint.range->max);
            double q = value(d->constraint.range->quant);
            // The ends of a range are offered along with the ladder values that lie strictly
            // between them.
            out.push_back(lo);
            for (double v : ladder) {
                // SANE counts the steps of a range from its minimum, and a quant of 0 means no
                // steps. With 50 to 600 in steps of 50, 75 leaves a remainder of 25 and is
                // dropped, while 100, 150, 200, 300 and 400 stay.
                bool aligned = q <= 0 || std::abs(std::fmod(v - lo, q)) < 1e-6;
                if (v > lo && v < hi && aligned) {
                    out.push_back(v);
                }
            }
            out.push_back(hi);
        }
        // ReadUnit depends on ascending order, since it takes the last value as the highest
        // resolution. unique removes the double entry of a range whose ends are equal, and needs
        // sorted input to do so.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    bool range(const char* name, double* lo, double* hi, SANE_Unit* unit) const {
        const SANE_Option_Descriptor* d = desc(find(name));
        // On false the outputs are left untouched, so callers must test the result or set their
        // own defaults first.
        if (d == nullptr || d->constraint_type != SANE_CONSTRAINT_RANGE) {
            return false;
        }
        auto value = [&](SANE_Word w) {
            return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
        };
        *lo = value(d->constraint.range->min);
        *hi = value(d->constraint.range->max);
        *unit = d->unit;
        return true;
    }
};

// Tried in this order by ReadUnit and ReadLoaded; the first one that can be read decides.
const char* const kLoadedSensors[] = {"page-loaded", "adf-loaded", "document-loaded", "paper-loaded"};

// Expects a name already in lower case. "duplex" alone is enough, because some sources are named
// by it without mentioning a feeder.
bool IsFeederSource(const std::string& lower) {
    return lower.find("adf") != std::string::npos || lower.find("feeder") != std::string::npos ||
           lower.find("automatic document") != std::string::npos || lower.find("duplex") != std::string::npos;
}
// Expects lower case too. readUnits asks this before IsFeederSource and offers no unit for such
// sources.
bool IsTransparencySource(const std::string& lower) {
    return lower.find("transparen") != std::string::npos || lower.find("film") != std::string::npos ||
           lower.find("slide") != std::string::npos || lower.find("negative") != std::string::npos ||
           lower.find("tpu") != std::string::npos;
}

// What the current source offers, into the unit.
void ReadUnit(const Options& o, ICScannerFunctionalUnit* unit) {
    // These values matter only for devices that give a resolution range; a word list is used as it
    // stands.
    static const std::vector<double> kLadder = {50, 75, 100, 150, 200, 300, 400, 600, 1200, 2400, 4800, 9600};
    unit->supportedResolutions.clear();
    for (double r : o.numbers(SANE_NAME_SCAN_RESOLUTION, kLadder)) {
        unit->supportedResolutions.push_back(static_cast<UInt32>(r + 0.5));
    }
    // numbers returns ascending values, so the last is the highest. 0 stands for a device that
    // names no resolutions.
    unit->nativeResolution = unit->supportedResolutions.empty() ? 0 : unit->supportedResolutions.back();
    unit->supportedBitDepths.clear();
    std::vector<double> depths = o.numbers(SANE_NAME_BIT_DEPTH, {1, 8, 16});
    // Without a usable bit-depth option the depths are inferred from the scan modes: "Lineart",
    // "Gray" and "Color" give 1, 8 and 8, which becomes {1, 8}.
    if (depths.empty()) {
        for (const std::string& m : o.stringList(SANE_NAME_SCAN_MODE)) {
            std::string l = Lower(m);
            depths.push_back(l.find("lineart") != std::string::npos ||
                                     l.find("binary") != std::string::npos ||
                                     l.find("halftone") != std::string::npos
                                 ? 1
                                 : 8);
        }
        std::sort(depths.begin(), depths.end());
        depths.erase(std::unique(depths.begin(), depths.end()), depths.end());
    }
    for (double d : depths) {
        unit->supportedBitDepths.push_back(static_cast<UInt32>(d));
    }
    double lx = 0, hx = 0, ly = 0, hy = 0, tl = 0, th = 0;
    SANE_Unit ux = SANE_UNIT_MM, uy = SANE_UNIT_MM;
    // Both ranges are needed for a size. If either is missing, physicalSize and measurementUnit
    // keep the values they had.
    if (o.range(SANE_NAME_SCAN_BR_X, &lx, &hx, &ux) && o.range(SANE_NAME_SCAN_BR_Y, &ly, &hy, &uy)) {
        SANE_Unit u;
        double left = o.range(SANE_NAME_SCAN_TL_X, &tl, &th, &u) ? tl : 0;
        double top = o.range(SANE_NAME_SCAN_TL_Y, &tl, &th, &u) ? tl : 0;
        unit->measurementUnit = ICScannerMeasurementUnitInches;
        // The largest bottom-right corner less the smallest top-left one is the area that can be
        // reached, divided by 25.4 to get inches: 215.9 mm from a left edge of 0 gives 8.5.
        unit->physicalSize = NSMakeSize((hx - left) / 25.4, (hy - top) / 25.4);
    }
    unit->hasLoadedSensor = false;
    for (const char* s : kLoadedSensors) {
        double v = 0;
        if (o.getNumber(s, &v)) {
            unit->hasLoadedSensor = true;
            break;
        }
    }
    unit->vendorFeatures.clear();
    std::vector<std::string> content = o.stringList("content-type");
    // Only a device that lists content types gets this feature; apply later sends the choice that
    // is current.
    if (!content.empty()) {
        unit->vendorFeatures.push_back(ICScannerFeatureEnumeration{"content-type", content, 0});
    }
    // 0 means that no resolution was chosen yet; one that is already set is kept.
    if (unit->resolution == 0) {
        unit->resolution = unit->nativeResolution;
    }
    // The whole area is the starting choice, in inches, which apply turns back into millimetres.
    unit->scanArea = NSMakeRect(0, 0, unit->physicalSize.width, unit->physicalSize.height);
}

// The result tells whether there is a sensor at all, and *loaded what it says. Without a sensor
// *loaded is left alone.
bool ReadLoaded(const Options& o, bool* loaded) {
    for (const char* s : kLoadedSensors) {
        double v = 0;
        if (o.getNumber(s, &v)) {
            *loaded = v != 0;
            return true;
        }
    }
    return false;
}

// Delegates are called on the main thread through this. The bodies capture NSRefs by value, so the
// device, units and errors they pass on are still alive when they run.
void Post(std::function<void()> body) {
    NSThread::performOnMainThread(std::move(body), false);
}

} // namespace

void ICScannerRunOnWorker(std::function<void()> body) {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    // The thread starts with the first task. Testing and setting started under the lock keeps two
    // callers from starting two workers.
    if (!w.started) {
        w.started = true;
        std::thread(WorkerLoop).detach();
    }
    w.tasks.push_back(std::move(body));
    w.wake.notify_one();
}

// Works on the private state of devices and the browser for the request functions below. Its
// functions run on the worker thread, which is why handle_ needs no lock of its own while SANE is
// in use.
struct ScannerWorkerAccess {
    static SANE_Handle handle(ICScannerDevice* d) { return static_cast<SANE_Handle>(d->handle_); }

    // Opens the handle if needed, reads the units, reports to the delegate and then selects a
    // first unit. With a handle already open it skips sane_open but still reads the units afresh
    // and reports success.
    static void open(ICScannerDevice* d) {
        NSRef<CFErrorRef> error;
        SANE_Status st = SANE_STATUS_GOOD;
        // Removal is tested first, so that a device already gone is reported as such and not by
        // whatever sane_open would return for its old name.
        if (d->removed_) {
            error = decltype(error)::adopt(
                MakeError(ICScannerErrorDomain, ICReturnDeviceRemoved, "The device was removed."));
        } else if (d->handle_ == nullptr) {
            SANE_Handle h = nullptr;
            st = sane_open(d->saneName_.c_str(), &h);
            if (st == SANE_STATUS_GOOD) {
                d->handle_ = h;
            } else {
                error = decltype(error)::adopt(ErrorForStatus(st));
            }
        }
        if (error.get() == nullptr) {
            // The units are read before the delegate is told, so availableFunctionalUnitTypes is
            // already filled when the callback runs.
            readUnits(d);
            writeCapabilityFile(d);
        }
        d->sessionOpen_ = error.get() == nullptr;
        NSRef<ICScannerDevice*> self(d);
        // Posted ahead of select, so the report of the open session is queued before that of the
        // selected unit. error is null on success.
        Post([self, error] {
            if (ICScannerDeviceDelegate* del = self->delegate()) {
                del->deviceDidOpenSessionWithError(self.get(), error.get());
            }
        });
        if (error.get() == nullptr) {
            // A newly opened session reports the unit it starts with.
            std::vector<SInt32> types = d->availableFunctionalUnitTypes();
            // readUnits puts the flatbed first when there is one, so that becomes the starting
            // unit; otherwise it is the feeder.
            select(d, types.empty() ? 0 : types.front());
        }
    }

    // What the module tells the framework while a session is open: whether the model scans objects.
    // The temporary folder may be shared: the file is made under a scratch name of its own (mode
    // 0600, never through a link) and takes its name by a rename; it goes when the session closes.
    static std::string capabilityFilePath() {
        // Only an absolute TMPDIR is used, since a relative one would depend on the current
        // directory. The path is worked out again for writing and for removing, so TMPDIR must not
        // change while a session is open.
        const char* t = std::getenv("TMPDIR");
        std::string dir = t != nullptr && t[0] == '/' ? t : "/tmp";
        return dir + "/DeviceCapabilityParameters.plist";
    }
    static void writeCapabilityFile(ICScannerDevice* d) {
        std::string path = capabilityFilePath();
        std::string tmp = path + ".XXXXXX";
        int fd = mkostemp(tmp.data(), O_CLOEXEC);
        // A failure here is not reported, and the session opens all the same.
        if (fd < 0) {
            return;
        }
        char text[256];
        int n = std::snprintf(text, sizeof text,
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                              "\t<key>supports3DObjectScan</key>\n\t<%s/>\n</dict>\n</plist>\n",
                              d->supports3D_ ? "true" : "false");
        // A short write counts as a failure, so that a truncated plist never takes the final name.
        bool ok = n > 0 && write(fd, text, static_cast<size_t>(n)) == n;
        // The :: is needed because this struct has a close of its own that takes a device. The
        // call stands first so that the descriptor is closed even after a failed write.
        ok = ::close(fd) == 0 && ok;
        // rename replaces an older file in one step, so a reader sees either the old text or the
        // new one. If it fails, the scratch file must not stay behind.
        if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
            unlink(tmp.c_str());
        }
    }
    static void removeCapabilityFile() { unlink(capabilityFilePath().c_str()); }

    // Applies the model file's options, sorts the sources into at most one flatbed and one feeder,
    // and then switches the device to each in turn to read what it offers. The new list replaces
    // units_ only at the end.
    static void readUnits(ICScannerDevice* d) {
        Options o{handle(d)};
        ICScannerModel model;
        if (ICScannerModelFor(d->saneName_, d->saneModel_, &model)) {
            // Twice: an option can become active only once another one is set.
            auto twice = model.options;
            twice.insert(twice.end(), model.options.begin(), model.options.end());
            for (const auto& [name, value] : twice) {
                // The option is looked up again for each entry because the one set just before may
                // have made it active. One still missing is passed over.
                const SANE_Option_Descriptor* desc = o.desc(o.find(name.c_str()));
                if (desc != nullptr && desc->type == SANE_TYPE_STRING) {
                    o.setString(name.c_str(), value);
                } else if (desc != nullptr) {
                    // The file's values are text: "true" gives 1, "false" gives 0, and others are
                    // read as numbers, so "0.5" gives 0.5.
                    o.setNumber(name.c_str(), value == "true"    ? 1
                                              : value == "false" ? 0
                                                                 : std::atof(value.c_str()));
                }
            }
        }
        std::vector<NSRef<ICScannerFunctionalUnit*>> units;
        std::vector<std::string> sources = o.stringList(SANE_NAME_SCAN_SOURCE);
        NSRef<ICScannerFunctionalUnit*> flatbed, feeder;
        std::string duplex;
        // The first plain feeder and the first other source win. "Flatbed", "ADF" and "ADF Duplex"
        // give a flatbed unit and a feeder whose source is "ADF" and whose duplexSource is "ADF
        // Duplex".
        for (const std::string& s : sources) {
            std::string l = Lower(s);
            if (IsTransparencySource(l)) {
                continue;
            }
            if (IsFeederSource(l)) {
                if (l.find("duplex") != std::string::npos) {
                    // A two-sided source is not a unit of its own: it is kept aside and joined to
                    // the feeder below.
                    duplex = s;
                    continue;
                }
                if (feeder.get() == nullptr) {
                    feeder = decltype(feeder)::adopt(ICScannerFunctionalUnit::alloc());
                    feeder->type = ICScannerFunctionalUnitTypeDocumentFeeder;
                    feeder->source = s;
                }
            } else if (flatbed.get() == nullptr) {
                flatbed = decltype(flatbed)::adopt(ICScannerFunctionalUnit::alloc());
                flatbed->source = s;
            }
        }
        // A device whose only feeder source is a two-sided one still gets a feeder, which then
        // uses that source with duplex scanning on or off.
        if (feeder.get() == nullptr && !duplex.empty()) {
            feeder = decltype(feeder)::adopt(ICScannerFunctionalUnit::alloc());
            feeder->type = ICScannerFunctionalUnitTypeDocumentFeeder;
            feeder->source = duplex;
        }
        if (feeder.get() != nullptr) {
            feeder->duplexSource = duplex;
            feeder->supportsDuplexScanning = !duplex.empty();
        }
        if (flatbed.get() == nullptr && feeder.get() == nullptr) {
            flatbed =
                decltype(flatbed)::adopt(ICScannerFunctionalUnit::alloc()); // no source option: one flatbed
        }
        for (auto* u : {flatbed.get(), feeder.get()}) {
            if (u == nullptr) {
                continue;
            }
            // The source has to be set before ReadUnit, because resolutions, area and active
            // options can differ between sources. The device is left on the last unit's source,
            // and select sets the right one again.
            if (!u->source.empty()) {
                o.setString(SANE_NAME_SCAN_SOURCE, u->source);
            }
            ReadUnit(o, u);
            units.emplace_back(u);
        }
        // The lock is held only for the exchange, not while talking to the device, because
        // availableFunctionalUnitTypes waits on it from other threads.
        std::lock_guard<std::mutex> g(d->unitsLock_);
        d->units_ = units;
    }

    // The delegate is told even when no handle is open, so a close request is answered after a
    // removal too, when scan may already have closed the handle.
    static void close(ICScannerDevice* d) {
        if (d->handle_ != nullptr) {
            sane_close(handle(d));
            // Must be cleared together with sane_close, or the destructor would close the handle a
            // second time.
            d->handle_ = nullptr;
            removeCapabilityFile();
        }
        d->sessionOpen_ = false;
        NSRef<ICScannerDevice*> self(d);
        Post([self] {
            if (ICScannerDeviceDelegate* del = self->delegate()) {
                del->deviceDidCloseSessionWithError(self.get(), nullptr);
            }
        });
    }

    static void select(ICScannerDevice* d, SInt32 type) {
        NSRef<ICScannerFunctionalUnit*> unit;
        {
            // The unit is held by reference from here on, so the lock need not be kept during the
            // calls to the device.
            std::lock_guard<std::mutex> g(d->unitsLock_);
            for (auto& u : d->units_) {
                if (u->type == type) {
                    unit = u;
                }
            }
        }
        NSRef<CFErrorRef> error;
        // Without a session the unit list may still be that of an earlier one, so the handle is
        // tested before the unit.
        if (d->handle_ == nullptr) {
            error = decltype(error)::adopt(
                MakeError(ICScannerErrorDomain, ICReturnDeviceRemoved, "No session is open."));
        } else if (unit.get() == nullptr) {
            error = decltype(error)::adopt(
                MakeError(ICScannerSANEErrorDomain, SANE_STATUS_UNSUPPORTED, "No such functional unit."));
        } else {
            Options o{handle(d)};
            if (!unit->source.empty()) {
                o.setString(SANE_NAME_SCAN_SOURCE, unit->source);
            }
            if (unit->type == ICScannerFunctionalUnitTypeDocumentFeeder) {
                bool loaded = true;
                // A sensor's answer is taken as it is. Without one the feeder counts as loaded,
                // and scan corrects that when sane_start finds no documents.
                if (ReadLoaded(o, &loaded)) {
                    unit->documentLoaded = loaded;
                } else {
                    unit->documentLoaded = true; // known only at the first start of a pass
                }
            }
            // Only a successful selection gets here; after an error selected_ keeps the unit it
            // had.
            std::lock_guard<std::mutex> g(d->unitsLock_);
            d->selected_ = unit;
        }
        NSRef<ICScannerDevice*> self(d);
        // For an unknown type the delegate receives a null unit along with the error.
        Post([self, unit, error] {
            if (ICScannerDeviceDelegate* del = self->delegate()) {
                del->scannerDeviceDidSelectFunctionalUnit(self.get(), unit.get(), error.get());
            }
        });
    }

    // Applies the unit's settings to the device.
    static void apply(const Options& o, ICScannerFunctionalUnit* u) {
        // The duplex setting counts only for a feeder that has a duplex source; scan uses the same
        // test to choose the orientation of even pages.
        bool twoSided = u->type == ICScannerFunctionalUnitTypeDocumentFeeder && u->duplexScanningEnabled &&
                        !u->duplexSource.empty();
        // The source is set first, then mode, depth, resolution and area, because the modes and
        // ranges read further down are those of the settings already made. Changing this order can
        // leave values checked against the wrong limits.
        if (!u->source.empty()) {
            o.setString(SANE_NAME_SCAN_SOURCE, twoSided ? u->duplexSource : u->source);
        }
        std::vector<std::string> modes = o.stringList(SANE_NAME_SCAN_MODE);
        // The words are tried in order of preference, each against all modes. The result keeps the
        // device's own spelling, which setString needs: "gray" finds and returns "Gray". An empty
        // result leaves the mode unchanged.
        auto pick = [&](std::initializer_list<const char*> words) -> std::string {
            for (const char* w : words) {
                for (const std::string& m : modes) {
                    if (Lower(m).find(w) != std::string::npos) {
                        return m;
                    }
                }
            }
            return "";
        };
        std::string mode;
        bool lineart = false;
        if (u->pixelDataType == ICScannerPixelDataTypeBW) {
            mode = pick({"lineart", "binary", "black"});
            // Set only when a true black-and-white mode was found. When a grey mode has to serve
            // instead, it stays false and the bit depth is sent.
            lineart = !mode.empty();
            if (mode.empty()) {
                mode = pick({"gray", "grey"});
            }
        } else if (u->pixelDataType == ICScannerPixelDataTypeGray) {
            mode = pick({"gray", "grey"});
        } else {
            mode = pick({"color", "colour", "rgb"});
        }
        if (!mode.empty()) {
            o.setString(SANE_NAME_SCAN_MODE, mode);
        }
        // A line-art mode already fixes one bit per sample, so the unit's bitDepth is not sent
        // over it.
        if (!lineart) {
            o.setNumber(SANE_NAME_BIT_DEPTH, u->bitDepth);
        }
        o.setNumber(SANE_NAME_SCAN_RESOLUTION, u->resolution);
        double factor = 25.4; // inches to millimetres
        double lo, hi;
        SANE_Unit unit;
        // The range is read for each option just before it is set, and the value is brought inside
        // it: 215.9 mm with a maximum of 215 is sent as 215. An option without a range gets the
        // value unchanged.
        auto setClamped = [&](const char* name, double mm) {
            if (o.range(name, &lo, &hi, &unit)) {
                mm = std::clamp(mm, lo, hi);
            }
            o.setNumber(name, mm);
        };
        double x0 = u->scanArea.origin.x * factor, y0 = u->scanArea.origin.y * factor;
        setClamped(SANE_NAME_SCAN_TL_X, x0);
        setClamped(SANE_NAME_SCAN_TL_Y, y0);
        // SANE wants the corner and not the size, so the origin is added: an origin of 1 inch and
        // a width of 4 give 25.4 for the left edge and 127 for the right.
        setClamped(SANE_NAME_SCAN_BR_X, x0 + u->scanArea.size.width * factor);
        setClamped(SANE_NAME_SCAN_BR_Y, y0 + u->scanArea.size.height * factor);
        for (const ICScannerFeatureEnumeration& f : u->vendorFeatures) {
            // An index outside the choices sends nothing and leaves the device's own setting. The
            // sign is tested before the cast, which would turn -1 into a huge number.
            if (f.currentValue >= 0 && static_cast<size_t>(f.currentValue) < f.choices.size()) {
                o.setString(f.name.c_str(), f.choices[static_cast<size_t>(f.currentValue)]);
            }
        }
    }

    // The page's file: documentName, the page number from the second page on, and a further number
    // while the name is taken (a page never replaces a file).
    static std::string pagePath(ICScannerDevice* d, int page, const char* ext) {
        std::string base = d->downloadsDirectory;
        if (!base.empty() && base.back() != '/') {
            base += '/';
        }
        base += d->documentName;
        if (page > 1) {
            base += " " + std::to_string(page);
        }
        std::string path = base + ext;
        // With documentName "Scan", page 2 tries "Scan 2.png", then "Scan 2 (2).png", and so on.
        // This only looks for a likely free name: if it is taken meanwhile, or the numbers run
        // out, the writer refuses the path and the scan ends with an error.
        for (int k = 2; access(path.c_str(), F_OK) == 0 && k < 10000; ++k) {
            path = base + " (" + std::to_string(k) + ")" + ext;
        }
        return path;
    }

    static void tellProgress(ICScannerDevice* d, int page, double fraction) {
        NSRef<ICScannerDevice*> self(d);
        Post([self, page, fraction] {
            if (ICScannerDeviceDelegate* del = self->delegate()) {
                del->scannerDeviceDidReadPage(self.get(), page, fraction);
            }
        });
    }

    // One page after a successful sane_start: SANE_STATUS_EOF when it was read whole.
    static SANE_Status readPage(ICScannerDevice* d, SANE_Handle h, std::vector<unsigned char>* data,
                                SANE_Parameters* p, int page) {
        SANE_Status st = sane_get_parameters(h, p);
        if (st != SANE_STATUS_GOOD) {
            return st;
        }
        // A frame that is not the last means that the colours arrive one after another, which the
        // single buffer here cannot hold as a page.
        if (!p->last_frame || (p->format != SANE_FRAME_GRAY && p->format != SANE_FRAME_RGB)) {
            return SANE_STATUS_UNSUPPORTED; // three-pass colour is not offered
        }
        data->clear();
        // SANE gives -1 lines when the length is unknown, as with a hand scanner; then the buffer
        // simply grows and no fractions are told after the first 0.
        if (p->lines > 0) {
            data->reserve(static_cast<size_t>(p->lines) * static_cast<size_t>(p->bytes_per_line));
        }
        std::vector<unsigned char> buf(256 * 1024);
        auto lastPoll = std::chrono::steady_clock::now();
        double expected = p->lines > 0 ? static_cast<double>(p->lines) * p->bytes_per_line : 0;
        int told = 0; // fiftieths told
        tellProgress(d, page, 0);
        for (;;) {
            // cancelScan only sets the flag; the worker acts on it here between two reads, so
            // cancelling waits for a sane_read in progress. Clearing the flag marks it as handled.
            if (d->cancel_) {
                sane_cancel(h);
                d->cancel_ = false;
                return SANE_STATUS_CANCELLED;
            }
            SANE_Int len = 0;
            st = sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
            if (st == SANE_STATUS_EOF) {
                return SANE_STATUS_EOF;
            }
            if (st != SANE_STATUS_GOOD) {
                return st;
            }
            // sane_read may deliver fewer bytes than asked for, so only len of them belong to the
            // page.
            data->insert(data->end(), buf.data(), buf.data() + len);
            if (expected > 0) {
                // With 1000 bytes expected, 500 give step 25 and a fraction of 0.5. The limit of
                // 1.0 covers a device that sends more than it announced.
                int now = static_cast<int>(std::min(1.0, static_cast<double>(data->size()) / expected) * 50);
                // Telling only new steps keeps the main thread from being flooded: at most 51
                // calls a page, the starting 0 included.
                if (now > told) {
                    told = now;
                    tellProgress(d, page, now / 50.0);
                }
            }
            if (len == 0) {
                // Nothing came: look whether the device is still there.
                auto now = std::chrono::steady_clock::now();
                if (now - lastPoll >
                    std::chrono::duration<double>(ICDeviceBrowser::shared()->pollInterval())) {
                    lastPoll = now;
                    // Called directly because this thread is the worker: a refresh queued now
                    // would wait until the scan is over. The poll may mark this very device as
                    // removed, which the next test looks for.
                    pollNow(ICDeviceBrowser::shared());
                }
                if (d->removed_) {
                    // The status itself is not shown to the delegate; scan sees removed_ and
                    // reports the removal instead.
                    return SANE_STATUS_IO_ERROR;
                }
                // Keeps a device that answers at once with no data from using a whole processor.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    // Runs one pass with the selected unit: a single page from the flatbed, or pages until the
    // feeder is empty. Each finished page is written and reported before the next starts, so pages
    // done before an error or a cancel remain. One completion call ends the pass, with a null
    // error on success.
    static void scan(ICScannerDevice* d) {
        NSRef<ICScannerFunctionalUnit*> unit;
        {
            std::lock_guard<std::mutex> g(d->unitsLock_);
            unit = d->selected_;
        }
        NSRef<ICScannerDevice*> self(d);
        NSRef<CFErrorRef> error;
        SANE_Handle h = handle(d);
        if (h == nullptr || unit.get() == nullptr) {
            error = decltype(error)::adopt(
                MakeError(ICScannerErrorDomain, ICReturnDeviceRemoved, "No session is open."));
        } else {
            unit->scanInProgress_ = true;
            Options o{h};
            apply(o, unit.get());
            bool feeder = unit->type == ICScannerFunctionalUnitTypeDocumentFeeder;
            bool twoSided = feeder && unit->duplexScanningEnabled && !unit->duplexSource.empty();
            // Any documentUTI other than "public.jpeg" gives PNG.
            bool png = d->documentUTI != "public.jpeg";
            int pages = 0;
            std::vector<unsigned char> data;
            for (;;) {
                // Catches a cancel that came before the first page or between two pages, when
                // readPage is not running to see it.
                if (d->cancel_) {
                    d->cancel_ = false;
                    error = decltype(error)::adopt(ErrorForStatus(SANE_STATUS_CANCELLED));
                    break;
                }
                if (d->removed_) {
                    error = decltype(error)::adopt(
                        MakeError(ICScannerErrorDomain, ICReturnDeviceRemoved, "The device was removed."));
                    break;
                }
                SANE_Status st = sane_start(h);
                // For a feeder this status is the normal end of a pass and an error only before
                // the first page. From a flatbed it falls through to the general error below.
                if (st == SANE_STATUS_NO_DOCS && feeder) {
                    if (pages == 0) {
                        unit->documentLoaded = false;
                        error = decltype(error)::adopt(
                            MakeError(ICScannerErrorDomain, ICReturnFeederEmpty, "The feeder is empty."));
                    }
                    break; // the paper ran out: the pass is done
                }
                SANE_Parameters p{};
                if (st == SANE_STATUS_GOOD) {
                    st = readPage(d, h, &data, &p, pages + 1);
                }
                // After a good start readPage answers EOF for a whole page, so EOF is the success
                // value here. A failed sane_start arrives with its own status and ends the pass as
                // well.
                if (st != SANE_STATUS_EOF) {
                    error = decltype(error)::adopt(d->removed_ ? MakeError(ICScannerErrorDomain,
                                                                           ICReturnDeviceRemoved,
                                                                           "The device was removed.")
                                                               : ErrorForStatus(st));
                    break;
                }
                ++pages;
                // In a two-sided pass pages 2, 4 and so on are the backs and take the even
                // orientation. A one-sided feeder pass uses the odd one for every page.
                SInt32 orientation = !feeder                        ? unit->scanAreaOrientation
                                     : (twoSided && pages % 2 == 0) ? unit->evenPageOrientation
                                                                    : unit->oddPageOrientation;
                qv::ic::PageImage image;
                image.width = p.pixels_per_line;
                image.bytesPerLine = p.bytes_per_line;
                // When the device gave no line count it follows from the data: 2550000 bytes at
                // 2550 a line are 1000 lines. The 1 keeps a row length of 0 from causing a
                // division by zero.
                image.lines =
                    p.lines > 0
                        ? p.lines
                        : static_cast<int>(data.size() / static_cast<size_t>(std::max(1, p.bytes_per_line)));
                image.depth = p.depth;
                image.channels = p.format == SANE_FRAME_RGB ? 3 : 1;
                image.resolution = unit->resolution;
                image.orientation = orientation;
                // Only a pointer is passed, so data must stay unchanged until the writer returns;
                // the next readPage clears it and uses it again.
                image.data = &data;
                // WriteJPEG takes 8-bit samples only, so a page of 1 or 16 bits becomes a PNG even
                // when JPEG was asked for.
                bool asPNG = png || p.depth != 8;
                std::string path = pagePath(d, pages, asPNG ? ".png" : ".jpg");
                std::string why;
                if (!(asPNG ? qv::ic::WritePNG(path, image, &why) : qv::ic::WriteJPEG(path, image, &why))) {
                    // A page that cannot be written stops the pass, so that the feeder does not go
                    // on pulling in paper whose images would be lost.
                    error = decltype(error)::adopt(MakeError(ICScannerErrorDomain, -9931, why));
                    break;
                }
                NSRef<CFURLRef> url;
                url = decltype(url)::adopt(CFURLCreateFromFileSystemRepresentation(
                    nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
                    false));
                Post([self, url] {
                    if (ICScannerDeviceDelegate* del = self->delegate()) {
                        del->scannerDeviceDidScanToURL(self.get(), url.get());
                    }
                });
                if (!feeder) {
                    break;
                }
            }
            // SANE requires this at the end of a pass, after a successful one too, before options
            // can be set or a new pass begun.
            sane_cancel(h);
            unit->scanInProgress_ = false;
            // The poll that noticed the removal could not close the handle, as this scan was still
            // using it, so it is closed here. A later close request then finds no handle and only
            // reports.
            if (d->removed_) {
                sane_close(h);
                removeCapabilityFile();
                d->handle_ = nullptr;
                d->sessionOpen_ = false;
            }
        }
        // A cancel that arrived too late for this pass must not stop the next one.
        d->cancel_ = false;
        Post([self, error] {
            if (ICScannerDeviceDelegate* del = self->delegate()) {
                del->scannerDeviceDidCompleteScanWithError(self.get(), error.get());
            }
        });
    }

    // ---- the device list ----
    static void pollNow(ICDeviceBrowser* b) {
        const SANE_Device** list = nullptr;
        std::vector<NSRef<ICScannerDevice*>> now;
        if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list != nullptr) {
            std::lock_guard<std::mutex> g(b->lock_);
            for (const SANE_Device** e = list; *e != nullptr; ++e) {
                ICScannerModel model;
                std::string name = (*e)->name ? (*e)->name : "";
                // A missing model name is passed as an empty string, which is refused, so
                // (*e)->model is not null further down.
                if (!ICScannerModelFor(name, (*e)->model ? (*e)->model : "", &model)) {
                    continue;
                }
                NSRef<ICScannerDevice*> found;
                for (auto& k : b->devices_) {
                    // A device that is still there keeps its object, and with it its session and
                    // delegate. The comparison by pointer below depends on this.
                    if (k->saneName() == name) {
                        found = k;
                    }
                }
                if (found.get() == nullptr) {
                    found = decltype(found)::adopt(
                        ICScannerDevice::create(name, (*e)->vendor ? (*e)->vendor : "", (*e)->model, model));
                }
                now.push_back(found);
            }
        }
        std::vector<NSRef<ICScannerDevice*>> added, removed;
        {
            std::lock_guard<std::mutex> g(b->lock_);
            for (auto& n : now) {
                // With A and B known and B and C found now, C is added and A removed.
                if (std::none_of(b->devices_.begin(), b->devices_.end(),
                                 [&](auto& k) { return k.get() == n.get(); })) {
                    added.push_back(n);
                }
            }
            for (auto& k : b->devices_) {
                if (std::none_of(now.begin(), now.end(), [&](auto& n) { return k.get() == n.get(); })) {
                    removed.push_back(k);
                }
            }
            // Devices added with addExtraDevice are kept in extra_, so a poll neither reports nor
            // drops them.
            b->devices_ = now;
        }
        for (auto& r : removed) {
            r->markRemoved(); // its handle goes with its session's close (a scan may still hold it)
        }
        NSRef<ICDeviceBrowser*> self(b);
        Post([self, added, removed] {
            // Removals are told before additions. The last argument says whether more of the same
            // kind follow: for three devices it is true, true, false.
            for (size_t i = 0; i < removed.size(); ++i) {
                if (ICScannerDeviceDelegate* del = removed[i]->delegate()) {
                    del->didRemoveDevice(removed[i].get());
                }
                // The delegate is loaded again for each call, since the callback before may have
                // replaced or cleared it.
                if (ICDeviceBrowserDelegate* del = self->delegate_.load()) {
                    del->deviceBrowserDidRemoveDevice(self.get(), removed[i].get(), i + 1 < removed.size());
                }
            }
            for (size_t i = 0; i < added.size(); ++i) {
                if (ICDeviceBrowserDelegate* del = self->delegate_.load()) {
                    del->deviceBrowserDidAddDevice(self.get(), added[i].get(), i + 1 < added.size());
                }
            }
            // Cleared only after the delegates have heard of the whole result, so a reader on the
            // main thread does not see the fetch as finished too early.
            self->fetching_ = false;
        });
    }
};

// ---- ICScannerDevice ----

const NSClass& ICScannerFunctionalUnit::classObject() {
    static const NSClass c = NSClass::make<ICScannerFunctionalUnit, NSObject>("ICScannerFunctionalUnit");
    return c;
}
QV_REGISTER_CLASS(ICScannerFunctionalUnit);

const NSClass& ICScannerDevice::classObject() {
    static const NSClass c = NSClass::make<ICScannerDevice, ICDevice>("ICScannerDevice");
    return c;
}
QV_REGISTER_CLASS(ICScannerDevice);

// Joins vendor and model unless the model already starts with the vendor: "Maker" with "100" gives
// "Maker 100", and with "Maker 100" it stays "Maker 100". The vendors "noname" and "unknown" are
// left out, and an empty model gives the vendor alone.
std::string ICScannerDevice::nameFromSANE(const std::string& vendor, const std::string& model) {
    std::string v = vendor;
    if (Lower(v) == "noname" || Lower(v) == "unknown") {
        v.clear();
    }
    // The added space makes the vendor match as a whole word, so "Max" is not taken as the start
    // of "Maximum 5".
    bool repeats = !v.empty() && Lower(model).rfind(Lower(v) + " ", 0) == 0;
    if (v.empty() || repeats || model.empty()) {
        return model.empty() ? v : model;
    }
    return v + " " + model;
}

namespace {

// The host of a URL ("http://HOST:PORT/...", "https://[ADDR]/..."); empty when none.
std::string HostOfURL(const std::string& url) {
    size_t s = url.find("://");
    if (s == std::string::npos) {
        return {};
    }
    std::string rest = url.substr(s + 3);
    // A bracketed address contains colons itself, so it ends at the closing bracket and not at the
    // first colon. Without that bracket there is no usable host.
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    // "HOST:80/scan" gives HOST. With none of these characters the whole rest is the host.
    return rest.substr(0, rest.find_first_of(":/?#"));
}

// The URL airscan.conf gives a device of that name ("NAME" = URL in its [devices] section).
std::string AirscanURL(const std::string& deviceName) {
    const char* env = std::getenv("SANE_CONFIG_DIR");
    std::string dirs = env != nullptr ? env : "";
    // The system directory is searched last, so a file in a directory from SANE_CONFIG_DIR comes
    // first. A file without the device does not end the search.
    dirs += dirs.empty() ? "/etc/sane.d" : ":/etc/sane.d";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        // Moved on before the file is opened, so that the continue below cannot repeat a
        // directory. A position past the end stops the loop after the last one.
        pos = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        FILE* f = dir.empty() ? nullptr : std::fopen((dir + "/airscan.conf").c_str(), "r");
        if (f == nullptr) {
            continue;
        }
        bool devices = false;
        char line[1024];
        std::string found;
        while (found.empty() && std::fgets(line, sizeof line, f) != nullptr) {
            std::string l = line;
            // For a blank line nothing is found, npos + 1 wraps to 0 and the whole line is erased,
            // which the next test then passes over.
            l.erase(l.find_last_not_of(" \t\r\n") + 1);
            l.erase(0, l.find_first_not_of(" \t"));
            if (l.empty() || l[0] == ';' || l[0] == '#') {
                continue;
            }
            if (l[0] == '[') {
                // Any other section heading switches this off again, so that entries of other
                // sections are not taken for devices.
                devices = l == "[devices]";
                continue;
            }
            size_t eq = l.find('=');
            if (!devices || eq == std::string::npos) {
                continue;
            }
            std::string key = l.substr(0, eq), value = l.substr(eq + 1);
            auto unquote = [](std::string t) {
                t.erase(t.find_last_not_of(" \t") + 1);
                t.erase(0, t.find_first_not_of(" \t"));
                if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
                    t = t.substr(1, t.size() - 2);
                }
                return t;
            };
            // The name has to match exactly, capitals included, but either side may be written
            // with or without quotes.
            if (unquote(key) == deviceName) {
                found = unquote(value);
            }
        }
        std::fclose(f);
        if (!found.empty()) {
            return found;
        }
    }
    return {};
}

} // namespace

// Gives the host for the three network forms and an empty string for other names or when no host
// can be told. "net:HOST:genesys:libusb:001:004" gives HOST.
std::string ICScannerDevice::addressFromSANE(const std::string& saneName) {
    if (saneName.rfind("net:", 0) == 0) {
        std::string rest = saneName.substr(4);
        if (!rest.empty() && rest[0] == '[') {
            size_t close = rest.find(']');
            return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
        }
        return rest.substr(0, rest.find(':'));
    }
    if (saneName.rfind("escl:", 0) == 0) {
        return HostOfURL(saneName.substr(5));
    }
    if (saneName.rfind("airscan:", 0) == 0) {
        // "airscan:eN:NAME" (eSCL) or "airscan:wN:NAME" (WSD): a device of the configuration file
        // has its URL there; one found on the network names no address.
        size_t second = saneName.find(':', 8);
        // "airscan:" has 8 characters, so the search finds the colon after the eN part: in
        // "airscan:e0:Office" it is at 10 and the name is "Office". Further colons stay part of
        // the name.
        std::string name = second == std::string::npos ? std::string() : saneName.substr(second + 1);
        return name.empty() ? std::string() : HostOfURL(AirscanURL(name));
    }
    return {};
}

ICScannerDevice* ICScannerDevice::create(const std::string& saneName, const std::string& saneVendor,
                                         const std::string& saneModel, const ICScannerModel& model) {
    ICScannerDevice* d = ICScannerDevice::alloc();
    d->saneName_ = saneName;
    d->saneModel_ = saneModel;
    d->supports3D_ = model.supports3D;
    // A name from the model file goes before the one built from what SANE reports.
    std::string name = model.modelName.empty() ? nameFromSANE(saneVendor, saneModel) : model.modelName;
    d->name_ = decltype(d->name_)::adopt(Str(name));
    // The SANE name serves as the identity. For a USB device it can contain the device number,
    // which may change when it is plugged in again.
    d->persistentID_ = decltype(d->persistentID_)::adopt(Str(saneName));
    if (!model.icon.empty()) {
        d->icon_ = decltype(d->icon_)::adopt(Str(model.icon));
    }
    d->module_ = CFSTR("/Library/Image Capture/Devices/QV Scanner 3.app");
    // "backend:libusb:BBB:DDD" names a USB device; "net:HOST:..." one reached over the network.
    // saned's "net:HOST:..." names a scanner that is on the network from here, whatever it is there.
    bool network = saneName.rfind("net:", 0) == 0 || saneName.rfind("escl:", 0) == 0 ||
                   saneName.rfind("airscan:", 0) == 0;
    size_t usb = saneName.find("libusb:");
    // Network names are tested first, because one from saned can also contain "libusb:", and those
    // numbers belong to a bus of the other machine.
    if (network) {
        d->transport_ = ICTransportTypeTCPIP;
        std::string address = addressFromSANE(saneName);
        if (!address.empty()) {
            d->ip_ = decltype(d->ip_)::adopt(Str(address));
        }
    } else if (usb != std::string::npos) {
        d->transport_ = ICTransportTypeUSB;
        unsigned bus = 0, dev = 0;
        // The numbers are decimal with leading zeros, so "libusb:001:004" gives bus 1 and device
        // 4. A name that does not fit leaves the location unset.
        if (std::sscanf(saneName.c_str() + usb, "libusb:%u:%u", &bus, &dev) == 2) {
            // The SANE name lacks the port path that the location number is built from, so the
            // device is looked up in udev by its bus and device number.
            if (struct udev* u = udev_new()) {
                char sys[64];
                std::snprintf(sys, sizeof sys, "%u-", bus);
                struct udev_enumerate* en = udev_enumerate_new(u);
                udev_enumerate_add_match_subsystem(en, "usb");
                udev_enumerate_add_match_property(en, "DEVTYPE", "usb_device");
                udev_enumerate_scan_devices(en);
                for (udev_list_entry* e = udev_enumerate_get_list_entry(en); e;
                     e = udev_list_entry_get_next(e)) {
                    struct udev_device* ud = udev_device_new_from_syspath(u, udev_list_entry_get_name(e));
                    const char* b = ud ? udev_device_get_sysattr_value(ud, "busnum") : nullptr;
                    const char* n = ud ? udev_device_get_sysattr_value(ud, "devnum") : nullptr;
                    const char* p = ud ? udev_device_get_sysattr_value(ud, "devpath") : nullptr;
                    // An entry lacking one of these attributes is passed over; the null tests must
                    // come before strtoul. The strings belong to ud and are used before it is
                    // released.
                    if (b && n && p && std::strtoul(b, nullptr, 10) == bus &&
                        std::strtoul(n, nullptr, 10) == dev) {
                        d->locationID_ = QVUSBLocationID(bus, p);
                    }
                    if (ud) {
                        udev_device_unref(ud);
                    }
                }
                udev_enumerate_unref(en);
                udev_unref(u);
            }
        }
    }
    return d;
}

// The last reference can go on any thread, but sane_close belongs on the worker. The task takes
// the bare handle and not the object, which no longer exists when it runs.
ICScannerDevice::~ICScannerDevice() {
    if (handle_ != nullptr) {
        void* h = handle_;
        ICScannerRunOnWorker([h] { sane_close(static_cast<SANE_Handle>(h)); });
    }
}

// Only sets flags, because a scan may be using the handle. The worker's loops look at removed_ and
// stop by themselves.
void ICScannerDevice::markRemoved() {
    removed_ = true;
    sessionOpen_ = false;
}

std::vector<SInt32> ICScannerDevice::availableFunctionalUnitTypes() const {
    std::lock_guard<std::mutex> g(unitsLock_);
    std::vector<SInt32> out;
    for (auto& u : units_) {
        out.push_back(u->type);
    }
    return out;
}

// The pointer comes without a reference of its own, and a later selection can replace the unit, so
// a caller that keeps it should retain it.
ICScannerFunctionalUnit* ICScannerDevice::selectedFunctionalUnit() const {
    std::lock_guard<std::mutex> g(unitsLock_);
    return selected_.get();
}

// Returns at once; the answer comes through the delegate. The captured reference keeps the device
// alive until the task has run, as in the other requests below.
void ICScannerDevice::requestOpenSession() {
    NSRef<ICScannerDevice*> self(this);
    ICScannerRunOnWorker([self] { ScannerWorkerAccess::open(self.get()); });
}

void ICScannerDevice::requestCloseSession() {
    NSRef<ICScannerDevice*> self(this);
    ICScannerRunOnWorker([self] { ScannerWorkerAccess::close(self.get()); });
}

void ICScannerDevice::requestSelectFunctionalUnit(SInt32 type) {
    NSRef<ICScannerDevice*> self(this);
    ICScannerRunOnWorker([self, type] { ScannerWorkerAccess::select(self.get(), type); });
}

void ICScannerDevice::requestScan() {
    // Cleared here and not when the scan begins, so that a cancelScan made while the scan is still
    // waiting in the queue takes effect.
    cancel_ = false;
    NSRef<ICScannerDevice*> self(this);
    ICScannerRunOnWorker([self] { ScannerWorkerAccess::scan(self.get()); });
}

// May be called from any thread. No SANE call is made here; the worker notices the flag and
// reports the cancelled scan through the usual completion call.
void ICScannerDevice::cancelScan() {
    cancel_ = true;
}

// ---- ICDeviceBrowser ----

const NSClass& ICDeviceBrowser::classObject() {
    static const NSClass c = NSClass::make<ICDeviceBrowser, NSObject>("ICDeviceBrowser");
    return c;
}
QV_REGISTER_CLASS(ICDeviceBrowser);

// Created at the first call and never released, so the pointer stays valid for the whole run.
ICDeviceBrowser* ICDeviceBrowser::shared() {
    static ICDeviceBrowser* b = ICDeviceBrowser::alloc();
    return b;
}

ICDeviceBrowser::~ICDeviceBrowser() = default;

// done is optional and runs on the main thread; it is posted after the delegate calls of this
// poll.
void ICDeviceBrowser::refresh(std::function<void()> done) {
    NSRef<ICDeviceBrowser*> self(this);
    ICScannerRunOnWorker([self, done] {
        ScannerWorkerAccess::pollNow(self.get());
        if (done) {
            Post(done);
        }
    });
}

void ICDeviceBrowser::start() {
    // A second start while running does nothing, so there are not two polling threads.
    if (running_.exchange(true)) {
        return;
    }
    refresh();
    NSRef<ICDeviceBrowser*> self(this);
    // The thread is detached and holds its own reference to the browser. It only queues refreshes
    // and makes no SANE calls itself.
    std::thread([self] {
        // Polls every interval, and at once when udev reports a USB device coming or going.
        struct udev* u = udev_new();
        struct udev_monitor* mon = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
        if (mon != nullptr) {
            // The filter is set before receiving is enabled, so that events of other subsystems do
            // not get in.
            udev_monitor_filter_add_match_subsystem_devtype(mon, "usb", "usb_device");
            udev_monitor_enable_receiving(mon);
        }
        auto last = std::chrono::steady_clock::now();
        while (self->running_) {
            struct pollfd pfd {
                mon ? udev_monitor_get_fd(mon) : -1, POLLIN, 0
            };
            // The :: is needed because the browser has a poll of its own. The 200 ms bound how
            // late running_ is looked at again; without a monitor the call is just a wait of that
            // length.
            int n = ::poll(&pfd, mon ? 1 : 0, 200);
            bool event = false;
            if (n > 0 && mon != nullptr) {
                // The event has to be taken out even though its content is not used, or the
                // descriptor would stay readable and poll would return at once again.
                if (struct udev_device* ud = udev_monitor_receive_device(mon)) {
                    event = true;
                    udev_device_unref(ud);
                }
            }
            auto now = std::chrono::steady_clock::now();
            if (event || now - last > std::chrono::duration<double>(self->pollInterval())) {
                // An event also restarts the interval, so the next regular poll comes a full
                // interval later.
                last = now;
                self->refresh();
            }
        }
        if (mon != nullptr) {
            udev_monitor_unref(mon);
        }
        if (u != nullptr) {
            udev_unref(u);
        }
    }).detach();
}

// Does not wait for the thread, which leaves at its next look at the flag. The device list stays
// as it is.
void ICDeviceBrowser::stop() {
    running_ = false;
}

// Returns a copy made under the lock, so a caller can walk through it while a poll replaces the
// list. Extra devices come after those found.
std::vector<NSRef<ICScannerDevice*>> ICDeviceBrowser::devices() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<NSRef<ICScannerDevice*>> all = devices_;
    all.insert(all.end(), extra_.begin(), extra_.end());
    return all;
}

// No delegate is told; the device just appears in devices() until removeExtraDevices.
void ICDeviceBrowser::addExtraDevice(ICScannerDevice* device) {
    std::lock_guard<std::mutex> g(lock_);
    extra_.emplace_back(device);
}

void ICDeviceBrowser::removeExtraDevices() {
    std::lock_guard<std::mutex> g(lock_);
    extra_.clear();
}

// Works without start too, as the worker thread is started by the first task.
void ICDeviceBrowser::poll() {
    refresh();
}
