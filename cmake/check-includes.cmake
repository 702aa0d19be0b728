# Fails when a source of the library (src/, include/) includes a file by a
# relative path ("../x/y.h", "./y.h"): such an include bypasses the floors'
# include roots and would let a lower floor reach a higher one.
#   cmake -DJEX_SOURCE_ROOT=<checkout> -P cmake/check-includes.cmake
set(found "")
foreach(dir ${JEX_SOURCE_ROOT}/src ${JEX_SOURCE_ROOT}/include)
  file(GLOB_RECURSE sources ${dir}/*.h ${dir}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
        set(path "${CMAKE_MATCH_1}")
        if(path MATCHES "(^|/)\\.\\.?(/|$)")
          string(APPEND found "  ${source}: ${line}\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Relative includes are not allowed; include by the floor's name (\"state/print_context.h\"):\n${found}")
endif()
