# DNS lookups: dig and kdig against dnsmasq serving a small local zone, over UDP and TCP, on
# port 53 and on port 5300. Records A, AAAA, MX, TXT, SRV, CAA and HTTPS, lookups with the DO
# bit, and a TCP answer larger than the 512 bytes the server advertises in its EDNS record.
long_text=$(printf 'x%.0s' $(seq 1 200))
# CAA: flags 0, tag "issue", value "ca.example.test". HTTPS: priority 1, target ".",
# alpn "h2", port 443.
caa_hex=00056973737565$(printf 'ca.example.test' | od -An -tx1 | tr -d ' \n')
https_hex=0001000001000302683200030002
https_hex=${https_hex}01bb
start_dnsmasq() {
  local port=$1
  ip netns exec "$SERVER_NS" /usr/sbin/dnsmasq -k --conf-file=/dev/null --no-resolv --no-hosts \
      --user=root --group=root --pid-file="$WORK/dnsmasq-$port.pid" \
      --listen-address="$SERVER_IP" --bind-interfaces --port="$port" --edns-packet-max=512 \
      --local=/example.test/ \
      --host-record=www.example.test,10.77.0.10,fd00::10 \
      --mx-host=example.test,mail.example.test,10 \
      --host-record=mail.example.test,10.77.0.11 \
      --txt-record=example.test,"v=spf1 -all" \
      --txt-record=big.example.test,"$long_text","$long_text","$long_text" \
      --srv-host=_sip._udp.example.test,sip.example.test,5060,1,2 \
      --dns-rr=example.test,257,"$caa_hex" \
      --dns-rr=www.example.test,65,"$https_hex" \
      2>"$WORK/dnsmasq-$port.log" &
}
start_dnsmasq 53
start_dnsmasq 5300
wait_for_udp_listener "$SERVER_NS" 53
wait_for_tcp_listener "$SERVER_NS" 53
wait_for_udp_listener "$SERVER_NS" 5300

cli() { ip netns exec "$CLIENT_NS" "$@" >>"$WORK/clients.out"; }
dig_at() { cli dig +tries=1 +time=2 @"$SERVER_IP" "$@"; }

dig_at www.example.test A
dig_at www.example.test AAAA +dnssec
dig_at example.test MX
dig_at example.test TXT
dig_at _sip._udp.example.test SRV
dig_at example.test CAA
dig_at www.example.test TYPE65
dig_at nothing.example.test A
dig_at +tcp www.example.test A
dig_at +tcp +dnssec example.test MX
dig_at +tcp big.example.test TXT
dig_at -p 5300 www.example.test A
dig_at -p 5300 +tcp example.test TXT
cli kdig +retry=0 +time=2 @"$SERVER_IP" www.example.test A
cli kdig +retry=0 +time=2 @"$SERVER_IP" +dnssec example.test CAA
cli kdig +retry=0 +time=2 @"$SERVER_IP" +tcp www.example.test TYPE65
cli kdig +retry=0 +time=2 -p 5300 @"$SERVER_IP" _sip._udp.example.test SRV
grep -q 'v=spf1 -all' "$WORK/clients.out" || die "no TXT answer"
grep -q '10.77.0.10' "$WORK/clients.out" || die "no A answer"

kill $(cat "$WORK"/dnsmasq-*.pid) 2>/dev/null || true
