# FTP with a multi-line banner and multi-line replies: curl against pure-ftpd (anonymous or system users):
# a listing over a passive and over an active data connection, and a refused login. Debian's
# pure-ftpd conflicts with vsftpd (both provide ftp-server), so unless it is installed its
# package is unpacked into $WORK and run from there.
getent passwd ftp >/dev/null || die "the ftp user is missing (the vsftpd package creates it)"
server=$(command -v pure-ftpd || true)
if [[ -z "$server" ]]; then
  (cd "$WORK" && apt-get download pure-ftpd >"$WORK/download.log" 2>&1) || die "cannot download pure-ftpd"
  dpkg -x "$WORK"/pure-ftpd_*.deb "$WORK/pure-ftpd"
  server=$WORK/pure-ftpd/usr/sbin/pure-ftpd
fi
ip netns exec "$SERVER_NS" "$server" -S "$SERVER_IP,21" -Y 0 >"$WORK/pure-ftpd.out" 2>&1 &
wait_for_tcp_listener "$SERVER_NS" 21

fetch() { ip netns exec "$CLIENT_NS" timeout 20 curl -sS --max-time 15 "$@"; }
fetch "ftp://$SERVER_IP/" -o "$WORK/passive.txt"
fetch -P "$CLIENT_IP" "ftp://$SERVER_IP/" -o "$WORK/active.txt"
if fetch --user bob:wrong "ftp://$SERVER_IP/" -o /dev/null 2>"$WORK/refused.err"; then
  die "an unknown user was let in"
fi
