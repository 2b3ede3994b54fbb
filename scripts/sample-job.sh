#!/usr/bin/env bash
# Usage: bash scripts/sample-job.sh <build dir>
# Runs the built inkrender the way CUPS does: once as a print filter with the 7-argument command line,
# once with 3 arguments, which hands the run to the autosetup tool (a small stub placed here at the
# configured path when no tool is installed there). Prints what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cache="$build/CMakeCache.txt"
if [ ! -f "$cache" ]; then
  echo "sample-job: no configured build in '$build'" >&2
  exit 1
fi
prefix=$(sed -n 's/^QV_ROOT_PREFIX:[A-Z]*=//p' "$cache")
filters="$prefix/Library/Printers/qv/cups/filters"
inkrender="$filters/inkrender.filter/Contents/MacOS/inkrender"
tool="$prefix/Library/Printers/qv/cups/tools/autosetup.tool/Contents/MacOS/autosetup"
marker="# sample autosetup stub"
if [ ! -x "$inkrender" ]; then
  echo "sample-job: $inkrender is not built" >&2
  exit 1
fi

# Never replace a real tool: only place the stub where nothing (or our own stub) is.
if [ ! -e "$tool" ] || grep -qx "$marker" "$tool" 2>/dev/null; then
  mkdir -p "$(dirname "$tool")"
  cat > "$tool" <<STUB
#!/bin/sh
$marker
echo "autosetup stub: called with \$# argument(s): \$*" >&2
exit 0
STUB
  chmod 755 "$tool"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%%!PS\n' > "$work/job.ps"

run() {
  printf '$ inkrender'; printf ' %q' "$@"; printf '\n'
  set +e
  # CUPS passes the queue name as argument 0.
  (PRINTER=sample DEVICE_URI=file:/dev/null exec -a "$1" "$inkrender" "${@:2}") < /dev/null > "$work/out" 2> "$work/err"
  local status=$?
  set -e
  sed 's/^/  stderr: /' "$work/err"
  echo "  stdout: $(wc -c < "$work/out") byte(s); exit status $status"
}

echo "== print job (7 arguments) =="
run sample 42 user "Sample job" 1 "media=a4" "$work/job.ps"
echo "== autosetup (3 arguments) =="
run sample 42 user
