set(BENCH_LIBS Shelfview Storelink Groundkit Platform Qt6::Widgets)
