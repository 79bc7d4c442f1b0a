set(AREA_LIBS PlatformGdi)
# A program with the platform's core alone, for the modal seam without a desktop.
add_executable(nodesktop_child ${CMAKE_CURRENT_LIST_DIR}/nodesktop_child.cpp)
target_link_libraries(nodesktop_child PRIVATE PlatformCore)
cmake_language(DEFER CALL add_dependencies platform_tests nodesktop_child)
