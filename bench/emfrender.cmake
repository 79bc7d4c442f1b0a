# emf2svg (GPL) is only the peer that the benchmark measures against.
set(BENCH_LIBS PlatformGdi Qt6::Svg emf2svg)
