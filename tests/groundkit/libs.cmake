set(AREA_LIBS Groundkit PlatformGdi)  # PlatformGdi: pictures loaded as the windows load them
# A program that logs and exits, so the tests can see the log's end line.
add_executable(logchild ${CMAKE_CURRENT_LIST_DIR}/logchild.cpp)
target_link_libraries(logchild PRIVATE Groundkit)
cmake_language(DEFER CALL add_dependencies groundkit_tests logchild)
# A second process for the single-instance tests.
add_executable(oneinstance_helper ${CMAKE_CURRENT_LIST_DIR}/oneinstance_helper.cpp)
target_link_libraries(oneinstance_helper PRIVATE Groundkit)
cmake_language(DEFER CALL add_dependencies groundkit_tests oneinstance_helper)
