# OpenVPN over TCP: three short sessions, plain, with tls-auth and with tls-crypt.
source "$(dirname "${BASH_SOURCE[0]}")/lib/openvpn_sessions.sh"
run_session tcp-plain tcp 1194
run_session tcp-tls-auth tcp 1195 --tls-auth "$WORK/ta.key"
run_session tcp-tls-crypt tcp 1196 --tls-crypt "$WORK/tc.key"
