set(BENCH_LIBS Shelfview Storelink Textframe Tablesmith Groundkit)
