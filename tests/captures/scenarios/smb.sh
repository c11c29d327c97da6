# Samba: anonymous share listings with smbclient against smbd over SMB2/3 and
# over SMB1 (NT1), on port 445 and on 4455, and one session that lists a share's
# files. Every state directory of smbd is in $WORK.
mkdir -p "$WORK"/{private,lock,state,cache,pid,share}
echo hello >"$WORK/share/hello.txt"
# The guest account must reach the share.
chmod 755 "$WORK" "$WORK/share"

cat >"$WORK/smb.conf" <<CONF
[global]
  workgroup = QARVO
  netbios name = QARVOSRV
  server role = standalone server
  interfaces = $SERVER_IP/24
  bind interfaces only = yes
  smb ports = 445 4455
  server min protocol = NT1
  disable netbios = yes
  load printers = no
  printing = bsd
  printcap name = /dev/null
  map to guest = Bad User
  restrict anonymous = 0
  private dir = $WORK/private
  lock directory = $WORK/lock
  state directory = $WORK/state
  cache directory = $WORK/cache
  pid directory = $WORK/pid
  log file = $WORK/smbd.log
  passdb backend = tdbsam:$WORK/private/passdb.tdb
[pub]
  path = $WORK/share
  guest ok = yes
  read only = yes
CONF

# A session of its own: smbd signals its whole process group when it stops.
ip netns exec "$SERVER_NS" setsid /usr/sbin/smbd --foreground --no-process-group -s "$WORK/smb.conf" \
    >"$WORK/smbd.out" 2>&1 &
smbd_pid=$!
wait_for_tcp_listener "$SERVER_NS" 445
wait_for_tcp_listener "$SERVER_NS" 4455

smb_client() {
  ip netns exec "$CLIENT_NS" smbclient -s "$WORK/smb.conf" -N "$@"
}
# SMB2/3 share listing, then the files of one share.
smb_client -p 445 -L "//$SERVER_IP" >"$WORK/list2.out" 2>&1
grep -q pub "$WORK/list2.out"
smb_client -p 445 "//$SERVER_IP/pub" -c ls >"$WORK/ls2.out" 2>&1
grep -q hello.txt "$WORK/ls2.out"
# SMB1 share listing.
smb_client -p 445 -m NT1 --option='client min protocol = NT1' -L "//$SERVER_IP" >"$WORK/list1.out" 2>&1
grep -q pub "$WORK/list1.out"
# Both on the other port.
smb_client -p 4455 -L "//$SERVER_IP" >"$WORK/list2b.out" 2>&1
grep -q pub "$WORK/list2b.out"
smb_client -p 4455 -m NT1 --option='client min protocol = NT1' "//$SERVER_IP/pub" -c ls >"$WORK/ls1b.out" 2>&1
grep -q hello.txt "$WORK/ls1b.out"

kill "$smbd_pid" 2>/dev/null || true
wait "$smbd_pid" 2>/dev/null || true
