#!/usr/bin/env bash
# Measures the web interface side by side with Debian's nginx serving the same HTTP
# directory with keep-alive off, in one run, and prints the figures and ratios:
#   1. a 10 KB static file, 64 connections: requests per second of both (goal >= 0.7x);
#   2. the status page with 3 writers and 100 history rows, 16 connections: p50 and p99;
#   3. threads, descriptors and resident memory of the daemon before and after
#      100,000 more requests.
# Usage: bench/web/web-bench.sh [BUILD-DIR]   (needs wrk and nginx: scripts/install-deps)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
seconds=${PYX_BENCH_SECONDS:-10}

work=$(mktemp -d /tmp/pyx-web-bench-XXXXXX)
daemon=
nginx_pid=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
pyx_port=$(free_port)
nginx_port=$(free_port)

mkdir -p "$work"/{etc,spool,log,projects,export,sim,tools,nginx}
cp -r "$top/http" "$work/http"
head -c 10240 /dev/urandom | base64 -w 76 | head -c 10240 > "$work/http/ten-kb.txt"
ln -s /usr/bin/mkisofs "$work/tools/mkisofs"
printf 'simulation=on\nportNo=%s\nlogLevel=1\nhistoryLength=100\n' "$pyx_port" > "$work/etc/config"
printf 'user %s\ngroup %s\n' "$(id -un)" "$(id -gn)" > "$work/etc/config-root"
for i in $(seq 1 100); do
  printf '26-12-21 10:%02d:00 user%d@127.0.0.1 00:01 00:02 %d x OK\n' $(( i % 60 )) "$i" $(( i * 1048576 ))
done > "$work/log/sessions"

export PyxserverConfig=$work/etc/config BINDIR=$build/bin TOOLSDIR=$work/tools HTTPDIR=$work/http \
  LOGDIR=$work/log PROJECTSDIR=$work/projects SPOOLDIR=$work/spool EXPORTDIR=$work/export \
  PYXSIM_DIR=$work/sim pidFile=$work/Pyxserver.pid
"$build/bin/Pyxsim" reset >/dev/null
for kind in cd-writer cd-writer dvd-writer; do "$build/bin/Pyxsim" add "$kind" >/dev/null; done
"$build/bin/Pyxserver" --fg --stdout > "$work/daemon.log" 2>&1 &
daemon=$!

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  server { listen 127.0.0.1:$nginx_port; root $work/http; }
}
CONF
chmod -R a+rX "$work/http"
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!

for i in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$pyx_port/ten-kb.txt" && curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/ten-kb.txt" && break
  sleep 0.1
done

rps() { wrk -t4 -c"$2" -d"${seconds}s" -H 'Connection: close' "$1" | awk '/Requests\/sec/ {print $2}'; }
proc_facts() {
  printf 'threads %s, descriptors %s, %s\n' "$(ls /proc/$daemon/task | wc -l)" "$(ls /proc/$daemon/fd | wc -l)" \
    "$(grep VmRSS /proc/$daemon/status | tr -s ' \t' ' ')"
}

echo "== 10 KB static file, 64 connections, keep-alive off, ${seconds} s each"
ours=$(rps "http://127.0.0.1:$pyx_port/ten-kb.txt" 64)
theirs=$(rps "http://127.0.0.1:$nginx_port/ten-kb.txt" 64)
echo "Pyxserver: $ours requests/s   nginx: $theirs requests/s   ratio: $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"

echo "== status page, 3 writers, 100 history rows, 16 connections"
wrk -t4 -c16 -d"${seconds}s" --latency -H 'Connection: close' "http://127.0.0.1:$pyx_port/status.html" \
  | awk '/Requests\/sec/ {print "requests/s " $2} / 50%/ {print "p50 " $2} / 99%/ {print "p99 " $2}'

echo "== 100,000 requests"
echo "before: $(proc_facts)"
n=0
while [ "$n" -lt 100000 ]; do
  out=$(wrk -t4 -c32 -d5s -H 'Connection: close' "http://127.0.0.1:$pyx_port/ten-kb.txt" | awk '/requests in/ {print $1}')
  n=$(( n + out ))
done
sleep 1
echo "after $n: $(proc_facts)"
