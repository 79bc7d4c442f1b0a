set(BENCH_LIBS Callmarks)
