find_package(pugixml REQUIRED)
set(BENCH_LIBS Groundkit pugixml::pugixml)
