#!/usr/bin/env bash
# Measures the web interface side by side with Debian's nginx serving the same bytes, in
# one run, and prints min/median/max of every figure and the ratios of the medians:
#   - a 10 KB static file at 16 and 64 connections;
#   - the status page (3 writers, 100 history rows) and /status.json at 16 connections,
#     nginx serving static copies of what the daemon sent;
#   - each of them with "Connection: close" (a connection per request) and kept alive;
#   - threads, descriptors and resident memory of the daemon before and after 100,000
#     more requests.
# Two nginx run beside the daemon: Debian's own configuration (worker_processes auto,
# sendfile, tcp_nopush, access log on) and the same with one worker. The runs are
# interleaved (daemon, nginx auto, nginx 1, again and again), so a change of the
# machine's load touches all three alike.
#
# Usage: bench/web/web-bench.sh [BUILD-DIR [BASELINE-BUILD-DIR]]
#   BASELINE-BUILD-DIR a second daemon (the build before a change, say) run beside
#                      the first in the same interleaved rounds, with its own tree
#   PYX_BENCH_SECONDS  seconds per run (3)
#   PYX_BENCH_ROUNDS   interleaved runs per figure (3)
#   PYX_BENCH_CPUS     "all" (every core), "2" (the servers on 2 cores with taskset,
#                      wrk on others), or "both" (the default)
# Needs wrk, nginx and taskset (scripts/install-deps); perf for profiles is installed by
# hand when wanted.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
baseline=
[ -n "${2:-}" ] && baseline=$(cd "$2" && pwd)
seconds=${PYX_BENCH_SECONDS:-3}
rounds=${PYX_BENCH_ROUNDS:-3}
cpus=${PYX_BENCH_CPUS:-both}
cores=$(nproc)

work=$(mktemp -d /tmp/pyx-web-bench-XXXXXX)
daemon=
old_daemon=
nginx_pids=()
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  [ -n "$old_daemon" ] && kill "$old_daemon" 2>/dev/null && wait "$old_daemon" 2>/dev/null || true
  for p in "${nginx_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [ -n "${PYX_BENCH_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A daemon's tree in $1: the shipped pages, a 10 KB file, 3 writers, 100 history rows.
make_tree() {
  local t=$1 bin=$2
  mkdir -p "$t"/{etc,spool,log,projects,export,sim,tools}
  cp -r "$top/http" "$t/http"
  cp "$work/static/ten-kb.txt" "$t/http/ten-kb.txt"
  ln -s /usr/bin/mkisofs "$t/tools/mkisofs"
  printf 'simulation=on\nportNo=0\nlogLevel=2\nhistoryLength=100\n' > "$t/etc/config"
  printf 'user %s\ngroup %s\n' "$(id -un)" "$(id -gn)" > "$t/etc/config-root"
  for i in $(seq 1 100); do
    printf '26-12-21 10:%02d:00 user%d@127.0.0.1 00:01 00:02 %d x OK\n' $(( i % 60 )) "$i" $(( i * 1048576 ))
  done > "$t/log/sessions"
  PYXSIM_DIR=$t/sim "$bin/Pyxsim" reset >/dev/null
  for kind in cd-writer cd-writer dvd-writer; do PYXSIM_DIR=$t/sim "$bin/Pyxsim" add "$kind" >/dev/null; done
}
# Starts the daemon of tree $1 from $2 on port $3 under prefix $4; sets started.
start_daemon() {
  local t=$1 bin=$2 port=$3 prefix=$4
  sed -i "s/^portNo=.*/portNo=$port/" "$t/etc/config"
  PyxserverConfig=$t/etc/config BINDIR=$bin TOOLSDIR=$t/tools HTTPDIR=$t/http LOGDIR=$t/log \
    PROJECTSDIR=$t/projects SPOOLDIR=$t/spool EXPORTDIR=$t/export PYXSIM_DIR=$t/sim \
    pidFile=$t/Pyxserver.pid $prefix "$bin/Pyxserver" --fg --stdout > "$t/daemon.log" 2>&1 &
  started=$!
}
mkdir -p "$work/static"
head -c 10240 /dev/urandom | base64 -w 76 | head -c 10240 > "$work/static/ten-kb.txt"
# nginx's workers run as nobody.
chmod a+rX "$work" && chmod -R a+rX "$work/static"
make_tree "$work/pyx" "$build/bin"
[ -n "$baseline" ] && make_tree "$work/old" "$baseline/bin"

# The servers run under this prefix: all cores, or 2 of them.
server_cpus() { if [ "$1" = 2 ]; then echo "taskset -c 0,1"; else echo ""; fi; }
client_cpus() { if [ "$1" = 2 ]; then echo "taskset -c 2-$(( cores > 6 ? 5 : cores - 1 ))"; else echo ""; fi; }

# nginx as Debian ships it (/etc/nginx/nginx.conf without its includes of sites and TLS
# settings), its root the static copies; $1 the worker count ("auto" or 1).
start_nginx() {
  local name=$1 workers=$2 port=$3 prefix=$4
  mkdir -p "$work/$name"
  cat > "$work/$name/nginx.conf" <<CONF
worker_processes $workers;
pid $work/$name/nginx.pid;
error_log $work/$name/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $work/$name/access.log;
  gzip on;
  server { listen 127.0.0.1:$port; root $work/static; }
}
CONF
  $prefix nginx -c "$work/$name/nginx.conf" -g 'daemon off;' &
  nginx_pids+=($!)
}

wait_for() {
  for _ in $(seq 1 200); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "no answer from $1" >&2
  exit 1
}

# "rps p99-in-ms" of one wrk run; $1 URL, $2 connections, $3 "close" or "keep", $4 prefix.
one_run() {
  local header=()
  [ "$3" = close ] && header=(-H 'Connection: close')
  $4 wrk -t4 -c"$2" -d"${seconds}s" --latency "${header[@]}" "$1" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    /Requests\/sec/ { rps = $2 }
    / 99%/ { p99 = ms($2) }
    END { printf "%s %.3f\n", rps, p99 }'
}

# min/median/max of the numbers on standard input.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%s/%s/%s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_setting() {
  local setting=$1 sp cp
  sp=$(server_cpus "$setting")
  cp=$(client_cpus "$setting")
  daemon=
  nginx_pids=()
  local pyx_port old_port
  pyx_port=$(free_port)
  start_daemon "$work/pyx" "$build/bin" "$pyx_port" "$sp"
  daemon=$started
  if [ -n "$baseline" ]; then
    old_port=$(free_port)
    start_daemon "$work/old" "$baseline/bin" "$old_port" "$sp"
    old_daemon=$started
  fi
  local auto_port one_port
  auto_port=$(free_port)
  one_port=$(free_port)
  start_nginx nginx-auto auto "$auto_port" "$sp"
  start_nginx nginx-one 1 "$one_port" "$sp"
  wait_for "http://127.0.0.1:$pyx_port/ten-kb.txt"
  wait_for "http://127.0.0.1:$auto_port/ten-kb.txt"
  wait_for "http://127.0.0.1:$one_port/ten-kb.txt"
  [ -n "$baseline" ] && wait_for "http://127.0.0.1:$old_port/ten-kb.txt"
  # The pages nginx serves are what the daemon sent.
  curl -sf -o "$work/static/status.html" "http://127.0.0.1:$pyx_port/status.html"
  curl -sf -o "$work/static/status.json" "http://127.0.0.1:$pyx_port/status.json"
  chmod -R a+rX "$work/static"

  local label
  if [ "$setting" = 2 ]; then label="2 cores (taskset), wrk on others"; else label="$cores cores"; fi
  echo
  echo "=== $label; ${rounds} interleaved runs of ${seconds} s each; min/median/max"
  local rows=(
    "ten-kb.txt 16 close" "ten-kb.txt 64 close" "status.html 16 close" "status.json 16 close"
    "ten-kb.txt 16 keep" "ten-kb.txt 64 keep" "status.html 16 keep" "status.json 16 keep")
  for row in "${rows[@]}"; do
    set -- $row
    local path=$1 conns=$2 mode=$3
    : > "$work/r-pyx"
    : > "$work/r-old"
    : > "$work/r-auto"
    : > "$work/r-one"
    for _ in $(seq 1 "$rounds"); do
      one_run "http://127.0.0.1:$pyx_port/$path" "$conns" "$mode" "$cp" >> "$work/r-pyx"
      [ -n "$baseline" ] && one_run "http://127.0.0.1:$old_port/$path" "$conns" "$mode" "$cp" >> "$work/r-old"
      one_run "http://127.0.0.1:$auto_port/$path" "$conns" "$mode" "$cp" >> "$work/r-auto"
      one_run "http://127.0.0.1:$one_port/$path" "$conns" "$mode" "$cp" >> "$work/r-one"
    done
    local name="/$path, $conns conn., $mode"
    local servers="pyx auto one"
    [ -n "$baseline" ] && servers="pyx old auto one"
    for s in $servers; do
      printf '%-34s %-10s req/s %-26s p99 ms %s\n' "$name" "$s" \
        "$(cut -d' ' -f1 "$work/r-$s" | spread)" "$(cut -d' ' -f2 "$work/r-$s" | spread)"
    done
    local pr ar or pp ap op
    pr=$(cut -d' ' -f1 "$work/r-pyx" | median)
    ar=$(cut -d' ' -f1 "$work/r-auto" | median)
    or=$(cut -d' ' -f1 "$work/r-one" | median)
    pp=$(cut -d' ' -f2 "$work/r-pyx" | median)
    ap=$(cut -d' ' -f2 "$work/r-auto" | median)
    op=$(cut -d' ' -f2 "$work/r-one" | median)
    awk -v pr="$pr" -v ar="$ar" -v or="$or" -v pp="$pp" -v ap="$ap" -v op="$op" -v n="$name" 'BEGIN {
      printf "%-34s ratio req/s %.2f (nginx auto) %.2f (nginx 1); p99 %.1fx (auto) %.1fx (1)\n",
        n, pr / ar, pr / or, pp / ap, pp / op }'
    if [ -n "$baseline" ]; then
      local br bp
      br=$(cut -d' ' -f1 "$work/r-old" | median)
      bp=$(cut -d' ' -f2 "$work/r-old" | median)
      awk -v pr="$pr" -v ar="$ar" -v or="$or" -v br="$br" -v bp="$bp" -v n="$name" 'BEGIN {
        printf "%-34s baseline: req/s %.2f (nginx auto) %.2f (nginx 1); now %.2fx the baseline\n",
          n, br / ar, br / or, pr / br }'
    fi
  done

  if [ "$setting" != 2 ]; then
    proc_facts() {
      printf 'threads %s, descriptors %s, %s\n' "$(ls /proc/$daemon/task | wc -l)" \
        "$(ls /proc/$daemon/fd | wc -l)" "$(grep VmRSS /proc/$daemon/status | tr -s ' \t' ' ')"
    }
    echo "== 100,000 requests"
    echo "before: $(proc_facts)"
    local n=0 out
    while [ "$n" -lt 100000 ]; do
      out=$(wrk -t4 -c32 -d2s -H 'Connection: close' "http://127.0.0.1:$pyx_port/ten-kb.txt" |
        awk '/requests in/ {print $1}')
      n=$(( n + out ))
    done
    # Lingering closes end within a second of the last request.
    sleep 1
    echo "after $n: $(proc_facts)"
  fi

  kill "$daemon" && wait "$daemon" 2>/dev/null || true
  daemon=
  if [ -n "$old_daemon" ]; then kill "$old_daemon" && wait "$old_daemon" 2>/dev/null || true; fi
  old_daemon=
  for p in "${nginx_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  nginx_pids=()
}

[ -n "$baseline" ] && echo "baseline (old) Pyxserver from $baseline"
echo "Pyxserver from $build; nginx $(nginx -v 2>&1 | sed 's/.*\///'); wrk -t4"
case "$cpus" in
all) run_setting all ;;
2) run_setting 2 ;;
*) run_setting all; run_setting 2 ;;
esac
