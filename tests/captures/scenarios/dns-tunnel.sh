# DNS tunnelling: iodine and iodined carry IP packets in DNS queries and answers for the
# domain t.example.test (UDP port 53, DNS mode only: no raw UDP). A few pings cross the tunnel.
# The password is a throwaway one for this capture.
password=captureonly
ip netns exec "$SERVER_NS" /usr/sbin/iodined -f -c -P "$password" -l "$SERVER_IP" -p 53 \
    192.168.99.1/27 t.example.test >"$WORK/iodined.log" 2>&1 &
iodined_pid=$!
wait_for_udp_listener "$SERVER_NS" 53

ip netns exec "$CLIENT_NS" /usr/sbin/iodine -f -r -P "$password" "$SERVER_IP" t.example.test \
    >"$WORK/iodine.log" 2>&1 &
iodine_pid=$!
for i in $(seq 1 50); do
  grep -q 'Connection setup complete' "$WORK/iodine.log" && break
  sleep 0.2
done
grep -q 'Connection setup complete' "$WORK/iodine.log" || die "iodine did not connect: $(tail -3 "$WORK/iodine.log")"
ip netns exec "$CLIENT_NS" ping -c 3 -i 0.2 -W 2 192.168.99.1 >"$WORK/ping.out" || die "no ping through the tunnel"

kill "$iodine_pid" "$iodined_pid" 2>/dev/null || true
wait "$iodine_pid" "$iodined_pid" 2>/dev/null || true
