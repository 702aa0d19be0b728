# The tool's pieces are linked in; the subprocess tests run the built program.
target_link_libraries(jexprint_test PRIVATE jexprintcore ${CMAKE_DL_LIBS})
add_dependencies(jexprint_test jexprint jexserial)
if(TARGET jexsim)
  add_dependencies(jexprint_test jexsim)
endif()
target_compile_definitions(jexprint_test PRIVATE
  JEXPRINT_PROGRAM="$<TARGET_FILE:jexprint>"
  JEXPRINT_LIBRARY="$<TARGET_FILE:jexserial>"
  JEXPRINT_SIMULATOR="$<TARGET_FILE_DIR:jexprint>/jexsim")
