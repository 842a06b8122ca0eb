#!/bin/sh
# A server that cannot start: it says why on its error output and exits.
echo "loading configuration from $HOME/.config/example" >&2
echo "Error: EXAMPLE_API_KEY is not set" >&2
exit 3
