#!/usr/bin/env bash
# Records into INTO (an executable's file) the pages of its snapshot's heap
# that a start writes, found by a plain start of RUN (a copy of it) on
# SCRIPT: none of the switches of the tests. A start whose heap had to move
# records nothing and ends with status 3; it is started again.
# Usage: record_start_pages.sh RUN INTO SCRIPT
set -u
run=$1 into=$2 script=$3
for _ in 1 2 3 4 5 6 7 8; do
  env -u VEL_BOOT -u VEL_COMPILE -u VEL_GC_STRESS -u VEL_GC_STRESS_BOOT -u VEL_GC_STRESS_PROTECT -u VEL_GC_VERIFY \
    -u VEL_TEST_IMAGE_BASE_TAKEN -u VEL_TRACE_INIT VEL_WRITE_START_PAGES="$into" "$run" "$script"
  status=$?
  [ $status -eq 3 ] || exit $status
done
exit 3
