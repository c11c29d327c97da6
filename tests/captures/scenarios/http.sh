# HTTP/1.1: nginx serving a small text file with gzip on; curl fetches it once per browser user
# agent (Chrome, Firefox, Edge, Opera) and once with its own, with a Referer and --compressed,
# the host name resolved with --resolve. One connection per curl run.
http_port=80
server_name=www.example.test
mkdir -p "$WORK/www" "$WORK/tmp"
for i in $(seq 1 60); do echo "line $i of a small page served with gzip"; done >"$WORK/www/page.txt"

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
    listen $SERVER_IP:$http_port;
    server_name $server_name;
    root $WORK/www;
  }
}
NGINX

ip netns exec "$SERVER_NS" nginx -c "$WORK/nginx.conf" -p "$WORK" >"$WORK/nginx.out" 2>&1 &
nginx_pid=$!
wait_for_tcp_listener "$SERVER_NS" "$http_port"

chrome="Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
agents=(
  "$chrome"
  "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"
  "$chrome Edg/120.0.0.0"
  "$chrome OPR/106.0.0.0"
  "curl/7.88.1"
)
n=0
for agent in "${agents[@]}"; do
  n=$((n + 1))
  ip netns exec "$CLIENT_NS" timeout 10 curl -sS --compressed -A "$agent" -e "http://ref.test/from/$n" \
      --resolve "$server_name:$http_port:$SERVER_IP" -o "$WORK/page.$n" "http://$server_name/page.txt"
  cmp -s "$WORK/page.$n" "$WORK/www/page.txt"
done

kill "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true
