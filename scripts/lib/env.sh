# Shared helpers for scripts/run and scripts/test: a virtual display and a PulseAudio server
# for machines that have neither (CI, headless servers).

# Starts Xvfb on a free display number unless a display is already usable.
ensure_display() {
  if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  if [[ -n ${WAYLAND_DISPLAY:-} ]]; then return 0; fi
  local n=99
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  LEXORA_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  echo "no display found: started a virtual display (Xvfb) on $DISPLAY"
}

# Starts a user PulseAudio server with a float32 48 kHz stereo null sink as the default
# output, so that system-audio capture has a real monitor source to read, and a virtual
# microphone: whatever is played into the sink "lexora_mic_sink" is heard by the source
# "lexora_mic". Web views do not offer a sink's monitor as a microphone, so the monitor is
# remapped into a source of its own. A server that is already running is left as it is.
ensure_pulse() {
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/lexora-runtime-$(id -u)}
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if pactl info >/dev/null 2>&1; then return 0; fi
  local pa="$XDG_RUNTIME_DIR/lexora-ci.pa"
  cat >"$pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=lexora_null format=float32le rate=48000 channels=2 sink_properties=device.description=LexoraNull
set-default-sink lexora_null
load-module module-null-sink sink_name=lexora_mic_sink rate=48000 channels=1 sink_properties=device.description=LexoraMicrophoneInput
load-module module-remap-source source_name=lexora_mic master=lexora_mic_sink.monitor source_properties=device.description=LexoraVirtualMicrophone
set-default-source lexora_mic
PA
  pulseaudio -D --system=false --exit-idle-time=-1 -n -F "$pa" --log-target=stderr 2>/dev/null || true
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; return 1; }
  LEXORA_STARTED_PULSE=1
  echo "no sound server: started PulseAudio with a virtual microphone; speak to the app with" \
    "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR paplay --device=lexora_mic_sink FILE.wav"
}

stop_env() {
  [[ -n ${LEXORA_XVFB_PID:-} ]] && kill "$LEXORA_XVFB_PID" 2>/dev/null
  [[ -n ${LEXORA_STARTED_PULSE:-} ]] && pulseaudio --kill 2>/dev/null
  return 0
}
