#!/usr/bin/env bash
# Every C++ source and header in the repository is laid out as .clang-format
# says (Debian 12's clang-format 14), and includes the libraries' public
# headers in their installed form, <halvren/X.h> or <yimage/X.h>; the viewer's
# includes keep to its layers (scripts/check-layers.py). Lists the files that
# differ and fails; `bash scripts/check-format.sh --fix` rewrites the layout
# (not the includes) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format > /dev/null || { echo "check-format: clang-format is missing (bash scripts/setup.sh)"; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.h' '*.hpp' '*.cpp' '*.cc')
if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r clang-format -i
  exit 0
fi
# One run over all files; each difference is reported as "file:line:col: error".
rc=0
out=$(printf '%s\0' "${files[@]}" | xargs -0 -r clang-format --dry-run --Werror 2>&1) || rc=$?
mapfile -t bad < <(printf '%s\n' "$out" | sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (warning|error):.*/\1/p' | sort -u)
if [ $rc -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  printf '%s\n' "$out"
  echo "check-format: clang-format failed"
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) differ from .clang-format (bash scripts/check-format.sh --fix):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi

# A public header is every library header but the private _p.h and _impl.h.
mapfile -t public < <(git ls-files -- 'corelib/*.h' 'imagelib/*.h' | grep -v '/tests/' \
                      | grep -vE '_(p|impl)\.h$' | xargs -r -n1 basename | sort -u)
pattern=$(printf '%s\n' "${public[@]}" | sed 's/\./\\./g' | paste -sd'|')
if git grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*/)?(${pattern})\"" -- "${files[@]}" '*.in'; then
  echo "check-format: include public headers as <halvren/X.h> or <yimage/X.h>"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted, public headers included in their installed form"
python3 scripts/check-layers.py
