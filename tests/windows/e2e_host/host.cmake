# jexhost: the end-to-end host that loads the library at run time, built on
# both platforms so that the Windows and the Linux build print the same job.
add_executable(jexhost ${CMAKE_CURRENT_LIST_DIR}/jexhost.cpp)
target_link_libraries(jexhost PRIVATE jex::public_header jex_warnings)
add_dependencies(jexhost jexserial)
if(WIN32)
  # wmain: the arguments as UTF-16.
  target_link_options(jexhost PRIVATE -municode)
else()
  target_link_libraries(jexhost PRIVATE ${CMAKE_DL_LIBS})
endif()
