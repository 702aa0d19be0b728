if(WIN32)
  # dlopen of the .so; the Windows build loads the DLL in tests/windows instead.
  set_target_properties(library_test PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
# The test loads the shared library, so it must be built first.
add_dependencies(library_test jexserial)
target_link_libraries(library_test PRIVATE ${CMAKE_DL_LIBS})
