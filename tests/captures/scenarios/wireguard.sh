# Two wireguard-go peers: a handshake and a ping; then, from another client port, a handshake
# whose first response is dropped in the server's namespace, so the client retries its
# initiation (after about 5 s, with a new sender index) before it is answered. Keys are
# throwaway ones in $WORK.
wg_port=51820
umask 077
for side in client server; do
  wg genkey >"$WORK/$side.key"
  wg pubkey <"$WORK/$side.key" >"$WORK/$side.pub"
done

# $1 namespace, $2 interface, $3 tunnel address.
start_peer() {
  WG_PROCESS_FOREGROUND=1 ip netns exec "$1" wireguard-go "$2" >"$WORK/$2.log" 2>&1 &
  for _ in $(seq 1 50); do
    ip -n "$1" link show "$2" >/dev/null 2>&1 && break
    sleep 0.1
  done
  ip -n "$1" addr add "$3/24" dev "$2"
  ip -n "$1" link set "$2" up
}
start_peer "$SERVER_NS" wgqs0 10.78.0.2
start_peer "$CLIENT_NS" wgqc0 10.78.0.1
ip netns exec "$SERVER_NS" wg set wgqs0 private-key "$WORK/server.key" listen-port "$wg_port" \
    peer "$(cat "$WORK/client.pub")" allowed-ips 10.78.0.1/32

# $1: the client's own port. A fresh peer entry starts a fresh handshake.
connect_client() {
  ip netns exec "$CLIENT_NS" wg set wgqc0 peer "$(cat "$WORK/server.pub")" remove
  ip netns exec "$CLIENT_NS" wg set wgqc0 private-key "$WORK/client.key" listen-port "$1" \
      peer "$(cat "$WORK/server.pub")" allowed-ips 10.78.0.2/32 endpoint "$SERVER_IP:$wg_port"
}

connect_client 40001
ip netns exec "$CLIENT_NS" ping -c 1 -W 5 10.78.0.2 >"$WORK/ping1.out" || die "no ping through the tunnel"

# The server's answers to port 40002 are dropped until the client has retried its initiation.
ip netns exec "$SERVER_NS" nft add table inet qarvo_drop
ip netns exec "$SERVER_NS" nft add chain inet qarvo_drop out '{ type filter hook output priority 0; }'
ip netns exec "$SERVER_NS" nft add rule inet qarvo_drop out udp dport 40002 drop
connect_client 40002
ip netns exec "$CLIENT_NS" ping -c 1 -W 1 10.78.0.2 >/dev/null 2>&1 || true
sleep 2
ip netns exec "$SERVER_NS" nft delete table inet qarvo_drop
ip netns exec "$CLIENT_NS" ping -c 1 -w 15 10.78.0.2 >"$WORK/ping2.out" || die "no ping after the retried handshake"
