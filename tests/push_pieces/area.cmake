# The print server's pieces that have no transport in them (the push
# socket's messages and scheduling, login sessions, progress, the slicer's
# estimate, SockJS framing, the simulated printers of `serve --simulate`),
# called directly. Linux only, like the server.
if(WIN32)
  return()
endif()
target_link_libraries(push_pieces_test PRIVATE jexprintcore ${CMAKE_DL_LIBS})
add_dependencies(push_pieces_test jexserial jexprint-data)
if(TARGET jexsim)
  add_dependencies(push_pieces_test jexsim)
endif()
target_compile_definitions(push_pieces_test PRIVATE
  JEXPRINT_LIBRARY="$<TARGET_FILE:jexserial>"
  JEXPRINT_SIMULATOR="$<TARGET_FILE_DIR:jexprint>/jexsim"
  JEXPRINT_HOST_DIR="${PROJECT_SOURCE_DIR}/data")
