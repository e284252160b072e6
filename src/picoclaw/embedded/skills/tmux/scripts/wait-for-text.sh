#!/usr/bin/env bash
# Waits until a tmux pane shows a pattern (a regular expression).
#   wait-for-text.sh -t target -p pattern [-T timeout-seconds] [-i interval-seconds]
set -euo pipefail
target="" pattern="" timeout=15 interval=0.5
while getopts "t:p:T:i:" opt; do
  case "$opt" in
    t) target="$OPTARG" ;;
    p) pattern="$OPTARG" ;;
    T) timeout="$OPTARG" ;;
    i) interval="$OPTARG" ;;
    *) echo "usage: $0 -t target -p pattern [-T seconds] [-i seconds]" >&2; exit 2 ;;
  esac
done
[ -n "$target" ] && [ -n "$pattern" ] || { echo "usage: $0 -t target -p pattern" >&2; exit 2; }
deadline=$(( $(date +%s) + ${timeout%.*} ))
while [ "$(date +%s)" -le "$deadline" ]; do
  if tmux capture-pane -p -t "$target" 2>/dev/null | grep -Eq -- "$pattern"; then
    exit 0
  fi
  sleep "$interval"
done
echo "timed out after ${timeout}s waiting for: $pattern" >&2
exit 1
