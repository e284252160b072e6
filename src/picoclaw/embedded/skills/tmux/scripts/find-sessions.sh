#!/usr/bin/env bash
# Lists tmux sessions with their windows, optionally filtered by a name part.
#   find-sessions.sh [name-part]
set -euo pipefail
filter="${1:-}"
if ! tmux list-sessions >/dev/null 2>&1; then
  echo "no tmux sessions"
  exit 0
fi
tmux list-sessions -F '#{session_name} #{session_windows} windows #{?session_attached,attached,detached}' |
  { if [ -n "$filter" ]; then grep -F -- "$filter" || true; else cat; fi; }
