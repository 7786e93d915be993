#!/bin/sh
# SPDX-License-Identifier: MIT
# A Slurm job array that converts the pictures of a shared folder with velmiro-convert.
#
# /data stands for a folder every node sees (change it in --chdir). It holds the pictures and
# inputs.txt, their names one a line, relative to /data (ls *.jpg > inputs.txt). The
# results go into /data/converted under the same names, each written whole or not at all; each
# task's log is /data/velmiro-JOB_TASK.log and ends with its totals line.
#
#   sbatch slurm-array.sh                    # 8 tasks, as --array says below
#   sbatch --array=0-63 slurm-array.sh       # 64 tasks, for a long list on many nodes
#
# Task i converts the lines whose number leaves i when divided by the number of tasks, on the
# processors it was given (--cpus-per-task), one file on each. Choose enough tasks to fill the
# nodes you may use, and few enough that each has a few dozen files or more. A task whose
# node is lost is requeued (--requeue) and converts its slice again into the same bytes; what
# an earlier run wrote is left as it is (--skip-existing). To convert what is still missing
# (a failed task, a file added to the list), submit the array again with the same range.
#SBATCH --job-name=velmiro-convert
#SBATCH --array=0-7
#SBATCH --cpus-per-task=2
#SBATCH --requeue
#SBATCH --chdir=/data
#SBATCH --output=velmiro-%A_%a.log
set -eu
export LC_ALL=C.UTF-8
tasks=$SLURM_ARRAY_TASK_COUNT
task=$(((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) / ${SLURM_ARRAY_TASK_STEP:-1}))
mkdir -p converted
awk -v tasks="$tasks" -v task="$task" 'NR % tasks == task' inputs.txt |
  velmiro-convert -m two-colour-average -p 50 -j "${SLURM_CPUS_PER_TASK:-1}" \
    --skip-existing --totals --files-from=- -o converted
