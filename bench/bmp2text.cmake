set(BENCH_LIBS Groundkit)
