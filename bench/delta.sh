# Delta updates, native: a 1 GiB generated pack, 1 % of its blocks changed and 1 KiB inserted near the start.
# Sourced by scripts/bench with $build set.
"$build/bench/bench/delta_bench" 1024 2
