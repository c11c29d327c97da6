#!/usr/bin/env bash
# Makes real-traffic captures: real clients and servers from Debian packages,
# talking across a veth pair between two network namespaces created here, so
# nothing leaves this machine. Run by hand (needs root); CI uses the committed
# captures.
#
#   tests/captures/make.sh [scenario...]   (default: every scenarios/*.sh)
#
# A scenario is scenarios/<name>.sh, sourced by a bash of its own (errexit,
# nounset, pipefail on) with CLIENT_NS, SERVER_NS, CLIENT_IP, SERVER_IP and WORK
# (a fresh temporary directory) set, and the functions wait_for_tcp_listener NS
# PORT, wait_for_udp_listener NS PORT and die MESSAGE. It starts its servers in
# SERVER_NS (in the background), runs its clients in CLIENT_NS and stops its
# servers; whatever is left running in the namespaces is killed afterwards. The
# traffic is written to <name>.pcap next to this script.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# QARVO_NS_TAG (a few letters) gives the namespaces and links names of their own, so that
# several scenarios can be recorded at once.
tag=${QARVO_NS_TAG:-}
CLIENT_NS=qarvo${tag}-cli
SERVER_NS=qarvo${tag}-srv
CLIENT_IP=10.77.0.1
SERVER_IP=10.77.0.2
client_if=q${tag}-cli0
server_if=q${tag}-srv0

die() { echo "make.sh: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "must run as root (it creates network namespaces)"
for tool in ip tcpdump; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh with QARVO_WITH_CAPTURE_TOOLS=1)"
done

# Kills every process still running inside one of our namespaces.
kill_namespace_processes() {
  local ns=$1 pids
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  [[ -n "$pids" ]] && kill $pids 2>/dev/null || true
  sleep 0.2
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  [[ -n "$pids" ]] && kill -9 $pids 2>/dev/null || true
}

teardown_namespaces() {
  for ns in "$CLIENT_NS" "$SERVER_NS"; do
    if ip netns list | grep -qw "$ns"; then
      kill_namespace_processes "$ns"
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
}

setup_namespaces() {
  teardown_namespaces
  ip netns add "$CLIENT_NS"
  ip netns add "$SERVER_NS"
  ip link add "$client_if" netns "$CLIENT_NS" type veth peer name "$server_if" netns "$SERVER_NS"
  ip -n "$CLIENT_NS" link set "$client_if" mtu 1500 up
  ip -n "$SERVER_NS" link set "$server_if" mtu 1500 up
  ip -n "$CLIENT_NS" link set lo up
  ip -n "$SERVER_NS" link set lo up
  # No IPv6 neighbour discovery or multicast reports in the captures.
  for ns in "$CLIENT_NS" "$SERVER_NS"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  done
  ip -n "$CLIENT_NS" addr add "$CLIENT_IP/24" dev "$client_if"
  ip -n "$SERVER_NS" addr add "$SERVER_IP/24" dev "$server_if"
  # Real segment sizes on the wire, as a host capture would see them.
  for ns in "$CLIENT_NS" "$SERVER_NS"; do
    local ifname=$client_if
    [[ $ns == "$SERVER_NS" ]] && ifname=$server_if
    ip netns exec "$ns" ethtool -K "$ifname" tso off gso off gro off >/dev/null 2>&1 || true
  done
}

# Waits until something listens on port $3 of protocol $2 (tcp or udp) in namespace $1.
wait_for_listener() {
  local ns=$1 protocol=$2 port=$3 flags i
  flags=$([[ $protocol == udp ]] && echo -lunH || echo -ltnH)
  for i in $(seq 1 50); do
    ip netns exec "$ns" ss "$flags" "sport = :$port" | grep -q . && return 0
    sleep 0.1
  done
  die "nothing listens on ${protocol^^} port $port in $ns"
}
wait_for_tcp_listener() { wait_for_listener "$1" tcp "$2"; }
wait_for_udp_listener() { wait_for_listener "$1" udp "$2"; }

run_scenario() {
  local name=$1 script=$here/scenarios/$1.sh pcap=$here/$1.pcap capture_pid
  [[ -f "$script" ]] || die "no scenario $name ($script)"
  echo "== $name"
  setup_namespaces
  WORK=$(mktemp -d "/tmp/qarvo-capture-$name.XXXXXX")
  # Immediate mode: without it the packets of the last ring block are lost when tcpdump stops.
  ip netns exec "$SERVER_NS" tcpdump -i "$server_if" --immediate-mode -s 0 -U -n -Z root \
      -w "$WORK/capture.pcap" "tcp or udp" 2>"$WORK/tcpdump.log" &
  capture_pid=$!
  sleep 0.5
  local status=0
  # A bash of its own: in a subshell, a caller's "||" would switch errexit off.
  export CLIENT_NS SERVER_NS CLIENT_IP SERVER_IP WORK
  export -f die wait_for_listener wait_for_tcp_listener wait_for_udp_listener
  bash -c 'set -euo pipefail; source "$1"' scenario "$script" || status=$?
  sleep 1
  kill -INT "$capture_pid" 2>/dev/null || true
  wait "$capture_pid" 2>/dev/null || true
  teardown_namespaces
  if [[ $status -ne 0 ]]; then
    echo "make.sh: scenario $name failed (status $status); work files kept in $WORK" >&2
    return "$status"
  fi
  mv "$WORK/capture.pcap" "$pcap"
  chmod 644 "$pcap"
  rm -rf "$WORK"
  echo "   wrote $pcap ($(stat -c %s "$pcap") bytes)"
}

trap teardown_namespaces EXIT

scenarios=("$@")
if [[ ${#scenarios[@]} -eq 0 ]]; then
  for f in "$here"/scenarios/*.sh; do
    scenarios+=("$(basename "$f" .sh)")
  done
fi

failed=0
for s in "${scenarios[@]}"; do
  run_scenario "$s" || failed=1
done
exit "$failed"
