# The system libraries the win32 backend links. mingw-w64 ships no import
# library for XmlLite, so one is made from its .def file with dlltool.
set(JEX_XMLLITE_IMPORT ${CMAKE_BINARY_DIR}/lib/libxmllite.a)
set(JEX_XMLLITE_DEF ${CMAKE_CURRENT_LIST_DIR}/xmllite.def)
if(NOT JEX_DLLTOOL)
  find_program(JEX_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
endif()
add_custom_command(
  OUTPUT ${JEX_XMLLITE_IMPORT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${JEX_DLLTOOL} -d ${JEX_XMLLITE_DEF} -l ${JEX_XMLLITE_IMPORT}
  DEPENDS ${JEX_XMLLITE_DEF}
  COMMENT "Making the XmlLite import library"
  VERBATIM)
add_custom_target(jex_xmllite_import DEPENDS ${JEX_XMLLITE_IMPORT})

add_library(jex_xmllite UNKNOWN IMPORTED GLOBAL)
set_target_properties(jex_xmllite PROPERTIES IMPORTED_LOCATION ${JEX_XMLLITE_IMPORT})
add_dependencies(jex_xmllite jex_xmllite_import)

add_dependencies(jex_platform jex_xmllite_import)
target_link_libraries(jex_platform PUBLIC jex_xmllite advapi32 shlwapi ole32 bcrypt)
# Build and link for Windows 7 and later (GetTickCount64, BCrypt).
target_compile_definitions(jex_platform PUBLIC _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
