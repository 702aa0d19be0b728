# `cmake --install`: the library, jexprint and jexsim, the catalogue, the
# configuration templates and the sample jobs, the man page and the bash
# completion, in the usual places under the prefix. jexprint finds the
# library and the data folder relative to its own folder, so the prefix can
# be anywhere (JEXPRINT_*_FROM_BINDIR below).
include(GNUInstallDirs)

set(JEX_INSTALL_DATA ${CMAKE_INSTALL_DATADIR}/jexserial)
file(RELATIVE_PATH JEXPRINT_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH JEXPRINT_DATADIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${JEX_INSTALL_DATA})
target_compile_definitions(jexprintcore PRIVATE
  JEXPRINT_LIBDIR_FROM_BINDIR="${JEXPRINT_LIBDIR_FROM_BINDIR}"
  JEXPRINT_DATADIR_FROM_BINDIR="${JEXPRINT_DATADIR_FROM_BINDIR}")

install(TARGETS jexserial
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS jexprint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET jexsim)
  install(TARGETS jexsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/MS3DPrint/SupportDevices.xml DESTINATION ${JEX_INSTALL_DATA}/MS3DPrint)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/configs/ DESTINATION ${JEX_INSTALL_DATA}/configs)
install(FILES ${JEXPRINT_SAMPLE_JOBS} DESTINATION ${JEX_INSTALL_DATA}/jobs)
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/jexprint/completion/jexprint.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME jexprint)
endif()
if(JEXPRINT_MAN_PAGE)
  install(FILES ${JEXPRINT_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
