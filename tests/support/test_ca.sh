#!/usr/bin/env bash
# Makes throw-away certificates in DIR: a test certificate authority (ca.pem,
# ca.key), a second, unrelated one (other-ca.pem) for chains that must not be
# trusted, and a server certificate (server.pem, server.key) signed by the
# first for localhost, 127.0.0.1 and every HOST given.
# Usage: test_ca.sh DIR [HOST...]
set -euo pipefail
dir="$1"
shift
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
for name in ca other-ca; do
  openssl req -x509 "${ec[@]}" -keyout "$name.key" -out "$name.pem" -days 2 \
    -subj "/CN=Nuvra test $name" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
done
san="DNS:localhost,IP:127.0.0.1"
for host in "$@"; do san+=",DNS:$host"; done
openssl req -new "${ec[@]}" -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile ext.cnf 2>/dev/null
