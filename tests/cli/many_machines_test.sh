#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Spreading a batch over machines: GNU parallel with this machine as its one host (-S :; the
# README's recipe over ssh is many_hosts_test.sh's), and the Kubernetes Job's command, run for
# each of its indices.
# Usage: many_machines_test.sh VELMIRO_CONVERT SAMPLE_BMP SOURCE_DIR
set -euo pipefail
convert=$(readlink -f "$1") sample=$(readlink -f "$2") source=$(readlink -f "$3")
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

# The Kubernetes Job's shell command, run for each index on a copy of its volume; the program
# is wrapped so that every name it is given is written down: each must come exactly once.
mkdir -p data/converted shim
names=()
for i in $(seq 1 19); do names+=("p$i.bmp"); velmiro-convert -n 0 "$sample" "data/p$i.bmp"; done
names+=("with space.bmp"); cp data/p1.bmp "data/with space.bmp"
printf '%s\n' "${names[@]}" > data/inputs.txt
cat > shim/velmiro-convert <<SHIM
#!/bin/sh
tee -a "$work/given" | exec "$convert" "\$@"
SHIM
chmod +x shim/velmiro-convert
# The Job read once: its number of indices, then its shell command with the volume's copy in
# place of /data. Fields are found where the Job nests them, by their own names.
python3 - "$source/docs/kubernetes-job.json" "$work/data" > job.txt <<'PY'
import json, sys

def holding(node, key):
    """The first mapping, depth first, that has `key`."""
    if isinstance(node, dict):
        if key in node:
            return node
        node = list(node.values())
    for child in node if isinstance(node, list) else []:
        found = holding(child, key)
        if found is not None:
            return found
    return None

job = json.load(open(sys.argv[1]))
body = holding(job, "completionMode")
assert job["kind"] == "Job" and body["completionMode"] == "Indexed", job
command = holding(body, "containers")["containers"][0]["command"]
assert command[:2] == ["sh", "-c"], command
print(body["completions"])
print(command[2].replace("/data", sys.argv[2]))
PY
completions=$(head -n 1 job.txt)
tail -n +2 job.txt > job.sh
: > given
for index in $(seq 0 $((completions - 1))); do
  (cd data && JOB_COMPLETION_INDEX=$index PATH="$work/shim:$PATH" sh -c "$(cat ../job.sh)")
done
diff <(printf '%s\n' "${names[@]}" | sort) <(sort given) ||
  { echo "kubernetes job: names not converted exactly once"; exit 1; }
for name in "${names[@]}"; do
  cmp -s <("$convert" -m two-colour-average -p 50 "data/$name" - | cat) "data/converted/$name" ||
    { echo "kubernetes job: wrong output for $name"; exit 1; }
done
echo "kubernetes job: each of ${#names[@]} names converted once, over $completions indices"
echo "gnu parallel: converted every file as the README says"
