# What `cmake --install` puts where (native build):
#   bin/zishi                                   the command
#   lib/libzishi.so.MAJOR.MINOR.PATCH, .so.MAJOR, .so, libzishi.a
#   lib/libqzocrapi.so.*                        the stand-in path service
#   include/zishi/*.h                           the public headers
#   lib/pkgconfig/zishi.pc, lib/cmake/zishi/    pkg-config and find_package(zishi)
#   share/man/man1/zishi*.1, share/bash-completion/completions/zishi
#   share/zishi/charsets/                       the class lists the trainer reads
#   share/zishi/models/{sc,tc}/                 the default models (ZISHI_INSTALL_MODELS)
# Installed programs and libraries find each other through RUNPATHs relative
# to $ORIGIN, so an installed tree can be moved as a whole.
include(CMakePackageConfigHelpers)

# The manual pages and the bash completion, made from the command's own help
# text whenever the command is rebuilt.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET zishi AND Python3_Interpreter_FOUND)
  set(ZISHI_DOCS_DIR ${CMAKE_BINARY_DIR}/manual)
  add_custom_command(OUTPUT ${ZISHI_DOCS_DIR}/man1/zishi.1 ${ZISHI_DOCS_DIR}/zishi.bash
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZISHI_DOCS_DIR}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/make_manual.py $<TARGET_FILE:zishi>
            ${ZISHI_DOCS_DIR}
    DEPENDS zishi ${PROJECT_SOURCE_DIR}/docs/make_manual.py
    COMMENT "Manual pages and bash completion from the command's help")
  add_custom_target(zishi_docs ALL DEPENDS ${ZISHI_DOCS_DIR}/man1/zishi.1 ${ZISHI_DOCS_DIR}/zishi.bash)
endif()

# Relative paths between the install folders, worked out on a dummy root.
file(RELATIVE_PATH zishi_bin_to_lib /r/${CMAKE_INSTALL_BINDIR} /r/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH zishi_pkgconfig_to_prefix /r/${CMAKE_INSTALL_LIBDIR}/pkgconfig /r)
file(RELATIVE_PATH zishi_cmake_to_prefix /r/${CMAKE_INSTALL_LIBDIR}/cmake/zishi /r)
set(zishi_models_destination ${CMAKE_INSTALL_DATADIR}/zishi/models)

install(TARGETS zishi_shared qzocrapi
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP COMPONENT runtime)
install(TARGETS zishi_shared qzocrapi
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY COMPONENT development)
install(TARGETS zishi_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/zishi/zishi.h ${PROJECT_SOURCE_DIR}/include/zishi/qzocrapi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zishi COMPONENT development)

# The reader library and its header, when this tree builds it.
if(TARGET zishi_reader)
  install(TARGETS zishi_reader
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/include/zishi/reader.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zishi COMPONENT development)
endif()

if(TARGET zishi)
  set_target_properties(zishi PROPERTIES INSTALL_RPATH "$ORIGIN/${zishi_bin_to_lib}")
  install(TARGETS zishi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/charsets/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zishi/charsets COMPONENT command
    FILES_MATCHING PATTERN "*.txt")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/corpus/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zishi/corpus COMPONENT command
    FILES_MATCHING PATTERN "*.txt")
  if(TARGET zishi_docs)
    install(DIRECTORY ${ZISHI_DOCS_DIR}/man1
      DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT command)
    install(FILES ${ZISHI_DOCS_DIR}/zishi.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zishi
      COMPONENT command)
  endif()
  if(ZISHI_INSTALL_MODELS)
    install(CODE "set(ZISHI_EXE \"$<TARGET_FILE:zishi>\")
                  set(ZISHI_MODELS_DIR \"${ZISHI_MODELS_DIR}\")
                  set(ZISHI_MODELS_DESTINATION \"${zishi_models_destination}\")"
      COMPONENT models)
    install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/ZishiInstallModels.cmake COMPONENT models)
  endif()
endif()

# The pkg-config file names its prefix relative to itself, so that a moved
# tree stays usable; a system install (/usr) names it plainly.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zishi_pc_prefix /usr)
else()
  set(zishi_pc_prefix "\${pcfiledir}/${zishi_pkgconfig_to_prefix}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zishi.pc.in ${CMAKE_BINARY_DIR}/zishi.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zishiConfig.cmake.in ${CMAKE_BINARY_DIR}/zishiConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zishiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zishi.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/zishiConfig.cmake ${CMAKE_BINARY_DIR}/zishiConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zishi COMPONENT development)
