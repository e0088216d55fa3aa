# Windows executables: each gets a manifest that makes UTF-8 its code page
# (so command-line file names arrive as UTF-8, the same bytes as on Linux)
# and a version resource from the project version.
enable_language(RC)
set(DAVORE_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/windows/davore.manifest")
foreach(DAVORE_RC_NAME davore zarnsim)
  if(DAVORE_RC_NAME STREQUAL "davore")
    set(DAVORE_RC_DESCRIPTION "Decoder of ZARN recording-unit log files")
  else()
    set(DAVORE_RC_DESCRIPTION "Simulated ZARN recording generator")
  endif()
  configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/resources.rc.in"
                 "${CMAKE_CURRENT_BINARY_DIR}/${DAVORE_RC_NAME}.rc" @ONLY)
  target_sources(${DAVORE_RC_NAME} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${DAVORE_RC_NAME}.rc")
endforeach()
