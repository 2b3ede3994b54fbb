// HTTP and HTTPS to a device through libcurl, with the device's certificate checked.

#include "DMWebTransport.h"

#include <devicemodel/ADMConfigurationProtocols.h>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::dmweb {

namespace {

// Requests run on threads of their own, and libcurl's global set-up should happen once, before any
// handle is made. call_once also makes other threads wait until it has finished.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The whole text must be a number from 1 to 65535: "8080" gives 8080, while "80a", "0" and "70000"
// give the fallback. A number too large for long is clamped by strtol and so falls outside the
// range too.
int PortFrom(const char* variable, int fallback) {
    const char* v = std::getenv(variable);
    if (v == nullptr || *v == '\0') {
        return fallback;
    }
    char* end = nullptr;
    long p = std::strtol(v, &end, 10);
    return *end == '\0' && p > 0 && p < 65536 ? static_cast<int>(p) : fallback;
}

std::string URLFor(const Exchange& e) {
    // A colon marks an IPv6 address, which needs brackets to keep its colons apart from the port.
    // The host must therefore arrive without brackets, or it would get a second pair.
    bool v6 = e.host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + e.host + "]" : e.host;
    int port = e.secure ? HTTPSPort() : HTTPPort();
    // "a.plist" becomes "/a.plist" and an empty path "/", so the port is always followed by a
    // slash.
    std::string path = e.path.empty() || e.path[0] != '/' ? "/" + e.path : e.path;
    return std::string(e.secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
}

size_t Collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    // libcurl takes any other count than the one it passed as a failure and stops the transfer.
    return size * count;
}

std::string Base64(const unsigned char* bytes, size_t length) {
    // Four characters for every three bytes begun, plus one for the zero EVP_EncodeBlock writes at
    // the end. A 32-byte digest needs 4 x 11 + 1 = 45, and the resize cuts that to the 44
    // characters of text.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(length));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// "sha256//BASE64" of the public key of a PEM certificate, "" when it cannot be read.
std::string PinOfPEM(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio) {
        BIO_free(bio);
    }
    if (cert == nullptr) {
        return {};
    }
    unsigned char* der = nullptr;
    // The digest covers the public key and not the whole certificate, so a certificate renewed
    // with the same key keeps its pin. The key is borrowed from cert, which is freed only
    // afterwards; der is allocated by OpenSSL and has to be freed with OPENSSL_free.
    int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    X509_free(cert);
    if (length <= 0) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    return ok ? "sha256//" + Base64(digest, digestLength) : std::string();
}

// The common options of every transfer; errors into buffer.
CURL* NewTransfer(const std::string& url, double timeout, char* errors) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return nullptr;
    }
    // Seconds become milliseconds: 2.5 gives 2500, and 0 or less gives 30000. The same limit
    // serves for connecting and for the whole transfer.
    long ms = static_cast<long>(timeout > 0 ? timeout * 1000 : 30000);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this libcurl may use signals for its timeouts, which does not work well in a program
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // a device on the local network: never a proxy
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
    // libcurl keeps this pointer, so the buffer must hold CURL_ERROR_SIZE bytes and outlive the
    // handle.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    return curl;
}

// The device's certificate as it presents it now (the first of its chain), as PEM; "" when the
// handshake fails. Nothing is sent over this connection.
std::string FetchPEM(const std::string& url, double timeout, std::string* reason) {
    char errors[CURL_ERROR_SIZE] = {};
    CURL* curl = NewTransfer(url, timeout, errors);
    if (curl == nullptr) {
        return {};
    }
    // libcurl stops after the handshake and sends no request. CERTINFO has to be set beforehand
    // too, since the chain is collected during the handshake.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    // Only read here; the key is what will be checked on every later connection.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    std::string pem;
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        struct curl_certinfo* info = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
            // Entry 0 is the device's own certificate, as a list of "name:value" lines; skipping
            // the 5 characters of "Cert:" leaves the PEM text. The list belongs to the handle, so
            // the text is copied before the cleanup.
            for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
                if (std::strncmp(s->data, "Cert:", 5) == 0) {
                    pem = s->data + 5;
                }
            }
        }
    } else {
        *reason = errors[0] ? errors : curl_easy_strerror(code);
    }
    curl_easy_cleanup(curl);
    return pem;
}

std::string ReadPin(const std::string& file) {
    std::ifstream in(file);
    std::string pin;
    std::getline(in, pin);
    // A missing file, an empty one and a first line without the prefix all read as no pin, which
    // Perform handles as a first contact.
    return pin.rfind("sha256//", 0) == 0 ? pin : std::string();
}

bool MakeFolders(const std::string& folder) {
    std::string at;
    std::stringstream parts(folder);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // For "/a/b" this goes through "/", "/a/" and "/a/b/"; the empty part before the first
        // slash is skipped. Folders that exist already are fine, and new ones are open to the user
        // only.
        at += part + "/";
        if (!part.empty() && mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool WritePin(const std::string& file, const std::string& pin) {
    std::string folder = file.substr(0, file.rfind('/'));
    if (!MakeFolders(folder)) {
        return false;
    }
    // Written beside the target and renamed over it, so a reader finds either the old pin or the
    // complete new one. After a failure the old file is untouched.
    std::string temp = file + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    std::string line = pin + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // close comes first in the expression so that the descriptor is closed even when the write
    // failed; an error reported only at closing counts as well.
    ok = close(fd) == 0 && ok;
    return ok && rename(temp.c_str(), file.c_str()) == 0;
}

// system checks the certificate against the installed authorities and the host name, pinned
// against the key kept for the device. For plain HTTP the choice has no effect.
enum class Trust { system, pinned };

Answer Run(const Exchange& e, const std::string& url, Trust trust, const std::string& pin, CURLcode* curlCode) {
    Answer answer;
    char errors[CURL_ERROR_SIZE] = {};
    CURL* curl = NewTransfer(url, e.timeout, errors);
    if (curl == nullptr) {
        // curlCode is left as it was here, so Perform still sees CURLE_OK and returns this answer
        // instead of going on to the pin.
        answer.error = kDMConfigurationErrorNoAnswer;
        answer.reason = "the transfer could not be set up";
        return answer;
    }
    curl_slist* headers = nullptr;
    if (!e.contentType.empty()) {
        headers = curl_slist_append(headers, ("Content-Type: " + e.contentType).c_str());
    }
    // Removes the Expect header, with which libcurl would wait for a "100 Continue" before sending
    // larger bodies. The list must live until the transfer is over.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (e.method == "HEAD") {
        // Tells libcurl not to wait for a body, which a HEAD answer does not have.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (e.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, e.method.c_str());
        // libcurl does not copy the body, so e.body must stay unchanged until the transfer ends.
        // The size is given because the body may contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, e.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(e.body.size()));
    }
    if (e.secure && trust == Trust::pinned) {
        // The key kept for this device is the check: its certificate is its own, not a CA's.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        // The key is compared during the handshake, so on a mismatch the transfer ends before the
        // request goes out.
        curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    } else if (e.secure) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    CURLcode code = curl_easy_perform(curl);
    *curlCode = code;
    // Any HTTP status counts as a completed transfer: a 404 leaves error unset and is judged by
    // the caller.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        answer.contentType = type ? type : "";
    } else {
        answer.error = kDMConfigurationErrorNoAnswer;
        answer.reason = errors[0] ? errors : curl_easy_strerror(code);
        // A transfer may break off halfway, and part of a document must not be taken for an
        // answer.
        answer.body.clear();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

} // namespace

int HTTPPort() {
    return PortFrom("QV_DEVICE_HTTP_PORT", QV_DEVICE_HTTP_PORT);
}

int HTTPSPort() {
    return PortFrom("QV_DEVICE_HTTPS_PORT", QV_DEVICE_HTTPS_PORT);
}

std::string PinFileFor(const std::string& host) {
    std::string base;
    // Only absolute paths are accepted, with XDG_CONFIG_HOME before HOME. With neither, the result
    // is empty and Perform refuses a device the system does not trust.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    // The address as a file name: letters, digits, "." and "-" kept, anything else (":" of IPv6) "_".
    std::string name;
    for (char c : host) {
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    }
    // The added "_" keeps the name from being empty or starting with a dot.
    if (name.empty() || name[0] == '.') {
        name = "_" + name;
    }
    // The port is part of the name, so two devices reached through one address on different ports
    // keep separate pins: "printer" on port 8443 gives printer_8443.pin.
    return base + "/qv/dmf/certificates/" + name + "_" + std::to_string(HTTPSPort()) + ".pin";
}

Answer Perform(const Exchange& e) {
    GlobalInit();
    Answer none;
    if (e.host.empty()) {
        none.error = kDMConfigurationErrorNoAnswer;
        none.reason = "the device has no address";
        return none;
    }
    const std::string url = URLFor(e);
    CURLcode code = CURLE_OK;
    if (!e.secure) {
        return Run(e, url, Trust::system, {}, &code);
    }
    Answer trusted = Run(e, url, Trust::system, {}, &code);
    // Verification fails during the handshake, before the request is sent, so repeating it with
    // the pin below does not make the device carry out a POST or PUT twice. After any other
    // failure the request is not repeated.
    if (code != CURLE_PEER_FAILED_VERIFICATION) {
        return trusted; // trusted by the system, or no TLS answer at all
    }
    const std::string file = PinFileFor(e.host);
    if (file.empty()) {
        trusted.error = kDMConfigurationErrorUntrustedDevice;
        trusted.reason = "the device's certificate is not trusted and there is no folder to keep it in";
        return trusted;
    }
    // The first contact fetches the key and keeps it; later ones only read it. The pin has to be
    // stored before the request goes out, or the next contact would have nothing to compare with.
    std::string pin = ReadPin(file);
    if (pin.empty()) {
        std::string reason;
        std::string pem = FetchPEM(url, e.timeout, &reason);
        pin = PinOfPEM(pem);
        if (pin.empty() || !WritePin(file, pin)) {
            Answer failed;
            // An empty pin means the certificate could not be had, which counts as no answer;
            // otherwise the file could not be written and the device stays untrusted.
            failed.error = pin.empty() ? kDMConfigurationErrorNoAnswer : kDMConfigurationErrorUntrustedDevice;
            failed.reason = pin.empty() ? "the device's certificate could not be read: " + reason
                                        : "the device's certificate could not be kept in " + file;
            return failed;
        }
    }
    Answer answer = Run(e, url, Trust::pinned, pin, &code);
    // The kept pin is not replaced here, so the device stays refused on each later request until
    // the file is removed.
    if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        answer.error = kDMConfigurationErrorUntrustedDevice;
        answer.reason = "the device at " + e.host + " presented a certificate other than the one trusted for it on first use (kept in " +
                        file + "); nothing was sent. If its certificate was replaced on purpose, remove that file to trust the new one";
    }
    return answer;
}

} // namespace qv::dmweb
