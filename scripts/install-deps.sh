#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Rowcraft need.
# Only missing packages are installed; `apt-get update` runs at most once. Safe to run twice.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake g++ make ninja-build pkg-config
  # Qt 6 and its own translations (standard dialogs)
  qt6-base-dev qt6-translations-l10n
  # workbook readers
  libzip-dev libexpat1-dev libgsf-1-dev
  # opening encrypted workbooks (ciphers and hashes come from libcrypto)
  libssl-dev
  # report: shaping, bidi, subsetting, PDF objects
  libharfbuzz-dev libfribidi-dev libqpdf-dev zlib1g-dev libfontconfig-dev
  # report: the tagged structure's object streams, compressed faster than zlib does
  libdeflate-dev
  # archival (PDF/A) reports: the sRGB colour profile they embed
  icc-profiles-free
  # report and interface fonts (the colour emoji face draws the buttons' symbols)
  fonts-noto-core fonts-noto-extra fonts-noto-cjk fonts-noto-color-emoji
  # outline emoji for reports (the colour face has bitmaps only)
  fonts-symbola
  # tests and benchmarks: PDF inspection, a virtual display, fixture tools
  qpdf poppler-utils mupdf-tools python3-pdfminer xvfb xauth unzip python3-xlsxwriter
  # package checks: the AppStream file and the desktop entry are validated
  appstream desktop-file-utils
  # tests: the PDF/A checker (PDFBox Preflight) and what it needs on Java 17
  default-jre-headless libpdfbox2-java libactivation-java libjaxb-api-java
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
