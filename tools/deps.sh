#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Run as root.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config ccache git lld
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
  libdcmtk-dev dcmtk
  libmariadb-dev mariadb-server mariadb-client
  unixodbc-dev odbc-mariadb tdsodbc
  libsodium-dev libxlsxwriter-dev libcurl4-openssl-dev openssl ca-certificates
  libsane-dev sane-utils libburn-dev libisofs-dev xorriso genisoimage
  libtiff-dev libopenjp2-7-dev
  libgtest-dev googletest libbenchmark-dev
  python3 python3-pydicom python3-numpy python3-pil python3-openpyxl python3-hl7 socat poppler-utils imagemagick libimage-exiftool-perl dicom3tools libgdcm-tools orthanc
  cifs-utils fonts-noto-cjk fonts-liberation2 xvfb xauth xdotool
  xclip
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
