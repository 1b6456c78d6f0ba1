# shellcheck shell=bash
# Sourced by the benchmarks that replay simulated days of named shapes: each
# shape's options to bench/itch_day (see bench/itch/shapes.sh for what each
# makes of a day).
# shellcheck disable=SC2034  # read by the scripts that source it
declare -A day_shapes=(
  [uniform]=""
  [concentrated]="--zipf 1.05"
  [deep]="--depth 250"
  [fleeting]="--fleeting 0.9"
  [real-like]="--zipf 1.05 --depth 250 --fleeting 0.9"
)
