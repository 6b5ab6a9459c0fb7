# The Windows programs' resources: the icon (an .ico made from packaging/icons with
# icotool), the version and the manifest.
#   brisel_program_resources(<target> <description> [EXTRA <rc lines>] [INCLUDES <dirs>])
find_program(ICOTOOL icotool REQUIRED)

set(BRISEL_ICO ${PROJECT_BINARY_DIR}/brisel.ico)
if(NOT TARGET brisel_ico)
  set(small_pngs)
  foreach(size 16 24 32 48 64 128)
    list(APPEND small_pngs ${PROJECT_SOURCE_DIR}/packaging/icons/brisel-${size}.png)
  endforeach()
  set(large_png ${PROJECT_SOURCE_DIR}/packaging/icons/brisel-256.png)
  # The 256-pixel image stays a PNG inside the .ico, as Windows keeps its own.
  add_custom_command(OUTPUT ${BRISEL_ICO}
    COMMAND ${ICOTOOL} -c -o ${BRISEL_ICO} ${small_pngs} -r ${large_png}
    DEPENDS ${small_pngs} ${large_png}
    VERBATIM)
  add_custom_target(brisel_ico DEPENDS ${BRISEL_ICO})
endif()

function(brisel_program_resources target description)
  cmake_parse_arguments(R "" "EXTRA" "INCLUDES" ${ARGN})
  set(BRISEL_RC_NAME ${target})
  set(BRISEL_RC_DESCRIPTION ${description})
  set(BRISEL_RC_EXTRA "${R_EXTRA}")
  set(BRISEL_ICON ${BRISEL_ICO})
  set(BRISEL_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${BRISEL_ICO};${BRISEL_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} brisel_ico)
  if(R_INCLUDES)
    foreach(dir ${R_INCLUDES})
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:-I${dir}>)
    endforeach()
  endif()
endfunction()
