#!/bin/sh
# Runs a command with the size of the files it writes limited (ulimit -f,
# in the shell's blocks) and SIGXFSZ ignored, so that a write past the limit
# fails with EFBIG instead of killing the process.
#   with_file_limit.sh BLOCKS COMMAND...
limit=$1
shift
ulimit -f "$limit" || exit 1
trap '' XFSZ
exec "$@"
