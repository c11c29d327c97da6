# strongSwan: two charons with a throwaway pre-shared key. IKEv2 on port 500
# (no MOBIKE), IKEv1 main mode from client port 1500, IKEv2 forced into UDP
# encapsulation, which floats to port 4500 with the non-ESP marker (from client
# port 2500 to 500 first), and IKEv1 main mode forced likewise (from client
# port 3500, then 14500 to 4500). Each charon has a /run of its own (its pid
# file is fixed there), its config and control socket in $WORK.
psk=$(head -c 24 /dev/urandom | base64)

# Writes $WORK/$1/{strongswan.conf,swanctl.conf}: charon ports $2 and $3, its
# connections to $4 with local address $5 and the conn options $6.
write_side() {
  local side=$1 port=$2 nat_port=$3 remote=$4 local=$5 options=$6 dir=$WORK/$1
  mkdir -p "$dir"
  cat >"$dir/strongswan.conf" <<CONF
charon {
  port = $port
  port_nat_t = $nat_port
  install_routes = no
  retransmit_tries = 2
  plugins {
    vici { socket = unix://$dir/charon.vici }
  }
  filelog {
    log { path = $dir/charon.log
          default = 1 }
  }
}
CONF
  cat >"$dir/swanctl.conf" <<CONF
connections {
  qarvo {
    local_addrs = $local
    remote_addrs = $remote
    $options
    local { auth = psk
            id = $local }
    remote { auth = psk
             id = $remote }
    children { net { local_ts = $local/32
                     remote_ts = $remote/32
                     mode = transport } }
  }
}
secrets {
  ike-qarvo { secret = "$psk" }
}
CONF
}

start_charon() {
  local ns=$1 dir=$WORK/$2
  ip netns exec "$ns" env STRONGSWAN_CONF="$dir/strongswan.conf" \
      sh -c 'mount -t tmpfs tmpfs /run && exec /usr/lib/ipsec/charon' >"$dir/charon.out" 2>&1 &
  for _ in $(seq 1 50); do
    [[ -S $dir/charon.vici ]] && break
    sleep 0.1
  done
  [[ -S $dir/charon.vici ]] || die "charon of $2 did not start"
  swanctl_at "$ns" "$2" --load-all --file "$dir/swanctl.conf" >"$dir/load.out"
}
swanctl_at() {
  local ns=$1 side=$2 command=$3
  shift 3
  ip netns exec "$ns" swanctl "$command" --uri "unix://$WORK/$side/charon.vici" "$@"
}
stop_charon() {
  local ns=$1 side=$2 pid
  pid=$(ip netns pids "$ns" | while read -r p; do
    grep -q "$WORK/$side/" "/proc/$p/environ" 2>/dev/null && echo "$p"; done || true)
  [[ -n $pid ]] && kill $pid 2>/dev/null || true
  sleep 0.5
}

# One exchange: the client charon with ports $2/$3 and conn options $4 brings the
# connection $1 up, then closes it.
run_exchange() {
  local name=$1 port=$2 nat_port=$3 options=$4
  write_side "server-$name" 500 4500 "$CLIENT_IP" "$SERVER_IP" "$options"
  write_side "client-$name" "$port" "$nat_port" "$SERVER_IP" "$CLIENT_IP" "$options"
  start_charon "$SERVER_NS" "server-$name"
  start_charon "$CLIENT_NS" "client-$name"
  # Without kernel IPsec in the namespaces the child SA cannot be installed; the key
  # exchange itself must succeed.
  swanctl_at "$CLIENT_NS" "client-$name" --initiate --child net --timeout 10 >"$WORK/$name.out" 2>&1 || true
  grep -Eq "(IKE_SA|ISAKMP_SA) qarvo\[[0-9]+\] established" "$WORK/$name.out" \
    || { cat "$WORK/$name.out" >&2; die "$name did not come up"; }
  swanctl_at "$CLIENT_NS" "client-$name" --terminate --ike qarvo --timeout 5 >>"$WORK/$name.out" 2>&1 || true
  stop_charon "$CLIENT_NS" "client-$name"
  stop_charon "$SERVER_NS" "server-$name"
}

# Without MOBIKE the exchange stays on port 500.
run_exchange ikev2 500 4500 "version = 2
    mobike = no"
run_exchange ikev1 1500 11500 "version = 1
    aggressive = no"
run_exchange natt 2500 4500 "version = 2
    encap = yes"
# IKEv1 floats at its fifth message, from client port 14500 here.
run_exchange natt1 3500 14500 "version = 1
    aggressive = no
    encap = yes"
