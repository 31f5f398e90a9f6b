#!/usr/bin/env bash
# Checks the Debian package on a fresh Debian 12: builds it (scripts/package.sh), makes a minimal
# bookworm system with debootstrap in a folder of its own, installs the package there with apt-get
# (which fetches its dependencies from Debian's mirror) and checks inside that system that
#   - both programs answer --version with the package's version (the player without a display);
#   - a *.vok file has the MIME type application/x-vok-recording and that type opens quorvin.desktop,
#     which is what a file manager asks before it opens a double-clicked recording;
#   - quorvin-cli reads a recording, exports an MP4 of it and verifies the export's manifest;
#   - with an examiner key, a case of the recording with an export becomes a signed package (its report's
#     PDF laid out by Qt offscreen) that sha256sum -c and quorvin-cli verify accept;
#   - the player opens the recording and draws its window (offscreen);
#   - the man pages are there.
# The system is removed afterwards. Needs root (debootstrap, chroot, mounting /proc) and network
# access to deb.debian.org; takes about three minutes with a fast mirror. scripts/test.sh runs it
# when it runs as root (as CI does).
#
#   bash scripts/check-package.sh          MIRROR overrides http://deb.debian.org/debian
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "check-package.sh: run as root (debootstrap and chroot need it)" >&2; exit 2; }
mirror=${MIRROR:-http://deb.debian.org/debian}

bash scripts/package.sh
deb=$(ls dist/quorvin_*.deb | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap

root=$(mktemp -d "$PWD/build-package/bookworm.XXXXXX")
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "== a minimal Debian 12 in $root =="
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
rm -f "$root.log"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "== apt-get install ./$(basename "$deb") =="
mkdir -p "$root/tmp/check"
cp "$deb" "$root/tmp/check/"
build-package/tools/make-recording/make-recording "$root/tmp/check/demo.vok" --demo >/dev/null
in_root apt-get update -q >/dev/null
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/check/$(basename "$deb")" 2>&1 | tail -n 3

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect() {  # expect WHAT WANTED GOT
  if [ "$2" = "$3" ]; then echo "ok: $1: $3"; else fail "$1: '$3', not '$2'"; fi
}

echo "== checks =="
expect "quorvin-cli --version" "quorvin-cli $version" "$(in_root quorvin-cli --version 2>&1)"
expect "quorvin --version" "quorvin $version" "$(in_root quorvin --version 2>&1)"
expect "MIME type of demo.vok" application/x-vok-recording "$(in_root xdg-mime query filetype /tmp/check/demo.vok 2>&1)"
expect "application opening it" quorvin.desktop "$(in_root xdg-mime query default application/x-vok-recording 2>&1)"
for page in quorvin quorvin-cli; do
  [ -s "$root/usr/share/man/man1/$page.1.gz" ] && echo "ok: man page $page(1)" || fail "no man page $page(1)"
done

if in_root quorvin-cli info /tmp/check/demo.vok >/dev/null; then echo "ok: quorvin-cli info"; else fail "quorvin-cli info"; fi
if in_root quorvin-cli export /tmp/check/demo.vok --channel 1 --day 2024-05-14 --from 09:00:00 --to 09:01:00 \
  --format mp4 --out /tmp/check >/dev/null && in_root sh -c 'quorvin-cli verify /tmp/check/*.mp4.manifest.json' >/dev/null; then
  echo "ok: an MP4 export verifies against its manifest"
else
  fail "MP4 export and verify"
fi
if in_root sh -c 'cd /tmp/check && quorvin-cli key new --name "Package check" >/dev/null &&
    quorvin-cli case new c.qvcase >/dev/null && quorvin-cli case add c.qvcase demo.vok >/dev/null && mkdir -p out &&
    quorvin-cli export c.qvcase --channel 1 --day 2024-05-14 --from 09:00:00 --to 09:00:30 --format mp4 --out out >/dev/null &&
    quorvin-cli case package c.qvcase --out pkg >/dev/null && quorvin-cli verify pkg >/dev/null &&
    cd pkg && sha256sum --quiet --strict -c SHA256SUMS' &&
  [ "$(head -c 5 "$root/tmp/check/pkg/report.pdf")" = "%PDF-" ]; then
  echo "ok: a signed case package with its report is made and verifies (sha256sum -c, quorvin-cli verify)"
else
  fail "case package and verify"
fi

in_root env QT_QPA_PLATFORM=offscreen quorvin /tmp/check/demo.vok --channel 1 --at "2024-05-14 09:00:30" \
  --screenshot /tmp/check/player.png >/dev/null 2>&1 || true
if [ -s "$root/tmp/check/player.png" ]; then
  cp "$root/tmp/check/player.png" build-package/installed-player.png
  echo "ok: the installed player opened the recording (build-package/installed-player.png)"
else
  fail "the installed player did not draw its window"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package installs on a fresh Debian 12 and every check passed"
