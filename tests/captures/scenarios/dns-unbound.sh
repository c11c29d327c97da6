# DNS lookups answered by unbound from local data: dig and kdig over UDP and TCP, with the DO
# bit and DNS cookies, on port 53.
cat >"$WORK/unbound.conf" <<CONF
server:
    interface: $SERVER_IP
    port: 53
    do-ip6: no
    access-control: 10.77.0.0/24 allow
    username: ""
    chroot: ""
    directory: "$WORK"
    pidfile: "$WORK/unbound.pid"
    use-syslog: no
    logfile: "$WORK/unbound.log"
    module-config: "iterator"
    local-zone: "example.test." static
    local-data: "www.example.test. 300 IN A 10.77.0.10"
    local-data: "www.example.test. 300 IN AAAA fd00::10"
    local-data: "example.test. 300 IN MX 10 mail.example.test."
    local-data: "example.test. 300 IN TXT \"v=spf1 -all\""
    local-data: "_sip._udp.example.test. 300 IN SRV 1 2 5060 sip.example.test."
    local-data: "example.test. 300 IN CAA 0 issue \"ca.example.test\""
    local-data: "www.example.test. 300 IN HTTPS 1 . alpn=h2 port=443"
CONF
ip netns exec "$SERVER_NS" /usr/sbin/unbound -d -c "$WORK/unbound.conf" 2>"$WORK/unbound.err" &
wait_for_udp_listener "$SERVER_NS" 53
wait_for_tcp_listener "$SERVER_NS" 53

cli() { ip netns exec "$CLIENT_NS" "$@" >>"$WORK/clients.out"; }
cli dig +tries=1 +time=2 @"$SERVER_IP" www.example.test A +dnssec
cli dig +tries=1 +time=2 @"$SERVER_IP" example.test CAA
cli dig +tries=1 +time=2 @"$SERVER_IP" www.example.test HTTPS
cli dig +tries=1 +time=2 @"$SERVER_IP" +tcp example.test TXT
cli kdig +retry=0 +time=2 @"$SERVER_IP" +cookie _sip._udp.example.test SRV
cli kdig +retry=0 +time=2 @"$SERVER_IP" +tcp +dnssec example.test MX
grep -q '10.77.0.10' "$WORK/clients.out" || die "no A answer: $(cat "$WORK/unbound.err")"

kill "$(cat "$WORK/unbound.pid")" 2>/dev/null || true
