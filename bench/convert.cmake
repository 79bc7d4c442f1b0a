set(BENCH_LIBS Callmarks PlatformGdi Groundkit emf2svg)  # emf2svg (GPL): the peer, benchmark only
# The shared corpus beside the checkout, for its largest EMF.
target_compile_definitions(bench_${name} PRIVATE WB_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus")
