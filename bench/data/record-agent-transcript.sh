#!/usr/bin/env bash
# Records bench/data/agent-transcript.ans: prints agent-like coloured output (tool calls, git
# logs and diffs, listings, log lines, boxes, links, true colours) in a real tmux pane and
# captures the pane with its escape sequences. Run from anywhere; needs tmux and git.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'tmux -S "$work/tmux.sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

cat >"$work/agent.sh" <<SCRIPT
#!/usr/bin/env bash
cd "$repo"
b=\$'\e[1m'; d=\$'\e[2m'; r=\$'\e[0m'
for round in 1 2 3 4 5 6 7 8; do
  printf '\e[38;2;215;119;87m●\e[0m %sRead%s(modules/AnsiCore/AnsiParser.cpp)\n' "\$b" "\$r"
  printf '  ⎿  %sRead 240 lines%s\n' "\$d" "\$r"
  printf '╭──────────────────────────────────────────────────────────────╮\n'
  printf '│ \e[38;2;153;153;153m✻ Thinking about the escape scanner…\e[0m                         │\n'
  printf '╰──────────────────────────────────────────────────────────────╯\n'
  printf '\e[38;2;215;119;87m●\e[0m %sBash%s(git log --stat -3)\n' "\$b" "\$r"
  git --no-pager log --color=always --stat -4 --skip=\$((round * 4)) | head -60
  printf '\e[38;2;215;119;87m●\e[0m %sUpdate%s(modules/TerminalViewerCore/PaneContentSource.cpp)\n' "\$b" "\$r"
  git --no-pager log --color=always -p -1 --skip=\$((round + 5)) -- modules | head -120
  printf '\e[38;2;215;119;87m●\e[0m %sBash%s(ls -la --color=always modules)\n' "\$b" "\$r"
  ls -la --color=always "$repo/modules" /usr/bin | head -40
  for i in \$(seq 1 25); do
    printf '\e[2m2026-12-19T04:3%d:%02d\e[0m \e[32mINFO\e[0m  \e[36mcontrol-plane\e[0m attach pane %%%d ok (%d ms)\n' "\$round" "\$i" "\$i" \$((i * 3))
    if (( i % 7 == 0 )); then
      printf '\e[2m2026-12-19T04:3%d:%02d\e[0m \e[33mWARN\e[0m  \e[36mrelay\e[0m retrying \e]8;;https://relay.example.com/api/panes\e\\\\/api/panes\e]8;;\e\\\\ in 250 ms\n' "\$round" "\$i"
    fi
    if (( i % 11 == 0 )); then
      printf '\e[2m2026-12-19T04:3%d:%02d\e[0m \e[1;31mERROR\e[0m \e[36mdaemon\e[0m capture failed: see https://docs.example.com/errors#capture\n' "\$round" "\$i"
    fi
  done
  printf '\e[38;2;78;186;101m✔\e[0m Tests: \e[1;32m%d passed\e[0m, \e[2m0 failed\e[0m\n' \$((round * 17))
  printf '\e[38;5;244m────────────────────────────────────────────────────────────────\e[0m\n'
  printf '\e[48;2;55;55;55m\e[38;2;255;255;255m > \e[0m\e[7m \e[0m\n'
done
printf 'DONE-RECORDING\n'
SCRIPT
chmod +x "$work/agent.sh"

tmux_() { LC_ALL=C.UTF-8 tmux -S "$work/tmux.sock" -f /dev/null "$@"; }
tmux_ new-session -d -s rec -x 160 -y 50
tmux_ set-option -g history-limit 100000
tmux_ set-option -g default-terminal tmux-256color
tmux_ send-keys -t rec "LC_ALL=C.UTF-8 $work/agent.sh" Enter
for _ in $(seq 1 150); do
    tmux_ capture-pane -p -t rec | grep -q '^DONE-RECORDING' && break
    sleep 0.2
done
tmux_ capture-pane -e -p -S - -t rec >"$here/agent-transcript.ans"
wc -c "$here/agent-transcript.ans"
