# The build refuses an include that reaches up a floor. For each floor, a probe
# library links that floor and includes a header of the floor above it; the
# test builds the probe, and the compiler must report the header as not found
# (a probe that compiles, or fails for another reason, fails the test).
set(JEX_UPWARD_PROBES
  "platform base/result.h"
  "base state/print_context.h"
  "state device/serial_port.h"
  "device gcode/gcode.h"
  "gcode link/status_reply.h"
  "link query/query_dispatcher.h"
  "query api/hresult.h")
set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layering)
foreach(probe ${JEX_UPWARD_PROBES})
  separate_arguments(probe)
  list(GET probe 0 layer)
  list(GET probe 1 header)
  string(REGEX REPLACE "/.*" "" above ${header})
  set(source ${probe_dir}/${layer}_includes_${above}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
  add_library(jex_probe_${layer} STATIC EXCLUDE_FROM_ALL ${source})
  target_link_libraries(jex_probe_${layer} PRIVATE jex_${layer})
  add_test(NAME layering.${layer}_cannot_include_${above}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target jex_probe_${layer})
  string(REPLACE "." "\\." header_pattern ${header})
  set_tests_properties(layering.${layer}_cannot_include_${above} PROPERTIES
    PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory"
    RESOURCE_LOCK jex_build_tree)
endforeach()

# A relative include walks around the include roots; the check that runs
# before every build of the floors must name the file that has one.
set(fixture ${probe_dir}/relative_fixture)
file(CONFIGURE OUTPUT ${fixture}/src/base/probe.cpp CONTENT "#include \"../state/print_context.h\"\n")
file(CONFIGURE OUTPUT ${fixture}/src/state/print_context.h CONTENT "#pragma once\n")
file(CONFIGURE OUTPUT ${fixture}/include/jexserial/jexserial.h CONTENT "#pragma once\n")
add_test(NAME layering.relative_include_refused
         COMMAND ${CMAKE_COMMAND} -DJEX_SOURCE_ROOT=${fixture} -P ${PROJECT_SOURCE_DIR}/cmake/check-includes.cmake)
set_tests_properties(layering.relative_include_refused PROPERTIES
  PASS_REGULAR_EXPRESSION "Relative includes are not allowed.*src/base/probe\\.cpp: #include \"\\.\\./state/print_context\\.h\"")
