# HTTP/1.1 connections that switch protocols, from curl to a tiny upgrade server written here
# (Python's standard library): curl --http2 asks for h2c, the server answers 101 and its HTTP/2
# SETTINGS; curl asks for a WebSocket, the server answers 101 and one text frame. curl ends each
# connection after a second.
server_name=www.example.test
port=80

cat >"$WORK/upgrade_server.py" <<'PY'
import base64, hashlib, socketserver, sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

class Upgrade(socketserver.StreamRequestHandler):
    def handle(self):
        headers = {}
        while True:
            line = self.rfile.readline()
            if line in (b"\r\n", b""):
                break
            name, _, value = line.partition(b":")
            headers[name.strip().lower()] = value.strip()
        if headers.get(b"upgrade") == b"h2c":
            self.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n")
            self.wfile.write(b"\x00\x00\x00\x04\x00\x00\x00\x00\x00")  # an empty SETTINGS frame
        else:
            key = headers.get(b"sec-websocket-key", b"")
            accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
            self.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            self.wfile.write(b"\x81\x05hello")
        self.wfile.flush()
        while self.rfile.read(1024):  # until the client closes
            pass

socketserver.TCPServer.allow_reuse_address = True
socketserver.TCPServer((sys.argv[1], int(sys.argv[2])), Upgrade).serve_forever()
PY
ip netns exec "$SERVER_NS" python3 "$WORK/upgrade_server.py" "$SERVER_IP" "$port" >"$WORK/server.log" 2>&1 &
server_pid=$!
wait_for_tcp_listener "$SERVER_NS" "$port"
ip netns exec "$CLIENT_NS" curl -sS -v --http2 --max-time 1 --resolve "$server_name:$port:$SERVER_IP" \
    -o "$WORK/h2c.out" "http://$server_name/page.txt" 2>"$WORK/h2c.err" || true
grep -q "101 Switching Protocols" "$WORK/h2c.err" || die "the h2c upgrade was not answered"
ip netns exec "$CLIENT_NS" curl -sS -i -N --max-time 1 --resolve "$server_name:$port:$SERVER_IP" \
    -H "Connection: Upgrade" -H "Upgrade: websocket" -H "Sec-WebSocket-Version: 13" \
    -H "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==" "http://$server_name/chat" \
    >"$WORK/ws.out" 2>"$WORK/ws.err" || true
grep -q "101 Switching Protocols" "$WORK/ws.out" || die "the WebSocket upgrade was not answered"
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
