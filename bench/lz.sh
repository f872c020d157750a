# LZ decoder, native: 64 MiB game-like corpus compressed with LZO1X-999, against liblzo2 + zlib crc32.
# Sourced by scripts/bench with $build set.
"$build/bench/bench/lz_bench" 64
