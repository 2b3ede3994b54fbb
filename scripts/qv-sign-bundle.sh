#!/bin/sh
# Signs a bundle (or any folder) for the code-signature check of downloaded code:
#     scripts/qv-sign-bundle.sh PRIVATE-KEY.pem FOLDER
# writes "Contents/_CodeSignature/" (a bundle: a folder with "Contents") or "_CodeSignature/" with
# "Manifest", the SHA-256 of every other file as sha256sum writes it, sorted by path, and "Signature",
# the manifest's signature by the key: Ed25519, or RSA-PSS with SHA-256 and a 32-byte salt. A folder
# holding links or special files, or file names with a backslash or a line feed, is refused.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 PRIVATE-KEY.pem FOLDER" >&2; exit 2; }
key=$1
folder=${2%/}
[ -d "$folder" ] || { echo "$folder is no folder" >&2; exit 2; }
if [ -d "$folder/Contents" ]; then seal=Contents/_CodeSignature; else seal=_CodeSignature; fi

odd=$(cd "$folder" && find . ! -type f ! -type d -print | head -n 1)
[ -z "$odd" ] || { echo "refused: $odd is neither a file nor a folder" >&2; exit 1; }
nl='
'
odd=$(cd "$folder" && find . \( -name '*\\*' -o -name "*$nl*" \) -print | head -n 1)
[ -z "$odd" ] || { echo "refused: a file name with a backslash or a line feed" >&2; exit 1; }

case $(openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1) in
  ED25519*) kind=ed25519 ;;
  *Private-Key:*) kind=rsa ;;
  *) echo "$key is no Ed25519 or RSA private key" >&2; exit 1 ;;
esac

mkdir -p "$folder/$seal"
rm -f "$folder/$seal/Manifest" "$folder/$seal/Signature"
manifest=$(mktemp)
trap 'rm -f "$manifest"' EXIT
(cd "$folder" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum -- |
   sed 's|^\([0-9a-f]*\)  \./|\1  |') > "$manifest"
cp "$manifest" "$folder/$seal/Manifest"
if [ $kind = ed25519 ]; then
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$folder/$seal/Manifest" -out "$folder/$seal/Signature"
else
  openssl dgst -sha256 -sign "$key" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 \
    -sigopt rsa_mgf1_md:sha256 -out "$folder/$seal/Signature" "$folder/$seal/Manifest"
fi
