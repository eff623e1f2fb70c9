#!/usr/bin/env bash
# The linker keeps one copy of each inline function. If that is a copy compiled for AVX, plain code
# crashes on an old processor. So every shared function in a wide build's object must be named after
# that build's lane type.
set -euo pipefail

checked=0
while read -r object; do
  [[ $object =~ [/_](sse3|ssse3|sse41|avx|avx2)\.cc\.o$ ]] || continue
  lanes=${BASH_REMATCH[1]^}
  if nm --demangle --defined-only "$object" | grep ' W ' | grep -vE "simd::$lanes\b"; then
    echo "$object shares the functions above with other builds"
    exit 1
  fi
  ((++checked))
done < <(find "$1" -name '*.o')
echo "$checked wide builds keep their code to themselves"
((checked > 0))
