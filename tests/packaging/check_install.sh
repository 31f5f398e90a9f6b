#!/usr/bin/env bash
# Installs a build into a temporary prefix (cmake --install, no root needed) and checks what lands
# there: exactly the expected files; both programs answer --version with the project version (the
# player without a display); the desktop entry, the MIME type and the icons fit together; the man pages
# are well-formed and name every option that --help names.
#
#   check_install.sh BUILD_DIR VERSION gui|nogui
set -euo pipefail
build=$1
version=$2
gui=$3
mime_type=application/x-vok-recording

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

# Exactly these files, nothing else (no test tools, no stray build output).
expected=(bin/quorvin-cli share/man/man1/quorvin-cli.1.gz)
if [ "$gui" = gui ]; then
  expected+=(bin/quorvin share/man/man1/quorvin.1.gz share/applications/quorvin.desktop
    share/mime/packages/quorvin.xml share/icons/hicolor/scalable/apps/quorvin.svg)
  for n in 16 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${n}x${n}/apps/quorvin.png")
  done
fi
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) \
  || fail "the installed files differ from the expected ones (< expected, > installed)"

# --version prints "NAME VERSION", and the man page documents every option of --help.
check_program() {
  local name=$1
  local bin="$prefix/bin/$name"
  [ -x "$bin" ] || { fail "$name is not installed as an executable"; return; }
  local answer
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" --version 2>&1) \
    || fail "$name --version failed: $answer"
  [ "$answer" = "$name $version" ] || fail "$name --version printed '$answer', not '$name $version'"

  local man="$prefix/share/man/man1/$name.1.gz"
  local page
  page=$(gzip -dc "$man") || { fail "$man is not gzip data"; return; }
  local title=${name^^}
  local th=".TH ${title//-/\\-} 1 \"\" \"Quorvin $version\""
  grep -qxF -- "$th \"User Commands\"" <<<"$page" || fail "$name.1 has no line '$th \"User Commands\"'"
  grep -q '@[A-Z_]*@' <<<"$page" && fail "$name.1 holds an unreplaced @VARIABLE@"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS'; do
    grep -q "^\.SH $section\$" <<<"$page" || fail "$name.1 has no $section section"
  done
  local help
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" --help) || fail "$name --help failed"
  local options
  options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
  [ -n "$options" ] || fail "$name --help names no option"
  for option in $options; do
    grep -qF -- "${option//-/\\-}" <<<"$page" || fail "$name.1 does not document $option"
  done
}

check_program quorvin-cli
if [ "$gui" = gui ]; then
  check_program quorvin

  desktop="$prefix/share/applications/quorvin.desktop"
  for line in 'Type=Application' 'Name=Quorvin' 'Exec=quorvin %f' 'Icon=quorvin' \
    'Categories=AudioVideo;Video;Player;' "MimeType=$mime_type;"; do
    grep -qxF "$line" "$desktop" || fail "quorvin.desktop has no line '$line'"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects quorvin.desktop"
  else
    echo "note: desktop-file-validate not found (desktop-file-utils); the entry's syntax is not checked"
  fi

  xml="$prefix/share/mime/packages/quorvin.xml"
  grep -q "<mime-type type=\"$mime_type\">" "$xml" || fail "quorvin.xml does not define $mime_type"
  if command -v update-mime-database >/dev/null; then
    # Build a MIME database of this file alone, as the desktop's does on installation.
    db="$prefix/mime-db"
    mkdir -p "$db/packages"
    cp "$xml" "$db/packages/"
    if update-mime-database "$db" >/dev/null 2>&1; then
      grep -qx "50:$mime_type:\*\.vok" "$db/globs2" || fail "the MIME database does not map *.vok to $mime_type"
      grep -aq "DBDK" "$db/magic" || fail "the MIME database has no magic for the data file's header"
    else
      fail "update-mime-database rejects quorvin.xml"
    fi
  else
    echo "note: update-mime-database not found (shared-mime-info); the MIME file is not compiled"
  fi

  # Each PNG is one of the size its folder names (width and height from the IHDR chunk).
  for n in 16 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${n}x${n}/apps/quorvin.png"
    [ -f "$png" ] || continue
    head=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
    [ "${head:0:16}" = 89504e470d0a1a0a ] || { fail "quorvin.png in ${n}x${n} is not a PNG"; continue; }
    w=$((16#${head:32:8}))
    h=$((16#${head:40:8}))
    [ "$w $h" = "$n $n" ] || fail "quorvin.png in ${n}x${n} is $w x $h"
  done
  grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/quorvin.svg" || fail "quorvin.svg is no SVG"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installation holds every file, and each checks out"
