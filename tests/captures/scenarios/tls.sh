# TLS: openssl s_client with a server name and ALPN "h2" over TLS 1.2 and TLS 1.3 against an
# s_server that selects "h2", then curl (offering "h2" and "http/1.1") against an s_server that
# answers HTTP/1 and selects nothing. The key is a throwaway self-signed one in $WORK.
tls_port=443
server_name=www.example.test
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$server_name" \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>"$WORK/req.log"

start_tls_server() {
  ip netns exec "$SERVER_NS" openssl s_server -accept "$tls_port" -cert "$WORK/cert.pem" \
      -key "$WORK/key.pem" -www -quiet "$@" </dev/null >"$WORK/s_server.log" 2>&1 &
  tls_server_pid=$!
  wait_for_tcp_listener "$SERVER_NS" "$tls_port"
}

stop_tls_server() {
  kill "$tls_server_pid" 2>/dev/null || true
  wait "$tls_server_pid" 2>/dev/null || true
}

start_tls_server -alpn h2
for version in -tls1_2 -tls1_3; do
  printf 'GET / HTTP/1.0\r\n\r\n' | ip netns exec "$CLIENT_NS" timeout 10 openssl s_client -quiet \
      -connect "$SERVER_IP:$tls_port" -servername "$server_name" -alpn h2 "$version" \
      >"$WORK/s_client$version.out" 2>"$WORK/s_client$version.err" || true
  grep -q 'HTTP/1.0 200' "$WORK/s_client$version.out"
done
stop_tls_server

start_tls_server
ip netns exec "$CLIENT_NS" timeout 10 curl -sS -k --resolve "$server_name:$tls_port:$SERVER_IP" \
    -o "$WORK/curl.out" "https://$server_name/"
stop_tls_server
