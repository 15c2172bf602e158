#!/bin/sh
# The hour-long damage campaign: the campaign program of an ASan build run on fresh seeds until the
# time is up; its last line gives the figures.
#   tests/campaign/long-run.sh [build dir] [seconds] [first seed]
set -eu
build=${1:-build/test}
seconds=${2:-3600}
seed=${3:-1000}
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
MERVO_CAMPAIGN_SEED=$seed MERVO_CAMPAIGN_CASES=0 MERVO_CAMPAIGN_SECONDS=$seconds \
  "$build/bin/campaign_tests" --gtest_filter='Campaign.*'
