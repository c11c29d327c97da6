# IMAP and POP3: curl against dovecot. Logins (the password is a throwaway one of this scenario's
# own configuration), STARTTLS and STLS, a refused password, and IMAP on port 1143 as well.
# The TLS key is a throwaway self-signed one in $WORK.
user=reader
password=throwaway-pass
chmod 755 "$WORK"
mkdir -p "$WORK/run" "$WORK/state" "$WORK/home"
chmod 777 "$WORK/home"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=mail.example.test" \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>"$WORK/req.log"
cat >"$WORK/dovecot.conf" <<CONF
base_dir = $WORK/run
state_dir = $WORK/state
log_path = $WORK/dovecot.log
listen = $SERVER_IP
protocols = imap pop3
ssl = yes
ssl_cert = <$WORK/cert.pem
ssl_key = <$WORK/key.pem
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {
  driver = static
  args = password=$password
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$WORK/home/%u
}
mail_location = maildir:~/Maildir
service imap-login {
  inet_listener imap {
    port = 143
  }
  inet_listener imap_other {
    port = 1143
  }
  inet_listener imaps {
    port = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    port = 110
  }
  inet_listener pop3s {
    port = 0
  }
}
CONF
ip netns exec "$SERVER_NS" /usr/sbin/dovecot -F -c "$WORK/dovecot.conf" >"$WORK/dovecot.out" 2>&1 &
wait_for_tcp_listener "$SERVER_NS" 143
wait_for_tcp_listener "$SERVER_NS" 1143
wait_for_tcp_listener "$SERVER_NS" 110

fetch() { ip netns exec "$CLIENT_NS" timeout 20 curl -sS --max-time 15 "$@"; }
refused() { if fetch "$@" >/dev/null 2>"$WORK/refused.err"; then die "a wrong password was accepted"; fi; }

fetch --user "$user:$password" "imap://$SERVER_IP/" >"$WORK/imap.out"
grep -q INBOX "$WORK/imap.out"
fetch --ssl-reqd -k --user "$user:$password" "imap://$SERVER_IP/" >"$WORK/imap-tls.out"
refused --user "$user:wrong" "imap://$SERVER_IP/"
fetch --user "$user:$password" "imap://$SERVER_IP:1143/" >"$WORK/imap-1143.out"
fetch --user "$user:$password" "pop3://$SERVER_IP/" >"$WORK/pop3.out"
fetch --ssl-reqd -k --user "$user:$password" "pop3://$SERVER_IP/" >"$WORK/pop3-tls.out"
refused --user "$user:wrong" "pop3://$SERVER_IP/"
