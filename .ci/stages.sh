# Sourced by .ci/run: `stage NAME COMMAND...` runs one stage and prints its
# wall time and CPU time (user and system, of every process it started and
# waited for); `stage_summary` prints them all and the total. A failing stage
# ends the run with its status, after its times are printed.

stage_names=()
stage_walls=()
stage_cpus=()
stage_ticks_per_second=$(getconf CLK_TCK)

# CPU time, in clock ticks, of this shell's children that have ended:
# cutime and cstime of /proc/<pid>/stat (fields 16 and 17; the name in
# parentheses, field 2, may hold spaces, so the count starts after it).
stage_children_ticks() {
  local stat
  stat=$(<"/proc/$$/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086 # split into fields on purpose
  set -- $stat
  echo $((${14} + ${15}))
}

stage_seconds() { # hundredths
  printf '%d.%02d' $(($1 / 100)) $(($1 % 100))
}

stage_print() { # name wall-hundredths cpu-hundredths
  printf '%-48s %9ss wall %9ss CPU\n' "$1" "$(stage_seconds "$2")" "$(stage_seconds "$3")"
}

stage() {
  local name=$1
  shift
  echo "== $name"
  local start_wall start_ticks status=0
  start_wall=$(date +%s%N)
  start_ticks=$(stage_children_ticks)
  "$@" || status=$?
  local wall=$((($(date +%s%N) - start_wall) / 10000000))
  local cpu=$((($(stage_children_ticks) - start_ticks) * 100 / stage_ticks_per_second))
  stage_names+=("$name")
  stage_walls+=("$wall")
  stage_cpus+=("$cpu")
  stage_print "== $name:" "$wall" "$cpu"
  if [ $status -ne 0 ]; then
    echo "== $name FAILED (status $status)"
    stage_summary
    exit $status
  fi
}

stage_summary() {
  local i wall=0 cpu=0
  echo "== stage times"
  for i in "${!stage_names[@]}"; do
    stage_print "${stage_names[$i]}" "${stage_walls[$i]}" "${stage_cpus[$i]}"
    wall=$((wall + stage_walls[i]))
    cpu=$((cpu + stage_cpus[i]))
  done
  stage_print "total" "$wall" "$cpu"
}
