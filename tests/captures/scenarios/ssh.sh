# OpenSSH: one session with key-based authentication that runs a command,
# and one that is refused (unknown key). Keys are throwaway ones in $WORK.
ssh_port=22
ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$WORK/client_key"
ssh-keygen -q -t ed25519 -N '' -f "$WORK/stranger_key"
cp "$WORK/client_key.pub" "$WORK/authorized_keys"
chmod 600 "$WORK/authorized_keys"
mkdir -p /run/sshd

cat >"$WORK/sshd_config" <<CONF
Port $ssh_port
ListenAddress $SERVER_IP
HostKey $WORK/host_key
PidFile $WORK/sshd.pid
AuthorizedKeysFile $WORK/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
UseDNS no
CONF

ip netns exec "$SERVER_NS" /usr/sbin/sshd -D -e -f "$WORK/sshd_config" 2>"$WORK/sshd.log" &
sshd_pid=$!
wait_for_tcp_listener "$SERVER_NS" "$ssh_port"

ssh_options=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes
             -o IdentitiesOnly=yes -o LogLevel=ERROR -p "$ssh_port")
ip netns exec "$CLIENT_NS" ssh "${ssh_options[@]}" -i "$WORK/client_key" "root@$SERVER_IP" \
    'echo hello from the server' >"$WORK/ssh.out"
grep -q 'hello from the server' "$WORK/ssh.out"
# The refused session fails by design.
if ip netns exec "$CLIENT_NS" ssh "${ssh_options[@]}" -i "$WORK/stranger_key" "root@$SERVER_IP" true \
    2>"$WORK/ssh-refused.err"; then
  echo "ssh.sh: the unknown key was accepted" >&2
  exit 1
fi

kill "$sshd_pid" 2>/dev/null || true
wait "$sshd_pid" 2>/dev/null || true
