# TLS 1.2: many short sessions of openssl s_client against s_server, rotating through cipher
# suites whose encrypted Finished messages look different (GCM with an explicit nonce, ChaCha20
# without one, CBC with a random IV). Each session is the handshake and the closing alerts.
# QARVO_TLS12_SESSIONS sets the number of sessions (a larger run need not be committed).
tls_port=443
server_name=www.example.test
sessions=${QARVO_TLS12_SESSIONS:-100}
ciphers=(ECDHE-ECDSA-AES128-GCM-SHA256 ECDHE-ECDSA-CHACHA20-POLY1305 ECDHE-ECDSA-AES128-SHA256
         ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-ECDSA-AES256-SHA)
# An EC key keeps the certificate, and so the capture, small.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$server_name" \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>"$WORK/req.log"

ip netns exec "$SERVER_NS" openssl s_server -accept "$tls_port" -cert "$WORK/cert.pem" -key "$WORK/key.pem" \
    -tls1_2 -www -quiet </dev/null >"$WORK/s_server.log" 2>&1 &
server_pid=$!
wait_for_tcp_listener "$SERVER_NS" "$tls_port"

for i in $(seq 1 "$sessions"); do
  cipher=${ciphers[$(( i % ${#ciphers[@]} ))]}
  ip netns exec "$CLIENT_NS" timeout 10 openssl s_client -connect "$SERVER_IP:$tls_port" \
      -servername "$server_name" -tls1_2 -cipher "$cipher" -no_ign_eof </dev/null \
      >"$WORK/s_client.out" 2>"$WORK/s_client.err" || true
  grep -q "Cipher is $cipher" "$WORK/s_client.out" || die "session $i did not negotiate $cipher"
done

kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
