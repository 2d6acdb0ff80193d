#!/usr/bin/env bash
# Runs the built tests, or those ctest arguments pick, as on a machine whose clock reads another
# day and hour (build first: scripts/build.sh).
#   scripts/at-date.sh 'YYYY-MM-DD[ HH:MM[:SS]]' [ctest arguments...]
#   scripts/at-date.sh '2027-12-31 23:50' -R 'schedule|table_e2e'
# Every process of the run is moved by one offset from the real clock, so the harness, the
# stand-in and the apps agree and the clock goes on running (an absolute date would start it
# again in each process). Only the wall clock moves: with the monotonic clock moved too, a wait
# on a condition variable sleeps for the whole offset (the kernel reads its deadline against the
# real clock); and the build's vantery_moved_clock keeps monotonic sleeps, such as Python's,
# from being moved by it anyway (they failed with EINVAL). File times move too, in every call that
# reads or sets them (libfaketime's own move covered only some of the calls that read them): a
# new file is as new as the moved clock reads. A process that changes its user
# reads no shared clock state, hence none is used. The monotonic clock is read from the kernel
# too: libfaketime's start-up, met first inside a sanitizer's allocator, left the fuzzers hanging.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 'YYYY-MM-DD[ HH:MM[:SS]]' [ctest arguments...]" >&2
  exit 2
fi
target="$(date -d "$1" +%s)" || { echo "not a date: $1" >&2; exit 2; }
shift
lib=""
for candidate in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  if [ -f "$candidate" ]; then lib="$candidate"; break; fi
done
if [ -z "$lib" ]; then
  echo "libfaketime is missing: run scripts/install-deps.sh" >&2
  exit 2
fi
sleeps="${VANTERY_BUILD_DIR:-build}/tests/support/moved_clock/vantery_moved_clock.so"
if [ ! -f "$sleeps" ]; then
  echo "$sleeps is missing: run scripts/build.sh" >&2
  exit 2
fi
sleeps="$(cd "$(dirname "$sleeps")" && pwd)/$(basename "$sleeps")"
offset=$(( target - $(date +%s) ))
export LD_PRELOAD="$sleeps:$lib${LD_PRELOAD:+:$LD_PRELOAD}"
export FAKETIME="$( [ "$offset" -ge 0 ] && echo "+$offset" || echo "$offset" )"
export FAKETIME_DISABLE_SHM=1 FAKETIME_DONT_FAKE_MONOTONIC=1
echo "the clock reads $(date '+%Y-%m-%d %H:%M:%S %Z') for this run (offset $FAKETIME s)"
exec scripts/run-tests.sh "$@"
