#!/usr/bin/env bash
# Usage: bash scripts/sample-job.sh <build dir>
# Runs the built inkrender the way CUPS does: a print job of a small sample PDF (made here with
# ghostscript, kept beside it) through the whole chain into a PCL file, whose place is printed; then a run with 3
# arguments, which hands the run to the autosetup tool (a small stub placed at the configured path
# when no tool is installed there).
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
source tests/e2e/job-support.sh
pdf="$build/sample-job.pdf"
make_pdf "$pdf" 2
pcl="$build/sample-job.pcl"

run() {
  printf '$ inkrender'; printf ' %q' "$@"; printf '\n'
  set +e
  # CUPS passes the queue name as argument 0.
  (PRINTER=sample DEVICE_URI=file:/dev/null PPD="$PWD/tests/data/ppd/qv-sample-4200.ppd" SOFTWARE=CUPS/2.4.2 \
     exec -a "$1" "$inkrender" "${@:2}") < /dev/null > "$work/out" 2> "$work/err"
  local status=$?
  set -e
  grep -v '^DEBUG: ' "$work/err" | sed 's/^/  stderr: /'
  echo "  stdout: $(wc -c < "$work/out") byte(s); exit status $status"
  return $status
}

echo "== print job (7 arguments): a two-page sample PDF =="
if run sample 42 user "Sample job" 1 "media=Letter" "$pdf"; then
  cp "$work/out" "$pcl"
  echo "  the PCL stream for the printer is in $pcl (printed from $pdf)"
else
  echo "  the print job failed (debug lines: DEBUG in the job's standard error)"
fi
echo "== autosetup (3 arguments) =="
run sample 42 user || true
