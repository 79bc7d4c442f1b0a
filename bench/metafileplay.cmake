# emf2svg (GPL) is only the peer that the benchmark measures against.
set(BENCH_LIBS PlatformGdi emf2svg)
