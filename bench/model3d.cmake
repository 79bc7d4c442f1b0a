set(BENCH_LIBS Callmarks Zuzview Widgetry Groundkit)
