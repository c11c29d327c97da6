# SMTP: swaks with EHLO, with HELO, with STARTTLS and to a rejected recipient, and curl, against
# postfix on port 25 and on port 2525. Nothing is delivered: local mail is discarded. The TLS key
# is a throwaway self-signed one in $WORK.
domain=mail.example.test
chmod 755 "$WORK"
conf=$WORK/postfix
mkdir -p "$conf" "$WORK/spool" "$WORK/data"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$domain" \
    -keyout "$conf/key.pem" -out "$conf/cert.pem" 2>"$WORK/req.log"
cat >"$conf/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $WORK/spool
data_directory = $WORK/data
maillog_file = $WORK/maillog
maillog_file_prefixes = $WORK
inet_interfaces = $SERVER_IP
inet_protocols = ipv4
myhostname = $domain
mydestination = $domain
mynetworks = 10.77.0.0/24
alias_maps =
local_transport = discard
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
# Local mail is discarded, so unknown users are not looked up: this one is refused by name.
smtpd_recipient_restrictions = check_recipient_access inline:{ { nobody@$domain = 550 5.1.1 User unknown } }
smtpd_tls_cert_file = $conf/cert.pem
smtpd_tls_key_file = $conf/key.pem
smtpd_tls_security_level = may
smtpd_banner = \$myhostname ESMTP
CONF
# Only the services these sessions need, none chrooted (the spool is in $WORK).
cat >"$conf/master.cf" <<'CONF'
smtp       inet       n - n - - smtpd
2525       inet       n - n - - smtpd
pickup     unix       n - n 60 1 pickup
cleanup    unix       n - n - 0 cleanup
qmgr       unix       n - n 300 1 qmgr
tlsmgr     unix       - - n 1000? 1 tlsmgr
rewrite    unix       - - n - - trivial-rewrite
bounce     unix       - - n - 0 bounce
defer      unix       - - n - 0 bounce
trace      unix       - - n - 0 bounce
verify     unix       - - n - 1 verify
flush      unix       n - n 1000? 0 flush
proxymap   unix       - - n - - proxymap
showq      unix       n - n - - showq
error      unix       - - n - - error
retry      unix       - - n - - error
discard    unix       - - n - - discard
anvil      unix       - - n - 1 anvil
scache     unix       - - n - 1 scache
postlog    unix-dgram n - n - 1 postlogd
CONF
# The queue directories as the package sets them up.
spool=$WORK/spool
mkdir -p "$spool/pid"
for d in active bounce corrupt defer deferred flush hold incoming private saved trace maildrop public; do
  install -d -o postfix -m 700 "$spool/$d"
done
chgrp postdrop "$spool/maildrop" "$spool/public"
chmod 730 "$spool/maildrop"
chmod 710 "$spool/public"
chown postfix "$WORK/data"
ip netns exec "$SERVER_NS" /usr/lib/postfix/sbin/master -c "$conf" -d >"$WORK/postfix.out" 2>&1 &
wait_for_tcp_listener "$SERVER_NS" 25
wait_for_tcp_listener "$SERVER_NS" 2525

send() { ip netns exec "$CLIENT_NS" timeout 20 swaks --server "$SERVER_IP" --from sender@client.test \
    --helo client.test "$@"; }

send --to root@$domain >"$WORK/ehlo.out"
send --to root@$domain --protocol SMTP >"$WORK/helo.out"
send --to root@$domain --tls >"$WORK/starttls.out"
grep -q 'STARTTLS' "$WORK/starttls.out"
if send --to nobody@$domain >"$WORK/rejected.out"; then die "an unknown recipient was accepted"; fi
grep -q '550' "$WORK/rejected.out"
printf 'Subject: hello\r\n\r\nhello from curl\r\n' >"$WORK/mail.txt"
ip netns exec "$CLIENT_NS" timeout 20 curl -sS --max-time 15 "smtp://$SERVER_IP:2525" \
    --mail-from sender@client.test --mail-rcpt root@$domain -T "$WORK/mail.txt"

