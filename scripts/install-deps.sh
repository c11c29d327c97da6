#!/usr/bin/env bash
# Installs the Debian packages the library, its tests and its tools need
# (python3 runs the end-to-end tests and the exported-symbol check).
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev python3
  libhyperscan-dev libhtp-dev libnghttp2-dev
  libboost1.81-dev libboost-iostreams1.81-dev
  libfmt-dev zlib1g-dev libpcap-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# Tools that make and replay the real-traffic captures and compare with the peer library.
if [[ "${QARVO_WITH_CAPTURE_TOOLS:-0}" == 1 ]]; then
  packages+=(tcpdump iproute2 openssh-server openssh-client openssl curl nginx-light libndpi-bin python3 ethtool)
  # QUIC and WireGuard peers, ping through the tunnel, and nft to drop a handshake response.
  packages+=(ngtcp2-client ngtcp2-server wireguard-go wireguard-tools iputils-ping nftables)
  # SMB and IKE peers.
  packages+=(samba smbclient strongswan-charon strongswan-swanctl libstrongswan-standard-plugins)
  packages+=(openvpn)
  # FTP, SMTP, IMAP and POP3 servers and clients (pure-ftpd conflicts with vsftpd: its scenario
  # unpacks the package on its own).
  packages+=(vsftpd postfix swaks libnet-ssleay-perl libio-socket-ssl-perl dovecot-imapd dovecot-pop3d)
  # DNS servers, clients and a DNS tunnel.
  packages+=(dnsmasq-base unbound bind9-dnsutils knot-dnsutils iodine)
  # HTTP/2 clients and server.
  packages+=(nghttp2-client nghttp2-server)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
