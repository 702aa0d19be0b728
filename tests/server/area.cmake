# The print server as its clients meet it: `jexprint serve` as a subprocess in
# front of virtual printers, spoken to by curl and a Beast client (http_exchange.h) with the
# requests real slicers send. Linux only, like the server.
if(WIN32)
  return()
endif()
target_link_libraries(server_test PRIVATE jexprintcore ${CMAKE_DL_LIBS})
add_dependencies(server_test jexprint jexserial)
# serve --simulate starts the virtual printer program beside jexprint.
if(TARGET jexsim)
  add_dependencies(server_test jexsim)
endif()
target_compile_definitions(server_test PRIVATE
  JEXPRINT_PROGRAM="$<TARGET_FILE:jexprint>"
  JEXPRINT_HOST_DIR="${PROJECT_SOURCE_DIR}/data")
