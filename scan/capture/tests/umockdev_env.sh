#!/bin/sh
# Runs a test under umockdev's preload. The preload comes before a sanitizer's runtime in the list
# of loaded libraries, which AddressSanitizer would otherwise refuse.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
