# The Windows-only tests (their sources are empty elsewhere). The DLL test
# loads jexserial.dll from beside the test executable.
if(WIN32)
  add_dependencies(windows_test jexserial)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/e2e_host/host.cmake)
