#!/usr/bin/env bash
# Makes the workbook readers' fixtures (tests/data/xlsx_*, xls_*, ods_*, csv_*).
# Needs xlsxwriter and LibreOffice; they are installed here, not by
# install-deps.sh, because only fixture makers need them. Safe to run twice.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(python3-xlsxwriter python3-cryptography libreoffice-calc-nogui)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

/usr/bin/python3 "$here/tests/data/workbook_make_fixtures.py" "$here/tests/data"
/usr/bin/python3 "$here/tests/data/old_xls_make_fixtures.py" "$here/tests/data"
/usr/bin/python3 "$here/tests/data/encrypted_xls_make_fixtures.py" "$here/tests/data"
/usr/bin/python3 "$here/tests/data/compound_make_fixtures.py" "$here/tests/data"
/usr/bin/python3 "$here/tests/data/tolerant_make_fixtures.py" "$here/tests/data"
/usr/bin/python3 "$here/tests/data/ods_csv_make_fixtures.py" "$here/tests/data"
