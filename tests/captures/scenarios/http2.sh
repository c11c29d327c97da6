# HTTP/2 in clear text with prior knowledge: nghttpd and nginx (an h2c listener, gzip on) serve a
# small page. curl --http2-prior-knowledge fetches it once per browser user agent (Chrome,
# Firefox, Edge, Opera) with a Referer from each server; nghttp fetches a page and an upload path
# from both; h2load opens one connection with twelve streams at once. One connection per run.
nghttpd_port=8081
nginx_port=8080
server_name=www.example.test
mkdir -p "$WORK/www/upload" "$WORK/tmp"
for i in $(seq 1 40); do echo "line $i of a small page served over h2c"; done >"$WORK/www/page.txt"
echo "upload area" >"$WORK/www/upload/index.txt"
echo "ok" >"$WORK/www/tiny.txt"

cat >"$WORK/nginx.conf" <<NGINX
daemon off;
master_process off;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 64; }
http {
  access_log $WORK/access.log;
  client_body_temp_path $WORK/tmp;
  proxy_temp_path $WORK/tmp;
  fastcgi_temp_path $WORK/tmp;
  default_type text/plain;
  gzip on;
  gzip_min_length 20;
  gzip_types text/plain;
  server {
    listen $SERVER_IP:$nginx_port http2;
    server_name $server_name;
    root $WORK/www;
  }
}
NGINX

ip netns exec "$SERVER_NS" nginx -c "$WORK/nginx.conf" -p "$WORK" >"$WORK/nginx.out" 2>&1 &
nginx_pid=$!
ip netns exec "$SERVER_NS" nghttpd --no-tls -a "$SERVER_IP" -d "$WORK/www" "$nghttpd_port" >"$WORK/nghttpd.out" 2>&1 &
nghttpd_pid=$!
wait_for_tcp_listener "$SERVER_NS" "$nginx_port"
wait_for_tcp_listener "$SERVER_NS" "$nghttpd_port"

chrome="Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
agents=(
  "$chrome"
  "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"
  "$chrome Edg/120.0.0.0"
  "$chrome OPR/106.0.0.0"
)
n=0
for port in "$nghttpd_port" "$nginx_port"; do
  for agent in "${agents[@]}"; do
    n=$((n + 1))
    ip netns exec "$CLIENT_NS" timeout 10 curl -sS --http2-prior-knowledge --compressed -A "$agent" \
        -e "http://ref.test/from/$n" --resolve "$server_name:$port:$SERVER_IP" -o "$WORK/page.$n" \
        "http://$server_name:$port/page.txt"
    cmp -s "$WORK/page.$n" "$WORK/www/page.txt"
  done
  ip netns exec "$CLIENT_NS" timeout 10 nghttp -n -H ":authority: $server_name" \
      "http://$SERVER_IP:$port/upload/index.txt"
  ip netns exec "$CLIENT_NS" timeout 10 h2load -n 12 -c 1 -m 12 -H ":authority: $server_name" \
      "http://$SERVER_IP:$port/tiny.txt" >"$WORK/h2load.$port" 2>&1
done

kill "$nginx_pid" "$nghttpd_pid" 2>/dev/null || true
wait "$nginx_pid" "$nghttpd_pid" 2>/dev/null || true
