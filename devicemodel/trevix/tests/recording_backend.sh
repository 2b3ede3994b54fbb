#!/bin/sh
# A CUPS backend for the tests, in place of the usb backend: each job it is given is kept in the
# folder "records" beside it, as N.args (the device URI and the arguments, one a line) and N.job (the
# bytes of its standard input). With a file "exit-status" there it ends with that status (6: try again
# later), else with 0.
records="$(dirname "$0")/records"
mkdir -p "$records"
n=$(ls "$records" | grep -c '\.job$')
printf '%s\n' "$DEVICE_URI" "$@" > "$records/$n.args"
cat > "$records/$n.job"
if [ -f "$records/exit-status" ]; then
  exit "$(cat "$records/exit-status")"
fi
exit 0
