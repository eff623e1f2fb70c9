#!/usr/bin/env bash
# The library exports its two functions and nothing else, and brings its own WebRTC.
set -euo pipefail

diff <(nm --dynamic --defined-only --format=just-symbols "$1") - <<<$'quorvelex_init\nquorvelex_version'
! objdump --private-headers "$1" | grep NEEDED | grep -vE 'lib(c|m|stdc\+\+|gcc_s)\.so|ld-linux'
