#!/usr/bin/env bash
# Drives the console check (key_check, built beside the tests) in real terminal emulators under a
# virtual X server: every key of the README's key chart is pressed through the X server's test input
# (xdotool), the key codes that the console check logs are read back and printed as one table, one
# column per emulator. It then checks that each emulator is left exactly as it was found (every mode
# the console changes, asked of the terminal before and after), after each way out: Alt+X, Ctrl+C,
# and the end of the process by SIGTERM.
#
#   bash tests/platform/emulators.sh [BUILD-DIR]       (default: build-keys, then build-test)
#
# Needs Xvfb, xdotool, python3 and the emulators (Debian: xvfb xdotool xterm rxvt-unicode kitty
# lxterminal); a missing one is skipped with a line that says so. tmux runs inside xterm with the
# README's settings. Not part of the test command: it needs an X server.
set -uo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  for b in "$src/build-keys" "$src/build-test" "$src/build"; do [ -x "$b/key_check" ] && build=$b && break; done
fi
check="$build/key_check"
[ -x "$check" ] || { echo "emulators: no key_check in ${build:-any build folder}: build the target key_check first"; exit 2; }
for tool in Xvfb xdotool python3; do
  command -v $tool >/dev/null || { echo "emulators: SKIPPED, $tool is not installed"; exit 0; }
done

work=$(mktemp -d /tmp/tolveca-emulators.XXXXXX)
display=:$((90 + RANDOM % 100))
Xvfb $display -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  for t in xterm+tmux xterm+tmux-set; do tmux -L emulators-$t kill-server 2>/dev/null; done
  kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for i in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# The keys of the chart: xdotool key, the code the chart gives it, and its name in the chart.
keys=(
  "Escape 256 Esc"                 "Return 257 Enter"              "KP_Enter 257 keypad_Enter"
  "ctrl+Return 280 Ctrl+Enter"     "ctrl+j 280 Ctrl+J"             "ctrl+Escape 279 Ctrl+Esc"
  "alt+Escape 279 Alt+Esc"         "shift+Escape 273 Shift+Esc"    "shift+Return 274 Shift+Enter"
  "Tab 259 Tab"                    "shift+Tab 276 Shift+Tab"       "BackSpace 258 Backspace"
  "Insert 271 Ins"                 "Delete 272 Del"                "Home 261 Home"
  "End 268 End"                    "Up 262 Up"                     "Down 269 Down"
  "Left 265 Left"                  "Right 266 Right"               "Prior 263 PgUp"
  "Next 270 PgDn"                  "ctrl+Prior 284 Ctrl+PgUp"      "ctrl+Next 288 Ctrl+PgDn"
  "ctrl+Home 283 Ctrl+Home"        "ctrl+End 287 Ctrl+End"         "space 32 Space"
  "KP_Subtract 264 keypad_-"       "KP_Add 267 keypad_+"           "alt+l 1100 Alt+L"
  "alt+a 1089 Alt+A"               "alt+1 1073 Alt+1"              "alt+0 1072 Alt+0"
  "F1 2049 F1"                     "F10 2058 F10"                  "F12 2060 F12"
  "shift+F1 3585 Shift+F1"         "ctrl+F1 2561 Ctrl+F1"          "alt+F1 3073 Alt+F1"
  "ctrl+a 577 Ctrl+A"              "ctrl+space 290 Ctrl+Space"     "a 97 a"
  "A 65 A"                         "eacute 130 é"
)

# Asks the terminal the state of every mode the console changes and its keyboard flags; prints one
# line of answers (the same line before and after a run means the terminal was left as found).
cat >"$work/modes.py" <<'EOF'
import os, sys, termios, tty, select, time
fd = os.open('/dev/tty', os.O_RDWR)
old = termios.tcgetattr(fd)
tty.setraw(fd)
q = ''.join('\x1b[?%d$p' % m for m in (1049, 7, 66, 1036, 1039, 1000, 1002, 1006, 2004, 25)) + '\x1b[?u\x1b[?4m\x1b[c'
os.write(fd, q.encode())
got, end = b'', time.time() + 1.5
while time.time() < end and not got.rstrip().endswith(b'c'):
    r, _, _ = select.select([fd], [], [], 0.1)
    if r: got += os.read(fd, 4096)
termios.tcsetattr(fd, termios.TCSAFLUSH, old)
import re
got = re.sub(rb'\x1b\[\?[0-9;]*c', b'', got)  # the attributes only mark the end
open(sys.argv[1], 'a').write(got.decode('latin1').replace('\x1b', 'ESC') + ' stty ' +
                             ' '.join(map(str, old[:4])) + '\n')
EOF

# start EMULATOR COMMAND...: the command in a new window of the emulator; prints the window's id.
start() {
  local emu=$1; shift
  local cmd="$*"
  case $emu in
    xterm) xterm -geometry 80x25 -e sh -c "$cmd" >/dev/null 2>&1 & ;;
    xterm+tmux|xterm+tmux-set)
      printf 'set -g extended-keys on\nset -sg escape-time 10\nset -g status off\nset -g mouse on\n' >"$work/tmux.conf"
      local xrm=()
      # The key chart's xterm resource for tmux: Alt as an Esc prefix, as tmux does not ask for it.
      [ $emu = xterm+tmux-set ] && xrm=(-xrm 'XTerm*metaSendsEscape: true')
      xterm "${xrm[@]}" -geometry 80x25 -e tmux -L emulators-$emu -f "$work/tmux.conf" new-session "$cmd" >/dev/null 2>&1 & ;;
    urxvt) urxvt -geometry 80x25 -e sh -c "$cmd" >/dev/null 2>&1 & ;;
    urxvt-set)  # the key chart's resources: the keys rxvt-unicode cannot tell apart by itself
      urxvt -xrm 'URxvt.keysym.C-Return: \033[27;5;13~' -xrm 'URxvt.keysym.S-Return: \033[27;2;13~' \
            -xrm 'URxvt.keysym.C-Escape: \033[27;5;27~' -xrm 'URxvt.keysym.S-Escape: \033[27;2;27~' \
            -xrm 'URxvt.keysym.S-F1: \033[1;2P' -xrm 'URxvt.keysym.S-F2: \033[1;2Q' \
            -geometry 80x25 -e sh -c "$cmd" >/dev/null 2>&1 & ;;
    kitty) kitty --config NONE -o initial_window_width=80c -o initial_window_height=25c -o remember_window_size=no \
             sh -c "$cmd" >/dev/null 2>&1 & ;;
    lxterminal|lxterminal-freed)
      mkdir -p "$work/$emu/lxterminal"
      if [ $emu = lxterminal-freed ]; then
        # The settings of the key chart that give the program F10, Ctrl+PgUp and Ctrl+PgDn.
        printf '[general]\ndisablef10=true\n[shortcut]\nprevious_tab_accel=<Primary><Shift><Alt>Page_Up\nnext_tab_accel=<Primary><Shift><Alt>Page_Down\n' \
          >"$work/$emu/lxterminal/lxterminal.conf"
      fi
      XDG_CONFIG_HOME="$work/$emu" lxterminal --no-remote --geometry=80x25 -e "sh -c '$cmd'" >/dev/null 2>&1 & ;;
  esac
  local pid=$! win=""
  for i in $(seq 100); do
    win=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | tail -1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  echo "$win"
}

wait_for() {  # wait_for FILE TEXT [TENTHS]
  for i in $(seq ${3:-100}); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

emulators=()
for emu in xterm xterm+tmux xterm+tmux-set urxvt urxvt-set kitty lxterminal lxterminal-freed; do
  bin=${emu%%+*}; bin=${bin%-freed}; bin=${bin%-set}
  if ! command -v $bin >/dev/null; then echo "emulators: $emu SKIPPED, $bin is not installed"; continue; fi
  if [ $emu = xterm+tmux ] && ! command -v tmux >/dev/null; then echo "emulators: $emu SKIPPED, tmux is not installed"; continue; fi
  emulators+=("$emu")
done

status=0
declare -A code
for emu in "${emulators[@]}"; do
  log="$work/$emu.log"
  : >"$log"
  win=$(start $emu "$check $log; sleep 1")
  if [ -z "$win" ] || ! wait_for "$log" READY; then
    echo "emulators: $emu did not start"; status=1; continue
  fi
  xdotool windowfocus --sync "$win" 2>/dev/null; sleep 1
  for k in "${keys[@]}"; do
    set -- $k
    before=$(wc -l <"$log")
    xdotool key --clearmodifiers "$1"
    for i in $(seq 15); do [ "$(wc -l <"$log")" -gt "$before" ] && break; sleep 0.05; done
    sleep 0.05
    got=$(tail -n +$((before + 1)) "$log" | awk '/^K/ {printf "%s%s", s, $4; s=","}')
    code[$emu,$3]=${got:-none}
  done
  # Mouse: a click, then a double click on one cell, then a right click.
  eval $(xdotool getwindowgeometry --shell "$win")
  before=$(grep -c '^M P' "$log")
  xdotool mousemove --window "$win" 30 30 click 1; sleep 0.8
  xdotool click --repeat 2 --delay 120 1; sleep 0.3
  xdotool click 3; sleep 0.5
  code[$emu,clicks]=$(grep '^M P' "$log" | tail -n +$((before + 1)) | awk '{printf "%s%s", s, $6; s=","}')
  xdotool key alt+x
  wait_for "$log" END 30 || { echo "emulators: $emu: Alt+X did not end the console check"; status=1; }
  sleep 0.5
done

# The table, one column per emulator; a code other than the chart's is shown as it came.
printf '\n| Key | Code |'; for emu in "${emulators[@]}"; do printf ' %s |' "$emu"; done; printf '\n|---|---|'
for emu in "${emulators[@]}"; do printf -- '---|'; done; printf '\n'
for k in "${keys[@]}" "clicks 4000,4000,4002,4001 clicks"; do
  set -- $k
  printf '| %s | %s |' "$3" "$2"
  for emu in "${emulators[@]}"; do
    got=${code[$emu,$3]:-}
    if [ "$got" = "$2" ]; then printf ' ok |'; else printf ' %s |' "$got"; fi
  done
  printf '\n'
done

# Left as found: the modes asked before a run and after it, for each way out.
echo
for emu in "${emulators[@]}"; do
  case $emu in *-freed|*-set) continue ;; esac
  for way in alt-x ctrl-c sigterm; do
    modes="$work/$emu.$way.modes"; log="$work/$emu.$way.log"
    : >"$modes"; : >"$log"
    # The shell outlives the Ctrl+C that ends the check (a trap, not an ignored signal, so that the
    # check gets the signal's default).
    win=$(start $emu "trap true INT; python3 $work/modes.py $modes; $check $log; python3 $work/modes.py $modes; echo done >>$modes; sleep 1")
    if [ -z "$win" ] || ! wait_for "$log" READY; then echo "left as found: $emu $way: did not start"; status=1; continue; fi
    xdotool windowfocus --sync "$win" 2>/dev/null; sleep 0.2
    case $way in
      alt-x) xdotool key alt+x ;;
      ctrl-c) xdotool key ctrl+c ;;
      sigterm) kill -TERM "$(awk '/^PID/ {print $2}' "$log")" ;;
    esac
    if wait_for "$modes" done 60 && [ "$(sed -n 1p "$modes")" = "$(sed -n 2p "$modes")" ]; then
      echo "left as found: $emu after $way: yes"
    else
      echo "left as found: $emu after $way: NO"; sed 's/^/    /' "$modes"; status=1
    fi
    sleep 0.3
  done
done
exit $status
