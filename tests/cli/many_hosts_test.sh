#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's GNU parallel recipe run over ssh as a user runs it, on hosts of the test's own:
# network namespaces joined by a bridge, each with an sshd and a home of its own (so files
# really cross), reached with a key made for the test. One host is down from the start and
# one is taken away during the run; every output must be byte for byte the local conversion's.
# Usage: many_hosts_test.sh VELMIRO_CONVERT SAMPLE_BMP SOURCE_DIR
# Exits 77 (skipped) where namespaces, sshd, GNU parallel or rsync are missing.
set -euo pipefail
convert=$(readlink -f "$1") sample=$(readlink -f "$2") source=$(readlink -f "$3")
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
for tool in ip unshare parallel rsync ssh ssh-keygen perl; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
[ -x /usr/sbin/sshd ] || skip "sshd is missing"
prefix=vmh$$
# What the hosts are made of, tried once in namespaces of their own: where the sandbox allows
# less, the test is skipped rather than failed.
probe() {
  ip netns add "${prefix}p1" && ip netns add "${prefix}p2" &&
    ip -n "${prefix}p1" link add br0 type bridge &&
    ip -n "${prefix}p1" link add v0 type veth peer name v1 netns "${prefix}p2" &&
    ip netns exec "${prefix}p2" unshare --mount --propagation private true
}
probed=0
probe 2>/dev/null || probed=1
ip netns del "${prefix}p1" 2>/dev/null || true
ip netns del "${prefix}p2" 2>/dev/null || true
[ "$probed" = 0 ] || skip "network namespaces, bridges or mount namespaces aren't allowed here"
ip netns add "${prefix}sw"

work=$(mktemp -d)
hosts=(1 2 3)
cleanup() {
  for n in "${hosts[@]}" c sw; do
    for pid in $(ip netns pids "$prefix$n" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$prefix$n" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The network: a bridge in a namespace of its own, the client and each host wired to it.
ip -n "${prefix}sw" link add br0 type bridge
ip -n "${prefix}sw" link set br0 up
wire() {  # namespace, address
  ip netns add "$prefix$1"
  ip link add "v$prefix$1" type veth peer name eth0 netns "$prefix$1"
  ip link set "v$prefix$1" netns "${prefix}sw"
  ip -n "${prefix}sw" link set "v$prefix$1" master br0 up
  ip -n "$prefix$1" link set lo up
  ip -n "$prefix$1" addr add "$2/24" dev eth0
  ip -n "$prefix$1" link set eth0 up
}
wire c 192.0.2.10  # the documentation range: never a real host's address
for n in "${hosts[@]}"; do wire "$n" "192.0.2.1$n"; done

# An sshd a host, its home a folder of its own, velmiro-convert on its PATH.
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey"
ssh-keygen -q -t ed25519 -N '' -f "$work/key"
cp "$work/key.pub" "$work/authorized_keys"
bin=$(dirname "$(readlink -f "$convert")")
start_host() {
  cat > "$work/sshd-$1.conf" <<CONF
ListenAddress 192.0.2.1$1
HostKey $work/hostkey
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
SetEnv PATH=$bin:/usr/local/bin:/usr/bin:/bin
CONF
  mkdir -p "$work/home-$1"
  ip netns exec "$prefix$1" unshare --mount --propagation private sh -c \
    'mount --bind "$1" /root && exec /usr/sbin/sshd -D -e -f "$2"' sh \
    "$work/home-$1" "$work/sshd-$1.conf" 2>>"$work/sshd-$1.log" &
  disown
}
for n in 1 2; do start_host "$n"; done  # host3 is down from the start
{
  echo "Host *"
  echo "  User root"
  echo "  IdentityFile $work/key"
  echo "  StrictHostKeyChecking no"
  echo "  UserKnownHostsFile /dev/null"
  echo "  LogLevel ERROR"
  echo "  BatchMode yes"
  echo "  ConnectTimeout 3"
  for n in "${hosts[@]}"; do printf 'Host host%s\n  HostName 192.0.2.1%s\n' "$n" "$n"; done
} > "$work/ssh_config"
on_client() { ip netns exec "${prefix}c" "$@"; }
for n in 1 2; do
  for try in $(seq 600); do
    on_client ssh -F "$work/ssh_config" "host$n" true 2>/dev/null && break
    [ "$try" = 600 ] && { cat "$work/sshd-$n.log"; echo "host$n never answered"; exit 1; }
    sleep 0.1
  done
done

# The batch: names with a space, a quote and a dollar, as people name files.
mkdir "$work/batch" "$work/local"
names=(a "with space" "it's" 'cost $5' b c d e f g h i)
for name in "${names[@]}"; do "$convert" -n 0 "$sample" "$work/batch/$name.jpg"; done
for name in "${names[@]}"; do
  "$convert" "$work/batch/$name.jpg" "$work/local/$name.out.png"
done

# The README's recipe, the first shell block of its "Many machines" part, with the hosts of
# this test.
recipe=$(awk '/^### Many machines/ { part = 1 } part && /```sh/ { on = 1; next }
  on && /```/ { exit } on { sub(/^ +/, ""); print }' "$source/README.md")
[[ $recipe == *parallel* ]] || { echo "no GNU parallel recipe in the README"; exit 1; }
recipe=${recipe//-S host1,host2 /-S host1,host2,host3 }
echo "running: $recipe"
# host2 is taken away once the first output is back.
(
  cd "$work/batch"
  until compgen -G '*.out.png' >/dev/null || [ -e "$work/done" ]; do sleep 0.05; done
  for pid in $(ip netns pids "${prefix}2"); do kill -9 "$pid" 2>/dev/null || true; done
) &
taker=$!
status=0
run_recipe() {
  (cd "$work/batch" && PARALLEL_SSH="ssh -F $work/ssh_config" on_client bash -c "$recipe")
}
run_recipe || status=$?
touch "$work/done"
wait "$taker" || true
# As the README says: again, for what didn't come back.
[ "$status" = 0 ] && { run_recipe || status=$?; }
[ "$status" = 0 ] || { echo "the recipe failed with $status"; exit 1; }

for name in "${names[@]}"; do
  cmp "$work/local/$name.out.png" "$work/batch/$name.out.png" ||
    { echo "wrong or missing output for '$name.jpg'"; exit 1; }
done
# The host that stayed keeps nothing of the batch.
leftover=$(find "$work/home-1" -type f \( -name '*.jpg' -o -name '*.png' \) | wc -l)
[ "$leftover" = 0 ] || { echo "files left on host1:"; find "$work/home-1"; exit 1; }
echo "gnu parallel over ssh: ${#names[@]} files converted on the hosts, each as locally"
