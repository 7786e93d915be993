#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's recipes for spreading a batch over machines: GNU parallel's, run as written with
# this machine as its one host (-S :), and the Kubernetes Job, which must parse and run the
# command as the README says.
# Usage: many_machines_test.sh VELMIRO_CONVERT SAMPLE_BMP SOURCE_DIR
set -euo pipefail
convert=$1 sample=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$(dirname "$convert"):$PATH"
cd "$work"
for name in a b "c d"; do velmiro-convert -n 0 "$sample" "$name.jpg"; done

parallel --will-cite -S : --trc {.}.out.png velmiro-convert {} {.}.out.png ::: *.jpg
for name in a b "c d"; do
  [ "$(head -c 8 "$name.out.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    { echo "no PNG for $name.jpg"; exit 1; }
done

python3 - "$source/docs/kubernetes-job.yaml" <<'PY'
import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
assert job["kind"] == "Job" and job["spec"]["completionMode"] == "Indexed", job
container = job["spec"]["template"]["spec"]["containers"][0]
script = " ".join(container["command"])
assert "JOB_COMPLETION_INDEX" in script and "velmiro-convert" in script, script
assert "--files-from=-" in script and "-o /data/converted" in script, script
print("kubernetes job: parses, runs velmiro-convert over a slice of the list")
PY
echo "gnu parallel: converted every file as the README says"
