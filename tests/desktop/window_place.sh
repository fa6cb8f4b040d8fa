#!/usr/bin/env bash
# The window's place on a real X server: the whole program (PROGRAM, normally the monitor over the
# simulated detector) started and closed again and again on a private Xvfb display with a tray
# (trayer), once under openbox and once with no window manager, reading the settings file back
# after every close with PROBE (tests/probes/setup_probe.cpp).
#
#   window_place.sh [--wm openbox|none]... [--cycles N] [--only CASE]... [--keep] PROGRAM PROBE
#
# Cases (each under each window manager):
#   normal minimised maximised hidden   N start/close cycles from a stored 600x500 place at 50,100
#                                       (hidden: the start-hidden option); the file must come back
#                                       byte for byte, the window must show at the stored place;
#                                       a window started as an icon polls the detector all the same
#   restored    (openbox) a window started as an icon, polling, and restored by the user: at the
#               stored place
#   unmaximised (openbox) a window started maximised and brought back by the user: its normal
#               place underneath is the stored one
#   nofile      a first start without a settings file: top-left corner, the design's client size
#   moved       the user moves and resizes the window, hides it in the tray, the program ends:
#               the place the window system shows is the place stored
#   huge        a stored 100000x100000: shown at most screen-sized; memory and close time bounded
#   second      a second start while the window is hidden in the tray shows it again; under the
#               first window manager also with runtime folders whose meeting socket's path is 105,
#               106 (the longest a socket can have) and 107 bytes long
#
# Every wait is for an event (the program's event-log line at its start, its report of the first
# answered poll, a window's map state, a process's end), each bounded in time; the whole stage
# takes well under a minute.
# Prints one line per check and ends with "N passed, N failed".
set -uo pipefail

wms=() ; cycles=3 ; only=() ; keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --wm) wms+=("$2"); shift 2 ;;
        --cycles) cycles=$2; shift 2 ;;
        --only) only+=("$2"); shift 2 ;;
        --keep) keep=1; shift ;;
        --) shift; break ;;
        -*) echo "window_place: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -eq 2 ] || { sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
program=$(realpath "$1") ; probe=$(realpath "$2")
[ ${#wms[@]} -gt 0 ] || wms=(openbox none)
for tool in Xvfb xdotool xprop xwininfo trayer wmctrl pgrep; do
    command -v "$tool" >/dev/null || { echo "window_place: $tool is missing (scripts/deps installs it)" >&2; exit 2; }
done

# The stored place of the cycles, and the screen.
readonly TOP=100 LEFT=50 WIDTH=600 HEIGHT=500 SCREEN_W=1280 SCREEN_H=1024
readonly DESIGN_W=795 DESIGN_H=581
# Bounds for a huge stored size: a normal window needs some tens of MB and closes in well under
# a second; a 32767-pixel one took GBs and tens of seconds.
readonly HUGE_RSS_KB=400000 HUGE_CLOSE_MS=5000

work=$(mktemp -d -t window_place.XXXXXX)
passed=0 ; failed=0 ; pids=()
cleanup() {
    local i
    for ((i=${#pids[@]}-1; i>=0; i--)); do
        kill -TERM "${pids[$i]}" 2>/dev/null && timeout 5 tail --pid="${pids[$i]}" -f /dev/null 2>/dev/null
        kill -KILL "${pids[$i]}" 2>/dev/null
    done
    if [ $keep = 1 ]; then echo "window_place: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ok() { passed=$((passed + 1)); echo "  ok    $*"; }
bad() { failed=$((failed + 1)); echo "  FAIL  $*"; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
# wait_until SECONDS CMD...: CMD is asked again every 20 ms until it succeeds; false on time-out.
wait_until() {
    local end=$(( $(date +%s%N) + ${1%.*} * 1000000000 ))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s%N)" -lt "$end" ] || return 1
        sleep 0.02
    done
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# ---- the desktop -----------------------------------------------------------------------------------
start_desktop() {   # start_desktop openbox|none
    Xvfb -displayfd 5 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -dpi 96 -nolisten tcp -noreset \
        5>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_until 20 test -s "$work/display" || { echo "window_place: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(tr -dc 0-9 <"$work/display")"
    wait_until 10 xprop -root || { echo "window_place: display $DISPLAY does not answer" >&2; exit 1; }
    if [ "$1" = openbox ]; then
        openbox --sm-disable >"$work/openbox.log" 2>&1 &
        pids+=($!)
        wait_until 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
            { echo "window_place: openbox did not start" >&2; exit 1; }
    fi
    # A tray at the bottom: the program hides into it.
    trayer --edge bottom --align right --widthtype request --height 26 --SetDockType true \
        --SetPartialStrut true >"$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_until 20 xdotool search --onlyvisible --class trayer ||
        { echo "window_place: trayer did not start" >&2; exit 1; }
}

stop_desktop() {
    local i
    for ((i=${#pids[@]}-1; i>=0; i--)); do
        kill -TERM "${pids[$i]}" 2>/dev/null && timeout 5 tail --pid="${pids[$i]}" -f /dev/null 2>/dev/null
        kill -KILL "${pids[$i]}" 2>/dev/null
        wait "${pids[$i]}" 2>/dev/null
    done
    pids=()
    rm -f "$work/display"
}

# ---- the program -------------------------------------------------------------------------------------
# Each case runs a copy of the program in its own folder, which holds its settings file and event
# log, with a private runtime folder (the single-instance lock) and temporary folder, and no
# session bus (the tray is the X one).
folder="" ; runtime=""
new_folder() {   # new_folder NAME [RUNTIME_LENGTH]: false when the runtime folder cannot be that short
    folder="$work/$1"
    runtime="$folder/rt"
    if [ -n "${2:-}" ]; then
        local pad=$(( $2 - ${#folder} - 1 ))
        [ $pad -ge 2 ] || return 1
        runtime="$folder/$(printf "%${pad}s" "" | tr ' ' r)"
    fi
    rm -rf "$folder"; mkdir -p "$runtime" "$folder/tmp"; chmod 700 "$runtime" "$folder/tmp"
    cp "$program" "$folder/monitor"
}
launch() {   # launch: starts the program in $folder; sets wrapper (timeout's pid) and pid (the program's)
    rm -rf "$folder/Log"
    touch "$folder/output.txt"
    output_from=$(( $(wc -l <"$folder/output.txt") + 1 ))
    ( cd "$folder" && exec env XDG_RUNTIME_DIR="$runtime" TMPDIR="$folder/tmp" DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" \
        QT_QPA_PLATFORM=xcb timeout -s KILL 120 ./monitor >>"$folder/output.txt" 2>&1 ) &
    wrapper=$!
    pids+=("$wrapper")
    pid=""
    wait_until 10 pgrep -P "$wrapper" -x monitor && pid=$(pgrep -P "$wrapper" -x monitor)
    [ -n "$pid" ]
}
main_window() {   # the program's main window: its title carries the detector's name, КВАНДРЕЛ-58
    local w
    for w in $(xdotool search --pid "$pid" 2>/dev/null); do
        xdotool getwindowname "$w" 2>/dev/null | grep -q -- '-58' && { echo "$w"; return 0; }
    done
    return 1
}
# in_step_with_program: a double click on the top bar opens the exchange window; once it shows,
# the program has handled every event the window system sent it before the click.
exchange_window() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
        xdotool getwindowname "$w" 2>/dev/null | grep -q 'Обмен' && return 0
    done
    return 1
}
in_step_with_program() {
    wait_until 20 is_viewable "$win" || return 1
    timeout 10 xdotool mousemove --window "$win" 300 8 click --repeat 2 --delay 80 1
    wait_until 20 exchange_window
}
find_main_window() { win=""; wait_until 20 main_window && win=$(main_window); [ -n "$win" ]; }
started() { grep -q 'Запуск' "$folder/Log/run.log" 2>/dev/null; }
# polled: the program of this launch told that a poll of the detector was answered; sets poll_ms,
# the time from its start as it tells it.
polled() {
    poll_ms=$(tail -n +"$output_from" "$folder/output.txt" | sed -n 's/.*first poll answered after \([0-9]*\) ms.*/\1/p' | head -n 1)
    [ -n "$poll_ms" ]
}
map_state() { xwininfo -id "$1" 2>/dev/null | awk '/Map State:/ { print $3 }'; }
is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
is_iconic() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
is_maximised() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q MAXIMIZED_VERT; }
# outer_place WINDOW: "top left width height" of the window with the frame the window manager
# tells (_NET_FRAME_EXTENTS: left, right, top, bottom), as the settings file keeps a place.
outer_place() {
    local x y w h l=0 r=0 t=0 b=0 ext
    read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
    ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    [ -n "$ext" ] && IFS=, read -r l r t b <<<"$ext"
    echo "$((y - t)) $((x - l)) $((w + l + r)) $((h + t + b))"
}
place_is() { [ "$(outer_place "$1")" = "$2" ]; }
# close_program: SIGTERM (the program closes as by its close box), then its end; sets close_ms.
close_program() {
    local t0
    t0=$(now_ms)
    kill -TERM "$pid" 2>/dev/null
    wait_until 60 sh -c "! kill -0 $pid 2>/dev/null"
    close_ms=$(( $(now_ms) - t0 ))
    wait "$wrapper" 2>/dev/null
    local rc=$?
    [ $rc -eq 0 ] || { echo "        the program ended with $rc"; return 1; }
}
stored() { "$probe" read "$folder/Setup"; }
write_setup() { "$probe" write "$folder/Setup" "$@" log=run.log; }

# ---- the cases --------------------------------------------------------------------------------------
case_state() {   # case_state WM STATE: normal | minimised | maximised | hidden
    local wm=$1 what=$2 state=0 extra=() i win before after shown
    case "$what" in minimised) state=1 ;; maximised) state=2 ;; hidden) extra=(starthide=1) ;; esac
    new_folder "$wm-$what"
    write_setup top=$TOP left=$LEFT width=$WIDTH height=$HEIGHT state=$state "${extra[@]}"
    cp "$folder/Setup" "$folder/Setup.first"
    for ((i = 1; i <= cycles; i++)); do
        before=$(stored)
        launch || { bad "$wm $what $i: the program did not start"; return; }
        find_main_window || { bad "$wm $what $i: no window"; close_program; return; }
        shown="-"
        case "$what" in
            normal)
                wait_until 20 started || bad "$wm $what $i: no start line"
                check "$wm $what $i: polls the detector" wait_until 20 polled
                echo "        $wm $what $i: first poll answered ${poll_ms:-never} ms after the start"
                shown=$(outer_place "$win")
                check "$wm $what $i: shown at the stored place ($shown)" test "$shown" = "$TOP $LEFT $WIDTH $HEIGHT" ;;
            maximised)
                wait_until 20 started || bad "$wm $what $i: no start line"
                if [ "$wm" = openbox ]; then
                    check "$wm $what $i: maximised" wait_until 10 is_maximised "$win"
                fi ;;
            minimised)
                if [ "$wm" = openbox ]; then
                    check "$wm $what $i: starts as an icon" wait_until 20 is_iconic "$win"
                fi
                # With no window manager nothing can make a window an icon: it is drawn. Either
                # way the program watches the detector from the start.
                check "$wm $what $i: the start line is written" wait_until 20 started
                check "$wm $what $i: polls the detector" wait_until 20 polled
                echo "        $wm $what $i: first poll answered ${poll_ms:-never} ms after the start"
                if [ "$wm" = openbox ]; then
                    check "$wm $what $i: still an icon while it polls" is_iconic "$win"
                fi ;;
            hidden)
                wait_until 20 started || bad "$wm $what $i: no start line"
                check "$wm $what $i: hidden after its start steps" wait_until 10 is_unmapped "$win" ;;
        esac
        close_program || bad "$wm $what $i: close failed"
        after=$(stored)
        check "$wm $what $i: stored $after (was $before), file unchanged" cmp -s "$folder/Setup" "$folder/Setup.first"
    done
}

case_restored() {   # a window started as an icon, restored by the user
    local wm=$1 win shown
    new_folder "$wm-restored"
    write_setup top=$TOP left=$LEFT width=$WIDTH height=$HEIGHT state=1
    launch || { bad "$wm restored: the program did not start"; return; }
    find_main_window || { bad "$wm restored: no window"; close_program; return; }
    wait_until 20 is_iconic "$win" || bad "$wm restored: not an icon"
    check "$wm restored: polls while an icon" wait_until 20 polled
    check "$wm restored: the start line is written while an icon" started
    timeout 10 xdotool windowactivate "$win" 2>/dev/null || timeout 10 xdotool windowmap "$win"
    check "$wm restored: shown on the restore" wait_until 20 is_viewable "$win"
    # openbox draws the restore as an animation: the place counts once it has ended.
    wait_until 10 place_is "$win" "$TOP $LEFT $WIDTH $HEIGHT"
    shown=$(outer_place "$win")
    check "$wm restored: at the stored place ($shown)" test "$shown" = "$TOP $LEFT $WIDTH $HEIGHT"
    in_step_with_program || bad "$wm restored: the program is not in step"
    close_program || bad "$wm restored: close failed"
    check "$wm restored: stored $(stored)" test "$(stored)" = "$TOP $LEFT $WIDTH $HEIGHT 0"
}

case_unmaximised() {   # a window started maximised, brought back to its normal place by the user
    local wm=$1 win shown
    new_folder "$wm-unmaximised"
    write_setup top=$TOP left=$LEFT width=$WIDTH height=$HEIGHT state=2
    launch || { bad "$wm unmaximised: the program did not start"; return; }
    find_main_window || { bad "$wm unmaximised: no window"; close_program; return; }
    wait_until 20 started || bad "$wm unmaximised: no start line"
    wait_until 10 is_maximised "$win" || bad "$wm unmaximised: not maximised"
    timeout 10 wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
    wait_until 10 sh -c "! xprop -id $win _NET_WM_STATE | grep -q MAXIMIZED" || bad "$wm unmaximised: still maximised"
    shown=$(outer_place "$win")
    check "$wm unmaximised: the normal place underneath is the stored one ($shown)" \
        test "$shown" = "$TOP $LEFT $WIDTH $HEIGHT"
    in_step_with_program || bad "$wm unmaximised: the program is not in step"
    close_program || bad "$wm unmaximised: close failed"
    check "$wm unmaximised: stored $(stored)" test "$(stored)" = "$TOP $LEFT $WIDTH $HEIGHT 0"
}

case_nofile() {
    local wm=$1 i win shown client expect=""
    new_folder "$wm-nofile"
    for ((i = 1; i <= cycles; i++)); do
        launch || { bad "$wm nofile $i: the program did not start"; return; }
        # The settings hold no event log: the exchange window tells when the program is in step.
        if ! find_main_window || ! in_step_with_program; then bad "$wm nofile $i: no window"; close_program; return; fi
        shown=$(outer_place "$win")
        client=$(xwininfo -id "$win" | awk '/^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print w "x" h }')
        if [ $i -eq 1 ]; then
            check "$wm nofile $i: at the top-left corner ($shown)" test "${shown% * *}" = "0 0"
            check "$wm nofile $i: the design's client size ($client)" test "$client" = "${DESIGN_W}x${DESIGN_H}"
            expect="$shown 0"
        fi
        close_program || bad "$wm nofile $i: close failed"
        check "$wm nofile $i: stored $(stored) (expected $expect)" test "$(stored)" = "$expect"
    done
}

case_moved() {
    local wm=$1 win place hide_x after
    new_folder "$wm-moved"
    write_setup top=$TOP left=$LEFT width=$WIDTH height=$HEIGHT state=0
    launch || { bad "$wm moved: the program did not start"; return; }
    if ! find_main_window || ! wait_until 20 started; then bad "$wm moved: no window"; close_program; return; fi
    timeout 10 xdotool windowmove --sync "$win" 40 60
    timeout 10 xdotool windowsize --sync "$win" 900 700
    place=$(outer_place "$win")
    # The hide label ("Скрыть", 81 pixels wide, left of the 103-pixel power label) is clicked:
    # the click reaches the program after the window system told it the move, as a user's would.
    hide_x=$((900 - 103 - 81 + 40))
    timeout 10 xdotool mousemove --window "$win" "$hide_x" 7 click 1
    check "$wm moved: hidden by its hide label" wait_until 10 is_unmapped "$win"
    close_program || bad "$wm moved: close failed"
    after=$(stored)
    check "$wm moved: stored $after, the place moved to ($place)" test "$after" = "$place 0"
}

case_huge() {
    local wm=$1 win rss after again
    new_folder "$wm-huge"
    write_setup top=$TOP left=$LEFT width=100000 height=100000 state=0
    launch || { bad "$wm huge: the program did not start"; return; }
    find_main_window || { bad "$wm huge: no window"; close_program; return; }
    wait_until 60 started || bad "$wm huge: no start line"
    rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
    close_program || bad "$wm huge: close failed"
    after=$(stored)
    echo "        huge stored size: peak RSS ${rss} kB, close ${close_ms} ms, stored $after"
    check "$wm huge: peak memory ${rss} kB below $HUGE_RSS_KB kB" test "$rss" -lt $HUGE_RSS_KB
    check "$wm huge: closed in ${close_ms} ms, below $HUGE_CLOSE_MS ms" test "$close_ms" -lt $HUGE_CLOSE_MS
    read -r _ _ w h _ <<<"$after"
    check "$wm huge: stored at most screen-sized ($w x $h)" test "$w" -le $SCREEN_W -a "$h" -le $SCREEN_H
    # The next start keeps what it stored.
    cp "$folder/Setup" "$folder/Setup.first"
    launch && wait_until 20 started
    close_program
    check "$wm huge: the next cycle keeps it ($(stored))" cmp -s "$folder/Setup" "$folder/Setup.first"
}

# The meeting socket is named after the program file, "monitor": its path is the runtime folder's
# and "/6D6F6E69746F72.sock", 20 bytes more.
readonly SOCKET_LEAF=20
case_second() {   # case_second WM [SOCKET_PATH_LENGTH]
    local wm=$1 win first rc shown
    local name="$wm second${2:+ (socket path $2)}"
    new_folder "$wm-second${2:+-$2}" ${2:+$(( $2 - SOCKET_LEAF ))} ||
        { bad "$name: the work folder $work is too long for it"; return; }
    write_setup top=$TOP left=$LEFT width=$WIDTH height=$HEIGHT state=0 starthide=1
    launch || { bad "$name: the program did not start"; return; }
    first=$pid
    if ! find_main_window || ! wait_until 20 started || ! wait_until 10 is_unmapped "$win"; then
        bad "$name: the window did not hide at start"; close_program; return
    fi
    ( cd "$folder" && exec env XDG_RUNTIME_DIR="$runtime" TMPDIR="$folder/tmp" DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus" \
        QT_QPA_PLATFORM=xcb timeout -s KILL 20 ./monitor >>"$folder/output-second.txt" 2>&1 )
    rc=$?
    check "$name: the second start ends at once with 0 (it ended with $rc)" test $rc -eq 0
    check "$name: the first instance's window is shown again" wait_until 10 is_viewable "$win"
    shown=$(outer_place "$win")
    check "$name: at the stored place ($shown)" test "$shown" = "$TOP $LEFT $WIDTH $HEIGHT"
    pid=$first
    close_program || bad "$name: close failed"
    check "$name: stored $(stored)" test "$(stored)" = "$TOP $LEFT $WIDTH $HEIGHT 0"
}

wanted() { [ ${#only[@]} -eq 0 ] || printf '%s\n' "${only[@]}" | grep -qx "$1"; }

for wm in "${wms[@]}"; do
    echo "== window place: $wm"
    start_desktop "$wm"
    for what in normal minimised maximised hidden; do
        wanted "$what" && case_state "$wm" "$what"
    done
    if [ "$wm" = openbox ]; then   # only a window manager makes icons and maximises
        wanted restored && case_restored "$wm"
        wanted unmaximised && case_unmaximised "$wm"
    fi
    wanted nofile && case_nofile "$wm"
    wanted moved && case_moved "$wm"
    wanted huge && case_huge "$wm"
    if wanted second; then
        case_second "$wm"
        # Where the instances meet does not depend on the window manager: once is enough.
        if [ "$wm" = "${wms[0]}" ]; then
            for length in 105 106 107; do case_second "$wm" $length; done
        fi
    fi
    stop_desktop
done

echo "window_place: $passed passed, $failed failed"
[ $failed -eq 0 ]
