# The push socket with real clients: sockjs-client and ws from npm (the
# versions in package-lock.json, installed into the build tree by `npm ci`)
# run by Node against the print server and virtual printers set up by the
# server tests' rig.
if(WIN32)
  return()
endif()
target_sources(push_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_rig.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/server/server_process.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/server/raw_http.cpp)
target_include_directories(push_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/server)
target_link_libraries(push_test PRIVATE jexprintcore ${CMAKE_DL_LIBS})
add_dependencies(push_test jexprint jexserial)

find_program(JEX_NPM npm)
find_program(JEX_NODE node)
set(JEX_PUSH_NODE ${CMAKE_BINARY_DIR}/push-node)
if(JEX_NPM AND JEX_NODE)
  file(MAKE_DIRECTORY ${JEX_PUSH_NODE})
  add_custom_command(OUTPUT ${JEX_PUSH_NODE}/node_modules/.package-lock.json
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/package.json ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
            ${JEX_PUSH_NODE}
    COMMAND ${JEX_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${JEX_PUSH_NODE}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package.json ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
    COMMENT "Installing sockjs-client and ws for the push socket test (npm ci)"
    VERBATIM)
  add_custom_command(OUTPUT ${JEX_PUSH_NODE}/push_test.mjs
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/push_test.mjs ${JEX_PUSH_NODE}/push_test.mjs
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/push_test.mjs ${JEX_PUSH_NODE}/node_modules/.package-lock.json
    VERBATIM)
  add_custom_target(push_node ALL DEPENDS ${JEX_PUSH_NODE}/node_modules/.package-lock.json
                                          ${JEX_PUSH_NODE}/push_test.mjs)
  add_dependencies(push_test push_node)
endif()
target_compile_definitions(push_test PRIVATE
  JEXPRINT_PROGRAM="$<TARGET_FILE:jexprint>"
  JEXPRINT_HOST_DIR="${PROJECT_SOURCE_DIR}/data"
  JEX_NODE_PROGRAM="${JEX_NODE}"
  JEX_PUSH_SCRIPT="${JEX_PUSH_NODE}/push_test.mjs")
