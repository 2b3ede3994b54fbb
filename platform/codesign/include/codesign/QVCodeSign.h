#pragma once
// Code signatures of bundles and other folders. A signed folder carries a manifest of the SHA-256
// digest of every file in it and a signature over that manifest made with the maker's private key; it
// is verified against the maker's public key, the signing identity (an installation setting).
//
// The signature files lie in "Contents/_CodeSignature/" of a bundle (a folder that has a "Contents"
// folder), else in "_CodeSignature/" of the folder:
//   "Manifest"   one line per file, "<64 lower-case hexadecimal digits>  <path inside the folder>\n" (as
//                sha256sum writes them), sorted by the bytes of the path: every regular file of the folder
//                except these two;
//   "Signature"  the signature of the manifest's bytes: Ed25519, or RSA-PSS with SHA-256 (MGF1 with
//                SHA-256, a 32-byte salt).
// A folder verifies only when its signature verifies and its files are exactly those of the manifest
// with their digests; anything in it that is neither a regular file nor a folder (a link, a device, a
// FIFO, a socket) is refused. scripts/qv-sign-bundle.sh signs a folder.

#include <cstddef>
#include <string>
#include <vector>

enum QVCodeSignStatus : int {
    kQVCodeSignValid = 0,
    kQVCodeSignNotAFolder = 1,
    kQVCodeSignUnsigned = 2,         // no manifest or no signature
    kQVCodeSignSignatureInvalid = 3, // the signature is not the identity's over this manifest
    kQVCodeSignManifestInvalid = 4,  // a line that is no digest and plain path, or out of order
    kQVCodeSignFileNotSealed = 5,    // a file the manifest does not list
    kQVCodeSignFileModified = 6,     // a file whose digest differs
    kQVCodeSignFileMissing = 7,      // a listed file that is not there
    kQVCodeSignUnsupportedFile = 8,  // a link, device, FIFO or socket
    kQVCodeSignIdentityUnusable = 9, // the public key cannot be read, or is no Ed25519 or RSA key
    kQVCodeSignReadFailed = 10,      // a file or folder could not be read, or the folder is too large
};

struct QVCodeSignResult {
    QVCodeSignStatus status = kQVCodeSignValid;
    std::string path; // the file concerned, inside the folder ("" when none)
    bool valid() const { return status == kQVCodeSignValid; }
};

// Verifies the folder against the public key in the PEM file. addedLater names files (paths inside the
// folder) that their user writes into it after the check, such as the file information a downloaded
// firmware bundle is given: they may be there unlisted; a listed one must still match.
QVCodeSignResult QVCodeSignVerifyFolder(const std::string& folder, const std::string& publicKeyPath,
                                        const std::vector<std::string>& addedLater = {});
// Verifies a signature of the data (made as above) against the public key in the PEM file.
QVCodeSignStatus QVCodeSignVerifyData(const void* data, size_t length, const void* signature,
                                      size_t signatureLength, const std::string& publicKeyPath);
// Words for a status, for logs.
const char* QVCodeSignStatusText(QVCodeSignStatus status);

// The maker's signing identity: the PEM file of the public key that downloaded code must be signed
// with (QV_ROOT_PREFIX "/Library/Printers/qv/Keys/MakerSigningKey.pem" unless the build named another),
// or the one this process was told to trust instead.
std::string QVCodeSignMakerIdentityPath();
// For a program that trusts another key (tests with a key of their own); "" goes back to the setting.
void QVCodeSignSetMakerIdentityPath(const std::string& path);
