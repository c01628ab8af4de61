#!/usr/bin/env bash
# Checks every workflow in .github/workflows against GitHub's workflow schema,
# offline, with action-validator (WebAssembly, from npm): the versions that
# scripts/workflow-check/package-lock.json pins, installed with `npm ci` into
# build/workflow-check, once.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v npm >/dev/null || { echo "check-workflows: no npm; scripts/setup.sh installs it" >&2; exit 1; }

tools=build/workflow-check
validator=$tools/node_modules/.bin/action-validator
if ! cmp -s scripts/workflow-check/package-lock.json "$tools/package-lock.json" || [ ! -x "$validator" ]; then
  mkdir -p "$tools"
  cp scripts/workflow-check/package.json scripts/workflow-check/package-lock.json "$tools/"
  (cd "$tools" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
fi

status=0
for workflow in .github/workflows/*.yml; do
  if "$validator" "$workflow"; then echo "ok   $workflow"; else echo "FAIL $workflow"; status=1; fi
done
exit $status
