#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcups2-dev libcupsimage2-dev zlib1g-dev libssl-dev openssl
  libpugixml-dev libplist-dev libxml2-dev tzdata
  libopencv-dev libpng-dev libjpeg-dev libtiff-dev
  cups-daemon cups-client cups-filters cups-bsd
  qpdf poppler-utils ghostscript python3 python3-cairo
  liblcms2-dev mupdf-tools libgs-common
  procps
  texlive-latex-base img2pdf unpaper
  cups-ppdc time
  avahi-daemon avahi-utils libavahi-client-dev libavahi-common-dev dbus iproute2 util-linux
  libsecret-1-dev gnome-keyring libsecret-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
