# Debian's mosquitto on a free loopback port, for the Windows tests (the
# program under Wine reaches the Linux loopback). Source this file, then:
#   start_broker <folder> [<user> <password>]
# starts a broker whose files live in <folder> (with a user: only that user
# may connect) and sets broker_port and broker_pid; stop_broker ends it.
# A broker that failed to start leaves its log in <folder>/broker.log.

start_broker() {
  local folder="$1" user="${2:-}" password="${3:-}"
  local mosquitto
  mosquitto="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
  [[ -x "$mosquitto" ]] || { echo "broker: no mosquitto (scripts/setup)" >&2; return 1; }
  mkdir -p "$folder"
  # A port found free may be taken before the broker binds it: try again.
  for _ in 1 2 3 4 5; do
    broker_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    {
      echo "listener $broker_port 127.0.0.1"
      echo "persistence false"
      # Started as root, it would turn into the user "mosquitto", who cannot read these files.
      echo "user $(id -un)"
      if [[ -n "$user" ]]; then
        echo "allow_anonymous false"
        echo "password_file $folder/passwords"
      else
        echo "allow_anonymous true"
      fi
    } >"$folder/mosquitto.conf"
    if [[ -n "$user" ]]; then
      : >"$folder/passwords"
      chmod 600 "$folder/passwords"
      mosquitto_passwd -b "$folder/passwords" "$user" "$password" || return 1
    fi
    "$mosquitto" -c "$folder/mosquitto.conf" >"$folder/broker.log" 2>&1 &
    broker_pid=$!
    for _ in $(seq 50); do
      if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2)' \
           "$broker_port" 2>/dev/null; then
        return 0
      fi
      kill -0 "$broker_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  done
  broker_pid=""
  echo "broker: mosquitto did not start" >&2
  cat "$folder/broker.log" >&2
  return 1
}

stop_broker() {
  if [[ -n "${broker_pid:-}" ]]; then
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
    broker_pid=""
  fi
}
