#!/usr/bin/env bash
# The sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer) in a folder of its own,
# and under it the journeys that open cards, polls, dialogs, pages and embeds, the one ended by
# signals, the one whose display goes away, the one that leaves typed text by every exit and a
# call's, with the unit tests of the card and timeline views. Too slow for CI on two cores: run
# it by hand.
#   scripts/sanitize-journeys.sh [ctest arguments, e.g. -R cards_e2e]
# VANTERY_ASAN_BUILD_DIR (default build-asan) is the folder, JOBS (default 2) the compile jobs.
# A report of either sanitizer ends the process that made it, and any report in the tests' output
# or the apps' logs fails the run, so that a fault at an app's exit, after its journey's last
# look, is not missed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VANTERY_ASAN_BUILD_DIR:-build-asan}"
JOBS="${JOBS:-2}"
JOURNEYS='^(cards_e2e|poll_e2e|agent_cards_e2e|hostile_card_e2e|feedback_e2e|apps_e2e|pages_e2e|page_links_e2e|termination_e2e|display_lost_e2e|typed_exits_e2e|calls_e2e)$'
UNIT_TESTS='^(cards_ui_tests|messages_timeline_ui_tests)$'

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTERY_SANITIZE=address,undefined
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target vantery vantery_stand_in_server vantery_local_copy_probe \
  cards_ui_tests messages_timeline_ui_tests

gallery="$BUILD_DIR/tests/e2e/gallery"
# The apps' logs of an earlier run would be read as this one's.
rm -f "$gallery"/*.log
# Leaks: Qt's and fontconfig's one-time allocations would be reported at every exit.
# new_delete_type_mismatch: the web engine deletes its own objects with another size than it made
# them with when a web view is dropped (no frame of ours); AddressSanitizer has no suppression by
# library for this report, so it is off for the whole run and every other check stays on.
# No UndefinedBehaviorSanitizer suppressions: the build stops at the first report
# (-fno-sanitize-recover), and a stopping check ends the process even when its report is
# suppressed. The web engine's objects have no type information: the functions handed them (app-wide
# event filters, accessibility factories) are exempt from the type check in the source instead.
export ASAN_OPTIONS="detect_leaks=0:new_delete_type_mismatch=0"
export UBSAN_OPTIONS="print_stacktrace=1"

status=0
VANTERY_BUILD_DIR="$BUILD_DIR" scripts/run-tests.sh -R "$UNIT_TESTS|$JOURNEYS" "$@" || status=$?
found="$(grep -l -e 'runtime error:' -e 'ERROR: AddressSanitizer' "$BUILD_DIR/Testing/Temporary/LastTest.log" \
  "$gallery"/*.log 2> /dev/null || true)"
if [ -n "$found" ]; then
  echo "sanitizer reports in:" >&2
  for file in $found; do
    echo "--- $file" >&2
    grep -m 3 -A 12 -e 'runtime error:' -e 'ERROR: AddressSanitizer' "$file" >&2
  done
  status=1
fi
exit "$status"
