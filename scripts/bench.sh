#!/usr/bin/env bash
# Reruns every benchmark of the project and rewrites the table of docs/performance.md.
#
# Each benchmark measures what it is about against a reference in the same run (their repetitions
# interleaved) and prints one "REPORT|benchmark|what|reference|ratio|goal" line per ratio; this script
# collects those lines, with the facts of the machine, into the report. Run it on a quiet machine: the
# ratios cancel most of a machine's speed, not the work of other programs.
#
# Usage: bash scripts/bench.sh [--no-build]   (the log goes to build/bench.log)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
  bash scripts/build.sh
fi

benches=(bench_jpeg bench_open bench_folder bench_playback bench_export bench_export_all bench_check bench_motion bench_motion_pairs bench_case bench_soak)
log=build/bench.log
: > "$log"
failed=()
for b in "${benches[@]}"; do
  echo "== $b" | tee -a "$log"
  # A missed goal (bench_soak exits 2) is shown in the table; a benchmark that cannot run fails the script.
  status=0
  QT_QPA_PLATFORM=offscreen "build/bench/$b" 2>&1 | tee -a "$log" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
    failed+=("$b")
  fi
done

report=docs/performance.md
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
os=$(. /etc/os-release && echo "$PRETTY_NAME")
compiler=$(c++ --version | head -n 1)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo "not a git checkout")
{
  echo "# Performance"
  echo
  echo "Every benchmark of the project as a ratio against its reference, both measured in the same run"
  echo "(their repetitions interleaved, the best of each taken), so that the figures say how the code"
  echo "compares, not how fast the machine is. \`bash scripts/bench.sh\` builds, reruns them all and"
  echo "rewrites this page; each benchmark's own output, with the absolute figures, goes to"
  echo "\`build/bench.log\`. A ratio of times is below 1 when ours is faster; a ratio of rates (frames/s)"
  echo "is above 1 when ours is faster; the row says which. The two benchmarks that use both cores"
  echo "(\`bench_export_all\`, \`bench_check\`) depend on the second core being free: on a shared virtual"
  echo "machine their ratios moved by up to 0.2 between runs on the same day (0.49 to 0.68, 0.52 to"
  echo "0.63); rerun before reading a miss there as a fault."
  echo
  echo "## Machine"
  echo
  echo "- Processor: ${cpu:-unknown}, $(nproc) cores available"
  echo "- Memory: $(free -g | awk '/^Mem:/ {print $2}') GiB"
  echo "- System: $os, $(uname -r)"
  echo "- Compiler: $compiler; build type RelWithDebInfo (scripts/build.sh)"
  echo "- Measured: $(date -u '+%Y-%m-%d %H:%M UTC') at commit $commit"
  echo
  echo "## Ratios"
  echo
  echo "| Benchmark | Measured | Reference (same run) | Ratio | Goal | Met |"
  echo "|---|---|---|---:|---|---|"
  grep '^REPORT|' "$log" | while IFS='|' read -r _ bench what reference ratio goal; do
    met=$(awk -v r="$ratio" -v g="$goal" 'BEGIN {
      if (g ~ /^at most/) { split(g, w, " "); print (r <= w[3] + 0 ? "yes" : "no") }
      else if (g ~ /^at least/) { split(g, w, " "); print (r >= w[3] + 0 ? "yes" : "no") }
      else print "-" }')
    echo "| \`$bench\` | $what | $reference | $ratio | $goal | $met |"
  done
  echo
  echo "## What each benchmark does"
  echo
  echo "- \`bench_jpeg\`: our baseline JPEG decoder against libjpeg-turbo (planar YUV, fast transform) on"
  echo "  key frames and changed-block strips, and the frame decoder's whole RGB path."
  echo "- \`bench_open\`: opening a recording with a 1,000,000-record index against reading the index"
  echo "  file's bytes."
  echo "- \`bench_folder\`: a folder of 48 file pairs (three recorders, each backup in 16 pairs) opened, grouped,"
  echo "  joined and its days known, against the 48 pairs opened one after another on one core."
  echo "- \`bench_playback\`: the video panel's playback thread with the view presenting against the engine"
  echo "  stepping alone; a scaled paint against a 60 Hz frame; a backward step against a forward one."
  echo "- \`bench_export\`: the AVI and MP4 export jobs against ffmpeg encoding the same decoded pictures"
  echo "  with the same settings; the export with its manifest hashing against the export alone."
  echo "- \`bench_export_all\`: \`export --channel all\` of four channels against the four single exports."
  echo "- \`bench_check\`: \`check\` of a recording (channels in parallel) against the frame decoder alone."
  echo "- \`bench_motion\`: motion search from the stored block lists over an hour of 16 D1 channels"
  echo "  against reading the data file once; a channel-day is 24 times the hour."
  echo "- \`bench_motion_pairs\`: the motion search of a backup in four file pairs read as one recording, from its"
  echo "  cache, against each pair searched alone from its own cache, the four added up."
  echo "- \`bench_case\`: opening a case and verifying its audit log of 100,000 entries against one second."
  echo "- \`bench_soak\`: a 200,000-frame, 16-channel recording played, stepped backward and exported round"
  echo "  after round; the heap in use and the resident set after the last round against after warm-up."
} > "$report"
echo "wrote $report"

if [ "${#failed[@]}" -ne 0 ]; then
  echo "these benchmarks did not run: ${failed[*]}" >&2
  exit 1
fi
