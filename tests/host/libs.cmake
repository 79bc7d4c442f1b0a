# workbench_core: what the program itself holds; PlatformGdi makes the pictures the drawing commands take.
set(AREA_LIBS workbench_core PlatformGdi)

# Some host tests run the real program: build it before them.
function(wb_host_tests_need_workbench)
  if(TARGET host_tests AND TARGET workbench)
    add_dependencies(host_tests workbench)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL wb_host_tests_need_workbench)

