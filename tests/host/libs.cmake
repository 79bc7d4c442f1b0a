set(AREA_LIBS workbench_core)

# Some host tests run the real program: build it before them.
function(wb_host_tests_need_workbench)
  if(TARGET host_tests AND TARGET workbench)
    add_dependencies(host_tests workbench)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL wb_host_tests_need_workbench)

