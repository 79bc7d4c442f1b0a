find_package(pugixml REQUIRED)
set(BENCH_LIBS Groundkit pugixml::pugixml)
# The peer of `workbench xml check`: pugixml alone, whole-process timings.
add_executable(bench_xmlunit_pugixml_check ${CMAKE_CURRENT_SOURCE_DIR}/xmlunit.cpp)
target_compile_definitions(bench_xmlunit_pugixml_check PRIVATE WB_PUGIXML_CHECK_ONLY)
target_link_libraries(bench_xmlunit_pugixml_check PRIVATE pugixml::pugixml)
