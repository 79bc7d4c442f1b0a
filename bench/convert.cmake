set(BENCH_LIBS Callmarks PlatformGdi Groundkit emf2svg)  # emf2svg (GPL): the peer, benchmark only
