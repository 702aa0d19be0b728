# The web page in a real browser: Debian's Chromium, driven by puppeteer-core
# from npm (the versions in package-lock.json, installed into the build tree
# by `npm ci`), against the print server and virtual printers set up by the
# server tests' rig.
if(WIN32)
  return()
endif()
target_sources(browser_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_rig.cpp
                                    ${PROJECT_SOURCE_DIR}/tests/server/server_process.cpp)
target_include_directories(browser_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/server)
target_link_libraries(browser_test PRIVATE jexprintcore ${CMAKE_DL_LIBS})
add_dependencies(browser_test jexprint jexserial)

find_program(JEX_NPM npm)
find_program(JEX_NODE node)
set(JEX_BROWSER_NODE ${CMAKE_BINARY_DIR}/browser-node)
if(JEX_NPM AND JEX_NODE)
  file(MAKE_DIRECTORY ${JEX_BROWSER_NODE})
  add_custom_command(OUTPUT ${JEX_BROWSER_NODE}/node_modules/.package-lock.json
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/package.json ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
            ${JEX_BROWSER_NODE}
    COMMAND ${JEX_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${JEX_BROWSER_NODE}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package.json ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
    COMMENT "Installing puppeteer-core for the browser test (npm ci)"
    VERBATIM)
  add_custom_command(OUTPUT ${JEX_BROWSER_NODE}/page_test.mjs
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/page_test.mjs ${JEX_BROWSER_NODE}/page_test.mjs
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/page_test.mjs ${JEX_BROWSER_NODE}/node_modules/.package-lock.json
    VERBATIM)
  # The page's words (a module without the page around it) and their test.
  set(JEX_PAGE_WORDS ${PROJECT_SOURCE_DIR}/tools/jexprint/web/words.js)
  add_custom_command(OUTPUT ${JEX_BROWSER_NODE}/words_test.mjs ${JEX_BROWSER_NODE}/web/words.js
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/words_test.mjs ${JEX_BROWSER_NODE}/words_test.mjs
    COMMAND ${CMAKE_COMMAND} -E copy ${JEX_PAGE_WORDS} ${JEX_BROWSER_NODE}/web/words.js
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/words_test.mjs ${JEX_PAGE_WORDS} ${JEX_BROWSER_NODE}/node_modules/.package-lock.json
    VERBATIM)
  add_custom_target(browser_node ALL DEPENDS ${JEX_BROWSER_NODE}/node_modules/.package-lock.json
                                             ${JEX_BROWSER_NODE}/page_test.mjs ${JEX_BROWSER_NODE}/words_test.mjs
                                             ${JEX_BROWSER_NODE}/web/words.js)
  add_dependencies(browser_test browser_node)
  add_test(NAME page_words COMMAND ${JEX_NODE} --test words_test.mjs WORKING_DIRECTORY ${JEX_BROWSER_NODE})
endif()
target_compile_definitions(browser_test PRIVATE
  JEXPRINT_PROGRAM="$<TARGET_FILE:jexprint>"
  JEX_NODE_PROGRAM="${JEX_NODE}"
  JEX_BROWSER_SCRIPT="${JEX_BROWSER_NODE}/page_test.mjs"
  JEX_BROWSER_OUTPUT="${CMAKE_BINARY_DIR}/browser-output")
