set(BENCH_LIBS Plotboard)
