#!/usr/bin/env bash
# run_fuzz.sh TARGET SEEDS WORKDIR SECONDS
# Runs the fuzz target for SECONDS into WORKDIR/corpus (started from the seeds),
# keeps findings in WORKDIR/findings, and prints executions and coverage; with
# HARLUNE_FIGURES_DIR set, it also writes them there as fuzz.json (for the test report).
# Exit status: 0 when the run ended without a finding.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus" "$work/findings"
log="$work/fuzz.log"
status=0
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
executions=$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$log" | tail -n 1)
speed=$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$log" | tail -n 1)
coverage=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/edges \1, features \2, corpus \3/p' "$log" | tail -n 1)
echo "fuzz: ${seconds} s, executions ${executions:-?} (${speed:-?}/s), coverage: ${coverage:-?}"
if [ -n "${HARLUNE_FIGURES_DIR:-}" ]; then
  # Figures that were not found are left out rather than written as text.
  json="\"seconds\": $seconds"
  read -r edges features corpus < <(echo "$coverage" | sed -n 's/^edges \([0-9]*\), features \([0-9]*\), corpus \([0-9]*\)$/\1 \2 \3/p') || true
  for pair in "executions:${executions:-}" "executions per second:${speed:-}" "edges:${edges:-}" \
              "features:${features:-}" "corpus:${corpus:-}"; do
    if [[ "${pair#*:}" =~ ^[0-9]+$ ]]; then json+=", \"${pair%%:*}\": ${pair#*:}"; fi
  done
  mkdir -p "$HARLUNE_FIGURES_DIR"
  echo "{$json}" >"$HARLUNE_FIGURES_DIR/fuzz.json"
fi
if [ "$status" -ne 0 ] || [ -z "$done_line" ]; then
  echo "fuzz: FINDING (exit $status); the input is in $work/findings/, the report follows" >&2
  grep -E 'FINDING|ERROR|SUMMARY|runtime error|#[0-9]+ 0x' "$log" | head -n 40 >&2 || true
  exit 1
fi
