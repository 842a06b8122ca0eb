#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256) when a certificate is configured, and
# leaves them as they are otherwise:
#   QUVERA_SIGN_PKCS12     the certificate and its private key (a .pfx / .p12 file)
#   QUVERA_SIGN_PASSWORD   its password (read through a pipe, never put on a command line)
#   QUVERA_SIGN_TIMESTAMP  optional RFC 3161 time-stamping service, so signatures outlive the
#                          certificate
# Usage: windows-sign.sh FILE...   (the build calls it for quvera.exe, the uninstaller and the
# installer)
set -euo pipefail
[ -n "${QUVERA_SIGN_PKCS12:-}" ] || exit 0
command -v osslsigncode >/dev/null || { echo "windows-sign: osslsigncode is not installed" >&2; exit 1; }
[ -f "$QUVERA_SIGN_PKCS12" ] || { echo "windows-sign: no certificate at $QUVERA_SIGN_PKCS12" >&2; exit 1; }
timestamp=()
[ -z "${QUVERA_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$QUVERA_SIGN_TIMESTAMP")
for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  # Debian 12's osslsigncode (2.5) reads the password only from a named file, not from "-".
  printf '%s' "${QUVERA_SIGN_PASSWORD:-}" |
    osslsigncode sign -pkcs12 "$QUVERA_SIGN_PKCS12" -readpass /dev/stdin -h sha256 -n Quvera \
      "${timestamp[@]}" -in "$file" -out "$signed" >/dev/null
  mv -f "$signed" "$file"
done
