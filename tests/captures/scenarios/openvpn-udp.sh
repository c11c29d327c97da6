# OpenVPN over UDP: three short sessions, plain, with tls-auth and with tls-crypt.
source "$(dirname "${BASH_SOURCE[0]}")/lib/openvpn_sessions.sh"
run_session udp-plain udp 1194
run_session udp-tls-auth udp 1195 --tls-auth "$WORK/ta.key"
run_session udp-tls-crypt udp 1196 --tls-crypt "$WORK/tc.key"
