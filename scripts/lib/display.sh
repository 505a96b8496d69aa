# Runs a command with a display: the one there is, else a fresh Xvfb, else Qt's offscreen
# platform. Source it, then: with_display COMMAND [ARGS...]
with_display() {
  local xvfb_pid= status=0
  if [[ -z ${DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
    if command -v Xvfb >/dev/null; then
      local display= n
      for n in $(seq 90 140); do
        if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=:$n; break; fi
      done
      [[ -n $display ]] || { echo "no free X display number" >&2; return 1; }
      Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
      export DISPLAY=$display
      echo "renderer: xcb under Xvfb on $DISPLAY"
    else
      export QT_QPA_PLATFORM=offscreen
      echo "renderer: Qt offscreen platform (Xvfb not found)"
    fi
  else
    echo "renderer: ${QT_QPA_PLATFORM:-xcb on $DISPLAY}"
  fi
  "$@" || status=$?
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  return $status
}
