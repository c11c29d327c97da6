# Sourced by the openvpn-udp and openvpn-tcp scenarios: throwaway keys and certificates in
# $WORK, and run_session, which runs one short point-to-point TLS session of two OpenVPN peers
# with --dev null (no tunnel device) and ends it once the client has completed its
# initialisation. The client checks that the server's certificate is a server's.
make_cert() {  # name usage: a P-256 key and a certificate signed by the throwaway CA
  local name=$1 usage=$2
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$name" \
      -keyout "$WORK/$name.key" -out "$WORK/$name.csr" 2>>"$WORK/openssl.log"
  printf 'keyUsage=critical,digitalSignature,keyAgreement\nextendedKeyUsage=%s\n' "$usage" >"$WORK/$name.ext"
  openssl x509 -req -in "$WORK/$name.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" -CAcreateserial \
      -days 2 -extfile "$WORK/$name.ext" -out "$WORK/$name.crt" 2>>"$WORK/openssl.log"
}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=throwaway-ca" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.crt" 2>"$WORK/openssl.log"
make_cert server serverAuth
make_cert client clientAuth
openvpn --genkey secret "$WORK/ta.key" >/dev/null
openvpn --genkey tls-crypt "$WORK/tc.key" >/dev/null

common=(--dev null --verb 3 --ca "$WORK/ca.crt" --dh none --data-ciphers AES-256-GCM --connect-retry-max 1)

# run_session NAME PROTO PORT EXTRA...: PROTO is udp or tcp; EXTRA are options of both peers,
# with the direction of a tls-auth key added for each.
run_session() {
  local name=$1 proto=$2 port=$3 server_proto=$2 client_proto=$2 i
  shift 3
  [[ $proto == tcp ]] && server_proto=tcp-server client_proto=tcp-client
  local server_extra=("$@") client_extra=("$@")
  if [[ " $* " == *" --tls-auth "* ]]; then server_extra+=(--key-direction 0); client_extra+=(--key-direction 1); fi
  ip netns exec "$SERVER_NS" openvpn "${common[@]}" "${server_extra[@]}" --tls-server --proto "$server_proto" \
      --local "$SERVER_IP" --lport "$port" --cert "$WORK/server.crt" --key "$WORK/server.key" \
      >"$WORK/server-$name.log" 2>&1 &
  local server_pid=$!
  if [[ $proto == tcp ]]; then wait_for_tcp_listener "$SERVER_NS" "$port"; else wait_for_udp_listener "$SERVER_NS" "$port"; fi
  ip netns exec "$CLIENT_NS" openvpn "${common[@]}" "${client_extra[@]}" --tls-client --proto "$client_proto" \
      --remote "$SERVER_IP" "$port" --nobind --remote-cert-tls server \
      --cert "$WORK/client.crt" --key "$WORK/client.key" >"$WORK/client-$name.log" 2>&1 &
  local client_pid=$!
  for i in $(seq 1 100); do
    grep -q 'Initialization Sequence Completed' "$WORK/client-$name.log" && break
    sleep 0.1
  done
  kill "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  sleep 0.3
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  grep -q 'Initialization Sequence Completed' "$WORK/client-$name.log" || die "openvpn session $name did not complete"
}
