# XML reader throughput (native, optimised build); sourced by scripts/bench.
"$build/bench/bench/xml_bench" 8
