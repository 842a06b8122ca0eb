#!/bin/sh
# A server of the handshake era that cannot start: it refuses the discovery request, stops
# reading and exits a moment later, so the handshake that follows cannot be written to it.
read -r line
id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9][0-9]*\).*/\1/p')
exec 0<&-
printf '{"jsonrpc":"2.0","id":%s,"error":{"code":-32601,"message":"Method not found"}}\n' "$id"
echo "Error: EXAMPLE_API_KEY is not set" >&2
sleep 0.5
exit 3
