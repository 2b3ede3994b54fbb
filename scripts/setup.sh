#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcups2-dev libcupsimage2-dev zlib1g-dev libssl-dev openssl
  libpugixml-dev libplist-dev libxml2-dev tzdata
  libopencv-dev libpng-dev libjpeg-dev libtiff-dev
  cups cups-daemon cups-client cups-filters cups-bsd
  qpdf poppler-utils ghostscript python3 python3-cairo python3-pil python3-numpy
  liblcms2-dev mupdf-tools libgs-common fonts-urw-base35
  procps
  texlive-latex-base img2pdf unpaper
  cups-ppdc time
  avahi-daemon avahi-utils libavahi-client-dev libavahi-common-dev dbus iproute2 util-linux
  libsecret-1-dev gnome-keyring libsecret-tools
  locales libudev-dev umockdev libumockdev-dev
  qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins fonts-dejavu-core python3-dbusmock
  libsane-dev sane-utils imagemagick libimage-exiftool-perl
  libcairo2-dev desktop-file-utils
  libcurl4-openssl-dev libarchive-dev libcpp-httplib-dev curl
  libproxy-dev openssl
  cups-ipp-utils xvfb xauth
  samba libsmbclient-dev
  libebook-contacts1.2-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Locales whose measurement systems the scan tests compare (metric and US).
for loc in de_DE en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    $sudo localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done
