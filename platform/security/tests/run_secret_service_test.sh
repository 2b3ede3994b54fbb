#!/usr/bin/env bash
# Runs a test program's Secret Service tests inside a D-Bus session of their own, with a gnome-keyring
# whose login keyring (made here, with a password, so that it is enciphered) lives in a temporary home.
# Exits 77 (skipped) when dbus-run-session or gnome-keyring-daemon is not installed.
# Usage: run_secret_service_test.sh <test program> <gtest filter>
set -euo pipefail
program=$1
filter=$2
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "dbus-run-session or gnome-keyring-daemon missing: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run QV_TEST_WORK_DIR=$work
export QV_TEST_SECRET_SERVICE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
# The keyring password: random for each run, never part of anything the tests look for.
password=$(head -c 18 /dev/urandom | base64)
dbus-run-session -- bash -c '
  set -euo pipefail
  printf "%s" "$1" | gnome-keyring-daemon --foreground --unlock --components=secrets > "$QV_TEST_WORK_DIR/keyring.log" 2>&1 &
  daemon=$!
  # Wait (at most 10 s) until the service is on the bus.
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    sleep 0.1
  done
  status=0
  "$2" --gtest_filter="$3" || status=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit $status
' keyring "$password" "$program" "$filter"
