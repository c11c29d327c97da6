# ngtcp2's example server and client (GnuTLS builds): one request on a fresh connection, then a
# second connection that resumes the first one's session and sends its request as 0-RTT data in
# the client's first datagram, coalesced behind the Initial packet, then a fresh connection in
# the QUIC version 2 draft, whose Initial packets have another type number. The certificate is a
# throwaway one in $WORK.
quic_port=4433
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=quic.test \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
mkdir -p "$WORK/htdocs"
echo 'hello over quic' >"$WORK/htdocs/index.html"

ip netns exec "$SERVER_NS" gtlsserver --quiet --htdocs="$WORK/htdocs" \
    "$SERVER_IP" "$quic_port" "$WORK/key.pem" "$WORK/cert.pem" >"$WORK/server.log" 2>&1 &
server_pid=$!
wait_for_udp_listener "$SERVER_NS" "$quic_port"

# $1: where the answer is stored; the other arguments go to the client.
client() {
  local answers=$1
  shift
  mkdir -p "$answers"
  ip netns exec "$CLIENT_NS" timeout 10 gtlsclient --quiet --exit-on-all-streams-close --download="$answers" "$@" \
      "$SERVER_IP" "$quic_port" "https://$SERVER_IP:$quic_port/index.html" >>"$WORK/client.out" 2>&1
  grep -q 'hello over quic' "$answers/index.html" || die "the QUIC request was not answered"
}
resumable=(--session-file="$WORK/session.pem" --tp-file="$WORK/tp.txt")
client "$WORK/fresh" "${resumable[@]}"
[[ -s "$WORK/session.pem" ]] || die "the first connection left no session to resume"
sleep 0.5
client "$WORK/resumed" "${resumable[@]}"
sleep 0.5
client "$WORK/v2" --version=v2draft

kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
