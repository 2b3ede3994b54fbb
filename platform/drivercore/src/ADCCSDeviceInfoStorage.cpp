/*
 * Keeps the device status and named values of one print queue in memory and in a property list
 * file. StorageWithCUPSEnvironment derives the file name from the queue and its device URI and
 * loads what an earlier Save left, so a new storage starts with the stored values, or empty if the
 * file cannot be read. The getters and setters work on two dictionaries guarded by fMutex and do
 * not touch the file; changes last beyond the process only after Save. ToPlist and FromPlist
 * convert between ADCValue and libplist nodes, and Save replaces the file through a temporary one.
 */
#include "drivercore/ADCCSDeviceInfoStorage.h"

#include "drivercore/ADCCUPSEnvironment.h"

#include <corefoundation/QVHexDigits.h>
#include <qv_config.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The storage holds a few keys; a file far larger than this is not ours.
constexpr off_t kMaximumFileSize = 1 << 20;

// These two names are the top-level keys of the file. Save writes under them and Load looks for
// them, so renaming one makes Load pass over that section in files already written.
constexpr const char* kStatusKey = "DeviceStatus";
constexpr const char* kValuesKey = "Values";

// Builds a new node tree that the caller must free with plist_free. A value of none of these kinds
// gives null, and the array and dictionary cases leave such an item out instead of failing.
plist_t ToPlist(const ADCValue& value) {
    if (value.IsBool()) {
        return plist_new_bool(value.BoolValue() ? 1 : 0);
    }
    if (value.IsInteger()) {
        // A negative integer travels as its unsigned 64-bit pattern, so -1 becomes
        // 18446744073709551615; the cast back to a signed type in FromPlist restores it.
        return plist_new_uint(static_cast<uint64_t>(value.IntegerValue()));
    }
    if (value.IsReal()) {
        return plist_new_real(value.DoubleValue());
    }
    if (auto s = value.AsString()) {
        return plist_new_string(s->c_str());
    }
    if (auto d = value.AsData()) {
        return plist_new_data(reinterpret_cast<const char*>(d->data()), d->size());
    }
    if (auto a = value.AsArray()) {
        plist_t array = plist_new_array();
        for (const ADCValue& item : *a) {
            // Appending hands the node to the array, so freeing the root later frees it too.
            if (plist_t node = ToPlist(item)) {
                plist_array_append_item(array, node);
            }
        }
        return array;
    }
    if (auto d = value.AsDictionary()) {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : *d) {
            if (plist_t node = ToPlist(item)) {
                plist_dict_set_item(dict, key.c_str(), node);
            }
        }
        return dict;
    }
    return nullptr;
}

// Copies a node tree into an ADCValue and leaves the nodes with the caller. The root has depth 0
// and nodes down to depth 32 are read; anything deeper, or of a type not handled here, is dropped
// from its container while the rest is kept. The limit bounds the recursion.
std::optional<ADCValue> FromPlist(plist_t node, int depth = 0) {
    if (!node || depth > 32) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return ADCValue(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return ADCValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return ADCValue(d);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        ADCValue value(std::string(s ? s : ""));
        // libplist returns the string as a heap copy, so it is freed once the value holds its own.
        // The data case does the same.
        free(s);
        return value;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        ADCValue::Data data(bytes, bytes + length);
        free(bytes);
        return ADCValue(std::move(data));
    }
    case PLIST_ARRAY: {
        ADCValue::Array array;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            if (auto item = FromPlist(plist_array_get_item(node, i), depth + 1)) {
                array.push_back(std::move(*item));
            }
        }
        return ADCValue(std::move(array));
    }
    case PLIST_DICT: {
        ADCValue::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            // The key is a copy to free, but the item still belongs to the dictionary and must not
            // be freed here. A null key marks the end of the iteration.
            plist_dict_next_item(node, it, &key, &item);
            if (!key) {
                break;
            }
            if (auto value = FromPlist(item, depth + 1)) {
                dict.insert_or_assign(key, std::move(*value));
            }
            free(key);
        }
        free(it);
        return ADCValue(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

// Returns two hex digits per digest byte, high half first, so 64 characters for the 32 bytes of
// SHA-256. A failed digest gives an empty string, which StorageWithCUPSEnvironment detects by the
// length of the file name.
std::string Sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) {
        return {};
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += QVHexDigit(digest[i] >> 4, false);
        hex += QVHexDigit(digest[i] & 15, false);
    }
    return hex;
}

// Creates each missing parent in turn, for example "/a", then "/a/b" for "/a/b". The empty prefix
// before a leading slash is skipped, and a folder that already exists is no error.
bool MakeFolders(const std::string& folder, std::string* error) {
    std::string partial;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find('/', start);
        std::size_t end = slash == std::string::npos ? folder.size() : slash;
        partial = folder.substr(0, end);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) {
                *error = "cannot create \"" + partial + "\": " + std::strerror(errno);
            }
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    // EEXIST is also reported when a plain file has the name, so the result is checked here. lstat
    // looks at a link itself, so a link named without a trailing slash does not count as a folder.
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (error) {
            *error = "\"" + folder + "\" is not a folder";
        }
        return false;
    }
    return true;
}

} // namespace

std::string ADCCSDeviceInfoStorage::URIWithoutCredentials(std::string_view uri) {
    std::size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(uri);
    }
    std::size_t authority = scheme + 3;
    // The search for the at sign stops where the path, query or fragment starts, so one that
    // occurs there is left alone.
    std::size_t end = uri.find_first_of("/?#", authority);
    std::string_view host =
        uri.substr(authority, end == std::string_view::npos ? std::string_view::npos : end - authority);
    // The last at sign separates the host, so a user part that itself contains one is removed
    // whole.
    std::size_t at = host.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(uri);
    }
    return std::string(uri.substr(0, authority)) + std::string(uri.substr(authority + at + 1));
}

// The name depends on the queue and the URI without its credentials, so a changed user or password
// still leads to the same file.
std::string ADCCSDeviceInfoStorage::FileNameForQueue(std::string_view queue, std::string_view deviceURI) {
    std::string identity(queue);
    // The zero byte keeps the two parts apart; without it queue "ab" with URI "c" and queue "a"
    // with URI "bc" would share a file.
    identity += '\0';
    identity += URIWithoutCredentials(deviceURI);
    return Sha256Hex(identity) + ".plist";
}

std::shared_ptr<ADCCSDeviceInfoStorage>
ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(const ADCCUPSEnvironment& environment) {
    return StorageWithCUPSEnvironment(environment, QV_DEVICE_INFO_STORAGE_DIR);
}

// Returns null when the queue, the URI or the folder is empty, since no file could then be tied to
// the queue.
std::shared_ptr<ADCCSDeviceInfoStorage>
ADCCSDeviceInfoStorage::StorageWithCUPSEnvironment(const ADCCUPSEnvironment& environment,
                                                   const std::string& folder) {
    std::string queue = environment.QueueName();
    std::string uri = environment.DeviceURI();
    if (queue.empty() || uri.empty() || folder.empty()) {
        return nullptr;
    }
    std::string name = FileNameForQueue(queue, uri);
    // ".plist" alone is 6 characters, so a name this short means the digest failed; going on would
    // give different queues the same file.
    if (name.size() <= 6) {
        return nullptr;
    }
    std::shared_ptr<ADCCSDeviceInfoStorage> storage(new ADCCSDeviceInfoStorage(folder, folder + "/" + name));
    // Load fills the dictionaries without taking fMutex, which works because no other thread has
    // the storage yet.
    storage->Load();
    return storage;
}

// Reports no errors: a file that is missing, too large, not a regular file or not a property list
// leaves both dictionaries as they were.
void ADCCSDeviceInfoStorage::Load() {
    int fd = open(fPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info;
    std::string content;
    // The checks use the opened descriptor, so they apply to the very file that is read, even if
    // the path is replaced meanwhile.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaximumFileSize) {
        content.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < content.size()) {
            ssize_t n = read(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += std::size_t(n);
        }
        // If the file became shorter after fstat, the unread tail is cut off instead of being
        // parsed as zero bytes.
        content.resize(done);
    }
    close(fd);
    if (content.empty()) {
        return;
    }
    plist_t root = nullptr;
    plist_from_memory(content.data(), static_cast<uint32_t>(content.size()), &root);
    if (!root) {
        return;
    }
    if (auto value = FromPlist(root)) {
        // Each section is taken on its own, so a missing or mistyped one does not keep the other
        // from loading.
        if (auto status = value->Find(kStatusKey); status && status->AsDictionary()) {
            fStatus = *status->AsDictionary();
        }
        if (auto values = value->Find(kValuesKey); values && values->AsDictionary()) {
            fValues = *values->AsDictionary();
        }
    }
    plist_free(root);
}

std::optional<ADCValue> ADCCSDeviceInfoStorage::ObjectForDeviceStatusKey(std::string_view key) const {
    std::lock_guard lock(fMutex);
    auto it = fStatus.find(key);
    if (it == fStatus.end()) {
        return std::nullopt;
    }
    return it->second;
}

void ADCCSDeviceInfoStorage::SetObjectForDeviceStatusKey(const ADCValue& value, std::string_view key) {
    std::lock_guard lock(fMutex);
    fStatus.insert_or_assign(std::string(key), value);
}

// A value of another type counts as absent; it is not converted to text.
std::optional<std::string> ADCCSDeviceInfoStorage::StringForKey(std::string_view key) const {
    std::lock_guard lock(fMutex);
    auto it = fValues.find(key);
    if (it == fValues.end() || !it->second.IsString()) {
        return std::nullopt;
    }
    return *it->second.AsString();
}

void ADCCSDeviceInfoStorage::SetStringForKey(std::string_view value, std::string_view key) {
    std::lock_guard lock(fMutex);
    fValues.insert_or_assign(std::string(key), ADCValue(value));
}

// Returns 0 for a missing key and for a value that is no number, so a caller cannot tell these
// from a stored 0.
double ADCCSDeviceInfoStorage::DoubleForKey(std::string_view key) const {
    std::lock_guard lock(fMutex);
    auto it = fValues.find(key);
    if (it == fValues.end() || !it->second.IsNumber()) {
        return 0;
    }
    return it->second.DoubleValue();
}

void ADCCSDeviceInfoStorage::SetDoubleForKey(double value, std::string_view key) {
    std::lock_guard lock(fMutex);
    fValues.insert_or_assign(std::string(key), ADCValue(value));
}

// Returns false and fills error, if given, when a step fails. The values in memory stay as they
// are, so the call can be repeated.
bool ADCCSDeviceInfoStorage::Save(std::string* error) {
    std::string xml;
    {
        // The lock covers only the conversion to XML. The slow file work runs on that snapshot, so
        // getters and setters in other threads need not wait for the disk.
        std::lock_guard lock(fMutex);
        ADCValue::Dictionary root;
        root.insert_or_assign(kStatusKey, ADCValue(fStatus));
        root.insert_or_assign(kValuesKey, ADCValue(fValues));
        plist_t node = ToPlist(ADCValue(std::move(root)));
        char* text = nullptr;
        uint32_t length = 0;
        plist_to_xml(node, &text, &length);
        plist_free(node);
        if (!text) {
            if (error) {
                *error = "cannot write the device values as a property list";
            }
            return false;
        }
        xml.assign(text, length);
        plist_to_xml_free(text);
    }
    if (!MakeFolders(fFolder, error)) {
        return false;
    }
    // The temporary file lies in the same folder as the target, because rename replaces a file in
    // one step only within a file system. mkstemp writes the chosen name over the six X
    // characters.
    std::string temporary = fPath + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        if (error) {
            *error = "cannot create \"" + temporary + "\": " + std::strerror(errno);
        }
        return false;
    }
    fchmod(fd, 0600);
    std::size_t done = 0;
    bool ok = true;
    while (done < xml.size()) {
        ssize_t n = write(fd, xml.data() + done, xml.size() - done);
        // An interrupted write is repeated, and a short one continues after the bytes already
        // written.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    int savedErrno = errno;
    if (close(fd) != 0) {
        ok = false;
    }
    // rename replaces a link at the path rather than following it.
    if (!ok || rename(temporary.c_str(), fPath.c_str()) != 0) {
        // When ok is still true, it was the rename that failed, so its errno is the one to report.
        // It is saved before unlink can change it.
        if (ok) {
            savedErrno = errno;
        }
        // On this path the file at fPath was not replaced, so the values of the previous Save
        // remain there.
        unlink(temporary.c_str());
        if (error) {
            *error = "cannot write \"" + fPath + "\": " + std::strerror(savedErrno);
        }
        return false;
    }
    return true;
}
