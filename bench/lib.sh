# Shared by the bench scripts (sourced, not run): the release build, a memory
# check before a 7.4 GB server starts, a free loopback port, and starting,
# watching and killing the one server a script may run.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_bin="$bench_root/build/release/tavrolen-v3-qel"
bench_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench.XXXXXX")
bench_pids=()
bench_drain_pid=

# TERM first: nginx's master then takes its worker down with it.
bench_end() {
  local tries=0
  kill "$1" 2>/dev/null || return 0
  while kill -0 "$1" 2>/dev/null && [ "$tries" -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do bench_end "$pid"; done
  rm -rf "$bench_tmp"
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

# Builds the program and the named bench programs (bench_NAME) in release.
bench_build() {
  local targets=(tavrolen-v3-qel "$@")
  (cd "$bench_root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j 6 --target "${targets[@]}" >/dev/null)
}

bench_mem_available_kib() {
  awk '/^MemAvailable:/ { print $2 }' /proc/meminfo
}

# Other people build the same model on this machine: wait, up to ten minutes,
# until 9 GB are free before taking 7.4 GB of them.
bench_wait_for_memory() {
  local need_kib=$((9 * 1000 * 1000 * 1000 / 1024)) tries=0
  while [ "$(bench_mem_available_kib)" -lt "$need_kib" ]; do
    if [ "$tries" -ge 120 ]; then
      echo "bench: MemAvailable stayed below 9 GB for 10 minutes; giving up" >&2
      return 1
    fi
    [ "$tries" -eq 0 ] && echo "bench: waiting for 9 GB of MemAvailable" >&2
    tries=$((tries + 1))
    sleep 5
  done
}

bench_free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# A field of /proc/PID/status in bytes (VmRSS, VmHWM, RssAnon, ...).
bench_status_bytes() {
  local kib
  kib=$(awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null)
  [ -n "$kib" ] && echo $((kib * 1024))
}

# Starts the server on PORT and waits, at most SECONDS, for its listening
# line, with its standard error going on into FILE through a pipe. Sets
# bench_server_pid, and bench_ready_seconds to the time from just before the
# exec to the line. Usage: bench_start_server PORT FILE SECONDS [options]
bench_start_server() {
  local port=$1 file=$2 seconds=$3
  shift 3
  bench_wait_for_memory || return 1
  local ready="info: Server listening on 127.0.0.1:$port"
  local fifo="$bench_tmp/stderr.$port" line partial=
  rm -f "$fifo"
  mkfifo "$fifo"
  # Read-write, so neither end blocks on open and the start is not delayed.
  exec {bench_err_fd}<>"$fifo"
  local start=$EPOCHREALTIME
  "$bench_bin" --port "$port" "$@" 2>&"$bench_err_fd" >/dev/null {bench_err_fd}>&- &
  bench_server_pid=$!
  bench_pids+=("$bench_server_pid")
  while :; do
    if IFS= read -r -t 1 line <&"$bench_err_fd"; then
      line=$partial$line
      partial=
      printf '%s\n' "$line" >>"$file"
      [ "$line" = "$ready" ] && break
    else
      # A timed-out read keeps what it got of a line written in pieces.
      partial=$partial$line
    fi
    bench_check_alive "$start" "$seconds" || return 1
  done
  bench_ready_seconds=$(bench_seconds_between "$start" "$EPOCHREALTIME")
  cat <&"$bench_err_fd" >>"$file" &
  bench_drain_pid=$!
  bench_pids+=("$bench_drain_pid")
}

# The same with standard error straight into FILE (/dev/null, say), so no
# reader costs the server anything per line; ready is the first answer.
# Usage: bench_start_server_direct PORT FILE SECONDS [options]
bench_start_server_direct() {
  local port=$1 file=$2 seconds=$3
  shift 3
  bench_wait_for_memory || return 1
  bench_drain_pid=
  local start=$EPOCHREALTIME
  "$bench_bin" --port "$port" "$@" 2>>"$file" >/dev/null &
  bench_server_pid=$!
  bench_pids+=("$bench_server_pid")
  until bench_probe "$port"; do
    bench_check_alive "$start" "$seconds" || return 1
    sleep 0.05
  done
  bench_ready_seconds=$(bench_seconds_between "$start" "$EPOCHREALTIME")
}

bench_check_alive() {
  if ! kill -0 "$bench_server_pid" 2>/dev/null; then
    echo "bench: the server exited before it was ready" >&2
    return 1
  fi
  if (($(bench_usec "$EPOCHREALTIME") - $(bench_usec "$1") > $2 * 1000000)); then
    echo "bench: the server was not ready within ${2}s" >&2
    return 1
  fi
}

# One GET /health; true when an answer came back.
bench_probe() {
  local fd answer
  { exec {fd}<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf 'GET /health HTTP/1.1\r\n\r\n' >&"$fd"
  IFS= read -r -t 5 answer <&"$fd"
  exec {fd}>&-
  [ -n "$answer" ]
}

bench_stop_server() {
  bench_end "$bench_server_pid"
  if [ -n "$bench_drain_pid" ]; then
    bench_end "$bench_drain_pid"
    exec {bench_err_fd}>&-
  fi
  return 0
}

bench_usec() {
  local s=${1%[.,]*} f=${1#*[.,]}
  echo $((s * 1000000 + 10#$f))
}

bench_seconds_between() {
  local d=$(($(bench_usec "$2") - $(bench_usec "$1")))
  printf '%d.%06d' $((d / 1000000)) $((d % 1000000))
}

# The median of the numbers given.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
