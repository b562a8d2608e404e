#!/bin/sh
# with-wayland.sh COMMAND [ARG...]: runs COMMAND as a native Wayland client of a private weston
# compositor, then stops the compositor. Weston's headless backend has no seat, so its windows
# never get keyboard focus; weston runs instead on its X11 backend inside a virtual X display
# (Xvfb), which gives it a seat. The client sees only the Wayland display.
set -u
dir=$(mktemp -d) || exit 1
chmod 700 "$dir"
xvfb=""
weston=""
cleanup() {
    [ -n "$weston" ] && kill "$weston" 2>/dev/null && wait "$weston" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
tries=0
until [ -s "$dir/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && { echo "with-wayland: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
display=":$(head -n 1 "$dir/display")"

DISPLAY="$display" XDG_RUNTIME_DIR="$dir" weston --backend=x11-backend.so --use-pixman --socket=wayland-cc \
    --width=1280 --height=800 --idle-time=0 >"$dir/weston.log" 2>&1 &
weston=$!
tries=0
until [ -S "$dir/wayland-cc" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$weston" 2>/dev/null; then
        echo "with-wayland: weston did not start" >&2
        cat "$dir/weston.log" >&2
        exit 1
    fi
    sleep 0.05
done

env -u DISPLAY XDG_RUNTIME_DIR="$dir" WAYLAND_DISPLAY=wayland-cc QT_QPA_PLATFORM=wayland "$@"
exit $?
