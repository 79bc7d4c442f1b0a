set(BENCH_LIBS Callmarks Groundkit)
