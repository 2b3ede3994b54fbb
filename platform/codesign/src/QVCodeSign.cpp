// Verification of signed folders: the signature over the manifest first, then the folder walked
// without following anything (each entry opened relative to its folder, never by a path that could be
// changed under us) and every file's digest compared with the manifest's.

#include <codesign/QVCodeSign.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// 16 MiB (16777216 bytes) for the manifest, 16 KiB (16384) for the signature. Passing the
// manifest, file or depth limit ends in kQVCodeSignReadFailed. A signature of the wrong size
// handed straight to QVCodeSignVerifyData counts as invalid instead.
constexpr size_t kMaxManifest = 16u << 20;
constexpr size_t kMaxSignature = 16u << 10;
constexpr size_t kMaxFiles = 100000;
constexpr int kMaxDepth = 32;

// Guards gIdentityOverride, which is shared by the whole process. An empty override means the
// build's setting applies.
std::mutex gIdentityLock;
std::string gIdentityOverride;

// Owns one descriptor and closes it on every return path. A negative value, as a failed open
// gives, is held but not closed. Copying is deleted because two owners would close the same number
// twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// A regular file's bytes, read through no link; false when it is missing, no regular file or too big.
enum class Read { Ok, Missing, Bad };
// Opens the name relative to dir. O_NONBLOCK keeps the open from hanging on a FIFO nobody writes
// to; the type is checked afterwards on the descriptor itself, so it concerns the very file that
// is read. After Bad, out may hold part of the bytes.
Read ReadSmallFile(int dir, const char* name, size_t max, std::string* out) {
    Fd f(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) {
        return errno == ENOENT ? Read::Missing : Read::Bad;
    }
    struct stat st {};
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > max) {
        return Read::Bad;
    }
    out->clear();
    char buffer[65536];
    ssize_t n;
    while ((n = read(f.fd, buffer, sizeof buffer)) > 0) {
        out->append(buffer, static_cast<size_t>(n));
        // Checked again while reading, since the file may have grown after fstat gave its size.
        if (out->size() > max) {
            return Read::Bad;
        }
    }
    return n == 0 ? Read::Ok : Read::Bad;
}

// The caller owns the returned key and frees it with EVP_PKEY_free. Null stands for an unreadable
// file as well as for a key of another type or an RSA key under 2048 bits, such as one of 1024.
EVP_PKEY* LoadKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) {
        return nullptr;
    }
    int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_ED25519 || (type == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) >= 2048)) {
        return key;
    }
    EVP_PKEY_free(key);
    return nullptr;
}

QVCodeSignStatus Verify(EVP_PKEY* key, const void* data, size_t length, const void* signature,
                        size_t signatureLength) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        return kQVCodeSignReadFailed;
    }
    bool ok = false;
    // Set by EVP_DigestVerifyInit and owned by ctx, so it is not freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519) {
        // Ed25519 does its own hashing: the digest must be null and the message is handed over
        // whole in one call.
        ok = EVP_DigestVerifyInit(ctx, &pctx, nullptr, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, static_cast<const unsigned char*>(signature), signatureLength,
                              static_cast<const unsigned char*>(data), length) == 1;
    } else {
        // The padding has to be set before the MGF1 digest and the salt length, which OpenSSL
        // accepts only for a suitable padding. The salt length is fixed at 32, so a signature made
        // with another salt length fails.
        ok = EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
             EVP_DigestVerify(ctx, static_cast<const unsigned char*>(signature), signatureLength,
                              static_cast<const unsigned char*>(data), length) == 1;
    }
    EVP_MD_CTX_free(ctx);
    // Any step that fails above, not just the final comparison, ends as an invalid signature.
    return ok ? kQVCodeSignValid : kQVCodeSignSignatureInvalid;
}

// Upper case is refused because digests are later compared as strings with what Hex writes, which
// is lower case.
bool IsHexDigest(const std::string& s) {
    if (s.size() != 64) {
        return false;
    }
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A path inside the folder: relative, no empty, "." or ".." part, no backslash or control character.
bool IsPlainPath(const std::string& p) {
    if (p.empty() || p.front() == '/' || p.back() == '/') {
        return false;
    }
    size_t start = 0;
    // Takes the path part by part. "a//b" gives "a", then an empty part, and is refused; "a/b"
    // gives "a", then "b", where no further slash is found and the loop ends.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Bytes are taken as unsigned so that those of UTF-8 names, 0x80 and up, pass; as signed
    // values they would be negative and fall under 0x20.
    for (unsigned char c : p) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            return false;
        }
    }
    return true;
}

// Fills entries with path to digest. On false, entries may hold the lines read before the bad one.
// An empty text is accepted and gives no entries.
bool ParseManifest(const std::string& text, std::map<std::string, std::string>* entries) {
    size_t at = 0;
    std::string previous;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            return false; // every line ends with a line feed
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // 67 is 64 digits, two spaces and at least one byte of path, which therefore starts at 66.
        if (line.size() < 67 || line[64] != ' ' || line[65] != ' ') {
            return false;
        }
        std::string digest = line.substr(0, 64), path = line.substr(66);
        // The order must be strictly rising by bytes, which refuses a repeated path too, so the
        // emplace below never meets an existing key.
        if (!IsHexDigest(digest) || !IsPlainPath(path) || (!first && !(previous < path))) {
            return false;
        }
        entries->emplace(path, digest);
        previous = path;
        first = false;
    }
    return true;
}

// High half of each byte first: 0xAF becomes "af". A SHA-256 digest of 32 bytes gives 64
// characters.
std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// The SHA-256 of an open file, or "" when it cannot be read.
std::string Digest(int fd) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return "";
    }
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // n is 0 at the end of the file and -1 after a failed read; a digest of a partly read file is
    // not returned.
    bool ok = n == 0 && EVP_DigestFinal_ex(ctx, md, &length) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? Hex(md, length) : "";
}

// Shared by all levels of one WalkFolder recursion. The caller sets signatureFolder beforehand;
// result has a meaning only once WalkFolder has returned false.
struct Walk {
    std::string signatureFolder;              // relative, "" at the top
    std::map<std::string, std::string> files; // path -> digest
    QVCodeSignResult result;
};

// Every entry under the open folder dir (whose path inside the signed folder is prefix).
bool WalkFolder(int dir, const std::string& prefix, int depth, Walk* walk) {
    // The signed folder itself is depth 0, so folders nested 32 deep are still entered and one at
    // 33 ends the walk.
    if (depth > kMaxDepth) {
        walk->result = {kQVCodeSignReadFailed, prefix};
        return false;
    }
    // closedir closes the descriptor it was given, while dir is still needed below to open the
    // entries, so the listing works on a duplicate. When fdopendir fails, the duplicate remains
    // ours to close.
    int listing = dup(dir);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (d == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        walk->result = {kQVCodeSignReadFailed, prefix};
        return false;
    }
    // Names are collected first so that the listing is closed before going deeper; otherwise each
    // level would hold one more descriptor open.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    for (const std::string& name : names) {
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            walk->result = {kQVCodeSignReadFailed, path};
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // If the entry was exchanged for a link or a file since fstatat, this open fails
            // rather than leading elsewhere.
            Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) {
                walk->result = {kQVCodeSignReadFailed, path};
                return false;
            }
            if (!WalkFolder(sub.fd, path, depth + 1, walk)) {
                return false;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            walk->result = {kQVCodeSignUnsupportedFile, path};
            return false;
        }
        // Just these two names in just this folder are exempt, as they cannot list themselves.
        // Anything else lying beside them is digested and must be accounted for like other files.
        if (prefix == walk->signatureFolder && (name == "Manifest" || name == "Signature")) {
            continue;
        }
        if (walk->files.size() >= kMaxFiles) {
            walk->result = {kQVCodeSignReadFailed, path};
            return false;
        }
        Fd file(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The entry may have changed between fstatat and the open, so the type is checked again on
        // what was really opened.
        struct stat again {};
        if (file.fd < 0 || fstat(file.fd, &again) != 0 || !S_ISREG(again.st_mode)) {
            walk->result = {file.fd < 0 ? kQVCodeSignReadFailed : kQVCodeSignUnsupportedFile, path};
            return false;
        }
        std::string digest = Digest(file.fd);
        if (digest.empty()) {
            walk->result = {kQVCodeSignReadFailed, path};
            return false;
        }
        walk->files.emplace(path, digest);
    }
    return true;
}

} // namespace

QVCodeSignStatus QVCodeSignVerifyData(const void* data, size_t length, const void* signature,
                                      size_t signatureLength, const std::string& publicKeyPath) {
    EVP_PKEY* key = LoadKey(publicKeyPath);
    if (key == nullptr) {
        return kQVCodeSignIdentityUnusable;
    }
    // The key is loaded first, so an unusable identity is reported even when the signature is
    // empty or too long.
    QVCodeSignStatus status = signatureLength == 0 || signatureLength > kMaxSignature
                                  ? kQVCodeSignSignatureInvalid
                                  : Verify(key, data, length, signature, signatureLength);
    EVP_PKEY_free(key);
    return status;
}

QVCodeSignResult QVCodeSignVerifyFolder(const std::string& folder, const std::string& publicKeyPath,
                                        const std::vector<std::string>& addedLater) {
    // A link in place of the folder, or a folder that cannot be opened, is reported as
    // kQVCodeSignNotAFolder too.
    Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) {
        return {kQVCodeSignNotAFolder, ""};
    }
    struct stat st {};
    Walk walk;
    if (fstatat(root.fd, "Contents", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        walk.signatureFolder = "Contents/_CodeSignature";
    } else {
        walk.signatureFolder = "_CodeSignature";
    }
    Fd signatures(
        openat(root.fd, walk.signatureFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (signatures.fd < 0) {
        // errno is read before the path is copied, as a braced list is evaluated left to right;
        // the copy could change it.
        return {errno == ENOENT ? kQVCodeSignUnsigned : kQVCodeSignReadFailed, walk.signatureFolder};
    }
    std::string manifest, signature;
    for (auto [name, max, out] : {std::tuple{"Manifest", kMaxManifest, &manifest},
                                  std::tuple{"Signature", kMaxSignature, &signature}}) {
        Read r = ReadSmallFile(signatures.fd, name, max, out);
        if (r != Read::Ok) {
            return {r == Read::Missing ? kQVCodeSignUnsigned : kQVCodeSignReadFailed,
                    walk.signatureFolder + "/" + name};
        }
    }
    // The signature is checked before the manifest is parsed, so ParseManifest sees only bytes the
    // key's owner signed.
    QVCodeSignStatus status = QVCodeSignVerifyData(manifest.data(), manifest.size(), signature.data(),
                                                   signature.size(), publicKeyPath);
    if (status != kQVCodeSignValid) {
        // With an unusable identity the path stays empty, since no file of the folder is at fault.
        return {status, status == kQVCodeSignSignatureInvalid ? walk.signatureFolder + "/Signature" : ""};
    }
    std::map<std::string, std::string> sealed;
    if (!ParseManifest(manifest, &sealed)) {
        return {kQVCodeSignManifestInvalid, walk.signatureFolder + "/Manifest"};
    }
    if (!WalkFolder(root.fd, "", 0, &walk)) {
        return walk.result;
    }
    // Unlisted files are looked for first, so a folder with both an unlisted and a changed file
    // reports the unlisted one. Maps are sorted, so the first path in byte order is named.
    for (const auto& [path, digest] : walk.files) {
        if (sealed.count(path) == 0 &&
            std::find(addedLater.begin(), addedLater.end(), path) == addedLater.end()) {
            return {kQVCodeSignFileNotSealed, path};
        }
    }
    // addedLater is not consulted here: a file named there but also listed in the manifest must be
    // present with its listed digest.
    for (const auto& [path, digest] : sealed) {
        auto found = walk.files.find(path);
        if (found == walk.files.end()) {
            return {kQVCodeSignFileMissing, path};
        }
        if (found->second != digest) {
            return {kQVCodeSignFileModified, path};
        }
    }
    return {kQVCodeSignValid, ""};
}

const char* QVCodeSignStatusText(QVCodeSignStatus status) {
    // There is no default, so compilers can warn about a status left out; a value outside the
    // enumeration falls through to "unknown".
    switch (status) {
    case kQVCodeSignValid:
        return "the signature is valid";
    case kQVCodeSignNotAFolder:
        return "not a folder";
    case kQVCodeSignUnsigned:
        return "not signed";
    case kQVCodeSignSignatureInvalid:
        return "the signature is not the maker's";
    case kQVCodeSignManifestInvalid:
        return "the manifest is malformed";
    case kQVCodeSignFileNotSealed:
        return "a file is not in the manifest";
    case kQVCodeSignFileModified:
        return "a file was changed";
    case kQVCodeSignFileMissing:
        return "a file is missing";
    case kQVCodeSignUnsupportedFile:
        return "a link or special file is in it";
    case kQVCodeSignIdentityUnusable:
        return "the signing identity cannot be used";
    case kQVCodeSignReadFailed:
        return "it could not be read";
    }
    return "unknown";
}

// Returns a copy made under the lock, so a later change of the override does not touch it. The
// verifying functions take the key's path as an argument and do not look here themselves.
std::string QVCodeSignMakerIdentityPath() {
    std::lock_guard<std::mutex> hold(gIdentityLock);
    return gIdentityOverride.empty() ? std::string(QV_MAKER_SIGNING_KEY) : gIdentityOverride;
}

void QVCodeSignSetMakerIdentityPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(gIdentityLock);
    gIdentityOverride = path;
}
