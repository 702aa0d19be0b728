# The test loads the shared library, so it must be built first.
add_dependencies(library_test jexserial)
target_link_libraries(library_test PRIVATE ${CMAKE_DL_LIBS})
