# Sourced by the bench scripts. start_xvfb DIR starts Xvfb on a display of
# its own choosing and sets `display` and `xvfb_pid`; DIR holds the note of
# the number it took. Letting the server choose means runs started together
# cannot pick the same free-looking display, as a look at the lock files
# before starting could.
start_xvfb() {
  local note="$1/xvfb-display"
  rm -f "$note"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$note" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$note" ] && break
    sleep 0.1
  done
  [ -s "$note" ] || { echo "Xvfb did not start" >&2; return 1; }
  display=":$(head -n 1 "$note")"
}
