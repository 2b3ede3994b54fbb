/*
 * Turns the command line of a CUPS filter into job information. ParseCommandLine builds the
 * options processor, loads the document through AJobInput, redirects standard output if the job
 * names an output file, and finally lets the base classes read their options through this object.
 * Each step relies on the earlier ones, and a failure to load the input or make the output throws.
 * The input bytes are owned by AJobInput, while fInputData only refers to them.
 */
#include "ACommandLineJobInfo.h"

#include "ACUPSLogger.h"
#include "AQVException.h"

#include <qv_config.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr size_t kReadSize = 65536;

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Works only for a path that exists; on failure the result is empty and errno tells why.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

ACommandLineJobInfo::~ACommandLineJobInfo() {
    // The data object refers to the bytes of fInput without owning them, so it goes first.
    fInputData = nullptr;
    fInput.reset();
    fOptionsProcessor.reset();
}

void ACommandLineJobInfo::SetOptionsProcessor(std::unique_ptr<AOptionsProcessorImpl> processor) {
    fOptionsProcessor = std::move(processor);
}

void ACommandLineJobInfo::ParseCommandLine(int argc, char** argv) {
    DumpParameters(argc, argv);
    // argc counts the program name: 6 means the document comes from standard input, 7 that argv[6]
    // names its file.
    if (!argv || (argc != 6 && argc != 7)) {
        const std::string text = "pagesmith was started with " + std::to_string(argv ? argc - 1 : 0) +
                                 " arguments; it takes job-id user title copies options [file]";
        throw AQVBadParameterException(text.c_str());
    }

    // Needed before the output option is looked up below. Without PPD in the environment the
    // processor has no manager, so that lookup answers nothing and the result stays on standard
    // output.
    SetOptionsProcessor(std::make_unique<AOptionsProcessorImpl>(argv[5], std::getenv("PPD")));

    // Cleared so that a failure that sets no errno is reported as lack of memory and not with a
    // stale error.
    errno = 0;
    if (!ReadInput(argc == 7 ? argv[6] : nullptr)) {
        const int error = errno;
        const std::string what =
            argc == 7 ? "The input file " + std::string(argv[6]) : std::string("Standard input");
        const std::string text =
            what + " cannot be read: " + (error ? std::strerror(error) : "no memory for its bytes");
        throw AQVBadParameterException(text.c_str());
    }

    // Read only after the input, and only from the job's own options.
    if (std::optional<std::string> path = GetCUPSOptionValue("QVPreFilterOutputFile")) {
        bool refused = false;
        // Below, stdout is flushed before dup2, so text already buffered goes to the old standard
        // output and not into the file.
        const int fd = OpenOutputFile(*path, refused);
        if (fd < 0 && refused) {
            ACUPSLogger(ACUPSLogger::kWarning, STDERR_FILENO)
                .Log("QVPreFilterOutputFile %s not used (%s); the result goes to standard output",
                     path->c_str(), std::strerror(errno));
        } else if (fd < 0 || (fflush(stdout), dup2(fd, STDOUT_FILENO)) < 0) {
            // The job wants its result in a file that cannot be made: nothing would reach it, and
            // that is no success.
            const int error = errno;
            if (fd >= 0)
                close(fd);
            const std::string text = "The output file " + *path +
                                     " (QVPreFilterOutputFile) cannot be opened: " + std::strerror(error);
            throw AQVBadParameterException(text.c_str());
        } else {
            close(fd);
        }
    }

    ReadOptions();
}

std::string ACommandLineJobInfo::WithoutUserInfo(const std::string& entry) {
    const size_t equals = entry.find('=');
    const size_t valueStart = equals == std::string::npos ? 0 : equals + 1;
    size_t schemeEnd = valueStart;
    while (schemeEnd < entry.size() && IsSchemeChar(entry[schemeEnd]))
        ++schemeEnd;
    if (schemeEnd == valueStart || entry.compare(schemeEnd, 3, "://") != 0)
        return entry;
    const size_t authority = schemeEnd + 3;
    size_t authorityEnd = entry.find_first_of("/?#", authority);
    if (authorityEnd == std::string::npos)
        authorityEnd = entry.size();
    // The last "@" within the authority is taken, so a password that contains one is cut as a
    // whole; an "@" further on in the path does not count.
    const size_t at = entry.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authority)
        return entry;
    return entry.substr(0, authority) + entry.substr(at + 1);
}

void ACommandLineJobInfo::DumpParameters(int argc, char** argv) {
    struct stat info;
    // Dumping is switched on by the mere existence of the marker; with lstat even a link that
    // leads nowhere is enough.
    if (lstat(QV_PREFILTER_DUMP_MARKER, &info) != 0)
        return;
    ACUPSLogger logger(ACUPSLogger::kDebug2, STDERR_FILENO);
    if (argv && argc >= 1)
        for (int i = 0; i < argc; ++i)
            logger.Log("argv[%d] = %s", i, argv[i] ? argv[i] : "(null)");
    for (size_t i = 0; environ && environ[i]; ++i)
        logger.Log("env[%zd] = %s", static_cast<ssize_t>(i), WithoutUserInfo(environ[i]).c_str());
}

AJobInput::~AJobInput() {
    if (fMap)
        munmap(fMap, fMapLength);
    // Standard input is not owned and stays open.
    if (fOwnsDescriptor && fDescriptor >= 0)
        close(fDescriptor);
}

bool AJobInput::Map(int descriptor, uint64_t from, uint64_t size) {
    fDescriptor = descriptor;
    fFileOffset = from;
    if (size <= from)
        return true; // nothing left to read: an empty input
    if (size > SIZE_MAX)
        return false;
    // A mapping offset must be a multiple of the page size, so the whole file is mapped and the
    // start position added to the pointer. With position 100 and size 1000, fBytes points 100
    // bytes in and fLength is 900, while fMapLength stays 1000 for munmap.
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (map == MAP_FAILED)
        return false;
    fMap = map;
    fMapLength = static_cast<size_t>(size);
    fFileMapped = true;
    fBytes = static_cast<const uint8_t*>(map) + from;
    fLength = static_cast<size_t>(size - from);
    return true;
}

// Applies to file mappings only: for memory filled by ReadAll the same call would discard the
// document, as no file stands behind it.
void AJobInput::ReleaseResidentPages() const {
    // A private read-only mapping has no page of its own: dropping one loses nothing.
    if (fMap && fFileMapped)
        madvise(fMap, fMapLength, MADV_DONTNEED);
}

bool AJobInput::ReadAll(int descriptor) {
    // Anonymous memory that grows by remapping: no second copy of what was read so far.
    size_t capacity = kReadSize * 16;
    void* map = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return false;
    size_t length = 0;
    for (;;) {
        // Keeps room for one full read. The buffer starts at 65536 * 16 = 1 MiB and doubles as
        // soon as less than 64 KiB is free; the check against SIZE_MAX / 2 keeps the doubling from
        // overflowing.
        if (capacity - length < kReadSize) {
            void* grown =
                capacity <= SIZE_MAX / 2 ? mremap(map, capacity, capacity * 2, MREMAP_MAYMOVE) : MAP_FAILED;
            if (grown == MAP_FAILED) {
                // A failed mremap leaves the old mapping in place, so it must be released here.
                munmap(map, capacity);
                return false;
            }
            map = grown;
            capacity *= 2;
        }
        const ssize_t count = read(descriptor, static_cast<uint8_t*>(map) + length, kReadSize);
        // Interrupted by a signal before any byte arrived: the same read is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // A read error would pass a cut document on as if it were the whole job.
            const int error = errno;
            munmap(map, capacity);
            errno = error;
            return false;
        }
        if (count == 0)
            break;
        length += static_cast<size_t>(count);
    }
    fMap = map;
    // The full capacity and not the length read, because the destructor unmaps with this value.
    fMapLength = capacity;
    fBytes = static_cast<const uint8_t*>(map);
    fLength = length;
    return true;
}

// Regular files are mapped; pipes and anything else are read to the end into memory. On failure
// errno is left for the caller's message.
bool AJobInput::Read(const char* path) {
    int descriptor = STDIN_FILENO;
    if (path) {
        descriptor = open(path, O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        fOwnsDescriptor = true;
    }
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        // Standard input may be a file read from some position on.
        const off_t position = path ? 0 : lseek(descriptor, 0, SEEK_CUR);
        // A position that cannot be determined falls through to reading.
        if (position >= 0)
            return Map(descriptor, static_cast<uint64_t>(position), static_cast<uint64_t>(info.st_size));
    }
    const bool read = ReadAll(descriptor);
    const int error = errno;
    // The bytes are in memory now, so the file is no longer needed. Clearing the flag keeps the
    // destructor from closing the descriptor a second time.
    if (fOwnsDescriptor) {
        close(descriptor);
        fOwnsDescriptor = false;
    }
    fDescriptor = -1;
    errno = error;
    return read;
}

// Either both fInput and fInputData are set or both are empty.
bool ACommandLineJobInfo::ReadInput(const char* path) {
    fInputData = nullptr;
    fInput = std::make_unique<AJobInput>();
    if (!fInput->Read(path)) {
        fInput.reset();
        return false;
    }
    // With kCFAllocatorNull the data object never frees the bytes; they are valid as long as
    // fInput lives.
    fInputData = TPDFCFHolder<CFDataRef>::Adopt(CFDataCreateWithBytesNoCopy(
        nullptr, fInput->GetBytes(), static_cast<CFIndex>(fInput->GetLength()), kCFAllocatorNull));
    if (!fInputData) {
        fInput.reset();
        return false;
    }
    return true;
}

// Passes this object as the source, so both base classes read through the getters below and thus
// from the one processor.
void ACommandLineJobInfo::ReadOptions() {
    ACUPSImagerJobInfo::ReadOptions(*this);
    AColorPatchingJobInfo::ReadOptions(*this);
}

// This getter and those after it answer nothing, false or the given default while no processor is
// set.
std::optional<std::string> ACommandLineJobInfo::GetOptionValue(const char* name) {
    return fOptionsProcessor ? fOptionsProcessor->GetOptionValue(name) : std::nullopt;
}

std::optional<std::string> ACommandLineJobInfo::GetCUPSOptionValue(const char* name) {
    return fOptionsProcessor ? fOptionsProcessor->GetCUPSOptionValue(name) : std::nullopt;
}

std::optional<std::string> ACommandLineJobInfo::GetPPDOptionValue(const char* name) {
    return fOptionsProcessor ? fOptionsProcessor->GetPPDOptionValue(name) : std::nullopt;
}

bool ACommandLineJobInfo::PPDContainsAttribute(const char* name) {
    return fOptionsProcessor && fOptionsProcessor->PPDContainsAttribute(name);
}

bool ACommandLineJobInfo::GetBoolOption(const char* name, bool defaultValue) {
    return fOptionsProcessor ? fOptionsProcessor->GetBoolOption(name, defaultValue) : defaultValue;
}

double ACommandLineJobInfo::GetNumberOption(const char* name, double defaultValue) {
    return fOptionsProcessor ? fOptionsProcessor->GetNumberOption(name, defaultValue) : defaultValue;
}

// An empty TMPDIR counts as unset.
std::string ACommandLineJobInfo::GetJobTemporaryFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? std::string(tmpdir) : std::string("/var/spool/cups/tmp");
}

// Creates a new file inside the job's temporary folder and returns its descriptor, or -1 with
// errno set. The flag tells the caller how to go on: refused means the name is not allowed and
// standard output is used, otherwise the failure ends the job.
int ACommandLineJobInfo::OpenOutputFile(const std::string& path, bool& refused) {
    refused = true;
    const std::string folder = RealPath(GetJobTemporaryFolder());
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/x" has the parent "/", "a/x" has "a", and a bare "x" has ".".
    const std::string parent =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    // A zero byte would end the path early in the system calls, so they would see another name
    // than the one checked here.
    if (folder.empty() || base.empty() || base == "." || base == ".." ||
        path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    // The folder the file goes into, with every link resolved, must be the temporary folder or lie
    // inside it.
    const std::string resolved = RealPath(parent);
    if (resolved.empty()) {
        refused = false; // a folder that is not there: the name may be allowed, the file cannot be made
        return -1;
    }
    // The added "/" keeps a sibling out: for the folder "/a/tmp", "/a/tmp/b" passes and "/a/tmp2"
    // does not.
    if (resolved != folder && resolved.rfind(folder + "/", 0) != 0) {
        errno = EACCES;
        return -1;
    }
    // The file is created relative to this open folder, so renaming or replacing the path after
    // the check does not redirect it.
    const int dir = open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) {
        refused = false;
        return -1;
    }
    const int fd = openat(dir, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Kept because close may change errno, which decides the flag below and goes into the caller's
    // message.
    const int saved = errno;
    close(dir);
    errno = saved;
    // An existing file or a link is never written through; anything else is a failure to open.
    refused = fd < 0 && (saved == EEXIST || saved == ELOOP);
    return fd;
}
