#!/usr/bin/env bash
# Usage: install_desktop.sh CMAKE BUILD_DIR ROOT_PREFIX DESKTOP_FILE_VALIDATE
# Installs the build into an empty staging folder (DESTDIR). Its "usr/share/applications" under the
# root prefix must hold the desktop entries of the scanning application and of the wireless setup, and
# each entry there must be valid to desktop-file-validate and name installed files in its Exec; "usr/bin/setuphost" must be there.
# Then, in a mount namespace of its own where the staged tree stands at the root prefix, every
# installed program must find its libraries, and the wireless setup's entry, run as a desktop runs it,
# must show the plug-in's first page.
set -uo pipefail
if [ "${QV_INSTALL_NAMESPACE:-}" != 1 ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace (needs root)"
    exit 77
  fi
  exec unshare --mount --propagation private env QV_INSTALL_NAMESPACE=1 bash "$0" "$@"
fi
cmake=$1 build=$2 root=$3 validate=$4
root=${root%/}
work=$(mktemp -d)
dest="$work/dest"
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR="$dest" "$cmake" --install "$build" --prefix "${root:-/}" > "$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -20 "$work/install.log")"

apps="$root/usr/share/applications"
echo "Desktop entries in $apps:"
listed=$(cd "$dest$apps" 2>/dev/null && ls)
echo "$listed" | sed 's/^/  /'
for wanted in qv-wireless-setup.desktop scandesk.desktop; do
  grep -qx "$wanted" <<<"$listed" || fail "no $wanted among the desktop entries: $listed"
done
[ -e "$dest/share/applications" ] && fail "an entry went to share/applications under the prefix, where no desktop reads"
[ -x "$dest$root/usr/bin/setuphost" ] || fail "no setuphost at $root/usr/bin"

# The words of an entry's Exec line, its quotes taken off (the entries quote whole paths only).
exec_words() {
  sed -n 's/^Exec=//p' "$1" | tr ' ' '\n' | sed 's/^"\(.*\)"$/\1/' | grep -v '^%'
}
for entry in "$dest$apps"/*.desktop; do
  "$validate" "$entry" || fail "desktop-file-validate refuses $(basename "$entry")"
  while IFS= read -r word; do
    [ -e "$dest$word" ] || fail "$(basename "$entry") names $word, which the install did not write"
  done < <(exec_words "$entry")
  echo "  $(basename "$entry"): valid; Exec=$(exec_words "$entry" | tr '\n' ' ')"
done

# The staged tree where the programs look for it.
mkdir -p "$root" 2>/dev/null
[ -d "$root" ] || { echo "SKIP: no folder $root to stand the staged tree on"; exit 77; }
mount --bind "$dest$root" "$root" || fail "cannot mount the staged tree"
mounted="$root"
for program in "$root/usr/bin/setuphost" "$root/Applications/scandesk.app/Contents/MacOS/scandesk"; do
  missing=$(ldd "$program" | grep 'not found')
  [ -z "$missing" ] || fail "$program does not find: $missing"
done
# As a desktop starts it (the script only asks for the page it shows).
mapfile -t command < <(exec_words "$dest$apps/qv-wireless-setup.desktop")
page=$(printf 'show\n' | QT_QPA_PLATFORM=offscreen timeout 30 "${command[0]}" --script - "${command[@]:1}" 2>"$work/err") ||
  fail "the wireless setup did not start: $(cat "$work/err")"
echo "$page" | sed 's/^/  /'
grep -qx 'plugin: airjoin.plugin' <<<"$page" || fail "no airjoin page"
grep -qx 'title: Wireless Network Setup' <<<"$page" || fail "not the first pane's title"
echo "install_desktop: both entries valid and installed where desktops read them; the installed setup host shows the installed wireless setup"
