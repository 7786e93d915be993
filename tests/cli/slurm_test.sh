#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's Slurm job array, submitted with sbatch to a Slurm cluster of the test's own:
# munged with a key made for the test, slurmctld and two slurmd nodes, each in a network
# namespace on a bridge (documentation-range addresses only) with its own host name and spool,
# and a folder of this machine as the shared file system. The array runs once on both nodes,
# then again with one node lost once the first results are back (its slurmd and everything it
# started killed, the node set down): Slurm requeues the lost task on the other node. Each
# time every output must be byte for byte the local conversion's, and nothing else be left.
# Usage: slurm_test.sh VELMIRO_CONVERT SAMPLE_BMP SOURCE_DIR
# Exits 77 (skipped) where namespaces, Slurm's daemons or MUNGE are missing.
set -euo pipefail
convert=$(readlink -f "$1") sample=$(readlink -f "$2") source=$(readlink -f "$3")
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
for tool in ip unshare sbatch scontrol squeue sinfo awk; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
for daemon in munged slurmctld slurmd; do
  [ -x "/usr/sbin/$daemon" ] || skip "$daemon is missing"
done
prefix=vsl$$
probe() {
  ip netns add "${prefix}p1" && ip netns add "${prefix}p2" &&
    ip -n "${prefix}p1" link add br0 type bridge &&
    ip -n "${prefix}p1" link add v0 type veth peer name v1 netns "${prefix}p2" &&
    ip netns exec "${prefix}p2" unshare --mount --uts --propagation private hostname probe
}
probed=0
probe 2>/dev/null || probed=1
ip netns del "${prefix}p1" 2>/dev/null || true
ip netns del "${prefix}p2" 2>/dev/null || true
[ "$probed" = 0 ] || skip "network, mount or host-name namespaces aren't allowed here"

work=$(mktemp -d)
chmod 755 "$work"  # munged wants every folder above its socket open to all
cleanup() {
  for n in 1 2 c sw; do
    for pid in $(ip netns pids "$prefix$n" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$prefix$n" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log "$work"/*.err; do echo "== $log"; tail -n 20 "$log"; done
  exit 1
}

# The network: a bridge in a namespace of its own, the controller and each node wired to it.
ip netns add "${prefix}sw"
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
wire c 192.0.2.30  # the documentation range: never a real host's address
wire 1 192.0.2.31
wire 2 192.0.2.32
# The cluster's names in a hosts file of its own; no name server is asked.
printf '127.0.0.1 localhost\n192.0.2.30 vctl\n192.0.2.31 vnode1\n192.0.2.32 vnode2\n' > "$work/hosts"
echo 'nameserver 127.0.0.1' > "$work/resolv.conf"
# Runs a command in namespace $1 as host $2, with the cluster's names.
on() {
  local namespace=$1 name=$2
  shift 2
  SLURM_CONF="$work/slurm.conf" ip netns exec "$prefix$namespace" \
    unshare --mount --uts --propagation private sh -c \
    'hostname "$1" && mount --bind "$2/hosts" /etc/hosts &&
     mount --bind "$2/resolv.conf" /etc/resolv.conf && shift 2 && exec "$@"' \
    sh "$name" "$work" "$@"
}
client() { on c vctl "$@"; }

mkdir -m 755 "$work/munge"
mkdir -m 700 "$work/munge-key" "$work/state" "$work/spool-vnode1" "$work/spool-vnode2"
head -c 1024 /dev/urandom > "$work/munge-key/key"
chmod 400 "$work/munge-key/key"
# The step credential's life is also how long a requeued job waits before it starts again.
cat > "$work/slurm.conf" <<CONF
ClusterName=velmiro
SlurmctldHost=vctl(192.0.2.30)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket,cred_expire=5
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool-%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd-%n.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
SlurmdParameters=config_overrides
CommunicationParameters=NoInAddrAny
ReturnToService=2
JobRequeue=1
SlurmdTimeout=5
SlurmctldTimeout=5
MessageTimeout=2
KillWait=2
InactiveLimit=0
NodeName=vnode1 NodeAddr=192.0.2.31 CPUs=2 Sockets=1 CoresPerSocket=2 ThreadsPerCore=1
NodeName=vnode2 NodeAddr=192.0.2.32 CPUs=2 Sockets=1 CoresPerSocket=2 ThreadsPerCore=1
PartitionName=batch Nodes=vnode1,vnode2 Default=YES MaxTime=INFINITE State=UP
CONF
# The daemons' own cgroup plugin is named: it looks for nothing under /sys/fs/cgroup then.
echo 'CgroupPlugin=cgroup/v1' > "$work/cgroup.conf"
on c vctl /usr/sbin/munged --foreground --socket="$work/munge/socket" \
  --key-file="$work/munge-key/key" --pid-file="$work/munge/pid" --seed-file="$work/munge/seed" \
  --log-file="$work/munged.log" </dev/null >"$work/munged.err" 2>&1 &
disown
for try in $(seq 100); do
  [ -S "$work/munge/socket" ] && break
  [ "$try" = 100 ] && fail "munged never started"
  sleep 0.1
done
on c vctl /usr/sbin/slurmctld -D -i </dev/null >"$work/slurmctld.err" 2>&1 &
disown
for n in 1 2; do
  on "$n" "vnode$n" /usr/sbin/slurmd -D </dev/null >"$work/slurmd-vnode$n.err" 2>&1 &
  disown
done
for try in $(seq 300); do
  [ "$(client sinfo -h -N -o '%N %T' 2>/dev/null | sort | tr '\n' ' ')" = \
    "vnode1 idle vnode2 idle " ] && break
  [ "$try" = 300 ] && fail "the nodes never came up"
  sleep 0.2
done

# The pictures, of several formats, with names as people give them.
data=$work/data
mkdir "$data" "$work/local"
names=()
for i in 1 2 3 4 5 6; do
  for name in "photo $i.jpg" "写真 $i.png" "café $i.tif" "it's $i.webp" "scan $i.bmp" "ноты $i.ppm"; do
    "$convert" -m $((i % 6)) -p $((i * 15)) "$sample" "$data/$name"
    "$convert" -m two-colour-average -p 50 "$data/$name" "$work/local/$name"
    names+=("$name")
  done
done
printf '%s\n' "${names[@]}" > "$data/inputs.txt"

# The README's script, the shell block of its "Many machines" part that sbatch reads, with the
# shared folder of this test; docs/slurm-array.sh, installed, is the same script with comments.
script() {
  awk '/^### Many machines/ { part = 1 } part && /```sh/ { on = 1; block = ""; next }
    on && /```/ { on = 0; if (block ~ /#SBATCH/) { printf "%s", block; exit } next }
    on { sub(/^  /, ""); block = block $0 "\n" }' "$source/README.md"
}
script > "$work/readme.sh"
grep -q '^#SBATCH' "$work/readme.sh" || fail "no sbatch script in the README"
diff <(grep -v '^# ' "$source/docs/slurm-array.sh" | grep -v '^#$') "$work/readme.sh" ||
  fail "docs/slurm-array.sh is not the README's script"
sed "s|/data|$data|g" "$work/readme.sh" > "$work/job.sh"
cpus=$(sed -n 's/^#SBATCH --cpus-per-task=//p' "$work/job.sh")
tasks=$(($(sed -n 's/^#SBATCH --array=0-//p' "$work/job.sh") + 1))

# Submits the script as a user does (velmiro-convert on the PATH) and waits until every task
# has ended; prints the job's id.
submit() {
  client env PATH="$(dirname "$convert"):$PATH" sbatch --parsable "$work/job.sh"
}
states() { client squeue -h -r -t all -j "$1" -o '%i %T %N'; }
wait_for() {
  for try in $(seq 1500); do
    states "$1" | awk '$2 !~ /^(COMPLETED|FAILED|CANCELLED|TIMEOUT|NODE_FAIL|OUT_OF_MEMORY)$/ { left = 1 }
      END { exit left || NR == 0 }' && return
    sleep 0.1
  done
  fail "job $1 never ended"
}
# Every output is the local conversion's, and no other file is left in the shared folder than
# the inputs, their list, the outputs and the tasks' logs.
check_outputs() {
  local run=$1
  for name in "${names[@]}"; do
    cmp -s "$work/local/$name" "$data/converted/$name" ||
      fail "$run: wrong or missing output for '$name'"
  done
  local left
  left=$(cd "$data" && find . -type f ! -name 'velmiro-*.log' ! -name inputs.txt |
    grep -vxF -f <(printf './%s\n' "${names[@]}"; printf './converted/%s\n' "${names[@]}") || true)
  [ -z "$left" ] || fail "$run: files left behind: $left"
}
# Each task's log ends with its totals line: together they count every file once, none failed.
totals() {
  cat "$data"/velmiro-*.log | awk '/^velmiro-convert: [0-9]+ files?: / {
      gsub(/,/, ""); converted += $4; skipped += $6; failed += $8; lines++ }
    END { print lines, converted, skipped, failed }'
}

job=$(submit)
wait_for "$job"
[ "$(states "$job" | awk '$2 == "COMPLETED" { print $3 }' | sort -u | tr '\n' ' ')" = \
  "vnode1 vnode2 " ] || fail "first run: not every task completed, on both nodes: $(states "$job")"
check_outputs "first run"
[ "$(totals)" = "$tasks ${#names[@]} 0 0" ] || fail "first run: the tasks' totals are $(totals)"

# Again, with vnode1 lost midway through one of its tasks: some of the task's outputs back,
# some not. Its velmiro-convert is stopped when first seen, then let run in short steps until
# its first output is there; then everything in vnode1's namespace is killed at once.
rm -r "$data/converted" "$data"/velmiro-*.log
slice() { awk -v tasks="$tasks" -v task="$1" 'NR % tasks == task' "$data/inputs.txt"; }
written() {  # how many of the slice's outputs are there
  local count=0 name
  while IFS= read -r name; do [ -e "$data/converted/$name" ] && count=$((count + 1)); done
  echo "$count"
}
job=$(submit)
victim=
for try in $(seq 3000); do
  for pid in $(ip netns pids "${prefix}1"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = velmiro-convert ] && kill -STOP "$pid" 2>/dev/null &&
      [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ] && victim=$pid && break
  done
  [ -n "$victim" ] && break
  sleep 0.01
done
[ -n "$victim" ] || fail "vnode1 was never seen converting"
task=$(tr '\0' '\n' <"/proc/$victim/environ" | sed -n 's/^SLURM_ARRAY_TASK_ID=//p')
# Slurm binds the task to its processors, which velmiro-convert's jobs go by.
bound=$(awk '/^Cpus_allowed_list/ { print $2 }' "/proc/$victim/status")
[ "$(printf '%s\n' "$bound" | awk -F, '{ for (i = 1; i <= NF; i++) {
    n = split($i, r, "-"); count += n == 2 ? r[2] - r[1] + 1 : 1 } } END { print count }')" \
  = "$cpus" ] || fail "velmiro-convert runs on processors $bound, not on $cpus"
for step in $(seq 2000); do
  [ "$(slice "$task" | written)" -ge 1 ] && break
  kill -CONT "$victim"
  sleep 0.005
  kill -STOP "$victim"
done
for pid in $(ip netns pids "${prefix}1"); do kill -9 "$pid" 2>/dev/null || true; done
back=$(slice "$task" | written)
[ "$back" -ge 1 ] && [ "$back" -lt "$(slice "$task" | wc -l)" ] ||
  fail "task $task was lost with $back of its $(slice "$task" | wc -l) outputs back"
client scontrol update nodename=vnode1 state=down reason=lost
wait_for "$job"
[ "$(states "$job" | awk '{ print $2 }' | sort -u)" = COMPLETED ] ||
  fail "second run: not every task completed: $(states "$job")"
# The lost node's task was requeued and ran again on the other.
client scontrol -o show job "$job" | grep " ArrayTaskId=$task " |
  grep -q " Restarts=1 .* NodeList=vnode2 " ||
  fail "second run: task $task wasn't run again on vnode2: $(client scontrol -o show job "$job")"
[[ $(client sinfo -h -n vnode1 -o %T) == down* ]] || fail "vnode1 isn't down"
check_outputs "second run"
read -r lines converted skipped failed <<<"$(totals)"
# The task run again left what the lost node had written as it was, and converted the rest.
[ "$lines" = "$tasks" ] && [ "$failed" = 0 ] && [ "$skipped" = "$back" ] &&
  [ $((converted + skipped)) = ${#names[@]} ] || fail "second run: the tasks' totals are $(totals)"
echo "slurm: ${#names[@]} pictures converted by a job array of $tasks tasks on 2 nodes, each" \
  "as locally; again with vnode1 lost midway through task $task, which was requeued onto" \
  "vnode2 and left the $back file(s) written before as they were"
