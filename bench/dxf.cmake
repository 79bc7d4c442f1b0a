# Debian's libdime-dev (the peer, benchmark only): the benchmark runs without it.
find_library(DIME_LIBRARY dime)
find_path(DIME_INCLUDE dime/Model.h)
set(BENCH_LIBS Callmarks Cadapp PlatformGdi Groundkit)
if(DIME_LIBRARY AND DIME_INCLUDE)
  list(APPEND BENCH_LIBS ${DIME_LIBRARY})
  target_include_directories(bench_dxf PRIVATE ${DIME_INCLUDE})
  target_compile_definitions(bench_dxf PRIVATE WB_HAVE_DIME)
endif()
