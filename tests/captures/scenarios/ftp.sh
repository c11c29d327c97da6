# FTP: curl against vsftpd. Anonymous downloads over a passive and over an active data
# connection, a login refused by an anonymous-only server (530 to USER), an explicit-TLS attempt
# on a server without TLS (530 to AUTH), and a second vsftpd with a multi-line banner on port 2121.
getent passwd ftp >/dev/null || die "the ftp user is missing (the vsftpd package creates it)"
mkdir -p "$WORK/empty" "$WORK/pub"
chmod 755 "$WORK" "$WORK/empty" "$WORK/pub"
printf 'hello from the archive\n' >"$WORK/pub/hello.txt"
printf 'Welcome to the test archive.\nAnonymous users are welcome.\nPlease be gentle.\n' >"$WORK/banner.txt"

write_config() {  # file port [extra lines]
  local file=$1 port=$2
  shift 2
  cat >"$file" <<CONF
listen=YES
listen_ipv6=NO
listen_address=$SERVER_IP
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$WORK/pub
secure_chroot_dir=$WORK/empty
seccomp_sandbox=NO
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
xferlog_enable=NO
vsftpd_log_file=$WORK/vsftpd-$port.log
CONF
  for line in "$@"; do echo "$line" >>"$file"; done
}

write_config "$WORK/vsftpd.conf" 21
write_config "$WORK/vsftpd-banner.conf" 2121 "banner_file=$WORK/banner.txt"
ip netns exec "$SERVER_NS" /usr/sbin/vsftpd "$WORK/vsftpd.conf" >"$WORK/vsftpd.out" 2>&1 &
ip netns exec "$SERVER_NS" /usr/sbin/vsftpd "$WORK/vsftpd-banner.conf" >"$WORK/vsftpd-banner.out" 2>&1 &
wait_for_tcp_listener "$SERVER_NS" 21
wait_for_tcp_listener "$SERVER_NS" 2121

fetch() { ip netns exec "$CLIENT_NS" timeout 20 curl -sS --max-time 15 "$@"; }

# Passive (EPSV) and active (EPRT) anonymous downloads.
fetch "ftp://$SERVER_IP/hello.txt" -o "$WORK/passive.txt"
grep -q 'hello from the archive' "$WORK/passive.txt"
fetch -P "$CLIENT_IP" "ftp://$SERVER_IP/hello.txt" -o "$WORK/active.txt"
grep -q 'hello from the archive' "$WORK/active.txt"
# Refused logins fail by design.
if fetch --user bob:wrong "ftp://$SERVER_IP/hello.txt" -o /dev/null 2>"$WORK/refused.err"; then
  die "a local login was accepted"
fi
fetch --ssl "ftp://$SERVER_IP/hello.txt" -o "$WORK/ssl.txt" 2>"$WORK/ssl.err" || true
# The multi-line banner, on a port of its own; a listing over a passive data connection.
fetch "ftp://$SERVER_IP:2121/" -o "$WORK/list.txt"
grep -q 'hello.txt' "$WORK/list.txt"
