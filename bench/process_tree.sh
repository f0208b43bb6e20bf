# Sourced by the benchmarks that measure the real program: its process and all its descendants
# (the web view's processes), by parent links, as a space-separated list of ids.
process_tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      inside[root] = 1
      for (grew = 1; grew;) {
        grew = 0
        for (pid in parent) if (!(pid in inside) && (parent[pid] in inside)) { inside[pid] = 1; grew = 1 }
      }
      for (pid in inside) printf "%s ", pid
    }'
}
