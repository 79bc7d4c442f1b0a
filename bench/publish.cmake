set(BENCH_LIBS Callmarks Plotboard Widgetry)
target_compile_definitions(bench_publish PRIVATE WB_BENCH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
